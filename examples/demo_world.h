#ifndef KEST_EXAMPLES_DEMO_WORLD_H_
#define KEST_EXAMPLES_DEMO_WORLD_H_

// The private world in which the demonstration runs, so that it touches nothing of the machine's
// own installation: a temporary folder holding fresh key material, a registry with small timer
// values, a service table that registers "KestComService" as the given service program, and the
// runtime folder where that program publishes its state; and a pipe namespace of its own. The
// settings go into this process's environment, which the second program and the service inherit,
// before the library reads any of them. Destruction stops a service that still runs and removes
// the folder.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "machine_files.h"

namespace KestDemo {

class PrivateWorld {
 public:
  // Nothing, with the reason in `error`, when any piece cannot be made.
  static std::unique_ptr<PrivateWorld> Make(const std::filesystem::path& serviceProgram,
                                            const std::vector<std::string>& grantedFlags,
                                            const Timers& timers, std::string& error);
  PrivateWorld(const PrivateWorld&) = delete;
  PrivateWorld& operator=(const PrivateWorld&) = delete;
  ~PrivateWorld();

  const std::filesystem::path& Folder() const { return folder_; }
  const std::string& PipeNamespace() const { return pipeNamespace_; }

  // The process id that the running service wrote; 0 when there is none.
  long ServiceProcessId() const;
  // SIGKILL or SIGTERM to the service; true once the library's service check reads it stopped.
  bool KillService();
  bool StopService();
  // True once the library's service check reads the service running.
  bool WaitServiceRunning(std::chrono::seconds bound) const;

  // What the sanitizers of the demonstration's processes wrote to the folder, if anything.
  std::string SanitizerReports() const;

 private:
  PrivateWorld() = default;
  bool Signal(int signal);

  std::filesystem::path folder_;
  std::string pipeNamespace_;
};

}  // namespace KestDemo

#endif  // KEST_EXAMPLES_DEMO_WORLD_H_
