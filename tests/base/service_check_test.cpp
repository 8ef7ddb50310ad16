#include "communication/base/service_check.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>
#include <unistd.h>

#include "platform/platform_fixtures.h"

namespace Kest::Communication::Base {
namespace {

using Platform::Testing::ScopedEnvironment;
using Platform::Testing::TempFolder;
using Platform::Testing::WaitUntil;
using Platform::Testing::WriteTextFile;

// A private service table in which "KestComService" is the service-table tests' program: it
// claims start-pending, and SIGUSR1 moves it to running; it ends with this process.
class ServiceCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(folder_ / "services"); }
  void TearDown() override {
    if (std::optional<pid_t> pid = ProgramPid()) ::kill(*pid, SIGKILL);
  }

  void Register() {
    WriteTextFile(folder_ / "services/KestComService.service",
                  std::string("program=") + KEST_TEST_SERVICE_PROGRAM +
                      "\nargument=KestComService\nargument=" + pidFile_ + "\nargument=" +
                      std::to_string(::getpid()) + "\n");
  }

  std::optional<pid_t> ProgramPid() const {
    return Platform::Testing::ReadProcessIdFile(pidFile_);
  }

  TempFolder folder_;
  std::string pidFile_ = folder_ / "pid";
  ScopedEnvironment services_{"KEST_SERVICE_DIR", folder_ / "services"};
  ScopedEnvironment runtime_{"KEST_RUNTIME_DIR", folder_ / "run"};
};

TEST_F(ServiceCheckTest, AnUnknownServiceIsNotRunningAndNothingIsStarted) {
  EXPECT_FALSE(IsServiceRunning());
  EXPECT_FALSE(StartServiceIfStopped());
  ScopedEnvironment noTable("KEST_SERVICE_DIR", folder_ / "missing");
  EXPECT_FALSE(IsServiceRunning());
  EXPECT_FALSE(StartServiceIfStopped());
}

TEST_F(ServiceCheckTest, AStoppedServiceIsStartedOnceAndThenLeftAlone) {
  Register();
  EXPECT_FALSE(IsServiceRunning());
  EXPECT_TRUE(StartServiceIfStopped());  // started, so it paused
  ASSERT_TRUE(WaitUntil([&] { return ProgramPid().has_value(); }));
  const pid_t pid = *ProgramPid();

  // Start pending: neither a second start nor a pause.
  EXPECT_FALSE(IsServiceRunning());
  EXPECT_FALSE(StartServiceIfStopped());
  EXPECT_EQ(ProgramPid(), pid);

  ASSERT_EQ(::kill(pid, SIGUSR1), 0);
  ASSERT_TRUE(WaitUntil([] { return IsServiceRunning(); }));
  EXPECT_FALSE(StartServiceIfStopped());
  EXPECT_EQ(ProgramPid(), pid);
}

}  // namespace
}  // namespace Kest::Communication::Base
