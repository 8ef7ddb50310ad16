// The test service as a process of its own, started through the private service table as the
// library's service check starts it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/case_name.h"
#include "communication/base/pipe_connection.h"
#include "communication/message.h"
#include "communication/message_type_registry.h"
#include "platform/platform_fixtures.h"
#include "platform/unique_fd.h"
#include "service/message_helpers.h"
#include "support/program_wait.h"
#include "service/service_suite_environment.h"
#include "service/test_client.h"

namespace Kest::Testing {
namespace {

namespace MessageTypes = Communication::MessageTypes;

class ServiceProcessTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!environment_.WaitServiceStopped(std::chrono::milliseconds(0))) {
      EXPECT_TRUE(environment_.StopServiceProcess());
    }
    environment_.SetServiceArguments({});
  }
  ServiceEnvironment& environment_ = SuiteEnvironment();
};

TEST_F(ServiceProcessTest, StartsKilledAndStartedAgain) {
  ASSERT_TRUE(environment_.WaitServiceStopped(std::chrono::milliseconds(0)));
  ASSERT_TRUE(environment_.StartServiceProcess());
  TestClient alice(u"Alice");
  ASSERT_TRUE(alice.Connect());

  ASSERT_TRUE(environment_.KillServiceProcess());
  // Killed, it says nothing: the link just ends.
  EXPECT_EQ(alice.ReceiveOnLink(), nullptr);
  EXPECT_TRUE(alice.Link().IsClosed());
  EXPECT_FALSE(alice.Connect());

  ASSERT_TRUE(environment_.StartServiceProcess());
  ASSERT_TRUE(alice.Connect());
  TestClient bob(u"Bob");
  ASSERT_TRUE(bob.Connect());
  auto reply = alice.Request(
      MessageWith(MessageTypes::LuminaireData, {{u"Destination", u"Bob"}, {u"Token", u"again"}}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(Texts(*reply, u"Echo"), std::vector<std::u16string>{u"again"});
}

TEST_F(ServiceProcessTest, StopsOnTerminationWithServerExitToItsClients) {
  ASSERT_TRUE(environment_.StartServiceProcess());
  TestClient alice(u"Alice");
  ASSERT_TRUE(alice.Connect());
  // A second start of a running service is refused by the table.
  EXPECT_FALSE(environment_.StartServiceProcess());
  ASSERT_TRUE(environment_.StopServiceProcess());
  EXPECT_TRUE(alice.WaitForDelivery(MessageTypes::ServerExit));
}

TEST_F(ServiceProcessTest, AReplyDelayArgumentHoldsEachReply) {
  environment_.SetServiceArguments({"--reply-delay-ms", "300"});
  ASSERT_TRUE(environment_.StartServiceProcess());
  TestClient alice(u"Alice");
  ASSERT_TRUE(alice.Connect());
  const auto sent = std::chrono::steady_clock::now();
  auto reply = alice.Request(Communication::MakeMessage(MessageTypes::FeatureRequestAny, 1));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->GetTypeId(), MessageTypes::FeatureReply);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(300));
}

struct ArgumentCase {
  const char* name;
  std::vector<std::string> arguments;
  bool welcomed;
  std::vector<std::u16string> granted;
};

class ServiceArgumentTest : public ServiceProcessTest,
                            public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ServiceArgumentTest, ConfigureWelcomeAndReject) {
  const ArgumentCase& c = GetParam();
  environment_.SetServiceArguments(c.arguments);
  ASSERT_TRUE(environment_.StartServiceProcess());
  TestClient alice(u"Alice", {u"A", u"B"});
  EXPECT_EQ(alice.Connect(), c.welcomed);
  EXPECT_EQ(alice.rejected(), !c.welcomed);
  if (c.welcomed) {
    EXPECT_EQ(alice.acceptedFlags(), c.granted);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServiceArgumentTest,
    ::testing::Values(ArgumentCase{"None", {}, true, {u"A", u"B"}},
                      ArgumentCase{"Grant", {"--grant", "B", "--grant", "C"}, true, {u"B"}},
                      ArgumentCase{"RejectAll", {"--reject-all"}, false, {}}),
    Communication::Testing::CaseName());

// In a child process, as in a test process of its own: an environment, the service started
// through its table, then the service's id (0 for none) and the environment's folder reported
// on fd. The child then stays until it is killed, as a test that hangs or crashes.
[[noreturn]] void StartServiceAndWait(int fd) {
  std::unique_ptr<ServiceEnvironment> environment;
  std::string report = "0\n\n";
  try {
    environment = std::make_unique<ServiceEnvironment>();
    const bool started = environment->StartServiceProcess();
    const std::optional<pid_t> id =
        Platform::Testing::ReadProcessIdFile(environment->Folder() + "/service.pid");
    report = std::to_string(started && id ? *id : 0) + "\n" + environment->Folder() + "\n";
  } catch (...) {
  }
  if (::write(fd, report.data(), report.size()) < 0) ::_exit(1);
  ::close(fd);
  for (;;) ::pause();
}

// What the child reported, once it closed its end; nothing after `bound`.
std::optional<std::string> ReadReport(int fd, std::chrono::milliseconds bound) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
      return std::nullopt;
    }
    char buffer[256];
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// A test process that dies, however it dies, takes the service it started with it, although the
// service runs detached from it: a crashed run leaves no service listening.
TEST(ServiceTieTest, TheServiceEndsWithTheTestProcessThatStartedIt) {
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    StartServiceAndWait(report[1]);
  }
  ::close(report[1]);
  const std::optional<std::string> reported = ReadReport(report[0], std::chrono::seconds(90));
  ::close(report[0]);
  pid_t service = 0;
  std::string folder;
  if (reported) {
    std::istringstream lines(*reported);
    lines >> service;
    lines.ignore(1);
    std::getline(lines, folder);
  }
  // Watched from before the child goes, so that the very process is followed, not its id.
  const Platform::UniqueFd watch(service > 0 ? OpenProcess(service) : -1);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  // Generous: the service has only to notice and stop, a matter of milliseconds.
  constexpr int kEndBoundMs = 30000;
  const bool started = watch.valid();
  pollfd ended{watch.get(), POLLIN, 0};
  const bool gone = started && ::poll(&ended, 1, kEndBoundMs) == 1;
  if (started && !gone) ::kill(service, SIGKILL);
  EXPECT_TRUE(started) << "the child started no service";
  EXPECT_TRUE(gone || !started) << "the service outlived the test process that started it";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename().string().rfind("sanitizer", 0) != 0) continue;
    ADD_FAILURE() << "the service reported:\n" << Platform::Testing::ReadTextFile(entry.path());
  }
  std::filesystem::remove_all(folder, error);
}

}  // namespace
}  // namespace Kest::Testing
