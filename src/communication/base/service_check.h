#ifndef KEST_COMMUNICATION_BASE_SERVICE_CHECK_H_
#define KEST_COMMUNICATION_BASE_SERVICE_CHECK_H_

// The communicator's view of the central message service as a service of this machine's service
// table (platform/service_table.h): whether it runs, and starting it when it is stopped.

#include <string_view>

namespace Kest::Communication {

// The name under which the central message service is registered.
inline constexpr std::u16string_view kServiceName = u"KestComService";

// True iff the service table can be opened, the service opened and its state queried, and that
// state is running.
bool IsServiceRunning();

}  // namespace Kest::Communication

namespace Kest::Communication::Base {

// The check that comes before every connection attempt: when the service does not run, starts
// it if it is stopped, and pauses 100 ms when it was found running or the start succeeded. A
// table or service that cannot be opened, a state that cannot be queried, a start or stop that is
// pending and a start that fails all go without pause and without a report. Returns whether it
// paused.
bool StartServiceIfStopped();

}  // namespace Kest::Communication::Base

#endif  // KEST_COMMUNICATION_BASE_SERVICE_CHECK_H_
