#include "communication/base/timer_settings.h"

#include <mutex>
#include <string>

#include "utilities/io/little_endian.h"

namespace Kest::Communication::Base {
namespace {

// See the TimerSettings comment.
std::recursive_mutex TimerSettingsMutex;
// Set once under TimerSettingsMutex and never freed: threads that outlive static destruction may
// still read the values.
const TimerSettings* Settings = nullptr;

constexpr std::u16string_view kProductPath = u"Software\\KEST GmbH\\QVR";

std::u16string ProfilePath(std::u16string_view prefix, std::u16string_view subKey) {
  std::u16string path(prefix);
  path += kProductPath;
  if (path.empty() || path.back() != u'\\') path += u'\\';
  path += subKey;
  return path;
}

// The number of a value that is a REG_DWORD of exactly 4 bytes.
std::optional<std::uint32_t> DwordOf(const std::optional<Platform::RegistryValue>& value) {
  if (!value || value->type != Platform::RegistryValueType::kDword || value->data.size() != 4) {
    return std::nullopt;
  }
  return Utilities::IO::LoadLittleEndian<std::uint32_t>(value->data.data());
}

std::optional<Platform::RegistryValue> QueryIn(const std::optional<Platform::RegistryKey>& key,
                                               std::u16string_view valueName) {
  if (!key) return std::nullopt;
  return key->Query(valueName);
}

}  // namespace

const TimerSettings& TimerSettings::Instance() {
  std::lock_guard<std::recursive_mutex> lock(TimerSettingsMutex);
  if (Settings == nullptr) Settings = new TimerSettings(ReadTimerValues());
  return *Settings;
}

TimerValues ReadTimerValues() {
  const TimerValues defaults;
  TimerValues values;
  values.AliveTimer = ReadProfileDword(ProfileKeyName, u"AliveTimer", defaults.AliveTimer);
  values.ConnectTimer = ReadProfileDword(ProfileKeyName, u"ConnectTimer", defaults.ConnectTimer);
  values.IOTimeout = ReadProfileDword(ProfileKeyName, u"IOTimeout", defaults.IOTimeout);
  values.AliveTimeout = ReadProfileDword(ProfileKeyName, u"AliveTimeout", defaults.AliveTimeout);
  values.ConnectionTimeout =
      ReadProfileDword(ProfileKeyName, u"ConnectionTimeout", defaults.ConnectionTimeout);
  return values;
}

std::uint32_t ReadProfileDword(std::u16string_view subKey, std::u16string_view valueName,
                               std::uint32_t builtInDefault) {
  // Each key lives only for its one query.
  const auto defaultUserValue = QueryIn(OpenDefaultProfileKey(subKey), valueName);
  const auto perUserValue = QueryIn(OpenUserProfileKey(subKey), valueName);
  return ResolveProfileDword(builtInDefault, defaultUserValue, perUserValue);
}

std::uint32_t ResolveProfileDword(std::uint32_t builtInDefault,
                                  const std::optional<Platform::RegistryValue>& defaultUserValue,
                                  const std::optional<Platform::RegistryValue>& perUserValue) {
  std::uint32_t result = builtInDefault;
  if (const auto machineWide = DwordOf(defaultUserValue); machineWide && *machineWide != 0) {
    result = *machineWide;
  }
  if (const auto own = DwordOf(perUserValue)) result = *own;
  return result;
}

std::optional<Platform::RegistryKey> OpenDefaultProfileKey(std::u16string_view subKey) {
  return Platform::RegistryKey::Open(Platform::RegistryHive::kUsers,
                                     ProfilePath(u".Default\\", subKey));
}

std::optional<Platform::RegistryKey> OpenUserProfileKey(std::u16string_view subKey) {
  return Platform::RegistryKey::OpenOrCreate(Platform::RegistryHive::kCurrentUser,
                                             ProfilePath(u"", subKey));
}

}  // namespace Kest::Communication::Base
