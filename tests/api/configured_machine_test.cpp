// A machine set up by the example program kest_configure, as the README tells a new user to do:
// with its files alone (fresh key material, default timer values, the service entry), the library
// starts the test service, connects, and saves and loads an entity file. The key material is read
// once per process, so the test runs in a fresh process of its own (a death test in "threadsafe"
// style re-runs it there).

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/api_test_support.h"
#include "api/api_world.h"
#include "api/recording_client.h"
#include "kest/communication.h"

namespace Kest::ApiTesting {
namespace {

namespace fs = std::filesystem;

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// The exit code of kest_configure run with arguments; -1 when it did not exit normally.
int Configure(const std::vector<std::string>& arguments) {
  std::string command = Quoted(KEST_CONFIGURE_PROGRAM);
  for (const std::string& argument : arguments) command += " " + Quoted(argument);
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs in the fresh process: true when every step holds.
bool ConfiguredMachineWorks() {
  // The world gives the runtime folder and the pipe namespace; the machine's own files come from
  // kest_configure, in places of their own.
  ApiWorld world(false);
  const fs::path machine = world.Folder() / "machine";
  const fs::path keys = machine / "config" / "keys";
  ::setenv("KEST_KEY_FILE", keys.c_str(), 1);
  ::setenv("KEST_REGISTRY_ROOT", (machine / "registry").c_str(), 1);
  ::setenv("KEST_SERVICE_DIR", (machine / "services").c_str(), 1);
  const std::vector<std::string> service = {"--service", KEST_TEST_SERVICE_PROGRAM, "--pid-file",
                                            (world.Folder() / "service.pid").string(), "--grant",
                                            "SaveLightShapingPart"};
  if (Configure(service) != 0) return false;
  // The keys are its owner's alone.
  if ((fs::status(keys).permissions() & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none) {
    return false;
  }
  // A second run keeps every file, above all the keys.
  const std::string written = Contents(keys);
  if (Configure(service) != 0 || Contents(keys) != written) return false;

  RecordingClient client;
  PlaceInSlot(0, client);
  CommunicatorHandle communicator = communicatorCreate(u"Configured", u"customer key",
                                                       TextList({u"SaveLightShapingPart"}).get(), client.Callbacks());
  bool ok = communicator != nullptr && client.WaitForKind("OnConnected") &&
            communicatorIsSet(communicator, u"SaveLightShapingPart");

  // The entity-file key and initialisation vector work both ways.
  OwnedMessage part(messageCreate(static_cast<std::int32_t>(messageTypeLightShapingData())));
  messageAddInt32Part(part.get(), u"Beam", 42, 0);
  const std::u16string path = (world.Folder() / "part.ent").u16string();
  ok = ok && saveLightShapingPart(path.c_str(), part.get(), communicator);
  MessageHandle loaded = nullptr;
  ok = ok && load(path.c_str(), &loaded);
  OwnedMessage owned(loaded);
  ok = ok && owned && messagePartGetAsInt32(messageGetPart(owned.get(), 0)) == 42;

  communicatorDestroy(communicator);
  return ok && world.StopService();
}

TEST(ConfiguredMachineTest, TheFilesOfTheExampleProgramMakeAWorkingMachine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(ConfiguredMachineWorks() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(ConfiguredMachineTest, AProgramThatIsNoAbsolutePathIsRefused) {
  ApiWorld world(false);
  ::setenv("KEST_KEY_FILE", (world.Folder() / "keys").c_str(), 1);
  EXPECT_EQ(Configure({"--service", "kest_test_service_main"}), 2);
  EXPECT_EQ(Configure({"--services", "/bin/true"}), 2);
  EXPECT_FALSE(fs::exists(world.Folder() / "keys"));
}

}  // namespace
}  // namespace Kest::ApiTesting
