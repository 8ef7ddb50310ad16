// The test service as a program, registered as "KestComService" in the service tables of the
// tests (service_environment.h) and run by the demonstration. Arguments:
//   --pid-file PATH      writes the process id to PATH once it holds the service's lock
//   --reject-all         answers every Hello with Reject
//   --grant FLAG         grants only the listed flags (repeatable); without it every requested one
//   --reply-delay-ms N   holds each reply N milliseconds
//   --tied-to PID        ends, as on SIGTERM, when the process PID ends (the test process that
//                        registered it; the demonstration's service goes without)
// It publishes start-pending, then running once it listens, serves until SIGTERM or SIGINT, then
// publishes stop-pending, stops the service (ServerExit to every client) and exits 0.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/service_table.h"
#include "platform/utf8.h"
#include "support/program_wait.h"
#include "support/test_service.h"

namespace {

using Kest::Platform::ServiceState;

struct Options {
  Kest::Testing::TestServiceConfig config;
  std::string pidFile;
  long replyDelayMs = 0;
  pid_t tiedTo = 0;
};

bool Parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const bool hasValue = i + 1 < argc;
    if (option == "--reject-all") {
      options.config.rejectAll = true;
    } else if (option == "--grant" && hasValue) {
      auto flag = Kest::Platform::FromUtf8(argv[++i]);
      if (!flag) return false;
      options.config.grantedFlags.push_back(*flag);
    } else if (option == "--pid-file" && hasValue) {
      options.pidFile = argv[++i];
    } else if (option == "--reply-delay-ms" && hasValue) {
      char* end = nullptr;
      options.replyDelayMs = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || options.replyDelayMs < 0) return false;
    } else if (option == "--tied-to" && hasValue) {
      const std::optional<pid_t> id = Kest::Testing::ParseProcessId(argv[++i]);
      if (!id) return false;
      options.tiedTo = *id;
    } else {
      return false;
    }
  }
  return true;
}

bool WritePidFile(const std::string& path) {
  const std::string temporary = path + ".tmp";
  std::ofstream(temporary) << ::getpid() << "\n";
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: %s [--pid-file PATH] [--reject-all] [--grant FLAG]... "
                 "[--reply-delay-ms N] [--tied-to PID]\n",
                 argv[0]);
    return 2;
  }
  // Blocked before any thread exists, so that every thread inherits the mask and sigwait below
  // is the only taker.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  Kest::Testing::ProgramWait stop(stopSignals, options.tiedTo);

  auto publisher =
      Kest::Platform::ServiceStatePublisher::Claim(u"KestComService", ServiceState::kStartPending);
  if (!publisher) return 3;
  if (!options.pidFile.empty() && !WritePidFile(options.pidFile)) return 4;

  Kest::Testing::TestService service(options.config);
  service.SetReplyDelay(std::chrono::milliseconds(options.replyDelayMs));
  if (!service.Start()) return 5;
  if (!publisher->Publish(ServiceState::kRunning)) return 6;

  stop.Next();
  publisher->Publish(ServiceState::kStopPending);
  service.Stop();
  return 0;
}
