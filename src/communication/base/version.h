#ifndef KEST_COMMUNICATION_BASE_VERSION_H_
#define KEST_COMMUNICATION_BASE_VERSION_H_

#include <cstdint>
#include <string>

namespace Kest::Communication {

// A version as the handshake exchanges it. Signed fields, so that a peer's negative number survives
// a round trip through the text form.
struct VersionInfo {
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t build = 0;

  friend bool operator==(const VersionInfo&, const VersionInfo&) = default;
};

// The library's own version.
inline constexpr VersionInfo LibraryVersion{3, 0, 367};

// The three-number text "major.minor.build" in plain signed decimal (Hello "Version", the
// framework's version string). Memory exhaustion propagates.
std::u16string FormatVersion(const VersionInfo& version);

// Reads version text leniently: dots count as blanks, three words give major, minor and build,
// four words give major, minor and the fourth (the accepting side's "major.minor.0.build"); any
// other word count gives 0.0.0. A word reads as an optional sign and the digits after it, clamped
// to 32 bits; a word without leading digits reads as 0. Never throws.
VersionInfo ParseVersion(const std::u16string& text) noexcept;

}  // namespace Kest::Communication

#endif  // KEST_COMMUNICATION_BASE_VERSION_H_
