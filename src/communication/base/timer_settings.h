#ifndef KEST_COMMUNICATION_BASE_TIMER_SETTINGS_H_
#define KEST_COMMUNICATION_BASE_TIMER_SETTINGS_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/registry.h"

namespace Kest::Communication::Base {

// The five timer values, in seconds, in the order they are read.
struct TimerValues {
  std::uint32_t AliveTimer = 15;         // Alive period; idle-check period
  std::uint32_t ConnectTimer = 3;        // reconnect period while not connected
  std::uint32_t IOTimeout = 5;           // deadline of a receive with deadline; cap of one transfer
  std::uint32_t AliveTimeout = 30;       // silence after which the idle check closes a connection
  std::uint32_t ConnectionTimeout = 15;  // default time-out of a listening pipe
};

// The library's whole configuration: the timer values, read from the registry on first use and
// fixed from then on for the life of the process. The library never writes a value.
//
// TimerSettingsMutex, a process-wide recursive mutex, is held while Instance looks for the object
// and creates it. Nothing is taken under it but the registry's own files, so it comes last in the
// lock order: the connections ask for their I/O time-out while they hold their own mutexes. Users
// ask Instance each time they need a value and keep no copy; the values are read without a lock
// since they never change.
class TimerSettings {
 public:
  // The one object of the process; the first call reads the registry (ReadTimerValues). Never
  // freed.
  static const TimerSettings& Instance();

  std::uint32_t AliveTimer() const { return values_.AliveTimer; }
  std::uint32_t ConnectTimer() const { return values_.ConnectTimer; }
  std::uint32_t IOTimeout() const { return values_.IOTimeout; }
  std::uint32_t AliveTimeout() const { return values_.AliveTimeout; }
  std::uint32_t ConnectionTimeout() const { return values_.ConnectionTimeout; }

  TimerSettings(const TimerSettings&) = delete;
  TimerSettings& operator=(const TimerSettings&) = delete;

 private:
  explicit TimerSettings(const TimerValues& values) : values_(values) {}
  const TimerValues values_;
};

// The name of the registry sub key that holds the values: "Profile".
inline constexpr std::u16string_view ProfileKeyName = u"Profile";

// Reads all five values from the registry now, each through ReadProfileDword with its built-in
// default, in field order. Not cached: Instance calls it once.
TimerValues ReadTimerValues();

// The value of one setting after both registry keys have had their say (ResolveProfileDword over
// the default-user and the per-user query). Each key is opened for this one query. Reports no
// failure.
std::uint32_t ReadProfileDword(std::u16string_view subKey, std::u16string_view valueName,
                               std::uint32_t builtInDefault);

// The precedence of the two keys. A default-user value counts when it is a 4-byte REG_DWORD that
// is not zero (a zero there means "no value"); a per-user 4-byte REG_DWORD always wins, zero
// included. Values of other types or sizes, and missing ones, leave the layer below.
std::uint32_t ResolveProfileDword(std::uint32_t builtInDefault,
                                  const std::optional<Platform::RegistryValue>& defaultUserValue,
                                  const std::optional<Platform::RegistryValue>& perUserValue);

// HKEY_USERS\.Default\Software\KEST GmbH\QVR\<subKey>, opened for reading; nothing when it cannot
// be opened.
std::optional<Platform::RegistryKey> OpenDefaultProfileKey(std::u16string_view subKey);

// HKEY_CURRENT_USER\Software\KEST GmbH\QVR\<subKey>, opened for reading and writing and created
// with its missing parents when it does not exist; nothing when that fails.
std::optional<Platform::RegistryKey> OpenUserProfileKey(std::u16string_view subKey);

}  // namespace Kest::Communication::Base

#endif  // KEST_COMMUNICATION_BASE_TIMER_SETTINGS_H_
