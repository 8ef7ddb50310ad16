// What the communicator and framework exports do with NULL and empty arguments, against a live
// communicator and a receiver that watches what arrives: the failure result, out-pointers set as
// on failure, nothing sent and no callback called.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "api/api_messages.h"
#include "api/api_test_support.h"
#include "api/api_world.h"
#include "api/recording_client.h"
#include "kest/communication.h"

namespace Kest::ApiTesting {
namespace {

constexpr const char16_t* kKey = u"customer key";

void NeverCalled(CommunicatorHandle) { ADD_FAILURE() << "the function of frameworkCommunicate ran"; }

class BadInputTest : public ::testing::Test {
 protected:
  BadInputTest() : world(true) {
    for (int slot = 0; slot < kSlots; ++slot) PlaceInSlot(slot, clients[slot]);
  }

  void SetUp() override {
    OwnedArray none = TextList({});
    a = communicatorCreate(u"A", kKey, none.get(), clients[0].Callbacks());
    ASSERT_NE(a, nullptr);
    b = communicatorCreate(u"B", kKey, none.get(), clients[1].Callbacks());
    ASSERT_NE(b, nullptr);
  }

  void TearDown() override {
    communicatorDestroy(b);
    communicatorDestroy(a);
  }

  ApiWorld world;
  RecordingClient clients[kSlots];
  CommunicatorHandle a = nullptr;
  CommunicatorHandle b = nullptr;
};

// A value an out-pointer holds before a call, so that a call that leaves it alone is seen.
MessageHandle Stale() { return reinterpret_cast<MessageHandle>(static_cast<std::uintptr_t>(0x5a5a)); }

struct Row {
  const char* name;
  std::function<bool()> call;
};

TEST_F(BadInputTest, CommunicatorExportsRefuseWithoutSendingAnything) {
  OwnedMessage notification = Notification(u"must not arrive");
  OwnedMessage request = Request(u"must not arrive");
  MessageHandle n = notification.get();
  MessageHandle r = request.get();
  OwnedArray toB = TextList({u"B"});
  OwnedArray empty = TextList({});
  OwnedArray flags = TextList({u"AcceptLuminaire"});

  // Each reply-giving row also checks that the reply pointer came back NULL.
  MessageHandle reply = Stale();
  auto replyNull = [&](bool result) {
    EXPECT_EQ(reply, nullptr);
    reply = Stale();
    return result;
  };
  uint64_t asyncId = 77;
  auto idUntouched = [&](bool result) {
    EXPECT_EQ(asyncId, 77u);
    return result;
  };

  const std::vector<Row> rows = {
      {"Send, no handle", [&] { return replyNull(communicatorSend(nullptr, n, &reply)); }},
      {"Send, no message", [&] { return replyNull(communicatorSend(a, nullptr, &reply)); }},
      {"Send, no reply pointer", [&] { return communicatorSend(a, r, nullptr); }},
      {"SendTo, no handle", [&] { return replyNull(communicatorSendTo(nullptr, u"B", r, &reply)); }},
      {"SendTo, NULL destination", [&] { return replyNull(communicatorSendTo(a, nullptr, r, &reply)); }},
      {"SendTo, empty destination", [&] { return replyNull(communicatorSendTo(a, u"", r, &reply)); }},
      {"SendTo, no message", [&] { return replyNull(communicatorSendTo(a, u"B", nullptr, &reply)); }},
      {"SendTo, no reply pointer", [&] { return communicatorSendTo(a, u"B", r, nullptr); }},
      {"SendToMany, no handle", [&] { return communicatorSendToMany(nullptr, toB.get(), n); }},
      {"SendToMany, NULL list", [&] { return communicatorSendToMany(a, nullptr, n); }},
      {"SendToMany, empty list", [&] { return communicatorSendToMany(a, empty.get(), n); }},
      {"SendToMany, no message", [&] { return communicatorSendToMany(a, toB.get(), nullptr); }},
      {"SendToMany, type with reply", [&] { return communicatorSendToMany(a, toB.get(), r); }},
      {"SendAsyncTo, no handle",
       [&] { return idUntouched(communicatorSendAsyncTo(nullptr, u"B", n, &asyncId)); }},
      {"SendAsyncTo, NULL destination",
       [&] { return idUntouched(communicatorSendAsyncTo(a, nullptr, n, &asyncId)); }},
      {"SendAsyncTo, no message",
       [&] { return idUntouched(communicatorSendAsyncTo(a, u"B", nullptr, &asyncId)); }},
      {"SendAsyncTo, no id pointer", [&] { return communicatorSendAsyncTo(a, u"B", n, nullptr); }},
      {"SendBroadcast, no handle", [&] { return communicatorSendBroadcast(nullptr, n); }},
      {"SendBroadcast, no message", [&] { return communicatorSendBroadcast(a, nullptr); }},
      {"SendBroadcastWithFlag, no handle",
       [&] { return communicatorSendBroadcastWithFlag(nullptr, n, u"AcceptLuminaire"); }},
      {"SendBroadcastWithFlag, no message",
       [&] { return communicatorSendBroadcastWithFlag(a, nullptr, u"AcceptLuminaire"); }},
      {"SendBroadcastWithFlags, no handle",
       [&] { return communicatorSendBroadcastWithFlags(nullptr, n, flags.get()); }},
      {"SendBroadcastWithFlags, no message",
       [&] { return communicatorSendBroadcastWithFlags(a, nullptr, flags.get()); }},
      {"GetClientInformation, no handle",
       [&] { return replyNull(communicatorGetClientInformation(nullptr, u"B", 0, &reply)); }},
      {"GetClientInformation, NULL client",
       [&] { return replyNull(communicatorGetClientInformation(a, nullptr, 0, &reply)); }},
      {"GetClientInformation, no reply pointer",
       [&] { return communicatorGetClientInformation(a, u"B", 0, nullptr); }},
      {"GetClientsFromProcessId, no handle",
       [&] { return communicatorGetClientsFromProcessId(nullptr, static_cast<uint32_t>(::getpid())) != nullptr; }},
      {"IsSet, no handle", [&] { return communicatorIsSet(nullptr, u"AcceptLuminaire"); }},
      {"IsSet, NULL flag", [&] { return communicatorIsSet(a, nullptr); }},
  };
  for (const Row& row : rows) EXPECT_FALSE(row.call()) << row.name;
  communicatorDestroy(nullptr);

  // Nothing reached B: the next asynchronous message is the first to arrive, and it took the
  // first id, so no failed call used one up.
  OwnedMessage probe = Notification(u"probe");
  ASSERT_TRUE(communicatorSendAsyncTo(a, u"B", probe.get(), &asyncId));
  EXPECT_EQ(asyncId, 1u);
  ASSERT_TRUE(clients[1].WaitForKind("OnAsyncMessage"));
  clients[1].Inspect([](const std::vector<Report>& reports) {
    for (const Report& report : reports) {
      if (report.kind == "OnConnected" || report.kind == "OnAsyncMessage") continue;
      if (report.kind == "OnMessage" && report.sender != u"A") continue;  // the service's own news
      ADD_FAILURE() << report.kind << " reached B";
    }
  });
  EXPECT_TRUE(clients[1].Languages().empty());
}

// NULL lists read as empty lists, NULL texts as empty texts, a NULL block as ten NULL entries.
TEST_F(BadInputTest, NullListsAndTextsReadAsEmpty) {
  OwnedMessage notification = Notification(u"to flag holders of nothing");
  EXPECT_TRUE(communicatorSendBroadcastWithFlags(a, notification.get(), nullptr));
  EXPECT_TRUE(communicatorSendBroadcastWithFlag(a, notification.get(), nullptr));

  CommunicatorHandle bare = communicatorCreate(u"Bare", kKey, nullptr, nullptr);
  ASSERT_NE(bare, nullptr);
  EXPECT_FALSE(communicatorIsSet(bare, u"AcceptLuminaire"));
  communicatorDestroy(bare);
}

// An empty or NULL name or key makes no communicator, and no callback runs.
TEST_F(BadInputTest, CreateWithoutNameOrKeyMakesNothing) {
  const struct {
    const char16_t* name;
    const char16_t* key;
  } cases[] = {{nullptr, kKey}, {u"", kKey}, {u"C", nullptr}, {u"C", u""}};
  for (const auto& row : cases) {
    EXPECT_EQ(communicatorCreate(row.name, row.key, nullptr, clients[2].Callbacks()), nullptr);
  }
  EXPECT_TRUE(clients[2].Kinds().empty());
}

TEST_F(BadInputTest, FrameworkExportsRefuseNullArguments) {
  EXPECT_FALSE(frameworkCommunicate(nullptr, NeverCalled));
  EXPECT_EQ(frameworkGetClientIDsForFlag(nullptr, u"AcceptLuminaire"), nullptr);
  frameworkDestroy(nullptr);

  // A NULL function fails at once: the framework does not even create its communicator.
  FrameworkHandle framework = frameworkCreate(u"F", kKey, nullptr, clients[2].Callbacks(), false);
  ASSERT_NE(framework, nullptr);
  EXPECT_FALSE(frameworkCommunicate(framework, nullptr));
  EXPECT_TRUE(clients[2].Kinds().empty());
  // A NULL flag is one empty flag, which nobody holds.
  EXPECT_EQ(TakeTexts(frameworkGetClientIDsForFlag(framework, nullptr)),
            std::vector<std::u16string>{});
  frameworkDestroy(framework);
}

}  // namespace
}  // namespace Kest::ApiTesting
