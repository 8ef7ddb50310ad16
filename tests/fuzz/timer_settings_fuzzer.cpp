// Feeds arbitrary bytes to the reading of the five timer values: as the values files of the two
// registry keys (the default-user and the per-user Profile key), read end to end by
// ReadTimerValues, or as values of any type code and size handed straight to the precedence
// rule, ResolveProfileDword, which the store itself never delivers.
//
// The first byte chooses. Bit 0 clear: bits 1 and 2 leave out the default-user and the per-user
// key; the next two bytes (16-bit little-endian) give the length of the default-user values file,
// which follows, and the rest is the per-user values file. Bit 0 set: the next four bytes are the
// built-in default, then two values, each a type byte, a size byte and that many bytes (cut short
// by the end of the input); a type byte of 0xFF stands for no value.
//
// The values must follow the rule, written out once more over what the store's own queries find
// (the store is the registry_values target's business): the built-in default, replaced by a
// default-user value when that is a REG_DWORD of 4 bytes that is not zero, replaced by a per-user
// value when that is a REG_DWORD of 4 bytes, zero included; values of other types and sizes count
// as none. The per-user key exists afterwards, and a key that was missing is left empty.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "communication/base/timer_settings.h"
#include "fuzz/fuzz_environment.h"
#include "platform/registry.h"

namespace {

using Kest::Communication::Base::TimerValues;
using Kest::Platform::RegistryHive;
using Kest::Platform::RegistryKey;
using Kest::Platform::RegistryValue;
using Kest::Platform::RegistryValueType;

constexpr std::uint8_t kDirectValues = 1;
constexpr std::uint8_t kWithoutDefaultUserKey = 2;
constexpr std::uint8_t kWithoutPerUserKey = 4;
constexpr std::uint8_t kNoValue = 0xFF;
constexpr std::uint32_t kDwordType = 4;  // REG_DWORD, as the registry numbers it

constexpr std::u16string_view kDefaultUserPath = u".Default\\Software\\KEST GmbH\\QVR\\Profile";
constexpr std::u16string_view kPerUserPath = u"Software\\KEST GmbH\\QVR\\Profile";

void Check(bool condition) {
  if (!condition) std::abort();
}

// The number of a value that counts, by the rule: a 4-byte REG_DWORD.
std::optional<std::uint32_t> Counted(const std::optional<RegistryValue>& value) {
  if (!value || static_cast<std::uint32_t>(value->type) != kDwordType || value->data.size() != 4) {
    return std::nullopt;
  }
  return value->data[0] | value->data[1] << 8 | value->data[2] << 16 |
         static_cast<std::uint32_t>(value->data[3]) << 24;
}

std::uint32_t Expected(std::uint32_t builtIn, const std::optional<RegistryValue>& defaultUser,
                       const std::optional<RegistryValue>& perUser) {
  std::uint32_t result = builtIn;
  if (const auto number = Counted(defaultUser); number && *number != 0) result = *number;
  if (const auto number = Counted(perUser)) result = *number;
  return result;
}

std::span<const std::uint8_t> Take(std::span<const std::uint8_t>& rest, std::size_t count) {
  count = std::min(count, rest.size());
  const std::span<const std::uint8_t> taken = rest.first(count);
  rest = rest.subspan(count);
  return taken;
}

std::optional<RegistryValue> TakeValue(std::span<const std::uint8_t>& rest) {
  const std::span<const std::uint8_t> head = Take(rest, 2);
  if (head.size() < 2 || head[0] == kNoValue) return std::nullopt;
  const std::span<const std::uint8_t> bytes = Take(rest, head[1]);
  return RegistryValue{static_cast<RegistryValueType>(head[0]), {bytes.begin(), bytes.end()}};
}

void CheckDirect(std::span<const std::uint8_t> rest) {
  const std::span<const std::uint8_t> builtInBytes = Take(rest, 4);
  std::uint32_t builtIn = 0;
  for (std::size_t i = builtInBytes.size(); i-- > 0;) builtIn = builtIn << 8 | builtInBytes[i];
  const std::optional<RegistryValue> defaultUser = TakeValue(rest);
  const std::optional<RegistryValue> perUser = TakeValue(rest);
  Check(Kest::Communication::Base::ResolveProfileDword(builtIn, defaultUser, perUser) ==
        Expected(builtIn, defaultUser, perUser));
}

std::filesystem::path KeyFolder(const char* hive, std::u16string_view path) {
  std::filesystem::path folder = Kest::Fuzzing::FuzzRegistryRoot() / hive;
  std::string part;
  for (const char16_t unit : path) {
    if (unit == u'\\') {
      folder /= part;
      part.clear();
    } else {
      part.push_back(static_cast<char>(unit));  // the paths are ASCII
    }
  }
  return folder / part;
}

// Makes the key's folder hold exactly the values file given, or removes the key.
void Place(const std::filesystem::path& folder, bool present, std::span<const std::uint8_t> values) {
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  if (!present) return;
  std::filesystem::create_directories(folder, error);
  Check(!error);
  Kest::Fuzzing::WriteWholeFile(folder / "values",
                                std::string_view(reinterpret_cast<const char*>(values.data()), values.size()));
}

void CheckFromFiles(std::uint8_t mode, std::span<const std::uint8_t> rest) {
  static const std::filesystem::path defaultUserFolder = KeyFolder("HKEY_USERS", kDefaultUserPath);
  static const std::filesystem::path perUserFolder = KeyFolder("HKEY_CURRENT_USER", kPerUserPath);
  const std::span<const std::uint8_t> sizeBytes = Take(rest, 2);
  const std::size_t defaultUserSize = sizeBytes.size() < 2 ? 0 : sizeBytes[0] | sizeBytes[1] << 8;
  const std::span<const std::uint8_t> defaultUserFile = Take(rest, defaultUserSize);
  const bool perUserPresent = (mode & kWithoutPerUserKey) == 0;
  Place(defaultUserFolder, (mode & kWithoutDefaultUserKey) == 0, defaultUserFile);
  Place(perUserFolder, perUserPresent, rest);

  const std::optional<RegistryKey> defaultUserKey = RegistryKey::Open(RegistryHive::kUsers, kDefaultUserPath);
  const std::optional<RegistryKey> perUserKey = RegistryKey::Open(RegistryHive::kCurrentUser, kPerUserPath);
  const auto expected = [&](const char16_t* name, std::uint32_t builtIn) {
    return Expected(builtIn, defaultUserKey ? defaultUserKey->Query(name) : std::nullopt,
                    perUserKey ? perUserKey->Query(name) : std::nullopt);
  };
  const TimerValues defaults;
  const TimerValues values = Kest::Communication::Base::ReadTimerValues();
  Check(values.AliveTimer == expected(u"AliveTimer", defaults.AliveTimer));
  Check(values.ConnectTimer == expected(u"ConnectTimer", defaults.ConnectTimer));
  Check(values.IOTimeout == expected(u"IOTimeout", defaults.IOTimeout));
  Check(values.AliveTimeout == expected(u"AliveTimeout", defaults.AliveTimeout));
  Check(values.ConnectionTimeout == expected(u"ConnectionTimeout", defaults.ConnectionTimeout));

  // Reading writes nothing: a per-user key that was missing now exists, and holds no value.
  std::error_code error;
  Check(std::filesystem::is_directory(perUserFolder, error));
  if (!perUserPresent) Check(!std::filesystem::exists(perUserFolder / "values", error));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Kest::Fuzzing::PrepareFuzzEnvironment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if ((data[0] & kDirectValues) != 0) {
    CheckDirect(rest);
  } else {
    CheckFromFiles(data[0], rest);
  }
  return 0;
}
