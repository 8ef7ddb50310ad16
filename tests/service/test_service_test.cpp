/*
 * Runs a TestService and checks it from outside, through TestClient instances linked to it in the
 * same process. Routing is checked along one path: a client sends on its link, the service
 * delivers on the receiver's own pipe, and the receiver's recorded messages or the relayed reply
 * are compared. ServiceTest starts a service before its test body, while the TestServiceTest and
 * AdmissionTest cases start their own. The last tests switch on the service's misbehaviours and
 * check how far each one reaches.
 */
#include "support/test_service.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "base/case_name.h"
#include "base/process_resources.h"
#include "base/wait_for.h"
#include "communication/base/pipe_connection.h"
#include "communication/base/timer_settings.h"
#include "communication/base/version.h"
#include "communication/message.h"
#include "communication/message_encoding.h"
#include "communication/message_type_registry.h"
#include "crypto/digests.h"
#include "platform/environment.h"
#include "platform/platform_fixtures.h"
#include "service/message_helpers.h"
#include "service/service_suite_environment.h"
#include "service/test_client.h"
#include "support/service_routing.h"

namespace Kest::Testing {
namespace {

using Communication::ByteArray;
using Communication::Testing::WaitFor;
namespace MessageTypes = Communication::MessageTypes;
using namespace std::chrono_literals;

const auto kNotification = MessageTypes::LampSelectionData;  // expects no reply
const auto kRequest = MessageTypes::LuminaireData;           // expects a reply

std::chrono::milliseconds IOTimeout() {
  return std::chrono::seconds(Communication::Base::TimerSettings::Instance().IOTimeout());
}

// The id travels as four bytes, lowest first, whatever the host's byte order: 4660 (0x1234)
// becomes 0x34, 0x12, 0, 0.
std::shared_ptr<Message> ProcessIdRequest(std::uint32_t processId) {
  auto request = Communication::MakeMessage(MessageTypes::ClientFromProcessIdRequest, 1);
  request->AddPart(
      u"ProcessID", Communication::PartDataType::Int32,
      {static_cast<std::uint8_t>(processId), static_cast<std::uint8_t>(processId >> 8),
       static_cast<std::uint8_t>(processId >> 16), static_cast<std::uint8_t>(processId >> 24)},
      0);
  return request;
}

std::shared_ptr<Message> OwnProcessRequest() {
  return ProcessIdRequest(static_cast<std::uint32_t>(Platform::CurrentProcessId()));
}

// ---- Welcome and Reject ------------------------------------------------------------------------

struct AdmissionCase {
  const char* name;
  TestServiceConfig config;
  std::vector<std::u16string> requested;
  bool welcomed;
  std::vector<std::u16string> granted;
};

class AdmissionTest : public ::testing::TestWithParam<AdmissionCase> {};

TEST_P(AdmissionTest, WelcomesWithTheGrantedFlagsOrRejects) {
  const AdmissionCase& c = GetParam();
  TestService service(c.config);
  ASSERT_TRUE(service.Start());
  TestClient alice(u"Alice", c.requested);
  EXPECT_EQ(alice.Connect(), c.welcomed);
  // A false Connect alone could also mean that no service was reached; rejected() pins it to a
  // refusal.
  EXPECT_EQ(alice.rejected(), !c.welcomed);
  if (c.welcomed) {
    EXPECT_EQ(alice.acceptedFlags(), c.granted);
    EXPECT_EQ(alice.serviceVersion(), Communication::LibraryVersion);
    // ClientIds is read only after this wait, so the test does not depend on the service listing
    // Alice before Connect returns.
    ASSERT_TRUE(service.WaitForClients(1, 20s));
    EXPECT_EQ(service.ClientIds(), std::vector<std::u16string>{u"Alice"});
  } else {
    EXPECT_TRUE(service.ClientIds().empty());
  }
}

// The default config grants what is asked, while a list of flags in it acts as a filter: asked for
// A and B with B and C configured, the service grants only B.
INSTANTIATE_TEST_SUITE_P(
    Table, AdmissionTest,
    ::testing::Values(
        AdmissionCase{"GrantsEveryRequestedFlag", {}, {u"A", u"B"}, true, {u"A", u"B"}},
        AdmissionCase{
            "GrantsOnlyTheConfiguredFlags", {false, {u"B", u"C"}}, {u"A", u"B"}, true, {u"B"}},
        AdmissionCase{"GrantsNoFlagWhenNoneIsAsked", {false, {u"B"}}, {}, true, {}},
        AdmissionCase{"RejectsWhenToldTo", {true, {}}, {u"A"}, false, {}}),
    Communication::Testing::CaseName());

TEST(TestServiceTest, RejectionCanBeSwitchedWhileItRuns) {
  TestService service;
  ASSERT_TRUE(service.Start());
  service.SetRejectAll(true);
  TestClient early(u"Early");
  EXPECT_FALSE(early.Connect());
  EXPECT_TRUE(early.rejected());
  service.SetRejectAll(false);
  TestClient late(u"Late");
  EXPECT_TRUE(late.Connect());
}

// A running service refuses a second Start, and so does another one while the pipe is taken. Stop
// may be called twice. It frees the pipe for the next service, even while a client of the stopped
// one still exists, as Alice does when the first service starts again.
TEST(TestServiceTest, OneServicePerPipeAndAStoppedOneStartsAgain) {
  TestService service;
  ASSERT_TRUE(service.Start());
  EXPECT_FALSE(service.Start());
  TestService second;
  EXPECT_FALSE(second.Start());
  service.Stop();
  service.Stop();
  ASSERT_TRUE(second.Start());
  TestClient alice(u"Alice");
  EXPECT_TRUE(alice.Connect());
  second.Stop();
  ASSERT_TRUE(service.Start());
  TestClient bob(u"Bob");
  EXPECT_TRUE(bob.Connect());
}

// ---- Routing -----------------------------------------------------------------------------------

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.Start()); }

  // A client that the service has welcomed and lists.
  std::unique_ptr<TestClient> Linked(std::u16string name, std::vector<std::u16string> flags = {},
                                     std::u16string key = u"customer key") {
    auto client = std::make_unique<TestClient>(std::move(name), std::move(flags), std::move(key));
    EXPECT_TRUE(client->Connect());
    // The wait counts clients, so every earlier one must still be linked under a name of its own.
    // A second Alice would leave the count at 1 while 2 is awaited; the take-over test therefore
    // makes its second client without this helper.
    ++linked_;
    EXPECT_TRUE(service_.WaitForClients(linked_, 20s));
    return client;
  }

  // A fixture member outlives the clients, which are locals of the test body, so they close their
  // links while the service object still exists.
  TestService service_;
  std::size_t linked_ = 0;
};

TEST_F(ServiceTest, DeliversByDestinationAndNamesTheSender) {
  auto alice = Linked(u"Alice");
  auto bob = Linked(u"Bob");
  EXPECT_EQ(service_.ClientIds(), (std::vector<std::u16string>{u"Alice", u"Bob"}));
  // The message names a false sender. Bob must see exactly one Sender, Alice, so the service has
  // to replace the part and not add another beside it.
  ASSERT_TRUE(alice->Send(MessageWith(
      kNotification, {{u"Destination", u"Bob"}, {u"Sender", u"Mallory"}, {u"Token", u"n-1"}})));
  auto delivered = bob->WaitForDelivery(kNotification);
  ASSERT_TRUE(delivered);
  EXPECT_EQ(Texts(*delivered, u"Sender"), std::vector<std::u16string>{u"Alice"});
  EXPECT_EQ(Texts(*delivered, u"Token"), std::vector<std::u16string>{u"n-1"});
  EXPECT_TRUE(alice->Delivered().empty());
}

TEST_F(ServiceTest, RelaysTheReceiversReplyOnOneDeliveryLink) {
  auto alice = Linked(u"Alice");
  auto bob = Linked(u"Bob");
  // Bob has no responder set, so each reply is the default Acknowledgment echoing the token. Three
  // deliveries over a single incoming link show that the service keeps the link open and reuses
  // it.
  for (const std::u16string token : {u"r-1", u"r-2", u"r-3"}) {
    auto reply =
        alice->Request(MessageWith(kRequest, {{u"Destination", u"Bob"}, {u"Token", token}}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->GetTypeId(), MessageTypes::Acknowledgment);
    EXPECT_EQ(Texts(*reply, u"Echo"), std::vector<std::u16string>{token});
  }
  EXPECT_EQ(bob->Delivered().size(), 3u);
  EXPECT_EQ(bob->IncomingLinks().size(), 1u);
}

// The refusal arrives as a Reject message, so the requester need not sit out its time-out; a null
// reply would be that time-out.
TEST_F(ServiceTest, ARequestForAnUnknownClientIsRefused) {
  auto alice = Linked(u"Alice");
  auto reply = alice->Request(MessageWith(kRequest, {{u"Destination", u"Nobody"}}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->GetTypeId(), MessageTypes::Reject);
}

// Each client covers one rule: Alice holds flag Y but is the sender, Bob holds Y and must get a
// copy, Carol holds only X.
TEST_F(ServiceTest, BroadcastReachesTheOtherHoldersOfItsFlags) {
  auto alice = Linked(u"Alice", {u"Y"});
  auto bob = Linked(u"Bob", {u"Y"});
  auto carol = Linked(u"Carol", {u"X"});
  auto broadcast = Communication::MakeMessage(MessageTypes::Broadcast, 1);
  broadcast->AddPart(u"Flag", Communication::PartDataType::String,
                     Communication::EncodeString(u"Y"), 0);
  // The inner message travels serialized in the Message part. Bob receives it unwrapped, as a
  // message of its own type, with the sender added.
  ByteArray inner;
  ASSERT_TRUE(
      Communication::SerializeMessage(MessageWith(kNotification, {{u"Token", u"b-1"}}), inner));
  broadcast->AddByteArrayPart(u"Message", inner, 0);
  ASSERT_TRUE(alice->Send(broadcast));

  auto delivered = bob->WaitForDelivery(kNotification);
  ASSERT_TRUE(delivered);
  EXPECT_EQ(Texts(*delivered, u"Token"), std::vector<std::u16string>{u"b-1"});
  EXPECT_EQ(Texts(*delivered, u"Sender"), std::vector<std::u16string>{u"Alice"});
  // Deliveries to one client keep their order, so a marker sent after the broadcast is the first
  // thing that the clients without a copy receive.
  for (TestClient* other : {alice.get(), carol.get()}) {
    ASSERT_TRUE(bob->Send(MessageWith(MessageTypes::PrintData, {{u"Destination", other->name()}})));
    ASSERT_TRUE(other->WaitForDelivery(MessageTypes::PrintData));
    EXPECT_EQ(other->Delivered().front()->GetTypeId(), MessageTypes::PrintData);
  }
}

TEST_F(ServiceTest, AnswersClientListsAndFeatureRequests) {
  auto alice = Linked(u"Alice", {u"X"}, u"alice key");
  auto bob = Linked(u"Bob", {u"Y"}, u"bob key");
  // Both clients live in this process, so its id finds both, while process 0 finds none and still
  // gets an empty list as its answer. The hash row finds Bob alone because the two keys differ.
  // For FeatureRequestAny one match is enough: nobody holds Z, but Alice holds X.
  const struct {
    std::shared_ptr<Message> request;
    std::uint32_t replyType;
    std::vector<std::u16string> ids;
  } rows[] = {
      {OwnProcessRequest(), MessageTypes::ClientListReply, {u"Alice", u"Bob"}},
      {ProcessIdRequest(0), MessageTypes::ClientListReply, {}},
      {MessageWith(MessageTypes::ClientFromHashRequest,
                   {{u"HashKey", CustomerKeyHashText(u"bob key")}}),
       MessageTypes::ClientListReply,
       {u"Bob"}},
      {MessageWith(MessageTypes::FeatureRequestAny, {{u"Flag", u"Z"}, {u"Flag", u"X"}}),
       MessageTypes::FeatureReply,
       {u"Alice"}},
  };
  for (const auto& row : rows) {
    auto reply = bob->Request(row.request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->GetTypeId(), row.replyType);
    EXPECT_EQ(ClientIdsOf(*reply), row.ids);
  }
}

TEST_F(ServiceTest, PassesAnInformationRequestToTheNamedClientAndItsReplyBack) {
  auto alice = Linked(u"Alice");
  auto bob = Linked(u"Bob");
  bob->SetResponder([](const std::shared_ptr<Message>&) {
    return MessageWith(MessageTypes::InformationReply, {{u"Name", u"Bob's planner"}});
  });
  // This request names its receiver in Client, not in Destination. The LangID bytes must come
  // through unchanged; they are 7 with the lowest byte first.
  auto request = MessageWith(MessageTypes::InformationRequest, {{u"Client", u"Bob"}});
  request->AddPart(u"LangID", Communication::PartDataType::Int32, {7, 0, 0, 0}, 0);
  auto reply = alice->Request(request);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->GetTypeId(), MessageTypes::InformationReply);
  EXPECT_EQ(Texts(*reply, u"Name"), std::vector<std::u16string>{u"Bob's planner"});
  auto asked = bob->WaitForDelivery(MessageTypes::InformationRequest);
  ASSERT_TRUE(asked);
  EXPECT_EQ(Texts(*asked, u"Sender"), std::vector<std::u16string>{u"Alice"});
  Communication::MessagePart* language = nullptr;
  ASSERT_TRUE(asked->GetPartByName(u"LangID", language, 0));
  EXPECT_EQ(language->GetValue(), (ByteArray{7, 0, 0, 0}));
}

TEST_F(ServiceTest, ALaterClientOfTheSameNameTakesTheIdOver) {
  auto first = Linked(u"Alice");
  auto bob = Linked(u"Bob");
  auto second = std::make_unique<TestClient>(u"Alice");
  ASSERT_TRUE(second->Connect());
  // The first one's link is closed by the service.
  EXPECT_EQ(first->ReceiveOnLink(), nullptr);
  // A null receive could also be a time-out; IsClosed shows that the link has really ended.
  EXPECT_TRUE(first->Link().IsClosed());
  ASSERT_TRUE(bob->Send(MessageWith(kNotification, {{u"Destination", u"Alice"}})));
  EXPECT_TRUE(second->WaitForDelivery(kNotification));
  EXPECT_TRUE(first->Delivered().empty());
  EXPECT_EQ(service_.ClientIds(), (std::vector<std::u16string>{u"Alice", u"Bob"}));
}

TEST_F(ServiceTest, AClientThatLeavesIsForgotten) {
  auto alice = Linked(u"Alice");
  auto bob = Linked(u"Bob");
  // Only Bob's link ends; his own pipe keeps running. The Reject below therefore shows that
  // delivery goes by the service's list and not by whether the pipe can be reached.
  bob->Disconnect();
  EXPECT_TRUE(WaitFor([&] { return service_.ClientIds().size() == 1; }));
  EXPECT_EQ(service_.ClientIds(), std::vector<std::u16string>{u"Alice"});
  auto reply = alice->Request(MessageWith(kRequest, {{u"Destination", u"Bob"}}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->GetTypeId(), MessageTypes::Reject);
}

TEST_F(ServiceTest, ASlowReceiverHoldsUpOnlyThoseWhoWaitForIt) {
  auto alice = Linked(u"Alice");
  auto bob = Linked(u"Bob");
  auto carol = Linked(u"Carol");
  auto dave = Linked(u"Dave");
  // Dave's delivery link is opened beforehand, so that what follows takes no handshake.
  ASSERT_TRUE(carol->Send(MessageWith(kNotification, {{u"Destination", u"Dave"}})));
  ASSERT_TRUE(dave->WaitForDelivery(kNotification));
  // Bob's answer stays back until release is set. Alice's request runs out after the I/O time-out,
  // so everything up to set_value, Carol's two requests included, must finish within it, 2 s with
  // the suite's timers.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bob->SetResponder([released](const std::shared_ptr<Message>& request) {
    released.wait_for(20s);
    return MessageWith(MessageTypes::Acknowledgment, {{u"Echo", Texts(*request, u"Token")[0]}});
  });
  auto waiting = std::async(std::launch::async, [&] {
    return alice->Request(MessageWith(kRequest, {{u"Destination", u"Bob"}, {u"Token", u"slow"}}));
  });
  ASSERT_TRUE(bob->WaitForDelivery(kRequest));
  // Bob sits on Alice's request; Carol's requests to Dave and to the service go through.
  auto reply =
      carol->Request(MessageWith(kRequest, {{u"Destination", u"Dave"}, {u"Token", u"fast"}}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(Texts(*reply, u"Echo"), std::vector<std::u16string>{u"fast"});
  auto list = carol->Request(OwnProcessRequest());
  ASSERT_TRUE(list);
  EXPECT_EQ(ClientIdsOf(*list).size(), 4u);
  // Still pending means neither answered nor timed out, so Alice's wait really overlapped Carol's
  // two replies.
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
  release.set_value();
  auto slow = waiting.get();
  ASSERT_TRUE(slow);
  EXPECT_EQ(Texts(*slow, u"Echo"), std::vector<std::u16string>{u"slow"});
}

TEST_F(ServiceTest, RequestsToOneReceiverAreAnsweredSideBySide) {
  auto alice = Linked(u"Alice");
  auto bob = Linked(u"Bob");
  auto carol = Linked(u"Carol");
  // The first delivery link to Bob exists before the timed part, so that only the second one is
  // made while Bob holds a request and both links do not queue at his listener together.
  ASSERT_TRUE(
      alice->Request(MessageWith(kRequest, {{u"Destination", u"Bob"}, {u"Token", u"warm"}})));
  // Bob answers only once both requests are with him at the same time. The meeting point is
  // shared with his reader threads, which may outlive a failed test body.
  struct Meeting {
    std::mutex mutex;
    std::condition_variable arrived;
    int present = 0;
  };
  const auto meeting = std::make_shared<Meeting>();
  // Set after the warm-up request, so present counts just the two timed ones: the first waits at
  // 1, the second raises it to 2 and wakes it. If the service delivered them one by one, the first
  // would wait out a whole I/O time-out, and its requester would have given up by about then.
  bob->SetResponder([meeting](const std::shared_ptr<Message>& request) {
    std::unique_lock<std::mutex> lock(meeting->mutex);
    ++meeting->present;
    meeting->arrived.notify_all();
    meeting->arrived.wait_for(lock, IOTimeout(), [&] { return meeting->present == 2; });
    return MessageWith(MessageTypes::Acknowledgment, {{u"Echo", Texts(*request, u"Token")[0]}});
  });
  auto ask = [&](TestClient* client) {
    return std::async(std::launch::async, [client] {
      return client->Request(
          MessageWith(kRequest, {{u"Destination", u"Bob"}, {u"Token", client->name()}}));
    });
  };
  auto fromAlice = ask(alice.get());
  auto fromCarol = ask(carol.get());
  for (auto* reply : {&fromAlice, &fromCarol}) {
    auto got = reply->get();
    ASSERT_TRUE(got);
    EXPECT_EQ(Texts(*got, u"Echo").size(), 1u);
  }
}

TEST_F(ServiceTest, AReceiverMayAskItselfWhileItAnswers) {
  auto alice = Linked(u"Alice");
  auto bob = Linked(u"Bob");
  TestClient* self = bob.get();
  // Alice's "outer" reaches Bob, whose responder asks for "inner" through his own link; that comes
  // back to him as a second delivery and is echoed, and the outer echo becomes "outer+inner". This
  // needs the service to deliver to Bob again while his first answer is pending, and OnMessage to
  // call the responder without its lock.
  bob->SetResponder([self](const std::shared_ptr<Message>& request) {
    const std::u16string token = Texts(*request, u"Token")[0];
    std::u16string echo = token;
    if (token == u"outer") {
      auto inner =
          self->Request(MessageWith(kRequest, {{u"Destination", u"Bob"}, {u"Token", u"inner"}}));
      echo += u"+" + (inner ? Texts(*inner, u"Echo")[0] : u"nothing");
    }
    return MessageWith(MessageTypes::Acknowledgment, {{u"Echo", echo}});
  });
  auto reply =
      alice->Request(MessageWith(kRequest, {{u"Destination", u"Bob"}, {u"Token", u"outer"}}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(Texts(*reply, u"Echo"), std::vector<std::u16string>{u"outer+inner"});
}

TEST_F(ServiceTest, AnIdleDeliveryLinkCarriesAlive) {
  auto alice = Linked(u"Alice");
  auto bob = Linked(u"Bob");
  ASSERT_TRUE(alice->Send(MessageWith(kNotification, {{u"Destination", u"Bob"}})));
  ASSERT_TRUE(bob->WaitForDelivery(kNotification));
  // The raw pointer stays valid because Bob's record holds the connection until he is destroyed.
  auto* incoming =
      dynamic_cast<Communication::Base::CPipeConnection*>(bob->IncomingLinks().at(0).get());
  ASSERT_NE(incoming, nullptr);
  // Nothing else is sent to Bob, yet his link hears from the service again and again: past the
  // time after which his idle check would close a silent link.
  const auto silence =
      std::chrono::seconds(Communication::Base::TimerSettings::Instance().AliveTimeout() + 1);
  const std::int64_t start = incoming->LastActivity();
  // With AliveTimeout 4, silence is 5 s, or 50,000,000 units. The last activity must move at least
  // that far past start, which one Alive soon after the delivery cannot do.
  const std::int64_t ticks = silence.count() * 10'000'000;  // 100-ns units
  EXPECT_TRUE(Platform::Testing::WaitUntil(
      [&] { return incoming->IsClosed() || incoming->LastActivity() - start >= ticks; },
      silence + 20s));
  EXPECT_FALSE(incoming->IsClosed());
  EXPECT_EQ(bob->Delivered().size(), 1u);
}

TEST_F(ServiceTest, StopTellsEveryClientServerExitOnItsOwnPipe) {
  auto alice = Linked(u"Alice");
  auto bob = Linked(u"Bob");
  // Gives Bob an open delivery link, while nobody has sent to Alice. Stop must reach both kinds of
  // client.
  ASSERT_TRUE(alice->Send(MessageWith(kNotification, {{u"Destination", u"Bob"}})));
  ASSERT_TRUE(bob->WaitForDelivery(kNotification));
  service_.Stop();
  EXPECT_TRUE(alice->WaitForDelivery(MessageTypes::ServerExit));
  EXPECT_TRUE(bob->WaitForDelivery(MessageTypes::ServerExit));
  EXPECT_TRUE(service_.ClientIds().empty());
  EXPECT_EQ(alice->ReceiveOnLink(), nullptr);
  EXPECT_TRUE(alice->Link().IsClosed());
}

TEST(TestServiceTest, NoThreadOrDescriptorOutlivesStop) {
  using Communication::Testing::OpenDescriptors;
  using Communication::Testing::Threads;
  // The thread sanitizer's runtime starts a thread of its own with the first thread of a process.
  std::thread([] {}).join();
  const std::size_t threads = Threads();
  const std::size_t descriptors = OpenDescriptors();
  {
    // The block ends the service and both clients before the final counts, so their own threads
    // and pipes are not counted as left over.
    TestService service;
    ASSERT_TRUE(service.Start());
    TestClient alice(u"Alice");
    TestClient bob(u"Bob");
    ASSERT_TRUE(alice.Connect() && bob.Connect());
    ASSERT_TRUE(alice.Request(MessageWith(kRequest, {{u"Destination", u"Bob"}})));
    // Shows that the counter notices the threads of the service and the clients; without it the
    // final equality could hold for nothing.
    EXPECT_GT(Threads(), threads);
    service.Stop();
  }
  // A joined thread may linger in the task list for a moment after its join.
  EXPECT_TRUE(WaitFor([&] { return Threads() == threads; })) << Threads() << " " << threads;
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

// ---- Misbehaviour ------------------------------------------------------------------------------

TEST_F(ServiceTest, SilentReadsEverythingAndAnswersNothing) {
  auto alice = Linked(u"Alice");
  auto bob = Linked(u"Bob");
  service_.SetSilent(true);
  ASSERT_TRUE(alice->Send(MessageWith(kNotification, {{u"Destination", u"Bob"}})));
  // The wait for this reply also gives the service the time to read the notification before it.
  EXPECT_EQ(alice->Request(OwnProcessRequest()), nullptr);
  service_.SetSilent(false);
  // Nothing was held back: what comes now is the first thing Bob and Alice receive.
  ASSERT_TRUE(alice->Send(MessageWith(MessageTypes::PrintData, {{u"Destination", u"Bob"}})));
  ASSERT_TRUE(bob->WaitForDelivery(MessageTypes::PrintData));
  EXPECT_EQ(bob->Delivered().size(), 1u);
  auto reply = alice->Request(OwnProcessRequest());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->GetTypeId(), MessageTypes::ClientListReply);
}

TEST_F(ServiceTest, AReplyDelayHoldsEachReply) {
  auto alice = Linked(u"Alice");
  auto bob = Linked(u"Bob");
  // 300 ms is well inside the requester's time-out, so the reply still counts as on time. Only the
  // lower bound is checked, as a busy machine may add more.
  service_.SetReplyDelay(300ms);
  const auto sent = std::chrono::steady_clock::now();
  auto reply = alice->Request(MessageWith(kRequest, {{u"Destination", u"Bob"}, {u"Token", u"d"}}));
  ASSERT_TRUE(reply);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 300ms);
  EXPECT_EQ(Texts(*reply, u"Echo"), std::vector<std::u16string>{u"d"});

  // Held past the requester's deadline, the reply comes late, after the wait for it has failed.
  service_.SetReplyDelay(IOTimeout() + 1s);
  EXPECT_EQ(alice->Request(OwnProcessRequest()), nullptr);
  service_.SetReplyDelay(0ms);
  auto late = alice->ReceiveOnLink();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->GetTypeId(), MessageTypes::ClientListReply);
}

TEST_F(ServiceTest, ADroppedLinkCutsTheNextReplyHalfWay) {
  auto alice = Linked(u"Alice");
  auto bob = Linked(u"Bob");
  service_.DropLinkInNextReply();
  EXPECT_EQ(alice->Request(OwnProcessRequest()), nullptr);
  EXPECT_TRUE(alice->Link().IsClosed());
  // Bob's list must hold Bob alone, so wait until the service has dropped Alice.
  EXPECT_TRUE(WaitFor([&] { return service_.ClientIds().size() == 1; }));
  // Only the next reply: Bob's is whole.
  auto reply = bob->Request(OwnProcessRequest());
  ASSERT_TRUE(reply);
  EXPECT_EQ(ClientIdsOf(*reply), std::vector<std::u16string>{u"Bob"});
}

TEST_F(ServiceTest, ADamagedFrameComesBeforeTheNextReply) {
  auto alice = Linked(u"Alice");
  service_.SendDamagedFrameBeforeNextReply();
  // Send and not Request, whose receive would consume the damaged frame before it could be looked
  // at.
  ASSERT_TRUE(alice->Send(OwnProcessRequest()));
  // Read by hand, the first frame has a sound header whose digest does not match its payload.
  bool encrypted = false;
  std::uint32_t length = 0;
  ByteArray digest, headerCheck, check, payload, actual;
  auto& link = alice->Link();
  // A frame is read in this order: header, 4-byte check, then length bytes of payload. Reading
  // every byte matters, as it leaves the link at the start of the next frame for ReceiveOnLink.
  ASSERT_TRUE(link.ReadFrameHeader(encrypted, length, digest, headerCheck));
  ASSERT_TRUE(link.ReadBytes(check, 4));
  EXPECT_EQ(check, headerCheck);
  ASSERT_TRUE(link.ReadBytes(payload, static_cast<std::int32_t>(length)));
  ASSERT_TRUE(Crypto::CryptoWrapper::ComputeSHA1(payload, actual));
  EXPECT_NE(actual, digest);
  // Then the reply itself, whole; and the next reply comes without a damaged frame before it.
  for (int i = 0; i < 2; ++i) {
    auto reply = i == 0 ? alice->ReceiveOnLink() : alice->Request(OwnProcessRequest());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->GetTypeId(), MessageTypes::ClientListReply);
  }
}

TEST_F(ServiceTest, TheReceiveOfADamagedFrameSkipsItForTheReply) {
  auto alice = Linked(u"Alice");
  service_.SendDamagedFrameBeforeNextReply();
  // The same damaged frame met by an ordinary receive: it is dropped and the same call goes on to
  // the reply, so the requester sees no failure.
  auto reply = alice->Request(OwnProcessRequest());
  ASSERT_TRUE(reply);
  EXPECT_EQ(ClientIdsOf(*reply), std::vector<std::u16string>{u"Alice"});
}

}  // namespace
}  // namespace Kest::Testing
