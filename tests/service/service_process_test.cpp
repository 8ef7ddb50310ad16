// The test service as a process of its own, started through the private service table as the
// library's service check starts it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/case_name.h"
#include "communication/base/pipe_connection.h"
#include "communication/message.h"
#include "communication/message_type_registry.h"
#include "service/message_helpers.h"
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

}  // namespace
}  // namespace Kest::Testing
