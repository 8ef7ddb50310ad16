// Communicators meeting through the test service in this process: what each operation brings
// about at the other end, and how the link behaves when the service misbehaves.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "communication/base/client_pipe_name.h"
#include "communicator/communicator_fixture.h"

namespace Kest::Communication::Testing {
namespace {

using std::chrono::milliseconds;

class LinkTest : public CommunicatorTest {
 protected:
  void SetUp() override {
    CommunicatorTest::SetUp();
    EchoTokens(bobHandler_);
    bobHandler_.name = u"Bob's name";
    bobHandler_.icon = ByteArray{0x89, 0x50};
    alice_ = Make(u"Alice", aliceHandler_);
    bob_ = Make(u"Bob", bobHandler_, {u"AcceptLuminaire", u"SaveLamp"});
    ASSERT_NE(alice_, nullptr);
    ASSERT_NE(bob_, nullptr);
  }

  // A request from Alice to Bob with token; true when its own token came back.
  ::testing::AssertionResult RoundTrip(const std::u16string& token) {
    return Testing::RoundTrip(*alice_, u"Bob", token);
  }

  RecordingHandler aliceHandler_, bobHandler_;
  Communicator* alice_ = nullptr;
  Communicator* bob_ = nullptr;
};

TEST_F(LinkTest, TheFirstConnectionIsReportedOnTheCreatingThreadWithTheGrantedFlags) {
  const auto connected = bobHandler_.EventsOf(Kind::Connected);
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_EQ(connected[0].thread, std::this_thread::get_id());
  EXPECT_EQ(connected[0].flags, (std::vector<std::u16string>{u"AcceptLuminaire", u"SaveLamp"}));
  EXPECT_TRUE(bob_->IsConnected());
  EXPECT_TRUE(bob_->IsSet(u"SaveLamp"));
  EXPECT_FALSE(bob_->IsSet(u"savelamp"));
  EXPECT_FALSE(alice_->IsSet(u"SaveLamp"));
  EXPECT_EQ(bob_->GetName(), u"Bob");
  EXPECT_EQ(bob_->GetPipeName().size(), 42u);
  EXPECT_NE(bob_->GetPipeName(), alice_->GetPipeName());
}

TEST_F(LinkTest, ARequestIsAnsweredOnTheReceiversReaderAndTheReplyComesBack) {
  EXPECT_TRUE(RoundTrip(u"first"));
  EXPECT_TRUE(RoundTrip(u"second"));
  const auto requests = bobHandler_.EventsOf(Kind::Request);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].sender, u"Alice");
  EXPECT_EQ(requests[0].message->GetPartsByName(u"Destination").size(), 1u);

  // Left unanswered, a request is answered with the preset Reject.
  bobHandler_.onRequest = nullptr;
  std::shared_ptr<Message> reply;
  ASSERT_TRUE(alice_->SendTo(u"Bob", Tokened(MessageTypes::LampData, u"x"), reply));
  EXPECT_EQ(reply->GetTypeId(), MessageTypes::Reject);
}

TEST_F(LinkTest, NotificationsAsyncMessagesAndBroadcastsArrive) {
  std::shared_ptr<Message> unused;
  ASSERT_TRUE(alice_->SendTo(u"Bob", Tokened(MessageTypes::PrintData, u"note"), unused));
  ASSERT_TRUE(alice_->SendToMany({u"", u"Bob"}, Tokened(MessageTypes::PrintData, u"many")));
  EXPECT_FALSE(alice_->SendToMany({u"Bob"}, Tokened(MessageTypes::LuminaireData, u"refused")));
  ASSERT_TRUE(alice_->SendBroadcastWithFlag(Tokened(MessageTypes::PrintData, u"flagged"),
                                            u"AcceptLuminaire"));
  ASSERT_TRUE(bobHandler_.WaitForCount(Kind::Message, 3));

  std::uint64_t first = 0, second = 0;
  ASSERT_TRUE(alice_->SendAsyncTo(u"Bob", Tokened(MessageTypes::PrintData, u"async1"), first));
  ASSERT_TRUE(alice_->SendAsyncTo(u"Bob", Tokened(MessageTypes::LampData, u"async2"), second));
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  ASSERT_TRUE(bobHandler_.WaitForCount(Kind::Async, 2));

  std::vector<std::u16string> tokens;
  for (const auto& event : bobHandler_.EventsOf(Kind::Message)) {
    EXPECT_EQ(event.sender, u"Alice");
    tokens.push_back(TokenOf(event.message));
  }
  std::sort(tokens.begin(), tokens.end());  // notifications may arrive in any order
  EXPECT_EQ(tokens, (std::vector<std::u16string>{u"flagged", u"many", u"note"}));
  const auto async = bobHandler_.EventsOf(Kind::Async);
  EXPECT_EQ(async[0].asyncId, 1u);
  EXPECT_EQ(TokenOf(async[0].message), u"async1");
  EXPECT_EQ(async[1].asyncId, 2u);
  EXPECT_EQ(async[1].message->GetTypeId(), MessageTypes::LampData);
  EXPECT_EQ(async[1].sender, u"Alice");
  EXPECT_EQ(aliceHandler_.Count(Kind::Message), 0u);
}

TEST_F(LinkTest, TheServiceAndThePeersAnswerTheQueries) {
  std::shared_ptr<Message> reply;
  ASSERT_TRUE(alice_->GetClientInformation(u"Bob", 0x0407, reply));
  EXPECT_EQ(reply->GetTypeId(), MessageTypes::InformationReply);
  MessagePart* part = nullptr;
  ASSERT_TRUE(reply->GetPartByName(u"Name", part, 0));
  EXPECT_EQ(DecodeString(part->GetValue()), u"Bob's name");
  ASSERT_TRUE(reply->GetPartByName(u"Icon", part, 0));
  EXPECT_EQ(part->GetValue(), (ByteArray{0x89, 0x50}));
  EXPECT_FALSE(reply->GetPartByName(u"Description", part, 0));
  EXPECT_FALSE(reply->GetPartByName(u"LangID", part, 0));
  for (const auto& query : bobHandler_.EventsOf(Kind::Information)) {
    EXPECT_EQ(query.languageId, 0x0407u);
  }

  std::vector<std::u16string> ids{u"stale"};
  ASSERT_TRUE(alice_->GetClientsFromProcessId(static_cast<std::uint32_t>(::getpid()), ids));
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::u16string>{u"Alice", u"Bob"}));
  ASSERT_TRUE(alice_->GetClientsFromProcessId(0, ids));
  EXPECT_TRUE(ids.empty());

  std::u16string client = u"kept";
  EXPECT_FALSE(alice_->GetClientsFromHash(u"no such hash", client));
  EXPECT_EQ(client, u"kept");
}

TEST_F(LinkTest, AReplyThatComesTooLateNeverPassesForTheReplyOfTheNextRequest) {
  ASSERT_TRUE(RoundTrip(u"before"));
  service_.SetReplyDelay(milliseconds(3000));  // past IOTimeout (2 s)
  EXPECT_FALSE(RoundTrip(u"late"));
  service_.SetReplyDelay(milliseconds(0));

  // Nothing more is read from that link: it is down when the request returns, comes back, and
  // each later request gets its own reply, never the late one.
  EXPECT_FALSE(alice_->IsConnected());
  const auto disconnected = aliceHandler_.EventsOf(Kind::Disconnected);
  ASSERT_EQ(disconnected.size(), 1u);
  EXPECT_EQ(disconnected[0].thread, std::this_thread::get_id());
  ASSERT_TRUE(aliceHandler_.WaitForCount(Kind::Connected, 2));
  EXPECT_TRUE(RoundTrip(u"after"));
  EXPECT_TRUE(RoundTrip(u"after again"));
}

TEST_F(LinkTest, ADamagedFrameBeforeTheReplyIsSkipped) {
  service_.SendDamagedFrameBeforeNextReply();
  EXPECT_TRUE(RoundTrip(u"through the damage"));
  EXPECT_EQ(aliceHandler_.Count(Kind::Disconnected), 0u);
}

TEST_F(LinkTest, ALinkCutInTheMiddleOfAReplyFailsThatRequestAndReconnects) {
  service_.DropLinkInNextReply();
  EXPECT_FALSE(RoundTrip(u"cut"));
  ASSERT_TRUE(aliceHandler_.WaitForCount(Kind::Disconnected, 1));
  ASSERT_TRUE(aliceHandler_.WaitForCount(Kind::Connected, 2));
  EXPECT_TRUE(RoundTrip(u"whole"));
}

TEST_F(LinkTest, ServerExitTakesTheLinkDownOnAReaderAndTheAliveTimerReconnects) {
  service_.Stop();
  ASSERT_TRUE(aliceHandler_.WaitForCount(Kind::Disconnected, 1));
  EXPECT_FALSE(alice_->IsConnected());
  EXPECT_FALSE(alice_->IsSet(u"AcceptLuminaire"));
  ASSERT_TRUE(bobHandler_.WaitForCount(Kind::Disconnected, 1));
  EXPECT_FALSE(bob_->IsSet(u"AcceptLuminaire"));

  ASSERT_TRUE(service_.Start());
  ASSERT_TRUE(aliceHandler_.WaitForCount(Kind::Connected, 2));
  ASSERT_TRUE(bobHandler_.WaitForCount(Kind::Connected, 2));
  const auto connected = aliceHandler_.EventsOf(Kind::Connected);
  const auto disconnected = aliceHandler_.EventsOf(Kind::Disconnected);
  EXPECT_NE(disconnected[0].thread, std::this_thread::get_id());
  EXPECT_NE(disconnected[0].thread, connected[1].thread);  // a reader, then the alive timer
  EXPECT_TRUE(bob_->IsSet(u"AcceptLuminaire"));
  EXPECT_TRUE(RoundTrip(u"again"));
}

TEST_F(LinkTest, DestroyingAConnectedCommunicatorReportsTheDisconnectionOnTheDestroyingThread) {
  Destroy(bob_);
  const auto disconnected = bobHandler_.EventsOf(Kind::Disconnected);
  ASSERT_EQ(disconnected.size(), 1u);
  EXPECT_EQ(disconnected[0].thread, std::this_thread::get_id());
  // Gone from the service too: nobody answers for Bob any more.
  std::shared_ptr<Message> reply;
  alice_->SendTo(u"Bob", Tokened(MessageTypes::LuminaireData, u"gone"), reply);
  EXPECT_TRUE(!reply || reply->GetTypeId() != MessageTypes::Acknowledgment);
  EXPECT_EQ(bobHandler_.Count(Kind::Request), 0u);
}

class RejectingServiceTest : public CommunicatorTest {
 protected:
  RejectingServiceTest() : CommunicatorTest(Rejecting()) {}
  static Kest::Testing::TestServiceConfig Rejecting() {
    Kest::Testing::TestServiceConfig config;
    config.rejectAll = true;
    return config;
  }
};

TEST_F(RejectingServiceTest, ARejectedClientIsToldOnCreationAndAgainAtEveryAttempt) {
  RecordingHandler& handler = handlers_.emplace_back();
  Communicator* communicator = Make(u"Refused", handler, {u"SaveLamp"});
  ASSERT_NE(communicator, nullptr);
  const auto first = handler.EventsOf(Kind::Rejected);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].thread, std::this_thread::get_id());

  ASSERT_TRUE(handler.WaitForCount(Kind::Rejected, 3));
  EXPECT_NE(handler.EventsOf(Kind::Rejected)[1].thread, std::this_thread::get_id());
  EXPECT_EQ(handler.Count(Kind::Connected), 0u);
  EXPECT_FALSE(communicator->IsConnected());
  Destroy(communicator);
  EXPECT_EQ(handler.Count(Kind::Disconnected), 0u);  // the link never came up
}

TEST_F(RejectingServiceTest, EverySendWhileTheLinkIsDownFailsAtOnce) {
  RecordingHandler& handler = handlers_.emplace_back();
  Communicator* down = Make(u"Down", handler);
  ASSERT_NE(down, nullptr);
  const auto message = Tokened(MessageTypes::LuminaireData, u"t");
  const auto note = Tokened(MessageTypes::PrintData, u"n");
  std::shared_ptr<Message> reply;
  std::vector<std::u16string> ids{u"stale"};
  std::u16string id = u"kept";
  std::uint64_t asyncId = 99;

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(down->Send(message, reply));
  EXPECT_FALSE(down->SendTo(u"Bob", message, reply));
  EXPECT_FALSE(down->SendToMany({u"Bob"}, note));
  EXPECT_FALSE(down->SendAsyncTo(u"Bob", note, asyncId));
  EXPECT_FALSE(down->SendBroadcast(note));
  EXPECT_FALSE(down->SendBroadcastWithFlag(note, u"F"));
  EXPECT_FALSE(down->SendBroadcastWithFlags(note, {u"F", u"G"}));
  EXPECT_FALSE(down->GetClientInformation(u"Bob", 1, reply));
  EXPECT_FALSE(down->GetClientsFromProcessId(1, ids));
  EXPECT_FALSE(down->GetClientsFromHash(u"h", id));
  EXPECT_FALSE(down->IsSet(u"F"));
  // Far below one I/O time-out: nothing waited for an answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1000));
  EXPECT_EQ(asyncId, 99u);
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(id, u"kept");
  EXPECT_EQ(down->GetName(), u"Down");
}

TEST(CreateCommunicatorTest, RefusesAnEmptyNameOrKeyAndANullHandlerWithoutAnyReport) {
  RecordingHandler handler;
  EXPECT_EQ(CreateCommunicator(u"", &handler, u"key", {}), nullptr);
  EXPECT_EQ(CreateCommunicator(u"Name", &handler, u"", {}), nullptr);
  EXPECT_EQ(CreateCommunicator(u"Name", nullptr, u"key", {}), nullptr);
  EXPECT_TRUE(handler.Events().empty());
  DestroyCommunicator(nullptr);
}

}  // namespace
}  // namespace Kest::Communication::Testing
