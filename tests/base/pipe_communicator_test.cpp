// The communicator's link against a scripted server on the server pipe: what the first attempt
// reports, what goes over the link and in which order, and how a missed reply takes it down.

#include "communication/base/pipe_communicator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/base_test_environment.h"
#include "base/process_counts.h"
#include "base/recording_handler.h"
#include "base/wait_for.h"
#include "communication/base/client_pipe_name.h"
#include "communication/base/communicator_factory.h"
#include "communication/base/pipe_path.h"
#include "communication/message.h"
#include "communication/message_type_registry.h"
#include "platform/pipe.h"
#include "platform/platform_fixtures.h"
#include "support/scripted_peer.h"

namespace Kest::Communication::Base {
namespace {

using Kest::Testing::ScriptedServer;
using Kest::Testing::ServerScript;
using Kind = Testing::RecordingHandler::Kind;
using Testing::RecordingHandler;
using Testing::ThreadCount;
using Testing::DescriptorCount;
using Testing::WaitFor;
using Clock = std::chrono::steady_clock;

// The type ids of what the server received, without the end mark.
std::vector<std::uint32_t> TypesReceived(ScriptedServer& server) {
  std::vector<std::uint32_t> types;
  for (const auto& message : server.Received()) {
    if (message) types.push_back(message->GetTypeId());
  }
  return types;
}

ServerScript Welcoming(std::vector<std::u16string> flags) {
  ServerScript script;
  script.acceptedFlags = std::move(flags);
  return script;
}

// How many whole timer periods the alive timer watches over in each cadence test.
constexpr int kCadencePeriods = 5;

// Whether count actions over window came about once a period: between half and twice the number
// of whole periods, and one more. A loaded machine only slows the timer; one that acts on every
// 100 ms tick instead gives ten times the periods.
::testing::AssertionResult AboutOncePerPeriod(std::size_t count, Clock::duration window,
                                              std::uint32_t periodSeconds) {
  const auto periods = static_cast<std::size_t>(window / std::chrono::seconds(periodSeconds));
  if (2 * count >= periods && count <= 2 * periods + 1) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << count << " in " << periods << " periods";
}

TEST(PipeCommunicatorTest, AWelcomedLinkIsReportedUsedAndClosedInOrder) {
  ScriptedServer server{std::u16string(ServerPipeName), Welcoming({u"SaveLamp"})};
  RecordingHandler handler;
  const std::size_t threads = ThreadCount();
  const std::size_t descriptors = DescriptorCount();

  Communicator* communicator =
      CreateCommunicator(u"Client", &handler, u"key", {u"SaveLamp", u"Other"});
  ASSERT_NE(communicator, nullptr);
  const auto connected = handler.EventsOf(Kind::Connected);
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_EQ(connected[0].thread, std::this_thread::get_id());
  EXPECT_EQ(connected[0].flags, std::vector<std::u16string>{u"SaveLamp"});
  EXPECT_TRUE(communicator->IsConnected());
  EXPECT_TRUE(communicator->IsSet(u"SaveLamp"));
  EXPECT_FALSE(communicator->IsSet(u"Other"));

  std::shared_ptr<Message> unused;
  EXPECT_TRUE(communicator->SendTo(u"Peer", MakeMessage(MessageTypes::PrintData, 1), unused));
  DestroyCommunicator(communicator);

  // Every thread joined by the time the destroy returns (the scripted server may have ended
  // meanwhile too); the scripted server closes its end of the link only once it sees ours go.
  EXPECT_LE(ThreadCount(), threads);
  EXPECT_TRUE(Platform::Testing::WaitUntil([&] { return DescriptorCount() <= descriptors; },
                                           std::chrono::seconds(30)))
      << DescriptorCount() << " descriptors (were " << descriptors << ")";
  const auto disconnected = handler.EventsOf(Kind::Disconnected);
  ASSERT_EQ(disconnected.size(), 1u);
  EXPECT_EQ(disconnected[0].thread, std::this_thread::get_id());

  std::vector<std::uint32_t> types = TypesReceived(server);
  std::erase(types, MessageTypes::Alive);  // as many as the time allowed
  EXPECT_EQ(types, (std::vector<std::uint32_t>{MessageTypes::ConnectionRequest,
                                               MessageTypes::ClientPass, MessageTypes::Hello,
                                               MessageTypes::PrintData, MessageTypes::ClientExit,
                                               MessageTypes::ConnectionClosing}));
}

TEST(PipeCommunicatorTest, AMissedReplyClosesTheLinkSoThatNothingLaterPassesForAReply) {
  ScriptedServer server{std::u16string(ServerPipeName), Welcoming({u"SaveLamp"})};  // no replies
  RecordingHandler handler;
  Communicator* communicator = CreateCommunicator(u"Client", &handler, u"key", {u"SaveLamp"});
  ASSERT_NE(communicator, nullptr);
  ASSERT_TRUE(communicator->IsConnected());
  ASSERT_TRUE(communicator->IsSet(u"SaveLamp"));

  std::shared_ptr<Message> reply = MakeMessage(MessageTypes::Reject, 1);
  EXPECT_FALSE(communicator->SendTo(u"Peer", MakeMessage(MessageTypes::LuminaireData, 1), reply));
  EXPECT_EQ(reply, nullptr);
  // The link is down by the time the send returns, and says so, on this thread.
  const auto disconnected = handler.EventsOf(Kind::Disconnected);
  ASSERT_EQ(disconnected.size(), 1u);
  EXPECT_EQ(disconnected[0].thread, std::this_thread::get_id());
  EXPECT_FALSE(communicator->IsConnected());
  EXPECT_FALSE(communicator->IsSet(u"SaveLamp"));
  // No more reading from that connection: the next request fails at once instead of waiting for
  // whatever might still come.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(communicator->SendTo(u"Peer", MakeMessage(MessageTypes::LampData, 1), reply));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));

  DestroyCommunicator(communicator);
  EXPECT_EQ(handler.Count(Kind::Disconnected), 1u);  // down already: nothing more to report
  std::vector<std::uint32_t> types = TypesReceived(server);
  std::erase(types, MessageTypes::Alive);
  EXPECT_EQ(types, (std::vector<std::uint32_t>{MessageTypes::ConnectionRequest,
                                               MessageTypes::ClientPass, MessageTypes::Hello,
                                               MessageTypes::LuminaireData}));
}

TEST(PipeCommunicatorTest, AnUpLinkSendsOneAlivePerAliveTimer) {
  ScriptedServer server{std::u16string(ServerPipeName), Welcoming({})};
  RecordingHandler handler;
  Communicator* communicator = CreateCommunicator(u"Client", &handler, u"key", {});
  ASSERT_NE(communicator, nullptr);
  ASSERT_TRUE(communicator->IsConnected());
  // The window is what is measured: nothing to wait for but the time itself.
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(kCadencePeriods * Testing::kTestAliveTimer));
  const auto window = Clock::now() - start;
  DestroyCommunicator(communicator);

  const std::vector<std::uint32_t> types = TypesReceived(server);
  const auto alives = static_cast<std::size_t>(std::count(types.begin(), types.end(),
                                                          std::uint32_t{MessageTypes::Alive}));
  EXPECT_TRUE(AboutOncePerPeriod(alives, window, Testing::kTestAliveTimer));
}

TEST(PipeCommunicatorTest, ADownLinkTriesAgainOncePerConnectTimer) {
  // A service that drops every client: each attempt fails at once, and none is rejected.
  auto listener = Platform::PipeListener::Listen(MakePipePath(ServerPipeName));
  ASSERT_NE(listener, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> attempts{0};
  std::thread dropping([&] {
    while (!stop) {
      // Counted before the client is dropped, so the creation's attempt is counted when it ends.
      if (auto client = listener->Accept([&] { return stop.load(); })) ++attempts;
    }
  });
  RecordingHandler handler;
  Communicator* communicator = CreateCommunicator(u"Client", &handler, u"key", {});
  const std::size_t first = attempts;  // the creation's own attempt
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(kCadencePeriods * Testing::kTestConnectTimer));
  const auto window = Clock::now() - start;
  const std::size_t later = attempts - first;
  DestroyCommunicator(communicator);
  stop = true;
  dropping.join();

  ASSERT_NE(communicator, nullptr);
  EXPECT_TRUE(AboutOncePerPeriod(later, window, Testing::kTestConnectTimer));
  EXPECT_TRUE(handler.Events().empty());
}

TEST(PipeCommunicatorTest, ARejectedFirstAttemptIsReportedOnTheCreatingThread) {
  ServerScript script;
  script.answer = ServerScript::Answer::kReject;
  ScriptedServer server{std::u16string(ServerPipeName), script};
  RecordingHandler handler;
  Communicator* communicator = CreateCommunicator(u"Client", &handler, u"key", {u"SaveLamp"});
  ASSERT_NE(communicator, nullptr);
  const auto rejected = handler.EventsOf(Kind::Rejected);
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0].thread, std::this_thread::get_id());
  EXPECT_FALSE(communicator->IsConnected());
  EXPECT_FALSE(communicator->IsSet(u"SaveLamp"));
  DestroyCommunicator(communicator);
  EXPECT_EQ(handler.Count(Kind::Disconnected), 0u);
  EXPECT_EQ(handler.Count(Kind::Connected), 0u);
}

TEST(PipeCommunicatorTest, WithoutAServiceEverySendFailsAtOnceAndNothingIsReported) {
  RecordingHandler handler;
  const std::size_t threads = ThreadCount();
  Communicator* communicator = CreateCommunicator(u"Alone", &handler, u"key", {});
  ASSERT_NE(communicator, nullptr);
  const auto message = MakeMessage(MessageTypes::LuminaireData, 1);
  std::shared_ptr<Message> reply = MakeMessage(MessageTypes::Reject, 1);
  const std::shared_ptr<Message> before = reply;
  std::uint64_t asyncId = 7;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(communicator->Send(message, reply));
  EXPECT_FALSE(communicator->SendTo(u"Peer", message, reply));
  EXPECT_FALSE(communicator->SendAsyncTo(u"Peer", message, asyncId));
  EXPECT_FALSE(communicator->SendBroadcastWithFlags(message, {u"F"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(reply, before);  // untouched: nothing was waited for
  EXPECT_EQ(asyncId, 7u);
  EXPECT_EQ(communicator->GetName(), u"Alone");
  EXPECT_EQ(communicator->GetPipeName().substr(0, 26), u"KEST/Communication/Client/");
  DestroyCommunicator(communicator);
  EXPECT_TRUE(handler.Events().empty());
  EXPECT_EQ(ThreadCount(), threads);
}

TEST(PipeCommunicatorTest, TheOwnerMayDestroyItFromTheAliveTimersReport) {
  const std::size_t threads = ThreadCount();
  auto server = std::make_unique<ScriptedServer>(std::u16string(ServerPipeName), Welcoming({}));
  RecordingHandler handler;
  std::atomic<Communicator*> victim{nullptr};
  std::atomic<bool> destroyed{false};
  // The report runs under the link's locks; the destroy must neither wait for this thread nor
  // leave it anything freed to touch.
  handler.onDisconnected = [&] {
    if (Communicator* communicator = victim.exchange(nullptr)) {
      DestroyCommunicator(communicator);
      destroyed = true;
    }
  };
  Communicator* communicator = CreateCommunicator(u"Client", &handler, u"key", {});
  ASSERT_NE(communicator, nullptr);
  victim = communicator;
  server.reset();  // the service goes: the next Alive fails

  ASSERT_TRUE(WaitFor([&] { return destroyed.load(); }));
  EXPECT_NE(handler.EventsOf(Kind::Disconnected)[0].thread, std::this_thread::get_id());
  EXPECT_TRUE(WaitFor([&] { return ThreadCount() == threads; }));  // the alive timer ended too
  EXPECT_EQ(handler.Count(Kind::Disconnected), 1u);
}

TEST(PipeCommunicatorTest, CreateRefusesAnEmptyNameOrKeyAndANullHandler) {
  RecordingHandler handler;
  EXPECT_EQ(CreateCommunicator(u"", &handler, u"key", {}), nullptr);
  EXPECT_EQ(CreateCommunicator(u"Name", &handler, u"", {}), nullptr);
  EXPECT_EQ(CreateCommunicator(u"Name", nullptr, u"key", {}), nullptr);
  EXPECT_EQ(CPipeCommunicator::Create(u"", &handler, u"key", {}), nullptr);
  EXPECT_TRUE(handler.Events().empty());
  DestroyCommunicator(nullptr);
  CPipeCommunicator::Destroy(nullptr);
}

}  // namespace
}  // namespace Kest::Communication::Base
