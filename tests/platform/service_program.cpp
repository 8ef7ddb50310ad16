// A tiny service for the service-table tests. Usage: service_program NAME PID_FILE
//
// It claims the service NAME in start-pending state and writes its process id to PID_FILE; then
// each signal moves it one state on, so that a test can look at every state in turn:
//   SIGUSR1: start pending -> running;  SIGTERM: running -> stop pending;  SIGUSR1: exits.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

#include "platform/service_table.h"
#include "platform/utf8.h"

using Kest::Platform::ServiceState;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGTERM);
  sigprocmask(SIG_BLOCK, &signals, nullptr);  // before anyone can know the pid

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
  for (const auto& step : steps) {
    int got = 0;
    do {
      sigwait(&signals, &got);
    } while (got != step.signal);
    if (!publisher->Publish(step.next)) return 5;
  }
  int got = 0;
  do {
    sigwait(&signals, &got);
  } while (got != SIGUSR1);
  return 0;
}
