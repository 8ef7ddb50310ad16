// Communicators through the shared library, against the test service running as a real process
// that the library's own service check starts.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/api_messages.h"
#include "api/api_test_support.h"
#include "api/api_world.h"
#include "api/recording_client.h"
#include "base/case_name.h"
#include "base/process_counts.h"
#include "kest/communication.h"
#include "platform/platform_fixtures.h"

namespace Kest::ApiTesting {
namespace {

constexpr const char16_t* kKey = u"customer key";

using Communication::Testing::DescriptorCount;
using Communication::Testing::ThreadCount;

std::vector<std::u16string> Sorted(std::vector<std::u16string> texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

class CommunicatorExportsTest : public ::testing::Test {
 protected:
  explicit CommunicatorExportsTest(std::vector<std::string> serviceArguments = {})
      : world(true, std::move(serviceArguments)) {
    for (int slot = 0; slot < kSlots; ++slot) PlaceInSlot(slot, clients[slot]);
  }

  // Every communicator goes before the clients it reports to and before the world's service.
  void TearDown() override {
    for (CommunicatorHandle handle : handles) communicatorDestroy(handle);
  }

  CommunicatorHandle Create(int slot, const char16_t* name, std::vector<std::u16string> flags = {}) {
    OwnedArray requested = TextList(flags);
    CommunicatorHandle handle =
        communicatorCreate(name, kKey, requested.get(), clients[slot].Callbacks());
    if (handle != nullptr) handles.push_back(handle);
    return handle;
  }

  // Destroys a handle that Create made, on the calling thread.
  void Destroy(CommunicatorHandle handle) {
    handles.erase(std::remove(handles.begin(), handles.end(), handle), handles.end());
    communicatorDestroy(handle);
  }

  ApiWorld world;
  RecordingClient clients[kSlots];
  std::vector<CommunicatorHandle> handles;
};

// The first connection runs on the creating thread: OnConnected has reported the granted flags and
// the service's version before the handle is returned.
TEST_F(CommunicatorExportsTest, CreateReportsTheConnectionOnTheCreatingThread) {
  CommunicatorHandle a = Create(0, u"A", {u"AcceptLuminaire", u"SaveLamp"});
  ASSERT_NE(a, nullptr);

  uint32_t major = 0, minor = 0, build = 0;
  frameworkGetVersion(&major, &minor, &build);
  clients[0].Inspect([&](const std::vector<Report>& reports) {
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, "OnConnected");
    EXPECT_EQ(reports[0].thread, std::this_thread::get_id());
    EXPECT_EQ(reports[0].flags, (std::vector<std::u16string>{u"AcceptLuminaire", u"SaveLamp"}));
    // The test service announces the library's own version.
    EXPECT_EQ(reports[0].version[0], static_cast<std::int32_t>(major));
    EXPECT_EQ(reports[0].version[1], static_cast<std::int32_t>(minor));
    EXPECT_EQ(reports[0].version[2], static_cast<std::int32_t>(build));
    EXPECT_EQ(reports[0].reserved, 0);
  });

  EXPECT_TRUE(communicatorIsSet(a, u"AcceptLuminaire"));
  EXPECT_TRUE(communicatorIsSet(a, u"SaveLamp"));
  EXPECT_FALSE(communicatorIsSet(a, u"acceptluminaire"));
  EXPECT_FALSE(communicatorIsSet(a, u"OfferLDT"));
}

// The library starts the stopped service for its first communicator; the helper sees it run until
// it is stopped.
TEST_F(CommunicatorExportsTest, TheServiceHelperSeesTheServiceRunAndStop) {
  EXPECT_FALSE(serviceHelperIsRunning());
  CommunicatorHandle a = Create(0, u"A");
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(serviceHelperIsRunning());
  // Destroyed first, or its reconnects would start the service again.
  Destroy(a);
  ASSERT_TRUE(world.StopService());
  EXPECT_FALSE(serviceHelperIsRunning());
}

// When the service goes, its ServerExit takes the link down on a library thread; the alive timer
// then starts the service again and reconnects, reporting that on its own thread too.
TEST_F(CommunicatorExportsTest, ALostServiceIsStartedAgainAndReconnected) {
  CommunicatorHandle a = Create(0, u"A", {u"AcceptLuminaire"});
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(world.StopService());
  ASSERT_TRUE(clients[0].WaitForKind("OnDisconnected"));
  ASSERT_TRUE(clients[0].WaitForKind("OnConnected", 2));
  clients[0].Inspect([&](const std::vector<Report>& reports) {
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_NE(reports[1].thread, std::this_thread::get_id());
    EXPECT_NE(reports[2].thread, std::this_thread::get_id());
    EXPECT_EQ(reports[2].flags, std::vector<std::u16string>{u"AcceptLuminaire"});
  });
  EXPECT_TRUE(communicatorIsSet(a, u"AcceptLuminaire"));
  EXPECT_TRUE(serviceHelperIsRunning());
}

TEST_F(CommunicatorExportsTest, DestroyReportsTheDisconnectionOnTheDestroyingThread) {
  CommunicatorHandle a = Create(0, u"A");
  ASSERT_NE(a, nullptr);
  handles.clear();
  const std::thread::id destroyer = OnAnotherThread([a] { communicatorDestroy(a); });
  clients[0].Inspect([&](const std::vector<Report>& reports) {
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].kind, "OnDisconnected");
    EXPECT_EQ(reports[1].thread, destroyer);
  });
}

enum class Answer { Nothing, NewMessage, TheRequest };

// A request is answered on the receiver's reader thread; the sender's reply is whatever the
// receiver stored, a Reject when it stored nothing.
TEST_F(CommunicatorExportsTest, SendToReturnsTheReplyTheReceiverStored) {
  CommunicatorHandle a = Create(0, u"A");
  ASSERT_NE(Create(1, u"B"), nullptr);
  Answer mode = Answer::Nothing;
  clients[1].answer = [&](MessageHandle request, const std::u16string&) -> MessageHandle {
    switch (mode) {
      case Answer::Nothing:
        return nullptr;
      case Answer::NewMessage:
        return TextMessage(messageTypeAcknowledgment(), u"done").release();
      case Answer::TheRequest:
        return request;
    }
    return nullptr;
  };

  const struct {
    Answer mode;
    uint32_t type;
    std::optional<std::u16string> text;
  } cases[] = {
      {Answer::Nothing, messageTypeReject(), std::nullopt},
      {Answer::NewMessage, messageTypeAcknowledgment(), u"done"},
      {Answer::TheRequest, messageTypeLuminaireData(), u"lamp?"},
  };
  for (const auto& row : cases) {
    mode = row.mode;
    OwnedMessage request = Request(u"lamp?");
    MessageHandle reply = reinterpret_cast<MessageHandle>(&mode);  // overwritten on every path
    ASSERT_TRUE(communicatorSendTo(a, u"B", request.get(), &reply));
    OwnedMessage owned(reply);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(messageGetTypeId(reply), row.type);
    EXPECT_EQ(TextPart(reply, u"Text"), row.text);
    // The caller's message keeps its parts: the destination went into a copy.
    EXPECT_EQ(PartNames(request.get()), std::vector<std::u16string>{u"Text"});
  }
  clients[1].Inspect([&](const std::vector<Report>& reports) {
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[1].kind, "OnRequest");
    EXPECT_EQ(reports[1].sender, u"A");
    EXPECT_NE(reports[1].thread, std::this_thread::get_id());
    EXPECT_EQ(TextPart(reports[1].message.get(), u"Text"), u"lamp?");
  });
}

TEST_F(CommunicatorExportsTest, SendOfATypeWithoutReplyGivesNoReply) {
  CommunicatorHandle a = Create(0, u"A");
  OwnedMessage notification = Notification(u"print");
  MessageHandle reply = notification.get();
  EXPECT_TRUE(communicatorSend(a, notification.get(), &reply));
  EXPECT_EQ(reply, nullptr);
}

TEST_F(CommunicatorExportsTest, SendToManyReachesEveryNamedClient) {
  CommunicatorHandle a = Create(0, u"A");
  ASSERT_NE(Create(1, u"B"), nullptr);
  ASSERT_NE(Create(2, u"C"), nullptr);
  OwnedArray destinations = TextList({u"B", u"", u"C"});
  OwnedMessage notification = Notification(u"to all");
  ASSERT_TRUE(communicatorSendToMany(a, destinations.get(), notification.get()));
  for (int slot : {1, 2}) {
    ASSERT_TRUE(clients[slot].WaitForKind("OnMessage")) << slot;
    clients[slot].Inspect([&](const std::vector<Report>& reports) {
      const Report& report = reports.back();
      EXPECT_EQ(report.sender, u"A");
      EXPECT_EQ(messageGetTypeId(report.message.get()), messageTypePrintData());
      EXPECT_EQ(TextPart(report.message.get(), u"Text"), u"to all");
      EXPECT_NE(report.thread, std::this_thread::get_id());
    });
  }
}

TEST_F(CommunicatorExportsTest, SendAsyncToHandsOutIdsThatTheReceiverSees) {
  CommunicatorHandle a = Create(0, u"A");
  ASSERT_NE(Create(1, u"B"), nullptr);
  std::vector<uint64_t> sent;
  for (const char16_t* text : {u"first", u"second"}) {
    OwnedMessage message = Notification(text);
    uint64_t id = 0;
    ASSERT_TRUE(communicatorSendAsyncTo(a, u"B", message.get(), &id));
    sent.push_back(id);
  }
  EXPECT_EQ(sent, (std::vector<uint64_t>{1, 2}));
  ASSERT_TRUE(clients[1].WaitForKind("OnAsyncMessage", 2));
  clients[1].Inspect([&](const std::vector<Report>& reports) {
    std::vector<uint64_t> received;
    for (const Report& report : reports) {
      if (report.kind != "OnAsyncMessage") continue;
      received.push_back(report.asyncId);
      EXPECT_EQ(report.sender, u"A");
    }
    // The service may deliver them on different links, so in either order.
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, sent);
  });
}

// A broadcast with flags reaches the holders of any of them, with the message inside it; the test
// service hands one without flags to every other client.
TEST_F(CommunicatorExportsTest, BroadcastsReachTheHoldersOfTheirFlags) {
  CommunicatorHandle a = Create(0, u"A");
  ASSERT_NE(Create(1, u"B", {u"AcceptLuminaire"}), nullptr);
  ASSERT_NE(Create(2, u"C", {u"AcceptLamp"}), nullptr);
  OwnedMessage one = Notification(u"for luminaires");
  ASSERT_TRUE(communicatorSendBroadcastWithFlag(a, one.get(), u"AcceptLuminaire"));
  OwnedArray flags = TextList({u"AcceptLamp", u"SaveModule"});
  OwnedMessage other = Notification(u"for lamps");
  ASSERT_TRUE(communicatorSendBroadcastWithFlags(a, other.get(), flags.get()));
  OwnedMessage all = Notification(u"for everyone");
  ASSERT_TRUE(communicatorSendBroadcast(a, all.get()));

  const std::pair<int, std::vector<std::u16string>> expected[] = {
      {1, {u"for everyone", u"for luminaires"}}, {2, {u"for everyone", u"for lamps"}}};
  for (const auto& [slot, texts] : expected) {
    ASSERT_TRUE(clients[slot].WaitForKind("OnMessage", 2)) << slot;
    clients[slot].Inspect([&](const std::vector<Report>& reports) {
      std::vector<std::u16string> received;
      for (const Report& report : reports) {
        if (report.kind != "OnMessage") continue;
        EXPECT_EQ(report.sender, u"A");
        EXPECT_EQ(messageGetTypeId(report.message.get()), messageTypePrintData());
        received.push_back(TextPart(report.message.get(), u"Text").value_or(u"?"));
      }
      EXPECT_EQ(Sorted(received), texts);
    });
  }
}

// The information of a client comes from its callbacks, in the language asked: a NULL answer
// gives no part, an empty text an empty "Name".
TEST_F(CommunicatorExportsTest, InformationQueriesAreAnsweredByTheOtherClientsCallbacks) {
  CommunicatorHandle a = Create(0, u"A");
  clients[1].name = u"Bee";
  clients[1].icon = std::vector<uint8_t>{1, 2, 3};
  clients[1].logo = std::vector<uint8_t>{};
  ASSERT_NE(Create(1, u"B"), nullptr);
  clients[2].name = u"";
  ASSERT_NE(Create(2, u"C"), nullptr);

  MessageHandle reply = nullptr;
  ASSERT_TRUE(communicatorGetClientInformation(a, u"B", 1031, &reply));
  OwnedMessage fromB(reply);
  EXPECT_EQ(messageGetTypeId(reply), messageTypeInformationReply());
  EXPECT_EQ(PartNames(reply), (std::vector<std::u16string>{u"Name", u"Icon", u"Logo"}));
  EXPECT_EQ(TextPart(reply, u"Name"), u"Bee");
  EXPECT_EQ(ValueBytes(PartNamed(reply, u"Icon")), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(ValueBytes(PartNamed(reply, u"Logo")).empty());
  EXPECT_EQ(clients[1].Languages(), (std::vector<uint32_t>{1031, 1031, 1031, 1031}));

  ASSERT_TRUE(communicatorGetClientInformation(a, u"C", 9, &reply));
  OwnedMessage fromC(reply);
  EXPECT_EQ(PartNames(reply), std::vector<std::u16string>{u"Name"});
  EXPECT_EQ(TextPart(reply, u"Name"), u"");
}

TEST_F(CommunicatorExportsTest, ClientListsOfAProcess) {
  CommunicatorHandle a = Create(0, u"A");
  ASSERT_NE(Create(1, u"B"), nullptr);
  EXPECT_EQ(TakeTexts(communicatorGetClientsFromProcessId(a, static_cast<uint32_t>(::getpid()))),
            Sorted({u"A", u"B"}));
  // No client runs in the init process: a list of zero elements, not NULL.
  EXPECT_EQ(TakeTexts(communicatorGetClientsFromProcessId(a, 1)), std::vector<std::u16string>{});
}

// A callback may use its own communicator's handle on its own thread: a notification thread
// answers with a notification, a reader thread with an asynchronous message.
TEST_F(CommunicatorExportsTest, CallbacksUseTheirOwnHandle) {
  CommunicatorHandle a = Create(0, u"A");
  CommunicatorHandle b = Create(1, u"B", {u"AcceptLuminaire"});
  ASSERT_NE(b, nullptr);
  clients[1].onDelivery = [b](const Report& report) {
    if (report.sender != u"A") return;
    EXPECT_TRUE(communicatorIsSet(b, u"AcceptLuminaire"));
    OwnedMessage echo = Notification(u"echo of " + std::u16string(report.kind.begin(), report.kind.end()));
    if (report.kind == "OnMessage") {
      MessageHandle reply = nullptr;
      EXPECT_TRUE(communicatorSendTo(b, report.sender.c_str(), echo.get(), &reply));
      EXPECT_EQ(reply, nullptr);
    } else {
      uint64_t id = 0;
      EXPECT_TRUE(communicatorSendAsyncTo(b, report.sender.c_str(), echo.get(), &id));
    }
  };

  OwnedMessage notification = Notification(u"ping");
  MessageHandle reply = nullptr;
  ASSERT_TRUE(communicatorSendTo(a, u"B", notification.get(), &reply));
  OwnedMessage request = Request(u"ping");
  ASSERT_TRUE(communicatorSendTo(a, u"B", request.get(), &reply));
  OwnedMessage rejected(reply);

  ASSERT_TRUE(clients[0].WaitForKind("OnMessage"));
  ASSERT_TRUE(clients[0].WaitForKind("OnAsyncMessage"));
  clients[0].Inspect([&](const std::vector<Report>& reports) {
    for (const Report& report : reports) {
      if (report.kind == "OnMessage") {
        EXPECT_EQ(TextPart(report.message.get(), u"Text"), u"echo of OnMessage");
      } else if (report.kind == "OnAsyncMessage") {
        EXPECT_EQ(TextPart(report.message.get(), u"Text"), u"echo of OnRequest");
      }
    }
  });
}

// A callback may destroy its own communicator, and with it the adapter it was called through; the
// final disconnection is reported on that callback's thread.
TEST_F(CommunicatorExportsTest, ACallbackMayDestroyItsOwnCommunicator) {
  CommunicatorHandle a = Create(0, u"A");
  CommunicatorHandle b = Create(1, u"B");
  ASSERT_NE(b, nullptr);
  handles.pop_back();  // b is destroyed by its own callback
  clients[1].onDelivery = [b, client = &clients[1]](const Report& report) {
    if (report.sender != u"A") return;
    communicatorDestroy(b);
    // Marks that the destroy call returned, so that the test does not end while it runs.
    client->Record(Report("Destroyed"));
  };
  OwnedMessage notification = Notification(u"go away");
  MessageHandle reply = nullptr;
  ASSERT_TRUE(communicatorSendTo(a, u"B", notification.get(), &reply));
  ASSERT_TRUE(clients[1].WaitForKind("Destroyed"));
  clients[1].Inspect([&](const std::vector<Report>& reports) {
    ASSERT_GE(reports.size(), 3u);
    const Report& disconnected = reports[reports.size() - 2];
    EXPECT_EQ(disconnected.kind, "OnDisconnected");
    EXPECT_EQ(disconnected.thread, reports.back().thread);  // the callback's own thread
    EXPECT_NE(disconnected.thread, std::this_thread::get_id());
  });
}

// ---- A communicator destroyed from inside each of its entries ----

// The entries of a callbacks block, and the stage of the destroy in which one began.
enum class Entry { Name, Description, Icon, Logo, Connected, Disconnected, Rejected, Message, Request, Async };
enum class Stage { Before, During, After };

struct EntryNote {
  Entry entry;
  std::thread::id thread;
  Stage stage;
};

// The owner of the victim: every entry of its block notes itself, frees what it is handed and
// gives a value where it can; the entry of the row then destroys the victim, once it holds it.
struct VictimOwner {
  Entry destroyIn = Entry::Name;
  std::atomic<CommunicatorHandle> handle{nullptr};
  std::atomic<Stage> stage{Stage::Before};
  std::thread::id destroyedOn;  // written before destroyReturned
  std::atomic<bool> destroyReturned{false};
  std::mutex mutex;
  std::vector<EntryNote> notes;
};
VictimOwner* g_owner = nullptr;

void Enter(Entry entry) {
  VictimOwner& owner = *g_owner;
  {
    std::lock_guard<std::mutex> lock(owner.mutex);
    owner.notes.push_back({entry, std::this_thread::get_id(), owner.stage.load()});
  }
  if (entry != owner.destroyIn) return;
  CommunicatorHandle handle = owner.handle.exchange(nullptr);
  if (handle == nullptr) return;
  // A destroy inside the owner's own destroy leaves the stage to that one.
  const bool outermost = owner.stage.load() == Stage::Before;
  if (outermost) owner.stage = Stage::During;
  communicatorDestroy(handle);
  if (outermost) owner.stage = Stage::After;
  owner.destroyedOn = std::this_thread::get_id();
  owner.destroyReturned = true;
}

BSTR VictimText(Entry entry) {
  Enter(entry);
  return SysAllocStringLen(u"victim", 6);
}

SAFEARRAY* VictimImage(Entry entry) {
  Enter(entry);
  const SAFEARRAYBOUND bound{1, 0};
  SAFEARRAY* image = SafeArrayCreate(VT_UI1, 1, &bound);
  static_cast<std::uint8_t*>(image->pvData)[0] = 7;
  return image;
}

void VictimDelivery(Entry entry, BSTR sender, MessageHandle message) {
  SysFreeString(sender);
  messageDestroy(message);
  Enter(entry);
}

constexpr CommunicatorCallbacks kVictimBlock = {
    [](uint32_t) { return VictimText(Entry::Name); },
    [](uint32_t) { return VictimText(Entry::Description); },
    [](uint32_t) { return VictimImage(Entry::Icon); },
    [](uint32_t) { return VictimImage(Entry::Logo); },
    [](SAFEARRAY* flags, int32_t, int32_t, int32_t, int32_t) {
      SafeArrayDestroy(flags);
      Enter(Entry::Connected);
    },
    [] { Enter(Entry::Disconnected); },
    [] { Enter(Entry::Rejected); },
    [](BSTR sender, MessageHandle message) { VictimDelivery(Entry::Message, sender, message); },
    [](BSTR sender, MessageHandle request, MessageHandle*) {
      VictimDelivery(Entry::Request, sender, request);
    },
    [](BSTR sender, MessageHandle message, uint64_t) {
      VictimDelivery(Entry::Async, sender, message);
    },
};

// What brings the entry of a row about.
enum class Trigger {
  ServiceComesBack,  // stopped, the service is started again by the library: a reconnect
  ServiceRejects,    // a service that rejects everyone: the alive timer tries again
  ServiceExits,      // ServerExit on a reader
  ServiceKilled,     // the link just breaks: the alive timer's next Alive fails
  OwnerDestroys,     // the destroy's own final report destroys once more
  PeerRequests,
  PeerSendsAsync,
  PeerNotifies,
  PeerAsksInformation,
};

struct DestroyEntryCase {
  std::string name;
  Entry entry;
  Trigger trigger;
};

class DestroyFromEntryTest : public CommunicatorExportsTest,
                             public ::testing::WithParamInterface<DestroyEntryCase> {
 protected:
  DestroyFromEntryTest()
      : CommunicatorExportsTest(GetParam().trigger == Trigger::ServiceRejects
                                    ? std::vector<std::string>{"--reject-all"}
                                    : std::vector<std::string>{}) {
    owner.destroyIn = GetParam().entry;
    g_owner = &owner;
  }

  void TearDown() override {
    if (CommunicatorHandle left = owner.handle.exchange(nullptr)) communicatorDestroy(left);
    CommunicatorExportsTest::TearDown();
  }

  VictimOwner owner;
};

TEST_P(DestroyFromEntryTest, EndsEveryThreadAndNoEntryFollows) {
  const Trigger trigger = GetParam().trigger;
  CommunicatorHandle peer = Create(1, u"Peer");
  ASSERT_NE(peer, nullptr);
  const std::size_t threads = ThreadCount();
  const std::size_t descriptors = DescriptorCount();
  OwnedArray none = TextList({});
  CommunicatorHandle victim = communicatorCreate(u"Victim", kKey, none.get(), &kVictimBlock);
  ASSERT_NE(victim, nullptr);
  // Armed only now: the first connection's report came during the create.
  owner.handle = victim;

  bool peerSent = false;
  MessageHandle reply = nullptr;
  switch (trigger) {
    case Trigger::ServiceComesBack:
    case Trigger::ServiceExits: ASSERT_TRUE(world.StopService()); break;
    case Trigger::ServiceKilled: ASSERT_TRUE(world.KillService()); break;
    case Trigger::ServiceRejects: break;
    case Trigger::OwnerDestroys:
      owner.stage = Stage::During;
      communicatorDestroy(victim);
      owner.stage = Stage::After;
      break;
    case Trigger::PeerRequests: {
      OwnedMessage request = Request(u"die");
      peerSent = communicatorSendTo(peer, u"Victim", request.get(), &reply);
      break;
    }
    case Trigger::PeerSendsAsync: {
      OwnedMessage message = Notification(u"die");
      uint64_t id = 0;
      peerSent = communicatorSendAsyncTo(peer, u"Victim", message.get(), &id);
      break;
    }
    case Trigger::PeerNotifies: {
      OwnedMessage notification = Notification(u"die");
      peerSent = communicatorSendTo(peer, u"Victim", notification.get(), &reply);
      break;
    }
    case Trigger::PeerAsksInformation:
      peerSent = communicatorGetClientInformation(peer, u"Victim", 7, &reply);
      break;
  }
  OwnedMessage received(reply);
  ASSERT_TRUE(Platform::Testing::WaitUntil([&] { return owner.destroyReturned.load(); },
                                           std::chrono::seconds(60)))
      << "the entry that destroys never came";
  if (trigger == Trigger::OwnerDestroys) {
    EXPECT_EQ(owner.destroyedOn, std::this_thread::get_id());
  } else {
    EXPECT_NE(owner.destroyedOn, std::this_thread::get_id());
  }

  // The peer's call ended soundly: a request or a query hears what the service says for a client
  // that answers nothing, never a part of an answer begun before the destroy; and the peer goes
  // on with the service, which soon lists the victim no more.
  if (trigger == Trigger::PeerRequests || trigger == Trigger::PeerAsksInformation) {
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(messageGetTypeId(reply), messageTypeReject());
  }
  if (trigger >= Trigger::PeerRequests) {
    EXPECT_TRUE(peerSent);
    const std::vector<std::u16string> alone{u"Peer"};
    EXPECT_TRUE(Platform::Testing::WaitUntil(
        [&] {
          return TakeTexts(communicatorGetClientsFromProcessId(
                     peer, static_cast<uint32_t>(::getpid()))) == alone;
        },
        std::chrono::seconds(20)));
  }

  // Every thread of the victim has ended, the one that destroyed it included.
  EXPECT_TRUE(Platform::Testing::WaitUntil(
      [&] { return ThreadCount() <= threads && DescriptorCount() <= descriptors; },
      std::chrono::seconds(60)))
      << ThreadCount() << " threads (were " << threads << "), " << DescriptorCount()
      << " descriptors (were " << descriptors << ")";
  // No entry began once the destroy had returned; while it ran, only its own final report did,
  // on its own thread.
  std::lock_guard<std::mutex> lock(owner.mutex);
  for (const EntryNote& note : owner.notes) {
    EXPECT_NE(note.stage, Stage::After) << static_cast<int>(note.entry);
    if (note.stage != Stage::During) continue;
    EXPECT_EQ(note.entry, Entry::Disconnected);
    EXPECT_EQ(note.thread, owner.destroyedOn);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, DestroyFromEntryTest,
    ::testing::Values(
        DestroyEntryCase{"AliveTimerInOnConnected", Entry::Connected, Trigger::ServiceComesBack},
        DestroyEntryCase{"AliveTimerInOnRejected", Entry::Rejected, Trigger::ServiceRejects},
        DestroyEntryCase{"ReaderInOnDisconnected", Entry::Disconnected, Trigger::ServiceExits},
        DestroyEntryCase{"AliveTimerInOnDisconnected", Entry::Disconnected, Trigger::ServiceKilled},
        DestroyEntryCase{"DestroyingThreadInOnDisconnected", Entry::Disconnected,
                         Trigger::OwnerDestroys},
        DestroyEntryCase{"ReaderInOnRequest", Entry::Request, Trigger::PeerRequests},
        DestroyEntryCase{"ReaderInOnAsyncMessage", Entry::Async, Trigger::PeerSendsAsync},
        DestroyEntryCase{"NotificationInOnMessage", Entry::Message, Trigger::PeerNotifies},
        DestroyEntryCase{"ReaderInGetInformationName", Entry::Name, Trigger::PeerAsksInformation},
        DestroyEntryCase{"ReaderInGetInformationDescription", Entry::Description,
                         Trigger::PeerAsksInformation},
        DestroyEntryCase{"ReaderInGetInformationIcon", Entry::Icon, Trigger::PeerAsksInformation},
        DestroyEntryCase{"ReaderInGetInformationLogo", Entry::Logo, Trigger::PeerAsksInformation}),
    Communication::Testing::CaseName());

// A callbacks block given as NULL answers like a client without callbacks: requests get a Reject.
TEST_F(CommunicatorExportsTest, ANullBlockAnswersRequestsWithReject) {
  CommunicatorHandle a = Create(0, u"A");
  OwnedArray none = TextList({});
  CommunicatorHandle silent = communicatorCreate(u"Silent", kKey, none.get(), nullptr);
  ASSERT_NE(silent, nullptr);
  handles.push_back(silent);
  OwnedMessage notification = Notification(u"dropped");
  MessageHandle reply = nullptr;
  EXPECT_TRUE(communicatorSendTo(a, u"Silent", notification.get(), &reply));
  OwnedMessage request = Request(u"anyone?");
  ASSERT_TRUE(communicatorSendTo(a, u"Silent", request.get(), &reply));
  OwnedMessage owned(reply);
  EXPECT_EQ(messageGetTypeId(reply), messageTypeReject());
  ASSERT_TRUE(communicatorGetClientInformation(a, u"Silent", 0, &reply));
  OwnedMessage information(reply);
  EXPECT_EQ(PartNames(reply), std::vector<std::u16string>{});
}

class RejectingServiceTest : public CommunicatorExportsTest {
 protected:
  RejectingServiceTest() : CommunicatorExportsTest({"--reject-all"}) {}
};

// A rejected client is still created, after OnRejected on the creating thread; it holds no flag,
// and its destruction reports nothing, as it never connected.
TEST_F(RejectingServiceTest, ARejectedCommunicatorIsStillCreated) {
  CommunicatorHandle a = Create(0, u"A", {u"AcceptLuminaire"});
  ASSERT_NE(a, nullptr);
  clients[0].Inspect([&](const std::vector<Report>& reports) {
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0].kind, "OnRejected");
    EXPECT_EQ(reports[0].thread, std::this_thread::get_id());
  });
  EXPECT_FALSE(communicatorIsSet(a, u"AcceptLuminaire"));
  Destroy(a);
  for (const std::string& kind : clients[0].Kinds()) EXPECT_EQ(kind, "OnRejected");
}

}  // namespace
}  // namespace Kest::ApiTesting
