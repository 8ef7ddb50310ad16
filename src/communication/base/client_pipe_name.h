#ifndef KEST_COMMUNICATION_BASE_CLIENT_PIPE_NAME_H_
#define KEST_COMMUNICATION_BASE_CLIENT_PIPE_NAME_H_

// The two pipe names a communicator knows: the central service's and its own.

#include <cstdint>
#include <string>
#include <string_view>

namespace Kest::Communication {

// The pipe on which the central message service listens.
inline constexpr std::u16string_view ServerPipeName = u"KEST/Communication/Server";

// A new own pipe name: "KEST/Communication/Client/" and two random 32-bit values, the first drawn
// first, each as exactly eight upper-case hexadecimal digits (42 characters in all).
std::u16string MakeClientPipeName();

// The own pipe name for the two values, as MakeClientPipeName writes them.
std::u16string FormatClientPipeName(std::uint32_t first, std::uint32_t second);

}  // namespace Kest::Communication

#endif  // KEST_COMMUNICATION_BASE_CLIENT_PIPE_NAME_H_
