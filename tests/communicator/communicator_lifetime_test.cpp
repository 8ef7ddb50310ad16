// How communicators come and go: destroyed from inside their own reports on each kind of thread,
// created and destroyed over and over, and many of them under load at once.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/case_name.h"
#include "base/wait_for.h"
#include "communicator/communicator_fixture.h"

namespace Kest::Communication::Testing {
namespace {

// Where the owner destroys its communicator from.
enum class From {
  AliveTimerReconnect,
  AliveTimerReject,
  ReaderServerExit,
  ReaderRequest,
  ReaderInformationName,
  ReaderInformationDescription,
  ReaderInformationIcon,
  ReaderInformationLogo,
  Notification,
  // The OnDisconnected of a request whose reply did not come, on the thread that sent it.
  OwnerMissedReply,
  ReaderMissedReply,
  NotificationMissedReply,
};

struct DestroyCase {
  std::string name;
  From from;
};

// The information query that a case destroys from, if it is one.
std::optional<RecordingHandler::Query> QueryOf(From from) {
  using Query = RecordingHandler::Query;
  switch (from) {
    case From::ReaderInformationName: return Query::Name;
    case From::ReaderInformationDescription: return Query::Description;
    case From::ReaderInformationIcon: return Query::Icon;
    case From::ReaderInformationLogo: return Query::Logo;
    default: return std::nullopt;
  }
}

class DestroyFromReportTest : public CommunicatorTest,
                              public ::testing::WithParamInterface<DestroyCase> {
 protected:
  // Arms handler so that its report of the case destroys the victim once, from whatever thread
  // delivers it, and records that the destroy returned there and which reports it saw made.
  void DestroyIn(RecordingHandler& handler, From from) {
    auto destroy = [this, &handler] {
      if (Communicator* communicator = victim_.exchange(nullptr)) {
        reportsBefore_ = handler.Events().size();
        DestroyCommunicator(communicator);
        reportsAfter_ = handler.Events().size();
        destroyedOn_ = std::this_thread::get_id();
        destroyed_ = true;
      }
    };
    switch (from) {
      case From::AliveTimerReconnect: handler.onConnected = destroy; break;
      case From::ReaderServerExit:
      case From::OwnerMissedReply: handler.onDisconnected = destroy; break;
      case From::ReaderMissedReply:
        handler.onDisconnected = destroy;
        // Asynchronous messages are reported on the reader that brought them.
        handler.onAsync = [this](const std::shared_ptr<Message>&, const std::u16string&,
                                 std::uint64_t) { AskTooLong(); };
        break;
      case From::NotificationMissedReply:
        handler.onDisconnected = destroy;
        handler.onMessage = [this](const std::u16string&, const std::shared_ptr<Message>&) {
          AskTooLong();
        };
        break;
      case From::AliveTimerReject: handler.onRejected = destroy; break;
      case From::ReaderRequest:
        handler.onRequest = [destroy](const std::u16string&, const std::shared_ptr<Message>&,
                                      std::shared_ptr<Message>&) { destroy(); };
        break;
      case From::Notification:
        handler.onMessage = [destroy](const std::u16string&, const std::shared_ptr<Message>&) {
          destroy();
        };
        break;
      default:
        // Every query answers, so that a query asked after the destroy would be seen.
        handler.name = u"Victim's name";
        handler.description = u"Victim's description";
        handler.icon = ByteArray{1, 2, 3};
        handler.logo = ByteArray{4, 5};
        handler.onInformation = [destroy, query = *QueryOf(from)](RecordingHandler::Query asked) {
          if (asked == query) destroy();
        };
        break;
    }
  }

  // A request from the victim that the service answers only after the victim gave up on it.
  void AskTooLong() {
    service_.SetReplyDelay(std::chrono::milliseconds(3000));  // past IOTimeout (2 s)
    std::shared_ptr<Message> reply;
    askedOn_ = std::this_thread::get_id();
    if (Communicator* self = victim_.load()) {
      self->SendTo(u"Nobody", Tokened(MessageTypes::LuminaireData, u"unanswered"), reply);
    }
  }

  std::atomic<Communicator*> victim_{nullptr};
  std::atomic<bool> destroyed_{false};
  // Written by the destroying thread before destroyed_.
  std::thread::id destroyedOn_;
  std::size_t reportsBefore_ = 0;  // the victim's reports up to the one that destroys, included
  std::size_t reportsAfter_ = 0;   // and once the destroy has returned
  std::thread::id askedOn_;        // where AskTooLong ran
};

TEST_P(DestroyFromReportTest, EndsEveryThreadAndTouchesNothingFreed) {
  RecordingHandler& sender = handlers_.emplace_back();
  RecordingHandler& victim = handlers_.emplace_back();
  Communicator* peer = Make(u"Sender", sender);
  ASSERT_NE(peer, nullptr);
  // The service's reader of the peer's link starts a moment after the peer's creation returns;
  // once it has answered on that link it runs, and the counts taken now hold to the end.
  std::vector<std::u16string> clients;
  ASSERT_TRUE(peer->GetClientsFromProcessId(static_cast<std::uint32_t>(::getpid()), clients));
  const std::size_t threads = ThreadCount();
  const std::size_t descriptors = DescriptorCount();

  const From from = GetParam().from;
  DestroyIn(victim, from);
  // The first report comes during the creation, before the owner holds the pointer: armed
  // afterwards, the report that destroys is a later one on a thread of the communicator.
  if (from == From::AliveTimerReconnect) service_.Stop();
  if (from == From::AliveTimerReject) service_.SetRejectAll(true);
  Communicator* communicator = CreateCommunicator(u"Victim", &victim, u"key", {});
  ASSERT_NE(communicator, nullptr);
  victim_ = communicator;

  std::shared_ptr<Message> reply;
  std::uint64_t asyncId = 0;
  switch (from) {
    case From::AliveTimerReconnect: ASSERT_TRUE(service_.Start()); break;
    case From::AliveTimerReject: break;
    case From::ReaderServerExit:
      // A delivery link first, so that ServerExit comes on a reader of the victim.
      ASSERT_TRUE(peer->SendTo(u"Victim", Tokened(MessageTypes::PrintData, u"hello"), reply));
      ASSERT_TRUE(victim.WaitForCount(Kind::Message, 1));
      service_.Stop();
      break;
    case From::ReaderRequest:
      peer->SendTo(u"Victim", Tokened(MessageTypes::LuminaireData, u"die"), reply);
      break;
    case From::Notification:
      ASSERT_TRUE(peer->SendTo(u"Victim", Tokened(MessageTypes::PrintData, u"die"), reply));
      break;
    case From::OwnerMissedReply: AskTooLong(); break;
    case From::ReaderMissedReply:
      ASSERT_TRUE(peer->SendAsyncTo(u"Victim", Tokened(MessageTypes::PrintData, u"ask"), asyncId));
      break;
    case From::NotificationMissedReply:
      ASSERT_TRUE(peer->SendTo(u"Victim", Tokened(MessageTypes::PrintData, u"ask"), reply));
      break;
    default:
      peer->GetClientInformation(u"Victim", 7, reply);
      break;
  }
  const bool destroyed = Platform::Testing::WaitUntil([&] { return destroyed_.load(); },
                                                      std::chrono::seconds(60));
  if (Communicator* left = victim_.exchange(nullptr)) DestroyCommunicator(left);
  ASSERT_TRUE(destroyed) << "the report that destroys never came";
  switch (from) {
    case From::OwnerMissedReply:
    case From::ReaderMissedReply:
    case From::NotificationMissedReply:
      // Before the request returned, on its own thread, not at a later Alive.
      EXPECT_EQ(destroyedOn_, askedOn_);
      break;
    default: EXPECT_NE(destroyedOn_, std::this_thread::get_id());
  }
  EXPECT_EQ(victim_.load(), nullptr);
  // A requester hears what the service says for a client that answers nothing, never a part of
  // an answer that the victim began before it went.
  if (from == From::ReaderRequest || QueryOf(from)) {
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->GetTypeId(), MessageTypes::Reject);
  }

  // The victim's threads are gone, the one that destroyed it included, and so are its pipes.
  EXPECT_TRUE(CountsBackTo(threads, descriptors));
  // No report came once the destroy had begun but its own final one.
  const std::vector<RecordingHandler::Event> reports = victim.Events();
  EXPECT_EQ(reports.size(), reportsAfter_);
  for (std::size_t i = reportsBefore_; i < reportsAfter_ && i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].kind, Kind::Disconnected) << i;
    EXPECT_EQ(reports[i].thread, destroyedOn_) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Threads, DestroyFromReportTest,
    ::testing::Values(
        DestroyCase{"AliveTimerInOnConnected", From::AliveTimerReconnect},
        DestroyCase{"AliveTimerInOnRejected", From::AliveTimerReject},
        DestroyCase{"ReaderInOnDisconnectedOfServerExit", From::ReaderServerExit},
        DestroyCase{"ReaderInOnRequest", From::ReaderRequest},
        DestroyCase{"ReaderInGetInformationName", From::ReaderInformationName},
        DestroyCase{"ReaderInGetInformationDescription", From::ReaderInformationDescription},
        DestroyCase{"ReaderInGetInformationIcon", From::ReaderInformationIcon},
        DestroyCase{"ReaderInGetInformationLogo", From::ReaderInformationLogo},
        DestroyCase{"NotificationInOnMessage", From::Notification},
        DestroyCase{"OwnerInOnDisconnectedOfAMissedReply", From::OwnerMissedReply},
        DestroyCase{"ReaderInOnDisconnectedOfAMissedReply", From::ReaderMissedReply},
        DestroyCase{"NotificationInOnDisconnectedOfAMissedReply", From::NotificationMissedReply}),
    CaseName());

// The owner destroys its communicator from the OnDisconnected of the service's exit, on a reader,
// while a notification asks whether it is connected: the destroy waits for the notification, so
// the question must not wait for the report's lock.
TEST_F(CommunicatorTest, IsConnectedFromANotificationLetsADestroyFromOnDisconnectedEnd) {
  RecordingHandler& sender = handlers_.emplace_back();
  RecordingHandler& victim = handlers_.emplace_back();
  Communicator* peer = Make(u"Sender", sender);
  ASSERT_NE(peer, nullptr);
  std::atomic<Communicator*> asking{nullptr}, armed{nullptr};
  std::atomic<bool> destroying{false}, asked{false}, answer{true}, destroyed{false};
  victim.onMessage = [&](const std::u16string&, const std::shared_ptr<Message>&) {
    Platform::Testing::WaitUntil([&] { return destroying.load(); }, std::chrono::seconds(60));
    // Still alive: its destroy waits for this notification.
    answer = asking.load()->IsConnected();
    asked = true;
  };
  victim.onDisconnected = [&] {
    if (Communicator* communicator = armed.exchange(nullptr)) {
      destroying = true;
      DestroyCommunicator(communicator);
      destroyed = true;
    }
  };
  Communicator* communicator = CreateCommunicator(u"Victim", &victim, u"key", {});
  ASSERT_NE(communicator, nullptr);
  asking = communicator;
  armed = communicator;

  std::shared_ptr<Message> unused;
  ASSERT_TRUE(peer->SendTo(u"Victim", Tokened(MessageTypes::PrintData, u"ask"), unused));
  ASSERT_TRUE(victim.WaitForCount(Kind::Message, 1));
  service_.Stop();  // ServerExit: OnDisconnected on a reader of the victim
  if (!Platform::Testing::WaitUntil([&] { return destroyed.load(); }, std::chrono::seconds(60))) {
    // Deadlocked: nothing can end those threads, so end the process with the failure.
    ADD_FAILURE() << "the destroy never ended; the notification " << (asked ? "did" : "did not")
                  << " get its answer";
    std::_Exit(1);
  }
  EXPECT_TRUE(asked.load());
  EXPECT_FALSE(answer.load());
}

TEST_F(CommunicatorTest, TwoHundredCreationsAndDestructionsLeaveNoThreadOrDescriptor) {
  RecordingHandler handler;
  auto cycle = [&handler](const std::u16string& name) {
    Communicator* communicator = CreateCommunicator(name, &handler, u"key", {});
    if (communicator == nullptr) return false;
    const bool connected = communicator->IsConnected();
    DestroyCommunicator(communicator);
    return connected;
  };
  ASSERT_TRUE(cycle(u"First"));  // what the first one sets up for good is not counted
  const std::size_t threads = ThreadCount();
  const std::size_t descriptors = DescriptorCount();

  // Four owners at once, each creating and destroying its own 50 one after the other.
  std::atomic<int> failures{0};
  std::vector<std::thread> owners;
  for (int owner = 0; owner < 4; ++owner) {
    owners.emplace_back([&, owner] {
      const std::u16string name =
          u"Cycling " + std::u16string(1, static_cast<char16_t>(u'A' + owner));
      for (int i = 0; i < 50; ++i) failures += cycle(name) ? 0 : 1;
    });
  }
  for (std::thread& thread : owners) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(handler.Count(Kind::Connected), 201u);
  EXPECT_EQ(handler.Count(Kind::Disconnected), 201u);
  EXPECT_TRUE(CountsBackTo(threads, descriptors));
}

TEST_F(CommunicatorTest, ABurstOfNotificationsIsDeliveredWholeOnAFewThreads) {
  constexpr int kBurst = 10000;
  RecordingHandler& sender = handlers_.emplace_back();
  RecordingHandler& receiver = handlers_.emplace_back();
  // The record of a notification is taken before its callback runs, so the last callbacks may
  // still be running when the records are complete: what they touch outlives this test body.
  struct Tally {
    std::atomic<int> delivered{0};
    std::atomic<std::size_t> mostThreads{0};
  };
  const auto tally = std::make_shared<Tally>();
  receiver.onMessage = [tally](const std::u16string&, const std::shared_ptr<Message>&) {
    if (++tally->delivered % 100 == 0) {
      const std::size_t now = ThreadCount();
      std::size_t most = tally->mostThreads.load();
      while (now > most && !tally->mostThreads.compare_exchange_weak(most, now)) {
      }
    }
  };
  Communicator* from = Make(u"Sender", sender);
  ASSERT_NE(Make(u"Receiver", receiver), nullptr);
  ASSERT_NE(from, nullptr);
  const std::size_t threads = ThreadCount();

  std::shared_ptr<Message> unused;
  for (int i = 0; i < kBurst; ++i) {
    ASSERT_TRUE(from->SendTo(u"Receiver", Tokened(MessageTypes::PrintData, u"burst"), unused));
  }
  ASSERT_TRUE(receiver.WaitForCount(Kind::Message, kBurst, std::chrono::seconds(120)));
  EXPECT_TRUE(WaitFor([&] { return tally->delivered.load() == kBurst; }));
  // A thread per notification would have meant thousands at once; the service's delivery link
  // and the receiver's reader add a few, the pool at most eight.
  EXPECT_LE(tally->mostThreads.load(), threads + 16);
}

TEST_F(CommunicatorTest, EightRequestersGetExactlyTheirOwnRepliesUnderLoad) {
  constexpr int kRequesters = 8;
  constexpr int kRequests = 1000;
  RecordingHandler& responderHandler = handlers_.emplace_back();
  std::atomic<int> answered{0};
  responderHandler.onRequest = [&answered](const std::u16string&,
                                           const std::shared_ptr<Message>& request,
                                           std::shared_ptr<Message>& reply) {
    ++answered;
    reply = Tokened(MessageTypes::Acknowledgment, TokenOf(request));
  };
  ASSERT_NE(Make(u"Responder", responderHandler), nullptr);

  std::vector<Communicator*> requesters;
  for (int r = 0; r < kRequesters; ++r) {
    const std::u16string name = u"Requester " + std::u16string(1, static_cast<char16_t>(u'A' + r));
    requesters.push_back(Make(name, handlers_.emplace_back()));
    ASSERT_NE(requesters.back(), nullptr);
  }
  std::atomic<int> matched{0}, failed{0}, mismatched{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < kRequesters; ++r) {
    threads.emplace_back([&, r] {
      for (int i = 0; i < kRequests; ++i) {
        std::u16string unique = std::u16string(1, static_cast<char16_t>(u'A' + r)) + u"/";
        for (const char digit : std::to_string(i)) unique += static_cast<char16_t>(digit);
        std::shared_ptr<Message> reply;
        if (!requesters[r]->SendTo(u"Responder", Tokened(MessageTypes::LuminaireData, unique),
                                   reply)) {
          ++failed;
        } else if (TokenOf(reply) != unique) {
          ++mismatched;
        } else {
          ++matched;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(mismatched.load(), 0);
  EXPECT_EQ(matched.load(), kRequesters * kRequests);
  EXPECT_EQ(answered.load(), kRequesters * kRequests);  // none lost, none duplicated
}

}  // namespace
}  // namespace Kest::Communication::Testing
