#include "communication/base/pipe_server_threads.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/base_test_environment.h"
#include "base/case_name.h"
#include "base/pipe_pair.h"
#include "base/process_resources.h"
#include "base/wait_for.h"
#include "communication/base/connecting_handshake.h"
#include "communication/base/pipe_connection.h"
#include "communication/base/pipe_path.h"
#include "communication/base/pipe_server.h"
#include "communication/base/server_exit_notices.h"
#include "communication/base/simple_connection_manager.h"
#include "communication/base/system_ticks.h"
#include "communication/message.h"
#include "communication/message_type_registry.h"
#include "crypto/key_material.h"
#include "platform/pipe.h"
#include "support/scripted_peer.h"
#include "support/silent_clients.h"

namespace Kest::Communication::Base {
namespace {

using Clock = std::chrono::steady_clock;
using Testing::kTestAliveTimeout;
using Testing::UniquePipeName;
using Testing::WaitFor;

constexpr std::uint32_t kPlainMessage = 13000;  // LuminaireData: no reply expected

// A server that records what its hooks are told, and can be told to do something in one of them.
class RecordingServer : public CPipeServer {
 public:
  explicit RecordingServer(std::u16string pipeName,
                           std::shared_ptr<ConnectionManager> manager =
                               std::make_shared<SimpleConnectionManager>())
      : CPipeServer(u"Recording Server", std::move(pipeName), std::move(manager)) {}
  ~RecordingServer() override { Shutdown(); }  // before the records go

  bool OnConnect(const std::shared_ptr<Connection>& connection) override {
    const auto action = Record(u"connect", 0);
    const bool result = CPipeServer::OnConnect(connection);
    if (action) action();  // may destroy this server: nothing of it is touched afterwards
    return result;
  }
  bool OnMessage(const std::shared_ptr<Connection>& connection,
                 const std::shared_ptr<Message>& message) override {
    const auto action = Record(u"message", message->GetTypeId());
    const bool result = CPipeServer::OnMessage(connection, message);
    if (action) action();
    return result;
  }
  bool OnDisconnect(const std::shared_ptr<Connection>& connection) override {
    const auto action = Record(u"disconnect", 0);
    const bool result = CPipeServer::OnDisconnect(connection);
    if (action) action();
    return result;
  }

  int Count(const std::u16string& event, std::uint32_t type = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_[{event, type}];
  }

  // An action to run on the reader thread inside the hook for event ("connect", "message" or
  // "disconnect"); it may destroy this server.
  void SetAction(const std::u16string& event, std::function<void()> action) {
    std::lock_guard<std::mutex> lock(mutex_);
    actions_[event] = std::move(action);
  }

 private:
  // Counts the event and hands out its action.
  std::function<void()> Record(const std::u16string& event, std::uint32_t type) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++events_[{event, type}];
    return actions_[event];
  }

  std::mutex mutex_;
  std::map<std::pair<std::u16string, std::uint32_t>, int> events_;
  std::map<std::u16string, std::function<void()>> actions_;
};

// A client of a server's pipe, connected through the whole handshake.
std::shared_ptr<Connection> Client(const std::u16string& serverPipe,
                                   const std::u16string& ownPipe = u"",
                                   const std::u16string& key = u"customer") {
  std::vector<std::u16string> accepted;
  VersionInfo version;
  bool rejected = false;
  return ConnectAndHandshake(std::make_shared<SimpleConnectionManager>(), serverPipe, u"Client",
                             ownPipe, key, {}, accepted, version, rejected);
}

// Client, tried again until it gets through (at most a minute): under load a handshake may miss
// its time limit, or a burst of clients find the pipe busy five times running.
std::shared_ptr<Connection> PersistentClient(const std::u16string& serverPipe) {
  const auto limit = Clock::now() + std::chrono::minutes(1);
  std::shared_ptr<Connection> client = Client(serverPipe);
  while (client == nullptr && Clock::now() < limit) client = Client(serverPipe);
  return client;
}

std::size_t Listed(CPipeServer& server) {
  std::size_t count = 0;
  server.Manager()->WithLock([&](ConnectionManager::EntryList& entries) { count = entries.size(); });
  return count;
}

TEST(PipeServerStartTest, StartsOnceAndNeverBesideAnotherServerOfTheName) {
  const std::size_t threads = Testing::ThreadBaseline();
  const std::size_t descriptors = Testing::OpenDescriptors();
  {
    const std::u16string pipe = UniquePipeName();
    RecordingServer first(pipe);
    ASSERT_TRUE(first.Start());
    EXPECT_EQ(Testing::Threads(), threads + 2);  // the idle check and the listener
    EXPECT_FALSE(first.Start());
    {
      RecordingServer second(pipe);
      EXPECT_FALSE(second.Start());
      EXPECT_EQ(Testing::Threads(), threads + 2);
    }
    // A server shut down is not started again.
    RecordingServer third(UniquePipeName());
    third.Shutdown();
    EXPECT_FALSE(third.Start());
  }
  EXPECT_EQ(Testing::Threads(), threads);
  EXPECT_EQ(Testing::OpenDescriptors(), descriptors);
}

TEST(PipeServerThreadsTest, ReadersPassMessagesToTheHooksAndNoThreadOrDescriptorOutlivesTheServer) {
  const std::size_t threads = Testing::ThreadBaseline();
  const std::size_t descriptors = Testing::OpenDescriptors();
  {
    const std::u16string pipe = UniquePipeName();
    RecordingServer server(pipe);
    ASSERT_TRUE(server.Start());
    auto leaving = Client(pipe);
    auto staying = Client(pipe);
    ASSERT_NE(leaving, nullptr);
    ASSERT_NE(staying, nullptr);
    ASSERT_TRUE(WaitFor([&] { return server.Count(u"connect") == 2; }));
    EXPECT_EQ(Testing::Threads(), threads + 4);  // a reader each

    ASSERT_TRUE(leaving->Send(MakeMessage(kPlainMessage, 1)));
    ASSERT_TRUE(leaving->Send(MakeMessage(MessageTypes::Alive, 1)));
    ASSERT_TRUE(leaving->Send(MakeMessage(MessageTypes::ClientExit, 1)));
    ASSERT_TRUE(WaitFor([&] { return server.Count(u"disconnect") == 1; }));
    EXPECT_EQ(server.Count(u"message", kPlainMessage), 1);
    // The reader deals with Alive and ClientExit itself.
    EXPECT_EQ(server.Count(u"message", MessageTypes::Alive), 0);
    EXPECT_EQ(server.Count(u"message", MessageTypes::ClientExit), 0);
    // The server closed that connection: the client hears its end.
    std::shared_ptr<Message> message;
    EXPECT_FALSE(leaving->Receive(message, true));
    // Its reader released it last: unlisted right after the hook.
    EXPECT_TRUE(WaitFor([&] { return Listed(server) == 1; }));
    leaving.reset();
  }
  // The staying client's reader was closed and waited for by the shutdown.
  EXPECT_EQ(Testing::Threads(), threads);
  EXPECT_EQ(Testing::OpenDescriptors(), descriptors);
}

TEST(PipeServerThreadsTest, ShutdownClosesBlockedReadersAndReturnsOnlyAfterThem) {
  const std::u16string pipe = UniquePipeName();
  RecordingServer server(pipe);
  ASSERT_TRUE(server.Start());
  std::vector<std::shared_ptr<Connection>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(Client(pipe));
  for (const auto& client : clients) ASSERT_NE(client, nullptr);
  ASSERT_TRUE(WaitFor([&] { return server.Count(u"connect") == 3; }));

  // Their own pipes are empty names: no notice is tried, so this measures the readers.
  const auto start = Clock::now();
  server.Shutdown();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(server.Count(u"disconnect"), 3);
  EXPECT_TRUE(server.IsStopRequested());
  EXPECT_FALSE(server.IsRunning());
  server.Shutdown();  // nothing more
  EXPECT_EQ(server.Count(u"disconnect"), 3);
}

TEST(PipeServerThreadsTest, NoReaderForAHandshakeThatEndsAfterTheShutdownBegan) {
  const std::u16string pipe = UniquePipeName();
  RecordingServer server(pipe);
  ASSERT_TRUE(server.Start());
  std::promise<void> atHello;
  std::promise<void> goOn;
  Kest::Testing::ClientScript script;
  script.readUntilClosed = true;
  script.hello = [&] {
    atHello.set_value();
    goOn.get_future().wait();
    return BuildHello(u"late", u"", u"key", {});
  };
  auto playing = std::async(std::launch::async, [&] { return Kest::Testing::PlayClient(pipe, script); });
  atHello.get_future().wait();
  server.StopRunning();  // as the shutdown's first step does
  goOn.set_value();
  const Kest::Testing::ClientOutcome outcome = playing.get();
  ASSERT_NE(outcome.answer, nullptr);
  EXPECT_EQ(outcome.answer->GetTypeId(), MessageTypes::Welcome);
  EXPECT_EQ(outcome.laterTypes, std::vector<std::uint32_t>{MessageTypes::ConnectionClosing});
  EXPECT_EQ(server.Count(u"connect"), 0);
}

// A manager that holds every admission until it is opened, so that the handshakes that reach it
// stay in progress as long as a test needs.
class GateManager : public ConnectionManager {
 public:
  bool Accept(Connection*, const std::u16string&, const std::vector<std::u16string>& requested,
              std::vector<std::u16string>& accepted) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
    accepted = requested;
    return true;
  }

  // Waits until count admissions are held at once; false when that did not happen in time.
  bool WaitForWaiting(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return waiting_ >= count; });
  }

  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t waiting_ = 0;
  bool open_ = false;
};

TEST(PipeServerThreadsTest, AtTheHandshakeBoundAClientIsRefusedAndRetriesInsteadOfQueueing) {
  const std::u16string pipe = UniquePipeName();
  auto gate = std::make_shared<GateManager>();
  RecordingServer server(pipe, gate);
  ASSERT_TRUE(server.Start());
  // As many clients as handshakes may run get as far as their admission and are held there. One
  // after another: a burst of them could find the queue's one place taken five times running.
  std::vector<std::future<std::shared_ptr<Connection>>> held;
  bool allHeld = true;
  for (std::size_t i = 0; i < kMaxConcurrentHandshakes && allHeld; ++i) {
    held.push_back(std::async(std::launch::async, [&] { return Client(pipe); }));
    allHeld = gate->WaitForWaiting(i + 1);
  }
  // One more waits in the queue's one place...
  auto queued = Platform::ConnectPipe(MakePipePath(pipe));
  // ...and the next finds no room: five attempts 100 ms apart, then it gives up.
  const auto start = Clock::now();
  const auto refused = Client(pipe);
  const auto took = Clock::now() - start;
  gate->Open();
  for (auto& client : held) client.get();
  ASSERT_TRUE(allHeld);
  EXPECT_NE(queued, nullptr);
  EXPECT_EQ(refused, nullptr);
  EXPECT_GE(took, std::chrono::milliseconds(490));
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  // Once the handshakes have ended there is room again.
  EXPECT_NE(PersistentClient(pipe), nullptr);
}

TEST(PipeServerThreadsTest, ARealClientGetsThroughWhileSilentClientsKeepReconnecting) {
  const std::u16string pipe = UniquePipeName();
  RecordingServer server(pipe);
  ASSERT_TRUE(server.Start());
  // Each holds a handshake until its deadline drops it, and is back at once.
  Kest::Testing::SilentClients silent(pipe, 3);
  ASSERT_TRUE(silent.WaitForConnections(6, std::chrono::seconds(30)));
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    EXPECT_NE(Client(pipe), nullptr) << i;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3)) << i;
  }
}

TEST(PipeServerThreadsTest, BeyondTheConnectionBoundAClientIsRefusedAtOnceAndThreadsStayBounded) {
  const std::size_t threads = Testing::ThreadBaseline();
  const std::u16string pipe = UniquePipeName();
  RecordingServer server(pipe);
  ASSERT_TRUE(server.Start());
  std::vector<std::shared_ptr<Connection>> clients(kMaxOpenConnections);
  {
    constexpr std::size_t kConnectors = 8;
    std::vector<std::thread> connectors;
    for (std::size_t first = 0; first < kConnectors; ++first) {
      connectors.emplace_back([&, first] {
        for (std::size_t i = first; i < clients.size(); i += kConnectors) {
          clients[i] = PersistentClient(pipe);
        }
      });
    }
    for (std::thread& connector : connectors) connector.join();
  }
  for (std::size_t i = 0; i < clients.size(); ++i) ASSERT_NE(clients[i], nullptr) << i;
  ASSERT_TRUE(WaitFor([&] { return server.Count(u"connect") == int{kMaxOpenConnections}; }));
  // The idle check, the listener and a reader per connection; the connectors are gone.
  const std::size_t full = threads + 2 + kMaxOpenConnections;
  EXPECT_TRUE(WaitFor([&] { return Testing::Threads() <= full; })) << Testing::Threads();

  // One more is taken and closed at once, without waiting out its time limit, and gets no thread.
  const auto start = Clock::now();
  EXPECT_EQ(Client(pipe), nullptr);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(Testing::kTestIOTimeout));
  EXPECT_LE(Testing::Threads(), full);
  EXPECT_EQ(server.Count(u"connect"), int{kMaxOpenConnections});

  // Once one has gone and its reader has ended, there is room for one more.
  clients.back().reset();
  ASSERT_TRUE(WaitFor([&] { return Testing::Threads() < full; }));
  EXPECT_NE(PersistentClient(pipe), nullptr);
}

// ---------------------------------------------------------------------------------------------
// The idle check.

TEST(CloseIfIdleTest, ClosesOnlyWhatIsSilentForLongerThanAliveTimeoutIncludingAfterAClockJump) {
  auto manager = std::make_shared<SimpleConnectionManager>();
  Testing::PipePair pair = Testing::MakePipePair();
  ASSERT_NE(pair.server, nullptr);
  auto connection = std::make_shared<CPipeConnection>(manager, std::move(pair.server),
                                                      ConnectionKind::Incoming);
  const std::int64_t second = 10'000'000;
  const std::int64_t last = connection->LastActivity();
  CloseIfIdle(connection, last + kTestAliveTimeout * second);  // silent for exactly the limit
  EXPECT_FALSE(connection->IsClosed());
  CloseIfIdle(connection, SystemTicksNow());
  EXPECT_FALSE(connection->IsClosed());
  // The system clock jumps forward by more than AliveTimeout: the connection looks idle.
  CloseIfIdle(connection, SystemTicksNow() + (kTestAliveTimeout + 1) * second);
  EXPECT_TRUE(connection->IsClosed());
}

TEST(PipeServerIdleCheckTest, ClosesTheSilentAndKeepsWhatSendsAlive) {
  const std::u16string pipe = UniquePipeName();
  RecordingServer server(pipe);
  ASSERT_TRUE(server.Start());
  auto silent = Client(pipe);
  auto alive = Client(pipe);
  ASSERT_NE(silent, nullptr);
  ASSERT_NE(alive, nullptr);
  std::atomic<bool> stop{false};
  std::thread keepAlive([&] {
    while (!stop) {
      alive->Send(MakeMessage(MessageTypes::Alive, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  // Closed at the first check after AliveTimeout seconds of silence: the client hears its end.
  const auto start = Clock::now();
  std::shared_ptr<Message> message;
  bool heardEnd = false;
  while (!heardEnd && Clock::now() - start < std::chrono::seconds(20)) {
    heardEnd = !silent->Receive(message, true) &&
               static_cast<CPipeConnection&>(*silent).IsClosed();
  }
  EXPECT_TRUE(heardEnd);
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(kTestAliveTimeout) -
                                      std::chrono::milliseconds(100));
  ASSERT_TRUE(WaitFor([&] { return server.Count(u"disconnect") == 1; }));
  // Two more checks later the other one is still there.
  const auto until = Clock::now() + std::chrono::milliseconds(2500);
  while (Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server.Count(u"disconnect"), 1);
  EXPECT_FALSE(static_cast<CPipeConnection&>(*alive).IsClosed());
  stop = true;
  keepAlive.join();
}

// ---------------------------------------------------------------------------------------------
// The ServerExit notices of the shutdown.

TEST(PipeServerNoticeTest, ServerExitReachesEachListedLivePeerOncePerConnection) {
  const std::u16string serverPipe = UniquePipeName();
  RecordingServer twice(UniquePipeName());      // a peer with two live connections
  RecordingServer gone(UniquePipeName());       // a peer whose connection has ended
  RecordingServer internal(UniquePipeName());   // a peer admitted under the internal identity
  for (RecordingServer* peer : {&twice, &gone, &internal}) ASSERT_TRUE(peer->Start());
  {
    RecordingServer server(serverPipe);
    ASSERT_TRUE(server.Start());
    auto first = Client(serverPipe, twice.GetPipeName());
    auto second = Client(serverPipe, twice.GetPipeName());
    auto ended = Client(serverPipe, gone.GetPipeName());
    auto unlisted =
        Client(serverPipe, internal.GetPipeName(), *Crypto::InternalClientIdentity());
    auto nameless = Client(serverPipe, u"");
    for (const auto& client : {first, second, ended, unlisted, nameless}) {
      ASSERT_NE(client, nullptr);
    }
    ASSERT_TRUE(WaitFor([&] { return server.Count(u"connect") == 5; }));
    ended.reset();
    ASSERT_TRUE(WaitFor([&] { return server.Count(u"disconnect") == 1 && Listed(server) == 3; }));
    server.Shutdown();
  }
  ASSERT_TRUE(WaitFor([&] { return twice.Count(u"message", MessageTypes::ServerExit) == 2; }));
  // The notices' connections end after their one message.
  ASSERT_TRUE(WaitFor([&] { return twice.Count(u"disconnect") == 2; }));
  EXPECT_EQ(twice.Count(u"connect"), 2);
  EXPECT_EQ(gone.Count(u"connect"), 0);
  EXPECT_EQ(internal.Count(u"connect"), 0);
  // The notices came under the internal identity: not listed by the peer either.
  EXPECT_EQ(Listed(twice), 0u);
}

// Peers whose own pipes hold their notices up: listeners that take the notice's connection and
// never answer it, and pipes that do not exist (each costs five attempts). A healthy peer is listed
// after all of them, so that it hears of the exit only when none of them holds its notice up.
struct StallingPeersCase {
  const char* name;
  std::size_t silentListeners;
  std::size_t missingPipes;
};

class PipeServerStallingPeersTest : public ::testing::TestWithParam<StallingPeersCase> {};

TEST_P(PipeServerStallingPeersTest, HoldTheShutdownNoLongerThanOneIOTimeoutAndNoOtherNotice) {
  const StallingPeersCase& c = GetParam();
  std::vector<std::unique_ptr<Platform::PipeListener>> silent;
  std::vector<std::u16string> ownPipes;
  for (std::size_t i = 0; i < c.silentListeners; ++i) {
    ownPipes.push_back(UniquePipeName());
    silent.push_back(Platform::PipeListener::Listen(MakePipePath(ownPipes.back())));
    ASSERT_NE(silent.back(), nullptr);
  }
  for (std::size_t i = 0; i < c.missingPipes; ++i) ownPipes.push_back(UniquePipeName());
  RecordingServer healthy(UniquePipeName());
  ASSERT_TRUE(healthy.Start());
  ownPipes.push_back(healthy.GetPipeName());

  const std::u16string pipe = UniquePipeName();
  RecordingServer server(pipe);
  ASSERT_TRUE(server.Start());
  std::vector<std::shared_ptr<Connection>> clients;
  for (const std::u16string& ownPipe : ownPipes) {
    clients.push_back(Client(pipe, ownPipe));
    ASSERT_NE(clients.back(), nullptr);
    // One at a time, so that the listing keeps this order.
    ASSERT_TRUE(WaitFor([&] { return Listed(server) == clients.size(); }));
  }

  // Sent one after another, the notices took about a second each.
  const auto start = Clock::now();
  server.Shutdown();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(4 * Testing::kTestIOTimeout));
  EXPECT_TRUE(WaitFor([&] { return healthy.Count(u"message", MessageTypes::ServerExit) == 1; }));
}

INSTANTIATE_TEST_SUITE_P(
    Table, PipeServerStallingPeersTest,
    ::testing::Values(StallingPeersCase{"SilentListeners", 8, 0},
                      StallingPeersCase{"ManySilentListeners", 40, 0},
                      StallingPeersCase{"MissingPipes", 0, 10},
                      StallingPeersCase{"Both", 6, 6}),
    Testing::CaseName());

TEST(PipeServerNoticeTest, ListenerWaitsInsteadOfSpinningWhileTheNoticesGoOut) {
  const std::u16string pipe = UniquePipeName();
  RecordingServer server(pipe);
  ASSERT_TRUE(server.Start());
  // Its own pipe does not exist: the notice costs five attempts 100 ms apart.
  auto client = Client(pipe, UniquePipeName());
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(WaitFor([&] { return Listed(server) == 1; }));
  const auto cpu = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  };
  const auto cpuBefore = cpu();
  const auto start = Clock::now();
  server.Shutdown();
  const auto wall = Clock::now() - start;
  const auto used = cpu() - cpuBefore;
  EXPECT_GE(wall, std::chrono::milliseconds(450));
  // A listener that spun would burn a core for the whole of it.
  EXPECT_LT(used, wall / 2);
}

// ---------------------------------------------------------------------------------------------
// The shutdown on one of the server's own reader threads.

struct SelfDestroyCase {
  const char* name;
  const char16_t* event;
  std::uint32_t trigger;  // what the client sends to get there; 0: nothing
};

class PipeServerSelfDestroyTest : public ::testing::TestWithParam<SelfDestroyCase> {};

TEST_P(PipeServerSelfDestroyTest, AHookDestroysTheServerAndItsReaderEndsRightAfter) {
  const SelfDestroyCase& c = GetParam();
  const std::size_t threads = Testing::ThreadBaseline();
  const std::u16string pipe = UniquePipeName();
  auto holder = std::make_unique<RecordingServer>(pipe);
  RecordingServer* server = holder.get();
  ASSERT_TRUE(server->Start());
  auto bystander = Client(pipe);
  ASSERT_NE(bystander, nullptr);
  ASSERT_TRUE(WaitFor([&] { return server->Count(u"connect") == 1; }));

  std::atomic<bool> started{false};
  std::atomic<bool> destroyed{false};
  server->SetAction(c.event, [&] {
    if (started.exchange(true)) return;  // the bystander's hook during the destroy
    holder.reset();  // the owner destroys the server from its callback, on this reader thread
    destroyed = true;
  });
  auto culprit = Client(pipe);
  ASSERT_NE(culprit, nullptr);
  if (c.trigger != 0) {
    ASSERT_TRUE(culprit->Send(MakeMessage(c.trigger, 1)));
  }
  ASSERT_TRUE(WaitFor([&] { return destroyed.load(); }));

  // Every other thread of the server was waited for inside the destroy; the reader that ran it
  // ends right after its hook returns. The clients hear their ends.
  ASSERT_TRUE(WaitFor([&] { return Testing::Threads() == threads; }));
  std::shared_ptr<Message> message;
  EXPECT_FALSE(bystander->Receive(message, true));
  EXPECT_FALSE(culprit->Receive(message, true));
}

INSTANTIATE_TEST_SUITE_P(
    Table, PipeServerSelfDestroyTest,
    ::testing::Values(SelfDestroyCase{"InOnConnect", u"connect", 0},
                      SelfDestroyCase{"InOnMessage", u"message", kPlainMessage},
                      SelfDestroyCase{"InOnDisconnect", u"disconnect",
                                      MessageTypes::ClientExit}),
    Testing::CaseName());

}  // namespace
}  // namespace Kest::Communication::Base
