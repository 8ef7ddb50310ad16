#ifndef KEST_COMMUNICATION_BASE_PIPE_PATH_H_
#define KEST_COMMUNICATION_BASE_PIPE_PATH_H_

#include <string>
#include <string_view>

namespace Kest::Communication::Base {

// The prefix of every pipe path: \\.\pipe\ (nine characters).
inline constexpr std::u16string_view kPipePathPrefix = u"\\\\.\\pipe\\";

// The path of the pipe called name: the prefix followed by name. Servers listen on it and the
// handshakes open it.
std::u16string MakePipePath(std::u16string_view name);

}  // namespace Kest::Communication::Base

#endif  // KEST_COMMUNICATION_BASE_PIPE_PATH_H_
