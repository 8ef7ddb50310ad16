/*
 * Drives DeliveryLink against scripted clients in memory, with no real pipe behind them. The link
 * asks the Opener's connector for a connection and gets a new ScriptedClient per opening, which
 * records the types written to it and hands out the replies a test queued. Tests post through
 * Deliver, which turns a delivery's callback into a future, and then compare what each opened
 * client received. Posting and delivering overlap in time, so the fakes guard their state with a
 * mutex, and the tests wait for an opening, a write or a finished delivery before they look.
 */
#include "support/delivery_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "communication/base/connection.h"
#include "communication/base/simple_connection_manager.h"
#include "communication/message.h"
#include "communication/message_type_registry.h"

namespace Kest::Testing {
namespace {

using Communication::Connection;
using Communication::ConnectionKind;
using Communication::Message;
namespace MessageTypes = Communication::MessageTypes;
using namespace std::chrono_literals;

// A client's end as the link sees it: records what is written, hands out the replies a test
// gives it, and waits for one as a receive with deadline does (briefly here).
class ScriptedClient : public Connection {
 public:
  explicit ScriptedClient(std::chrono::milliseconds receiveWait)
      : Connection(std::make_shared<Communication::Base::SimpleConnectionManager>(),
                   ConnectionKind::Outgoing),
        receiveWait_(receiveWait) {}

  // A refused write leaves no trace, so sent() lists only the writes that succeeded.
  bool Send(const std::shared_ptr<Message>& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || failWrites_) return false;
    sent_.push_back(message->GetTypeId());
    changed_.notify_all();
    return true;
  }
  // Clears out first, so a receive that fails never leaves an older message with the caller. A
  // closed client gives nothing even when a reply is queued.
  bool Receive(std::shared_ptr<Message>& out, bool) override {
    std::unique_lock<std::mutex> lock(mutex_);
    out.reset();
    // The condition is checked under the lock before sleeping, so an Answer given before the wait
    // began is taken at once. Close ends the wait early, which matters for the clients that wait
    // 60 seconds.
    changed_.wait_for(lock, receiveWait_, [this] { return closed_ || !replies_.empty(); });
    if (closed_ || replies_.empty()) return false;
    out = replies_.front();
    replies_.pop_front();
    return true;
  }
  bool Close() override {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
    return true;
  }

  // Also works after Close: the reply is queued, but Receive will not hand it out.
  void Answer(std::uint32_t type) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.push_back(Communication::MakeMessage(type, 1));
    changed_.notify_all();
  }
  void FailWrites() {
    std::lock_guard<std::mutex> lock(mutex_);
    failWrites_ = true;
  }
  bool closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }
  std::vector<std::uint32_t> sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  // Waits until count messages were written.
  bool WaitForSent(std::size_t count) {
    // The bound turns a write that never comes into a failed check instead of a hang. Entries are
    // never removed from sent_, so a count once reached stays reached.
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return sent_.size() >= count; });
  }

 private:
  const std::chrono::milliseconds receiveWait_;
  std::mutex mutex_;
  // Shared by Receive and WaitForSent, which wait for different things; hence notify_all, as
  // waking a single waiter could pick the wrong one.
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Message>> replies_;
  std::vector<std::uint32_t> sent_;
  bool closed_ = false;
  bool failWrites_ = false;
};

// Hands out a fresh ScriptedClient at each opening (or none, when told), and keeps them all.
// Its clients wait receiveWait for a reply.
class Opener {
 public:
  explicit Opener(std::chrono::milliseconds receiveWait = 300ms) : receiveWait_(receiveWait) {}

  // The returned function holds a plain pointer to this Opener, which must therefore outlive the
  // link. The tests declare the opener first, so the link is destroyed before it.
  DeliveryLink::Connector Connector() {
    return [this]() -> std::shared_ptr<Connection> {
      std::lock_guard<std::mutex> lock(mutex_);
      // A refused opening is not stored, so count() gives successful openings only.
      if (refuse_) return nullptr;
      opened_.push_back(std::make_shared<ScriptedClient>(receiveWait_));
      openedChanged_.notify_all();
      return opened_.back();
    };
  }
  // Waits until count links were opened.
  bool WaitForOpened(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return openedChanged_.wait_for(lock, 10s, [&] { return opened_.size() >= count; });
  }
  void Refuse(bool refuse) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuse_ = refuse;
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_.size();
  }
  // Throws when that link was not opened yet, so callers first wait for the opening or for a
  // finished delivery.
  std::shared_ptr<ScriptedClient> link(std::size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_.at(index);
  }

 private:
  const std::chrono::milliseconds receiveWait_;
  std::mutex mutex_;
  std::condition_variable openedChanged_;
  std::vector<std::shared_ptr<ScriptedClient>> opened_;
  bool refuse_ = false;
};

// Posts message and gives what its delivery brought back.
std::future<std::shared_ptr<Message>> Deliver(DeliveryLink& link, std::uint32_t type) {
  // Shared with the callback, because the promise must live on after this function has returned.
  auto done = std::make_shared<std::promise<std::shared_ptr<Message>>>();
  auto result = done->get_future();
  link.Post(Communication::MakeMessage(type, 1),
            [done](std::shared_ptr<Message> reply) { done->set_value(std::move(reply)); });
  return result;
}

// A delivery of the first kind ends with a null reply once written; the second makes the link wait
// for the client's reply.
const auto kNotification = MessageTypes::LampSelectionData;
const auto kRequest = MessageTypes::LuminaireData;
// Far longer than a passing test takes, so no Alive slips into the exact lists of sent types.
constexpr auto kLongAlive = std::chrono::milliseconds(60'000);
constexpr auto kRoomWait = std::chrono::milliseconds(20'000);

TEST(DeliveryLinkTest, OpensAtTheFirstDeliveryAndKeepsTheOrder) {
  Opener opener;
  DeliveryLink link(opener.Connector(), kLongAlive, kRoomWait);
  EXPECT_EQ(opener.count(), 0u);
  for (std::uint32_t type : {kNotification, MessageTypes::PrintData, MessageTypes::NewMember}) {
    link.Post(Communication::MakeMessage(type, 1), nullptr);
  }
  // This delivery comes last in the queue, so once it is done the three before it were written
  // too, and sent() can be compared without waiting.
  EXPECT_EQ(Deliver(link, kNotification).get(), nullptr);
  ASSERT_EQ(opener.count(), 1u);
  EXPECT_EQ(opener.link(0)->sent(),
            (std::vector<std::uint32_t>{kNotification, MessageTypes::PrintData,
                                        MessageTypes::NewMember, kNotification}));
}

// Delivers a request and has the client on the link-th opened link answer it with answer; gives
// what the delivery brought back.
std::shared_ptr<Message> AnsweredRequest(Opener& opener, DeliveryLink& link, std::size_t index,
                                         std::uint32_t answer) {
  // The request is posted before any waiting, since the link opens only when there is something to
  // deliver. WaitForSent(1) counts from the link's opening, so the request has to be the first
  // message on that link.
  auto reply = Deliver(link, kRequest);
  if (!opener.WaitForOpened(index + 1) || !opener.link(index)->WaitForSent(1)) return nullptr;
  opener.link(index)->Answer(answer);
  return reply.get();
}

TEST(DeliveryLinkTest, ARequestBringsTheClientsReplyBack) {
  Opener opener;
  DeliveryLink link(opener.Connector(), kLongAlive, kRoomWait);
  // The reply is whatever the client writes back next.
  auto got = AnsweredRequest(opener, link, 0, MessageTypes::InformationReply);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->GetTypeId(), MessageTypes::InformationReply);
}

TEST(DeliveryLinkTest, AMissedReplyDropsTheLinkSoALateOneIsNeverTakenForAnother) {
  Opener opener;
  DeliveryLink link(opener.Connector(), kLongAlive, kRoomWait);
  // Nobody answers, so the client's receive gives up after the default 300 ms.
  EXPECT_EQ(Deliver(link, kRequest).get(), nullptr);
  EXPECT_TRUE(opener.link(0)->closed());
  // The late reply arrives on the dropped link; the next request goes on a fresh one.
  opener.link(0)->Answer(MessageTypes::Reject);
  // Index 1 demands a second opening. Had the old link been used again, the queued Reject would
  // have come back instead.
  auto got = AnsweredRequest(opener, link, 1, MessageTypes::InformationReply);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->GetTypeId(), MessageTypes::InformationReply);
}

TEST(DeliveryLinkTest, AFailedWriteIsTriedOnceMoreOnAFreshLink) {
  Opener opener;
  DeliveryLink link(opener.Connector(), kLongAlive, kRoomWait);
  EXPECT_EQ(Deliver(link, kNotification).get(), nullptr);
  opener.link(0)->FailWrites();
  // A null result looks the same for a written and a lost notification, so the proof of the second
  // try is the list on link 1.
  EXPECT_EQ(Deliver(link, kNotification).get(), nullptr);
  ASSERT_EQ(opener.count(), 2u);
  EXPECT_TRUE(opener.link(0)->closed());
  EXPECT_EQ(opener.link(1)->sent(), std::vector<std::uint32_t>{kNotification});
}

TEST(DeliveryLinkTest, AClientThatCannotBeReachedGetsNothingAndIsTriedAgainLater) {
  Opener opener;
  opener.Refuse(true);
  DeliveryLink link(opener.Connector(), kLongAlive, kRoomWait);
  EXPECT_EQ(Deliver(link, kNotification).get(), nullptr);
  EXPECT_EQ(opener.count(), 0u);
  opener.Refuse(false);
  // The single entry checked below also shows that the earlier notification was given up, not kept
  // for later.
  Deliver(link, kNotification).get();
  ASSERT_EQ(opener.count(), 1u);
  EXPECT_EQ(opener.link(0)->sent(), std::vector<std::uint32_t>{kNotification});
}

TEST(DeliveryLinkTest, AnIdleLinkCarriesAlive) {
  Opener opener;
  DeliveryLink link(opener.Connector(), 50ms, kRoomWait);
  Deliver(link, kNotification).get();
  ASSERT_TRUE(opener.link(0)->WaitForSent(3));
  // One copy is taken, as more Alive messages may follow while the test looks. Entry 0 is the
  // notification.
  const auto sent = opener.link(0)->sent();
  EXPECT_EQ(sent[1], MessageTypes::Alive);
  EXPECT_EQ(sent[2], MessageTypes::Alive);
}

TEST(DeliveryLinkTest, StopCutsTheWaitAndAnswersEverythingLeft) {
  // With a 60 second receive, the waiting request can end soon only because Stop closes the link.
  Opener opener(60s);
  DeliveryLink link(opener.Connector(), kLongAlive, kRoomWait);
  // The client never answers; the first delivery waits, the next ones queue behind it.
  auto waiting = Deliver(link, kRequest);
  auto queued = Deliver(link, kRequest);
  ASSERT_TRUE(opener.WaitForOpened(1));
  // Makes sure the first request is written before Stop, so that the stop meets a delivery in
  // progress.
  ASSERT_TRUE(opener.link(0)->WaitForSent(1));
  link.Stop();
  EXPECT_EQ(waiting.get(), nullptr);
  EXPECT_EQ(queued.get(), nullptr);
  EXPECT_TRUE(opener.link(0)->closed());
  // After the stop a delivery is answered at once, on the posting thread.
  auto late = Deliver(link, kRequest);
  // Waiting zero seconds shows that the callback ran before Post returned.
  ASSERT_EQ(late.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(late.get(), nullptr);
}

// A link whose client sits on a first request, with the queue behind it full.
struct FullQueue {
  explicit FullQueue(std::chrono::milliseconds roomWait)
      : opener(60s), link(opener.Connector(), kLongAlive, roomWait) {
    waiting = Deliver(link, kRequest);
    // The first request must have left the queue before it is filled, or it would take one of the
    // kMaxQueued places and the last post would have to wait for room. EXPECT is used because
    // ASSERT cannot return from a constructor.
    EXPECT_TRUE(opener.WaitForOpened(1) && opener.link(0)->WaitForSent(1));
    for (std::size_t i = 0; i < DeliveryLink::kMaxQueued; ++i) {
      queued.push_back(Deliver(link, kNotification));
    }
  }
  // Declared before link, which is built from it and must be destroyed first.
  Opener opener;
  DeliveryLink link;
  std::future<std::shared_ptr<Message>> waiting;
  std::vector<std::future<std::shared_ptr<Message>>> queued;
};

TEST(DeliveryLinkTest, AFloodIsHeldBackUntilTheClientCatchesUp) {
  FullQueue full(kRoomWait);
  // Posting to a full queue blocks, so it needs a thread of its own; on the test's thread it would
  // keep the Answer below from being given.
  auto held = std::async(std::launch::async, [&] { return Deliver(full.link, kNotification); });
  EXPECT_EQ(held.wait_for(100ms), std::future_status::timeout);
  full.opener.link(0)->Answer(MessageTypes::Acknowledgment);
  ASSERT_TRUE(full.waiting.get());
  // The first get yields the delivery's future once the post found room, the second waits for the
  // delivery itself.
  held.get().get();
  for (auto& delivery : full.queued) delivery.get();
  // The first request and the held notification make 2, on top of the full queue.
  EXPECT_EQ(full.opener.link(0)->sent().size(), 2 + DeliveryLink::kMaxQueued);
}

TEST(DeliveryLinkTest, WhatStillDoesNotFitAfterTheWaitIsDropped) {
  FullQueue full(50ms);
  // Blocks this thread for the 50 ms room wait, then comes back with the delivery already answered
  // with null.
  auto dropped = Deliver(full.link, kNotification);
  ASSERT_EQ(dropped.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(dropped.get(), nullptr);
  full.opener.link(0)->Answer(MessageTypes::Acknowledgment);
  ASSERT_TRUE(full.waiting.get());
  for (auto& delivery : full.queued) delivery.get();
  // Only the first request and the queued notifications were written: 1 + kMaxQueued, one less
  // than when the flood was held back.
  EXPECT_EQ(full.opener.link(0)->sent().size(), 1 + DeliveryLink::kMaxQueued);
}

}  // namespace
}  // namespace Kest::Testing
