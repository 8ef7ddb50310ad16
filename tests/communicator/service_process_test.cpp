// Communicators and the test service as a process of its own, started by the library's service
// check through the private service table, killed and started again.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "communication/base/communicator.h"
#include "communication/base/communicator_factory.h"
#include "communication/base/service_check.h"
#include "communicator/communicator_fixture.h"

namespace Kest::Communication::Testing {
namespace {

using std::chrono::seconds;

class ServiceProcessTest : public ::testing::Test {
 protected:
  void TearDown() override {
    DestroyCommunicator(first_);
    DestroyCommunicator(second_);
  }

  // A request from first to second; true when its own token came back.
  bool RoundTrip(const std::u16string& token) {
    std::shared_ptr<Message> reply;
    return first_->SendTo(u"Second", Tokened(MessageTypes::LuminaireData, token), reply) &&
           TokenOf(reply) == token;
  }

  Kest::Testing::ServiceEnvironment environment_;
  RecordingHandler firstHandler_, secondHandler_;
  Communicator* first_ = nullptr;
  Communicator* second_ = nullptr;
};

TEST_F(ServiceProcessTest, TheLibraryStartsTheServiceAndComesBackEachTimeItIsKilled) {
  EchoTokens(secondHandler_);
  ASSERT_FALSE(IsServiceRunning());
  first_ = CreateCommunicator(u"First", &firstHandler_, u"key", {});
  ASSERT_NE(first_, nullptr);
  // The first attempt may come before the new process listens; the alive timer tries again.
  ASSERT_TRUE(firstHandler_.WaitForCount(Kind::Connected, 1));
  EXPECT_TRUE(IsServiceRunning());
  second_ = CreateCommunicator(u"Second", &secondHandler_, u"key", {});
  ASSERT_NE(second_, nullptr);
  ASSERT_TRUE(secondHandler_.WaitForCount(Kind::Connected, 1));
  ASSERT_TRUE(RoundTrip(u"start"));
  const std::size_t threads = ThreadCount();
  const std::size_t descriptors = DescriptorCount();

  for (std::size_t round = 1; round <= 3; ++round) {
    ASSERT_TRUE(environment_.KillServiceProcess());
    // Within a few ConnectTimer periods (1 s here; the bound is for a loaded machine) each: down, then up again with the service
    // started anew by the library itself.
    ASSERT_TRUE(firstHandler_.WaitForCount(Kind::Disconnected, round, seconds(15)));
    ASSERT_TRUE(secondHandler_.WaitForCount(Kind::Disconnected, round, seconds(15)));
    ASSERT_TRUE(firstHandler_.WaitForCount(Kind::Connected, round + 1, seconds(15)));
    ASSERT_TRUE(secondHandler_.WaitForCount(Kind::Connected, round + 1, seconds(15)));
    EXPECT_TRUE(IsServiceRunning());
    ASSERT_TRUE(RoundTrip(u"round " + std::u16string(1, static_cast<char16_t>(u'0' + round))));
  }
  EXPECT_TRUE(CountsBackTo(threads, descriptors));
}

}  // namespace
}  // namespace Kest::Communication::Testing
