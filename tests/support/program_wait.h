#ifndef KEST_TESTS_SUPPORT_PROGRAM_WAIT_H_
#define KEST_TESTS_SUPPORT_PROGRAM_WAIT_H_

// What a test program (the test service, the service-table tests' program) waits for: one of its
// signals, or the end of the process it is tied to. The service table starts these programs
// detached, so no parent-death signal reaches them; the test process that registers one names
// itself instead, and a test that crashes takes its services with it.

#include <sys/types.h>

#include <csignal>
#include <optional>

#include "platform/unique_fd.h"

namespace Kest::Testing {

// A pidfd of process id, readable once that process has ended; -1 when it cannot be had (the
// process has ended already, for one).
int OpenProcess(pid_t id);

// The process id in text, for a program's "tied to" argument; nothing for anything but a
// positive decimal number.
std::optional<pid_t> ParseProcessId(const char* text);

class ProgramWait {
 public:
  // signals must be blocked in every thread of the program already. tiedTo names the process
  // whose end also ends a wait; 0 for none.
  ProgramWait(const sigset_t& signals, pid_t tiedTo);
  ProgramWait(const ProgramWait&) = delete;
  ProgramWait& operator=(const ProgramWait&) = delete;

  // The next of the signals to arrive. 0 once the tied process has ended, at once when it had
  // ended before this wait was made, and when nothing can be waited on: a program that cannot
  // watch its tie does not stay behind.
  int Next();

 private:
  Platform::UniqueFd signals_;  // a signalfd of the signals
  Platform::UniqueFd tie_;      // a pidfd of the tied process
  bool tied_;
};

}  // namespace Kest::Testing

#endif  // KEST_TESTS_SUPPORT_PROGRAM_WAIT_H_
