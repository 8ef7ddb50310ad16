#ifndef KEST_PLATFORM_UTF8_H_
#define KEST_PLATFORM_UTF8_H_

// The one place where UTF-16 text becomes UTF-8 and back: names must become socket addresses and
// file paths here, and file content read from disk must become text.

#include <optional>
#include <string>
#include <string_view>

namespace Kest::Platform {

// The UTF-8 form of text; nothing when text holds a lone surrogate, which UTF-8 cannot carry.
std::optional<std::string> ToUtf8(std::u16string_view text);

// The UTF-16 form of UTF-8 bytes; nothing for bytes that are not well-formed UTF-8 (overlong
// forms, encoded surrogates and values above U+10FFFF included).
std::optional<std::u16string> FromUtf8(std::string_view bytes);

// The UTF-8 form of a path or name that the operating system takes as a NUL-terminated string:
// nothing when it is empty, holds U+0000 or a lone surrogate.
std::optional<std::string> ToSystemName(std::u16string_view text);

}  // namespace Kest::Platform

#endif  // KEST_PLATFORM_UTF8_H_
