#ifndef KEST_COMMUNICATION_BASE_SYSTEM_TICKS_H_
#define KEST_COMMUNICATION_BASE_SYSTEM_TICKS_H_

#include <chrono>
#include <cstdint>
#include <ratio>

namespace Kest::Communication::Base {

// 100-ns ticks since 1970-01-01 UTC on the system clock: the unit of a connection's last-activity
// time, which the idle check compares with its own reading of the same clock.
inline std::int64_t SystemTicksNow() {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace Kest::Communication::Base

#endif  // KEST_COMMUNICATION_BASE_SYSTEM_TICKS_H_
