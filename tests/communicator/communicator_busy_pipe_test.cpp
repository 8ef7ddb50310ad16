// Communicators whose own pipe local processes keep busy on purpose: connecting over and over and
// saying nothing. The service still gets its delivery links through.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "communicator/communicator_fixture.h"
#include "support/silent_clients.h"

namespace Kest::Communication::Testing {
namespace {

using CommunicatorBusyPipeTest = CommunicatorTest;

TEST_F(CommunicatorBusyPipeTest, DeliveriesGetThroughWhileSilentClientsKeepReconnecting) {
  RecordingHandler& aliceHandler = handlers_.emplace_back();
  RecordingHandler& bobHandler = handlers_.emplace_back();
  EchoTokens(bobHandler);
  Communicator* alice = Make(u"Alice", aliceHandler);
  Communicator* bob = Make(u"Bob", bobHandler);
  ASSERT_NE(alice, nullptr);
  ASSERT_NE(bob, nullptr);
  // Each has been dropped at the end of its handshake's wait and has come back at least once.
  Kest::Testing::SilentClients silent(bob->GetPipeName(), 2);
  ASSERT_TRUE(silent.WaitForConnections(4, std::chrono::seconds(60)));

  // A notification is sent once the service has it; the delivery to Bob must follow.
  std::shared_ptr<Message> unused;
  ASSERT_TRUE(alice->SendTo(u"Bob", Tokened(MessageTypes::PrintData, u"note"), unused));
  ASSERT_TRUE(bobHandler.WaitForCount(Kind::Message, 1));
  EXPECT_EQ(TokenOf(bobHandler.EventsOf(Kind::Message)[0].message), u"note");
  std::shared_ptr<Message> reply;
  ASSERT_TRUE(alice->SendTo(u"Bob", Tokened(MessageTypes::LuminaireData, u"asked"), reply));
  EXPECT_EQ(TokenOf(reply), u"asked");
}

}  // namespace
}  // namespace Kest::Communication::Testing
