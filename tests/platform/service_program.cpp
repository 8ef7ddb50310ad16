// A tiny service for the service-table tests. Usage: service_program NAME PID_FILE [TIED_TO]
//
// It claims the service NAME in start-pending state and writes its process id to PID_FILE; then
// each signal moves it one state on, so that a test can look at every state in turn:
//   SIGUSR1: start pending -> running;  SIGTERM: running -> stop pending;  SIGUSR1: exits.
// With TIED_TO, a process id, it also exits as soon as that process (the test) has ended.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include <unistd.h>

#include "platform/service_table.h"
#include "platform/utf8.h"
#include "support/program_wait.h"

using Kest::Platform::ServiceState;

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  pid_t tied_to = 0;
  if (argc == 4) {
    const std::optional<pid_t> id = Kest::Testing::ParseProcessId(argv[3]);
    if (!id) return 2;
    tied_to = *id;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGTERM);
  sigprocmask(SIG_BLOCK, &signals, nullptr);  // before anyone can know the pid
  Kest::Testing::ProgramWait wait(signals, tied_to);

  auto name = Kest::Platform::FromUtf8(argv[1]);
  if (!name) return 2;
  auto publisher = Kest::Platform::ServiceStatePublisher::Claim(*name, ServiceState::kStartPending);
  if (!publisher) return 3;

  const std::string pid_file = argv[2];
  const std::string temporary = pid_file + ".tmp";
  std::ofstream(temporary) << getpid() << "\n";
  if (std::rename(temporary.c_str(), pid_file.c_str()) != 0) return 4;

  const struct {
    int signal;
    ServiceState next;
  } steps[] = {{SIGUSR1, ServiceState::kRunning}, {SIGTERM, ServiceState::kStopPending}};
  // Each step waits for its own signal; the end of the tied process ends the program.
  const auto await = [&wait](int signal) {
    for (int got = wait.Next(); got != 0; got = wait.Next()) {
      if (got == signal) return true;
    }
    return false;
  };
  for (const auto& step : steps) {
    if (!await(step.signal)) return 0;
    if (!publisher->Publish(step.next)) return 5;
  }
  await(SIGUSR1);
  return 0;
}
