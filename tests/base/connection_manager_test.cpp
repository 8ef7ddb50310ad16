#include "communication/base/connection_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "base/case_name.h"
#include "base/fake_connection.h"
#include "base/wait_for.h"
#include "communication/base/simple_connection_manager.h"
#include "crypto/key_material.h"

namespace Kest::Communication {
namespace {

using Testing::FakeConnection;
using Testing::RecordingManager;
using Testing::WaitFor;
using Flags = std::vector<std::u16string>;

class ConnectionManagerTest : public ::testing::Test {
 protected:
  // Registers a new connection with an ordinary key; the manager lists it when it accepts.
  std::shared_ptr<Connection> Admit(const std::shared_ptr<ConnectionManager>& manager) {
    std::unique_ptr<Connection> connection = std::make_unique<FakeConnection>(manager);
    Flags accepted;
    return manager->Register(connection, u"customer", {}, accepted);
  }

  std::vector<const Connection*> Walk(ConnectionManager& manager) {
    std::vector<const Connection*> visited;
    manager.ForEach([&](std::shared_ptr<Connection> c) { visited.push_back(c.get()); });
    return visited;
  }
};

TEST_F(ConnectionManagerTest, NewConnectionStartsBlank) {
  auto manager = std::make_shared<RecordingManager>();
  FakeConnection connection(manager, ConnectionKind::Outgoing);
  EXPECT_EQ(connection.State(), ConnectionState::New);
  EXPECT_EQ(connection.ProcessId(), 0u);
  EXPECT_EQ(connection.Version(), (VersionInfo{0, 0, 0}));
  EXPECT_TRUE(connection.Name().empty());
  EXPECT_TRUE(connection.PipeName().empty());
  EXPECT_EQ(connection.Kind(), ConnectionKind::Outgoing);
  EXPECT_EQ(connection.Manager(), manager);
}

TEST_F(ConnectionManagerTest, AcceptedConnectionIsListedUntilDestroyed) {
  auto manager = std::make_shared<RecordingManager>(true, Flags{u"B"});
  std::unique_ptr<Connection> owned = std::make_unique<FakeConnection>(manager);
  Connection* raw = owned.get();
  Flags accepted;
  std::shared_ptr<Connection> connection = manager->Register(owned, u"customer", {u"A"}, accepted);

  ASSERT_EQ(connection.get(), raw);
  EXPECT_EQ(owned, nullptr);
  EXPECT_EQ(accepted, Flags{u"B"});
  EXPECT_EQ(manager->accepts, 1);
  EXPECT_EQ(manager->Registered(), std::vector<const Connection*>{raw});
  EXPECT_TRUE(manager->Lists(raw));
  EXPECT_EQ(Walk(*manager), std::vector<const Connection*>{raw});

  connection.reset();
  EXPECT_FALSE(manager->Lists(raw));
  EXPECT_EQ(manager->Unregistered(), std::vector<const Connection*>{raw});
  bool again = true;
  manager->WithLock(
      [&](ConnectionManager::EntryList& e) { again = ConnectionManager::RemoveEntry(e, raw); });
  EXPECT_FALSE(again);
}

TEST_F(ConnectionManagerTest, RefusalLeavesTheConnectionWithTheCaller) {
  auto manager = std::make_shared<RecordingManager>(false, Flags{u"written by Accept"});
  std::unique_ptr<Connection> owned = std::make_unique<FakeConnection>(manager);
  Flags accepted;
  EXPECT_EQ(manager->Register(owned, u"customer", {u"A"}, accepted), nullptr);
  EXPECT_NE(owned, nullptr);
  EXPECT_EQ(accepted, Flags{u"written by Accept"});
  EXPECT_TRUE(manager->Registered().empty());
  EXPECT_EQ(manager->ListedCount(), 0u);
  owned.reset();
  EXPECT_TRUE(manager->Unregistered().empty());
}

TEST_F(ConnectionManagerTest, NullOrAlreadyListedConnectionIsRefusedWithoutAsking) {
  auto manager = std::make_shared<RecordingManager>();
  std::unique_ptr<Connection> none;
  Flags accepted{u"untouched"};
  EXPECT_EQ(manager->Register(none, u"customer", {u"A"}, accepted), nullptr);
  EXPECT_EQ(manager->accepts, 0);

  // A connection that is listed already: its address is presented a second time.
  std::shared_ptr<Connection> listed = Admit(manager);
  ASSERT_NE(listed, nullptr);
  std::unique_ptr<Connection> twin(listed.get());
  EXPECT_EQ(manager->Register(twin, u"customer", {u"A"}, accepted), nullptr);
  (void)twin.release();  // never owned: `listed` still is the owner
  EXPECT_EQ(accepted, Flags{u"untouched"});
  EXPECT_EQ(manager->accepts, 1);
  EXPECT_EQ(manager->Registered().size(), 1u);
}

std::u16string Identity() {
  const std::u16string* identity = Crypto::InternalClientIdentity();
  EXPECT_NE(identity, nullptr) << "the fixture key material must be in use";
  return identity ? *identity : std::u16string();
}

TEST_F(ConnectionManagerTest, InternalIdentityIsAdmittedWithoutAskingAndNeverListed) {
  auto manager = std::make_shared<RecordingManager>(true, Flags{u"granted by Accept"});
  std::unique_ptr<Connection> owned = std::make_unique<FakeConnection>(manager);
  const Connection* raw = owned.get();
  Flags flags{u"A", u"", u"A"};
  // Requested and accepted flags in one vector: the request stands as it is.
  std::shared_ptr<Connection> connection = manager->Register(owned, Identity(), flags, flags);

  ASSERT_EQ(connection.get(), raw);
  EXPECT_EQ(flags, (Flags{u"A", u"", u"A"}));
  EXPECT_EQ(manager->accepts, 0);
  EXPECT_EQ(manager->Registered(), std::vector<const Connection*>{raw});
  EXPECT_FALSE(manager->Lists(raw));
  EXPECT_TRUE(Walk(*manager).empty());
  connection.reset();
  EXPECT_TRUE(manager->Unregistered().empty());

  std::unique_ptr<Connection> another = std::make_unique<FakeConnection>(manager);
  Flags accepted{u"stale"};
  ASSERT_NE(manager->Register(another, Identity(), {u"X"}, accepted), nullptr);
  EXPECT_EQ(accepted, Flags{u"X"});
}

// Keys that are not exactly the internal identity go to Accept.
struct NearMissCase {
  const char* name;
  std::u16string (*make)(std::u16string identity);
};

class InternalIdentityNearMissTest : public ConnectionManagerTest,
                                     public ::testing::WithParamInterface<NearMissCase> {};

TEST_P(InternalIdentityNearMissTest, GoesToAccept) {
  auto manager = std::make_shared<RecordingManager>(false);
  std::unique_ptr<Connection> owned = std::make_unique<FakeConnection>(manager);
  Flags accepted;
  const std::u16string key = GetParam().make(Identity());
  ASSERT_NE(key, Identity());
  EXPECT_EQ(manager->Register(owned, key, {u"A"}, accepted), nullptr);
  EXPECT_EQ(manager->accepts, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InternalIdentityNearMissTest,
    ::testing::Values(NearMissCase{"OtherLetterCase",
                                   [](std::u16string id) {
                                     for (char16_t& c : id) {
                                       if (c >= u'a' && c <= u'f')
                                         c = static_cast<char16_t>(c - u'a' + u'A');
                                       else if (c >= u'A' && c <= u'F')
                                         c = static_cast<char16_t>(c - u'A' + u'a');
                                     }
                                     return id;
                                   }},
                      NearMissCase{"OneUnitLonger", [](std::u16string id) { return id + u" "; }},
                      NearMissCase{"OneUnitShorter",
                                   [](std::u16string id) { return id.substr(0, id.size() - 1); }},
                      // Same length, one code unit off at either end: a comparison that stops a
                      // unit early or starts a unit late still tells them apart.
                      NearMissCase{"LastUnitDiffers",
                                   [](std::u16string id) {
                                     id.back() = static_cast<char16_t>(id.back() + 1);
                                     return id;
                                   }},
                      NearMissCase{"FirstUnitDiffers",
                                   [](std::u16string id) {
                                     id.front() = static_cast<char16_t>(id.front() + 1);
                                     return id;
                                   }},
                      NearMissCase{"WithoutBraces",
                                   [](std::u16string id) { return id.substr(1, id.size() - 2); }},
                      NearMissCase{"Empty", [](std::u16string) { return std::u16string(); }}),
    Testing::CaseName());

TEST_F(ConnectionManagerTest, SimpleManagerGrantsWhatWasRequested) {
  auto manager = std::make_shared<Base::SimpleConnectionManager>();
  FakeConnection connection(manager);
  for (const Flags& requested : {Flags{}, Flags{u"A", u"", u"A", u"B"}}) {
    Flags accepted{u"stale"};
    EXPECT_TRUE(manager->Accept(&connection, u"", requested, accepted));
    EXPECT_EQ(accepted, requested);
  }
  Flags same{u"X", u"Y"};
  EXPECT_TRUE(manager->Accept(&connection, u"", same, same));
  EXPECT_EQ(same, (Flags{u"X", u"Y"}));

  Flags accepted;
  EXPECT_FALSE(manager->Accept(nullptr, u"", {u"A"}, accepted));
  EXPECT_EQ(accepted, Flags{u"A"});
}

TEST_F(ConnectionManagerTest, EmptyListIsNeverVisited) {
  RecordingManager manager;
  EXPECT_TRUE(Walk(manager).empty());
}

// The walk over a list of three, where the visit of one entry drops references so that
// connections die under the walk, on the walking thread.
struct WalkCase {
  const char* name;
  int visitedIndex;  // during the visit of this entry...
  int droppedIndex;  // ...the test drops its own (last outside) reference to this one
  std::vector<int> expectedVisits;
};

class ManagerWalkTest : public ConnectionManagerTest,
                        public ::testing::WithParamInterface<WalkCase> {};

// Runs probe at the start of every OnUnregistered.
class ProbingManager : public RecordingManager {
 public:
  void OnUnregistered(Connection* connection) override {
    if (probe) probe();
    RecordingManager::OnUnregistered(connection);
  }
  std::function<void()> probe;
};

TEST_P(ManagerWalkTest, SurvivesConnectionsDestroyedUnderIt) {
  const WalkCase& c = GetParam();
  auto manager = std::make_shared<ProbingManager>();
  // OnUnregistered of a connection destroyed inside the walk comes once the walk is over and has
  // released the mutex: another thread can take it then.
  std::size_t visitsWhenTold = 0;
  bool mutexFreeWhenTold = false;
  std::future<std::size_t> otherThread;
  std::vector<const Connection*> visited;
  manager->probe = [&] {
    visitsWhenTold = visited.size();
    otherThread = std::async(std::launch::async, [&] { return manager->ListedCount(); });
    mutexFreeWhenTold =
        otherThread.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  };
  std::vector<std::shared_ptr<Connection>> held;
  std::vector<const Connection*> raw;
  for (int i = 0; i < 3; ++i) {
    held.push_back(Admit(manager));
    raw.push_back(held.back().get());
  }

  manager->ForEach([&](std::shared_ptr<Connection> connection) {
    visited.push_back(connection.get());
    if (connection.get() == raw[c.visitedIndex]) held[c.droppedIndex].reset();
  });
  EXPECT_EQ(visitsWhenTold, c.expectedVisits.size());
  EXPECT_TRUE(mutexFreeWhenTold);

  std::vector<const Connection*> expected;
  for (int i : c.expectedVisits) expected.push_back(raw[i]);
  EXPECT_EQ(visited, expected);
  EXPECT_EQ(manager->Unregistered(), std::vector<const Connection*>{raw[c.droppedIndex]});
  EXPECT_FALSE(manager->Lists(raw[c.droppedIndex]));
  EXPECT_EQ(manager->ListedCount(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ManagerWalkTest,
    ::testing::Values(
        // The walk's reference is the last one: destroyed when its own visit ends.
        WalkCase{"LastReferenceIsTheWalks_First", 0, 0, {0, 1, 2}},
        WalkCase{"LastReferenceIsTheWalks_Middle", 1, 1, {0, 1, 2}},
        WalkCase{"LastReferenceIsTheWalks_Last", 2, 2, {0, 1, 2}},
        // The visit destroys the entry that follows, or one already visited.
        WalkCase{"VisitDestroysTheNextOne", 0, 1, {0, 2}},
        WalkCase{"VisitDestroysAnEarlierOne", 2, 0, {0, 1, 2}}),
    Testing::CaseName());

TEST_F(ConnectionManagerTest, WalkDestroyingEveryConnectionVisitsEachOnce) {
  auto manager = std::make_shared<RecordingManager>();
  std::vector<std::shared_ptr<Connection>> held;
  for (int i = 0; i < 5; ++i) held.push_back(Admit(manager));
  int visits = 0;
  manager->ForEach([&](std::shared_ptr<Connection> connection) {
    ++visits;
    for (auto& h : held) {
      if (h == connection) h.reset();
    }
  });
  EXPECT_EQ(visits, 5);
  EXPECT_EQ(manager->ListedCount(), 0u);
  EXPECT_EQ(manager->Unregistered().size(), 5u);
}

TEST_F(ConnectionManagerTest, ExceptionOfTheVisitPassesAfterReleasingTheWalk) {
  auto manager = std::make_shared<RecordingManager>();
  std::shared_ptr<Connection> connection = Admit(manager);
  const Connection* raw = connection.get();
  EXPECT_THROW(manager->ForEach([&](std::shared_ptr<Connection>) {
    connection.reset();  // the walk's reference is now the last one
    throw std::runtime_error("visit failed");
  }),
               std::runtime_error);
  EXPECT_EQ(manager->Unregistered(), std::vector<const Connection*>{raw});
  // The mutex was released: another thread can take it.
  std::thread other([&] { EXPECT_EQ(manager->ListedCount(), 0u); });
  other.join();
}

TEST_F(ConnectionManagerTest, WalkSkipsAConnectionWhoseDestructorWaitsForIt) {
  auto manager = std::make_shared<RecordingManager>();
  std::shared_ptr<Connection> first = Admit(manager);
  std::shared_ptr<Connection> second = Admit(manager);
  std::shared_ptr<Connection> third = Admit(manager);
  const Connection* secondRaw = second.get();
  std::weak_ptr<Connection> secondWeak = second;

  std::thread dropper;
  std::vector<const Connection*> visited;
  manager->ForEach([&](std::shared_ptr<Connection> connection) {
    visited.push_back(connection.get());
    if (connection != first) return;
    // Another thread drops the last reference of the second connection; its destructor then
    // waits for the manager mutex, which this walk holds.
    dropper = std::thread([s = std::move(second)]() mutable { s.reset(); });
    ASSERT_TRUE(WaitFor([&] { return secondWeak.expired(); }));
  });
  dropper.join();

  EXPECT_EQ(visited, (std::vector<const Connection*>{first.get(), third.get()}));
  EXPECT_FALSE(manager->Lists(secondRaw));
  EXPECT_EQ(manager->Unregistered(), std::vector<const Connection*>{secondRaw});
}

TEST_F(ConnectionManagerTest, ConcurrentRegistrationDestructionAndWalks) {
  auto manager = std::make_shared<RecordingManager>();
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::atomic<bool> done{false};
  std::atomic<long> visits{0};

  std::thread walker([&] {
    while (!done.load()) {
      manager->ForEach([&](std::shared_ptr<Connection> connection) {
        // Every visited connection is alive and whole.
        EXPECT_EQ(connection->Kind(), ConnectionKind::Incoming);
        EXPECT_EQ(connection->Name(), u"peer");
        ++visits;
      });
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      std::vector<std::shared_ptr<Connection>> alive;
      for (int round = 0; round < kRounds; ++round) {
        std::unique_ptr<Connection> fresh = std::make_unique<FakeConnection>(manager);
        fresh->SetName(u"peer");
        Flags accepted;
        alive.push_back(manager->Register(fresh, u"customer", {}, accepted));
        if (alive.size() > 3) alive.erase(alive.begin());
      }
    });
  }
  for (auto& worker : workers) worker.join();
  done = true;
  walker.join();

  EXPECT_EQ(manager->ListedCount(), 0u);
  EXPECT_EQ(manager->Registered().size(), std::size_t{kThreads * kRounds});
  EXPECT_EQ(manager->Unregistered().size(), std::size_t{kThreads * kRounds});
}

}  // namespace
}  // namespace Kest::Communication
