// Communicators under load while the service misbehaves, and communicators destroyed from
// another thread in each phase of their work. Under every fault a request may fail, but none may
// ever be answered with the reply of another request, and every communicator is linked again
// once the service is well.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/case_name.h"
#include "communication/base/client_pipe_name.h"
#include "communication/base/communicator.h"
#include "communicator/communicator_fixture.h"
#include "support/scripted_peer.h"

namespace Kest::Communication::Testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kRequesters = 8;

// Eight requesters sending to one responder on threads of their own until stopped, each request
// with a token no other request carries.
class Load {
 public:
  explicit Load(std::vector<Communicator*> requesters) : requesters_(std::move(requesters)) {
    for (std::size_t r = 0; r < requesters_.size(); ++r) {
      threads_.emplace_back([this, r] { Run(r); });
    }
  }
  ~Load() { Stop(); }

  void Stop() {
    stop_ = true;
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  // Waits until count more requests than now got their own replies.
  bool WaitForProgress(int count) {
    const int target = matched_.load() + count;
    return Platform::Testing::WaitUntil([&] { return matched_.load() >= target; }, seconds(60));
  }
  bool WaitForFailures(int count) {
    return Platform::Testing::WaitUntil([&] { return failed_.load() >= count; }, seconds(60));
  }
  int Mismatched() const { return mismatched_.load(); }

 private:
  void Run(std::size_t r) {
    for (int i = 0; !stop_; ++i) {
      std::u16string unique = std::u16string(1, static_cast<char16_t>(u'A' + r)) + u"/";
      for (const char digit : std::to_string(i)) unique += static_cast<char16_t>(digit);
      std::shared_ptr<Message> reply;
      if (!requesters_[r]->SendTo(u"Responder", Tokened(MessageTypes::LuminaireData, unique),
                                  reply)) {
        ++failed_;
        // A link that is down fails at once: give the alive timer the lock without spinning.
        std::this_thread::yield();
      } else if (TokenOf(reply) == unique &&
                 reply->GetTypeId() == MessageTypes::Acknowledgment) {
        ++matched_;
      } else if (TokenOf(reply) == u"<none>" && reply->GetTypeId() == MessageTypes::Reject) {
        // The service's own refusal while the responder is not linked to it: a failed request.
        ++refused_;
      } else {
        ++mismatched_;
      }
    }
  }

  std::vector<Communicator*> requesters_;
  std::atomic<bool> stop_{false};
  std::atomic<int> matched_{0}, failed_{0}, refused_{0}, mismatched_{0};
  std::vector<std::thread> threads_;
};

std::u16string RequesterName(int r) {
  return u"Requester " + std::u16string(1, static_cast<char16_t>(u'A' + r));
}

// Each requester's own token comes back through the responder once more.
::testing::AssertionResult AllAnswerAgain(const std::vector<Communicator*>& requesters) {
  for (std::size_t r = 0; r < requesters.size(); ++r) {
    Communicator* requester = requesters[r];
    if (!Platform::Testing::WaitUntil([&] { return requester->IsConnected(); }, seconds(60))) {
      return ::testing::AssertionFailure() << "requester " << r << " never linked again";
    }
    // The responder may still be coming back itself: a few tries, each bounded.
    const bool answered = Platform::Testing::WaitUntil(
        [&] {
          std::shared_ptr<Message> reply;
          return requester->SendTo(u"Responder", Tokened(MessageTypes::LuminaireData, u"last"),
                                   reply) &&
                 TokenOf(reply) == u"last";
        },
        seconds(60));
    if (!answered) return ::testing::AssertionFailure() << "requester " << r << " unanswered";
  }
  return ::testing::AssertionSuccess();
}

enum class Fault { DamagedFrames, LinkCutInAReply, SilentForAWhile };

struct FaultCase {
  std::string name;
  Fault fault;
};

class FaultUnderLoadTest : public CommunicatorTest,
                           public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultUnderLoadTest, NoReplyReachesTheWrongRequestAndEveryoneComesBack) {
  RecordingHandler& responder = handlers_.emplace_back();
  EchoTokens(responder);
  ASSERT_NE(Make(u"Responder", responder), nullptr);
  std::vector<Communicator*> requesters;
  std::vector<RecordingHandler*> requesterHandlers;
  for (int r = 0; r < kRequesters; ++r) {
    requesterHandlers.push_back(&handlers_.emplace_back());
    requesters.push_back(Make(RequesterName(r), *requesterHandlers.back()));
    ASSERT_NE(requesters.back(), nullptr);
  }

  Load load(requesters);
  ASSERT_TRUE(load.WaitForProgress(50));
  for (int round = 0; round < 3; ++round) {
    switch (GetParam().fault) {
      case Fault::DamagedFrames:
        service_.SendDamagedFrameBeforeNextReply();
        break;
      case Fault::LinkCutInAReply: {
        const auto downs = [&] {
          std::size_t sum = 0;
          for (RecordingHandler* handler : requesterHandlers) sum += handler->Count(Kind::Disconnected);
          return sum;
        };
        const std::size_t before = downs();
        service_.DropLinkInNextReply();
        ASSERT_TRUE(Platform::Testing::WaitUntil([&] { return downs() > before; }, seconds(60)));
        break;
      }
      case Fault::SilentForAWhile:
        service_.SetSilent(true);
        // Held until requests have run out of time: every one of them fails, none is answered.
        ASSERT_TRUE(load.WaitForFailures((round + 1) * kRequesters));
        service_.SetSilent(false);
        break;
    }
    ASSERT_TRUE(load.WaitForProgress(50)) << "no progress after round " << round;
  }
  load.Stop();
  EXPECT_EQ(load.Mismatched(), 0);
  EXPECT_TRUE(AllAnswerAgain(requesters));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultUnderLoadTest,
    ::testing::Values(FaultCase{"DamagedFrames", Fault::DamagedFrames},
                      FaultCase{"LinkCutInAReply", Fault::LinkCutInAReply},
                      FaultCase{"SilentForAWhile", Fault::SilentForAWhile}),
    CaseName());

TEST(ServiceKilledUnderLoadTest, KilledAsItComesBackWhileTheLinksHandshakeAndStillNoWrongReply) {
  Kest::Testing::ServiceEnvironment environment;
  std::list<RecordingHandler> handlers;
  std::vector<Communicator*> made;
  struct Destroyer {
    std::vector<Communicator*>& made;
    ~Destroyer() {
      for (Communicator* communicator : made) DestroyCommunicator(communicator);
    }
  } destroyer{made};

  RecordingHandler& responder = handlers.emplace_back();
  EchoTokens(responder);
  made.push_back(CreateCommunicator(u"Responder", &responder, u"key", {}));
  ASSERT_NE(made.back(), nullptr);
  // The first attempt may come before the new process listens; the alive timer tries again.
  ASSERT_TRUE(responder.WaitForCount(Kind::Connected, 1, seconds(30)));
  std::vector<Communicator*> requesters;
  for (int r = 0; r < kRequesters; ++r) {
    made.push_back(CreateCommunicator(RequesterName(r), &handlers.emplace_back(), u"key", {}));
    ASSERT_NE(made.back(), nullptr);
    requesters.push_back(made.back());
  }

  Load load(requesters);
  ASSERT_TRUE(load.WaitForProgress(50));
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(environment.KillServiceProcess());
    // The first communicator to try again starts the service anew and opens its handshake at
    // once, the others follow within a connect period: killed the moment it runs, the service
    // goes down in the middle of handshakes.
    ASSERT_TRUE(environment.WaitServiceRunning(milliseconds(30000)));
    ASSERT_TRUE(environment.KillServiceProcess());
    ASSERT_TRUE(load.WaitForProgress(50)) << "no progress after round " << round;
  }
  load.Stop();
  EXPECT_EQ(load.Mismatched(), 0);
  EXPECT_TRUE(AllAnswerAgain(requesters));
}

// Where a communicator is when another thread of its owner destroys it.
enum class Phase { Connecting, Handshaking, SendingAReply, WaitingForAReply, BeingNotified };

struct PhaseCase {
  std::string name;
  Phase phase;
};

class DestroyInPhaseTest : public CommunicatorTest,
                           public ::testing::WithParamInterface<PhaseCase> {
 protected:
  // Releases whatever callback holds the phase open; set before anything can wait on it.
  struct Gate {
    std::atomic<bool> entered{false}, open{false};
    void Hold() {
      entered = true;
      Platform::Testing::WaitUntil([this] { return open.load(); }, seconds(60));
    }
  };
};

TEST_P(DestroyInPhaseTest, EndsEveryThreadAndTouchesNothingFreed) {
  RecordingHandler& peerHandler = handlers_.emplace_back();
  RecordingHandler& victimHandler = handlers_.emplace_back();
  const auto gate = std::make_shared<Gate>();
  Communicator* peer = Make(u"Peer", peerHandler);
  ASSERT_NE(peer, nullptr);
  // The service's delivery link to the peer, which outlives the victim, is opened before the
  // counts are taken.
  std::shared_ptr<Message> warmUp;
  ASSERT_TRUE(peer->SendTo(u"Peer", Tokened(MessageTypes::LuminaireData, u"warm"), warmUp));
  const std::size_t threads = ThreadCount();
  const std::size_t descriptors = DescriptorCount();

  const Phase phase = GetParam().phase;
  std::unique_ptr<Kest::Testing::ScriptedServer> scripted;
  if (phase == Phase::Connecting || phase == Phase::Handshaking) service_.Stop();
  if (phase == Phase::SendingAReply) {
    // The reply is written on the victim's reader once its destruction has begun.
    victimHandler.onRequest = [gate](const std::u16string&, const std::shared_ptr<Message>& request,
                                     std::shared_ptr<Message>& reply) {
      gate->Hold();
      reply = Tokened(MessageTypes::Acknowledgment, TokenOf(request));
    };
  }
  if (phase == Phase::BeingNotified) {
    victimHandler.onMessage = [gate](const std::u16string&, const std::shared_ptr<Message>&) {
      gate->Hold();
    };
  }
  if (phase == Phase::WaitingForAReply) {
    peerHandler.onRequest = [gate](const std::u16string&, const std::shared_ptr<Message>&,
                                   std::shared_ptr<Message>&) { gate->Hold(); };
  }
  Communicator* victim = CreateCommunicator(u"Victim", &victimHandler, u"key", {});
  ASSERT_NE(victim, nullptr);

  std::thread owner;  // the victim's owner's other thread, for the phases that need one
  std::shared_ptr<Message> unused;
  switch (phase) {
    case Phase::Connecting:
      // Nobody listens: the alive timer tries again and again.
      break;
    case Phase::Handshaking: {
      Kest::Testing::ServerScript silent;
      silent.pass = Kest::Testing::ServerScript::Pass::kNone;
      scripted = std::make_unique<Kest::Testing::ScriptedServer>(std::u16string(ServerPipeName),
                                                                 silent);
      ASSERT_TRUE(scripted->WaitForClient(milliseconds(60000)));
      break;
    }
    case Phase::SendingAReply:
      owner = std::thread([peer] {
        std::shared_ptr<Message> reply;
        peer->SendTo(u"Victim", Tokened(MessageTypes::LuminaireData, u"held"), reply);
      });
      break;
    case Phase::WaitingForAReply:
      owner = std::thread([victim] {
        std::shared_ptr<Message> reply;
        victim->SendTo(u"Peer", Tokened(MessageTypes::LuminaireData, u"held"), reply);
      });
      break;
    case Phase::BeingNotified:
      ASSERT_TRUE(peer->SendTo(u"Victim", Tokened(MessageTypes::PrintData, u"held"), unused));
      break;
  }
  if (phase == Phase::SendingAReply || phase == Phase::WaitingForAReply ||
      phase == Phase::BeingNotified) {
    ASSERT_TRUE(Platform::Testing::WaitUntil([&] { return gate->entered.load(); }, seconds(60)));
  }

  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    DestroyCommunicator(victim);
    destroyed = true;
  });
  if (phase == Phase::SendingAReply || phase == Phase::BeingNotified) {
    // The destruction has reached the report of its disconnection before the callback returns.
    EXPECT_TRUE(victimHandler.WaitForCount(Kind::Disconnected, 1, seconds(60)));
  }
  // Waiting for a reply, the victim's own send holds the phase open: the reply comes only after.
  if (phase != Phase::WaitingForAReply) gate->open = true;
  EXPECT_TRUE(Platform::Testing::WaitUntil([&] { return destroyed.load(); }, seconds(60)));
  gate->open = true;
  destroyer.join();
  if (owner.joinable()) owner.join();
  scripted.reset();

  EXPECT_TRUE(CountsBackTo(threads, descriptors));
}

// The destroy begins on another thread while the alive timer's handshake waits for its answer,
// which is a Welcome: the owner hears of no link that it can never use, neither that it came up
// nor that it went, and the service is told goodbye.
TEST_F(CommunicatorTest, AWelcomeAfterTheDestroyBeganIsReportedToNobody) {
  RecordingHandler& victimHandler = handlers_.emplace_back();
  service_.Stop();
  Communicator* victim = CreateCommunicator(u"Victim", &victimHandler, u"key", {});
  ASSERT_NE(victim, nullptr);
  std::atomic<bool> helloCame{false}, destroyBegan{false};
  Kest::Testing::ServerScript welcoming;
  welcoming.beforeAnswer = [&] {
    helloCame = true;
    // Within the handshake's wait for the answer: the destroy begins at once.
    Platform::Testing::WaitUntil([&] { return destroyBegan.load(); }, seconds(60));
  };
  Kest::Testing::ScriptedServer scripted(std::u16string(ServerPipeName), welcoming);
  ASSERT_TRUE(Platform::Testing::WaitUntil([&] { return helloCame.load(); }, seconds(60)));

  std::thread destroyer([victim] { DestroyCommunicator(victim); });
  // The alive timer holds the link's lock through the handshake; an owner's question that waits
  // for the lock is sent away once the destroy has begun.
  std::thread probe([&] {
    victim->IsSet(u"AcceptLuminaire");
    destroyBegan = true;
  });
  probe.join();
  destroyer.join();

  EXPECT_TRUE(victimHandler.Events().empty());
  bool saidGoodbye = false;
  for (const std::shared_ptr<Message>& message : scripted.Received()) {
    saidGoodbye = saidGoodbye || message->GetTypeId() == MessageTypes::ClientExit;
  }
  EXPECT_TRUE(saidGoodbye) << "the Welcome came after the handshake had given up";
}

INSTANTIATE_TEST_SUITE_P(
    Phases, DestroyInPhaseTest,
    ::testing::Values(PhaseCase{"Connecting", Phase::Connecting},
                      PhaseCase{"Handshaking", Phase::Handshaking},
                      PhaseCase{"SendingAReply", Phase::SendingAReply},
                      PhaseCase{"WaitingForAReply", Phase::WaitingForAReply},
                      PhaseCase{"BeingNotified", Phase::BeingNotified}),
    CaseName());

}  // namespace
}  // namespace Kest::Communication::Testing
