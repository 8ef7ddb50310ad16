#ifndef KEST_TESTS_SUPPORT_SERVICE_ENVIRONMENT_H_
#define KEST_TESTS_SUPPORT_SERVICE_ENVIRONMENT_H_

// A private world for one test process in which communicators meet the test service: a
// temporary folder with a copy of the fixture key set, a registry root with small timer values, a
// pipe namespace of its own, a private runtime folder and a private service table that registers
// "KestComService" as the test-service executable (kest_test_service_main). The library's own
// service check then starts that executable as a real process when it is stopped.
//
// The settings go into the process environment, which the service process inherits. Make the
// environment while the process has one thread, before anything reads its timer values or key
// material: both are read once per process, so the first environment's values hold for the whole
// process. The destructor stops a service process that still runs and removes the folder.
//
// The service process has no standard streams, so its sanitizer reports go to files in the
// folder; the destructor fails the running test with any it finds.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Kest::Platform::Testing {
class TempFolder;
}

namespace Kest::Testing {

class ServiceEnvironment {
 public:
  // In seconds, as the registry holds them.
  struct Timers {
    std::uint32_t ioTimeout = 2, connectTimer = 1, aliveTimer = 1, aliveTimeout = 4,
                  connectionTimeout = 15;
  };

  // serviceArguments are passed to the executable after its own (see test_service_main.cpp).
  explicit ServiceEnvironment(Timers timers, std::vector<std::string> serviceArguments = {});
  ServiceEnvironment();  // the default timers, no arguments
  ServiceEnvironment(const ServiceEnvironment&) = delete;
  ServiceEnvironment& operator=(const ServiceEnvironment&) = delete;
  ~ServiceEnvironment();

  // Starts "KestComService" through the service table; true once it runs and listens.
  bool StartServiceProcess();
  // SIGKILL to the service process; true once it has gone: the table reads it stopped, or a
  // service started anew by a communicator runs in its place. The process signalled is never one
  // that an earlier call saw go.
  bool KillServiceProcess();
  // SIGTERM: the service tells its clients ServerExit and exits; true once it has gone, as above.
  bool StopServiceProcess();
  // Replaces the arguments that the next start passes after the environment's own.
  void SetServiceArguments(const std::vector<std::string>& serviceArguments);
  bool WaitServiceRunning(std::chrono::milliseconds bound) const;
  bool WaitServiceStopped(std::chrono::milliseconds bound) const;

  const std::string& Folder() const;
  // The pipe namespace of this environment (the value of KEST_PIPE_NAMESPACE).
  const std::string& PipeNamespace() const;

 private:
  // The id of the service process from the file it writes; 0 when there is none.
  long ServiceProcessId() const;
  // Signals the running service process and waits until the table reads it stopped.
  bool Signal(int signal);

  // What the sanitizers of the service process reported, if anything.
  std::string SanitizerReports() const;

  std::unique_ptr<Platform::Testing::TempFolder> folder_;  // removed last
  std::string folderName_;
  std::string pipeNamespace_;
  std::string pidFile_;
  long stoppedId_ = 0;  // the last service process seen stopped by a signal of this environment
};

}  // namespace Kest::Testing

#endif  // KEST_TESTS_SUPPORT_SERVICE_ENVIRONMENT_H_
