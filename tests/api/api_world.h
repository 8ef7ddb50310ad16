#ifndef KEST_TESTS_API_API_WORLD_H_
#define KEST_TESTS_API_API_WORLD_H_

// A private world for the tests of the shared library, made with the standard library alone (the
// tests link nothing of the library but its public interface): a temporary folder with a registry
// root holding small timer values, a pipe namespace, a runtime folder and a service table of its
// own, and the fixture key set. With a service, the table registers "KestComService" as the test
// service executable, so that the library's own service check starts it as a real process; without
// one, the table is empty and nothing can start it.
//
// The settings go into this process's environment, which the service process inherits. Timer
// values and key material are read once per process, so every world of a process has the same.

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/platform_fixtures.h"

namespace Kest::ApiTesting {

class ApiWorld {
 public:
  // serviceArguments go to the test service executable (for example "--reject-all").
  explicit ApiWorld(bool withService, std::vector<std::string> serviceArguments = {});
  ApiWorld(const ApiWorld&) = delete;
  ApiWorld& operator=(const ApiWorld&) = delete;
  // Stops a service process that still runs; the folder goes with it.
  ~ApiWorld();

  // Ends the service process of this world, if one runs, and waits until it is gone; true then.
  // The service tells its process id in the file service.pid of Folder().
  bool StopService();
  // The same with SIGKILL at once: the service tells its clients nothing, their links just break.
  bool KillService();

  const std::filesystem::path& Folder() const { return folder_.path(); }

 private:
  // Sends each of signals in turn until the service process has gone.
  bool EndService(std::initializer_list<int> signals);

  Platform::Testing::TempFolder folder_;
};

}  // namespace Kest::ApiTesting

#endif  // KEST_TESTS_API_API_WORLD_H_
