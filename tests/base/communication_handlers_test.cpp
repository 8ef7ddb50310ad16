#include "communication/base/communication_handlers.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/recording_handler.h"
#include "communication/message.h"
#include "communication/message_type_registry.h"

namespace Kest::Communication {
namespace {

using Kind = Testing::RecordingHandler::Kind;

TEST(PrivateCommunicationHandlerTest, PassesEverySlotOnUnchanged) {
  Testing::RecordingHandler owner;
  owner.name = u"N";
  owner.icon = ByteArray{1, 2};
  PrivateCommunicationHandler forwarding(&owner);
  CommunicatorHandler& handler = forwarding;

  const auto message = MakeMessage(MessageTypes::PrintData, 1);
  handler.OnConnected({u"F"}, VersionInfo{});
  handler.OnDisconnected();
  handler.OnRejected();
  std::shared_ptr<Message> reply = MakeMessage(MessageTypes::Reject, 1);
  owner.onRequest = [](const std::u16string&, const std::shared_ptr<Message>&,
                       std::shared_ptr<Message>& out) { out = nullptr; };
  handler.OnRequest(u"S1", message, reply);
  EXPECT_EQ(reply, nullptr);  // the owner's answer comes back
  handler.OnMessage(u"S2", message);
  handler.OnAsyncMessage(message, u"S3", 77);

  std::u16string text = u"kept";
  ByteArray bytes{9};
  EXPECT_TRUE(handler.GetInformationName(5, text));
  EXPECT_EQ(text, u"N");
  text = u"kept";
  EXPECT_FALSE(handler.GetInformationDescription(6, text));
  EXPECT_EQ(text, u"kept");
  EXPECT_TRUE(handler.GetInformationIcon(7, bytes));
  EXPECT_EQ(bytes, (ByteArray{1, 2}));
  EXPECT_FALSE(handler.GetInformationLogo(8, bytes));

  const auto events = owner.Events();
  ASSERT_EQ(events.size(), 10u);
  EXPECT_EQ(events[0].flags, std::vector<std::u16string>{u"F"});
  EXPECT_EQ(events[3].sender, u"S1");
  EXPECT_EQ(events[4].sender, u"S2");
  EXPECT_EQ(events[4].message, message);
  EXPECT_EQ(events[5].asyncId, 77u);
  for (std::size_t i = 6; i < 10; ++i) EXPECT_EQ(events[i].languageId, i - 1);
}

TEST(PrivateCommunicationHandlerTest, OnlyTheConnectedReportDropsAPointerToAStandardException) {
  Testing::RecordingHandler owner;
  static std::runtime_error failure("owner failed");
  owner.onConnected = [] { throw &failure; };
  owner.onDisconnected = [] { throw &failure; };
  PrivateCommunicationHandler forwarding(&owner);
  EXPECT_NO_THROW(forwarding.OnConnected({}, VersionInfo{}));
  EXPECT_THROW(forwarding.OnDisconnected(), std::runtime_error*);
  owner.onConnected = [] { throw std::runtime_error("by value"); };
  EXPECT_THROW(forwarding.OnConnected({}, VersionInfo{}), std::runtime_error);
}

TEST(EmptyCommunicationHandlerTest, GivesNoInformationAndLeavesTheOutputs) {
  EmptyCommunicationHandler empty;
  std::u16string text = u"kept";
  ByteArray bytes{1};
  EXPECT_FALSE(empty.GetInformationName(1, text));
  EXPECT_FALSE(empty.GetInformationDescription(1, text));
  EXPECT_FALSE(empty.GetInformationIcon(1, bytes));
  EXPECT_FALSE(empty.GetInformationLogo(1, bytes));
  EXPECT_EQ(text, u"kept");
  EXPECT_EQ(bytes, ByteArray{1});
  std::shared_ptr<Message> reply = MakeMessage(MessageTypes::Reject, 1);
  const auto before = reply;
  empty.OnRequest(u"S", MakeMessage(MessageTypes::LuminaireData, 1), reply);
  EXPECT_EQ(reply, before);
}

}  // namespace
}  // namespace Kest::Communication
