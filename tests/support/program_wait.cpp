#include "support/program_wait.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace Kest::Testing {

// Through the system call: this C library declares pidfd_open without C linkage for C++.
int OpenProcess(pid_t id) { return static_cast<int>(::syscall(SYS_pidfd_open, id, 0)); }

std::optional<pid_t> ParseProcessId(const char* text) {
  if (text == nullptr || *text < '0' || *text > '9') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long id = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || id <= 0 || static_cast<pid_t>(id) != id) return std::nullopt;
  return static_cast<pid_t>(id);
}

// The pidfd is opened at once: from here on the tie follows this very process, whatever reuses
// its id later.
ProgramWait::ProgramWait(const sigset_t& signals, pid_t tiedTo)
    : signals_(::signalfd(-1, &signals, SFD_CLOEXEC)),
      tie_(tiedTo > 0 ? OpenProcess(tiedTo) : -1),
      tied_(tiedTo > 0) {}

int ProgramWait::Next() {
  if (!signals_.valid() || (tied_ && !tie_.valid())) return 0;
  pollfd watched[] = {{signals_.get(), POLLIN, 0}, {tie_.get(), POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(watched, tied_ ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (tied_ && watched[1].revents != 0) return 0;
    if (watched[0].revents == 0) continue;
    signalfd_siginfo info{};
    const ssize_t got = ::read(signals_.get(), &info, sizeof(info));
    if (got == static_cast<ssize_t>(sizeof(info))) return static_cast<int>(info.ssi_signo);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return 0;
  }
}

}  // namespace Kest::Testing
