// Frameworks through the shared library: with the test service as a real process, and in a world
// where no service can be started.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/api_messages.h"
#include "api/api_test_support.h"
#include "api/api_world.h"
#include "api/recording_client.h"
#include "kest/communication.h"

namespace Kest::ApiTesting {
namespace {

constexpr const char16_t* kKey = u"customer key";

// What the function given to frameworkCommunicate saw; it has no context of its own.
struct Communicated {
  int calls = 0;
  std::thread::id thread;
  CommunicatorHandle handle = nullptr;
  bool flagSet = false;
  std::vector<std::string> reportsBefore;  // the framework's client's reports when it ran
  const RecordingClient* client = nullptr;
};
Communicated g_communicated;

void RecordCommunicate(CommunicatorHandle communicator) {
  ++g_communicated.calls;
  g_communicated.thread = std::this_thread::get_id();
  g_communicated.handle = communicator;
  g_communicated.flagSet = communicatorIsSet(communicator, u"AcceptLuminaire");
  if (g_communicated.client != nullptr) g_communicated.reportsBefore = g_communicated.client->Kinds();
}

// The framework that AskAgain asks from inside its own communicate call, and what it got.
FrameworkHandle g_askedAgain = nullptr;
std::optional<std::vector<std::u16string>> g_answeredAgain;

void AskAgain(CommunicatorHandle) {
  g_answeredAgain = TakeTexts(frameworkGetClientIDsForFlag(g_askedAgain, u"AcceptLuminaire"));
}

class FrameworkExportsTest : public ::testing::Test {
 protected:
  explicit FrameworkExportsTest(bool withService = true) : world(withService) {
    for (int slot = 0; slot < kSlots; ++slot) PlaceInSlot(slot, clients[slot]);
    g_communicated = Communicated{};
    g_communicated.client = &clients[0];
  }

  void TearDown() override {
    for (FrameworkHandle framework : frameworks) frameworkDestroy(framework);
    for (CommunicatorHandle communicator : communicators) communicatorDestroy(communicator);
  }

  FrameworkHandle CreateFramework(const char16_t* name, std::vector<std::u16string> flags,
                                  bool connectNow) {
    OwnedArray requested = TextList(flags);
    FrameworkHandle framework =
        frameworkCreate(name, kKey, requested.get(), clients[0].Callbacks(), connectNow);
    if (framework != nullptr) frameworks.push_back(framework);
    return framework;
  }

  CommunicatorHandle CreateCommunicator(int slot, const char16_t* name,
                                        std::vector<std::u16string> flags) {
    OwnedArray requested = TextList(flags);
    CommunicatorHandle communicator =
        communicatorCreate(name, kKey, requested.get(), clients[slot].Callbacks());
    if (communicator != nullptr) communicators.push_back(communicator);
    return communicator;
  }

  ApiWorld world;
  RecordingClient clients[kSlots];
  std::vector<FrameworkHandle> frameworks;
  std::vector<CommunicatorHandle> communicators;
};

// Without connect-now nothing connects until the first communicate call, which creates the
// communicator on its own thread (OnConnected there), then runs the function there with it.
TEST_F(FrameworkExportsTest, TheFirstCommunicateConnects) {
  FrameworkHandle framework = CreateFramework(u"F", {u"AcceptLuminaire"}, false);
  ASSERT_NE(framework, nullptr);
  EXPECT_TRUE(clients[0].Kinds().empty());
  EXPECT_FALSE(serviceHelperIsRunning());

  ASSERT_TRUE(frameworkCommunicate(framework, RecordCommunicate));
  EXPECT_EQ(g_communicated.calls, 1);
  EXPECT_EQ(g_communicated.thread, std::this_thread::get_id());
  EXPECT_NE(g_communicated.handle, nullptr);
  EXPECT_TRUE(g_communicated.flagSet);
  EXPECT_EQ(g_communicated.reportsBefore, std::vector<std::string>{"OnConnected"});
  clients[0].Inspect([&](const std::vector<Report>& reports) {
    EXPECT_EQ(reports[0].thread, std::this_thread::get_id());
  });

  // The same communicator again: no second connection.
  const CommunicatorHandle first = g_communicated.handle;
  ASSERT_TRUE(frameworkCommunicate(framework, RecordCommunicate));
  EXPECT_EQ(g_communicated.handle, first);
  EXPECT_EQ(clients[0].Kinds(), std::vector<std::string>{"OnConnected"});
}

// The function runs under the framework's lock, which its own thread may take again.
TEST_F(FrameworkExportsTest, TheFunctionMayCallItsFrameworkAgain) {
  g_askedAgain = CreateFramework(u"F", {u"AcceptLuminaire"}, false);
  ASSERT_TRUE(frameworkCommunicate(g_askedAgain, AskAgain));
  EXPECT_EQ(g_answeredAgain, std::vector<std::u16string>{u"F"});
}

TEST_F(FrameworkExportsTest, ConnectNowConnectsOnTheCreatingThreadAndDestroyDisconnects) {
  FrameworkHandle framework = CreateFramework(u"F", {}, true);
  ASSERT_NE(framework, nullptr);
  EXPECT_EQ(clients[0].Kinds(), std::vector<std::string>{"OnConnected"});

  frameworks.clear();
  const std::thread::id destroyer = OnAnotherThread([framework] { frameworkDestroy(framework); });
  clients[0].Inspect([&](const std::vector<Report>& reports) {
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].kind, "OnDisconnected");
    EXPECT_EQ(reports[1].thread, destroyer);
  });
}

// The handle a framework passes to its function is the framework's: destroying it there is
// ignored, as is every handle that the matching create did not make, of the other kind or none.
void DestroyGiven(CommunicatorHandle communicator) { communicatorDestroy(communicator); }

TEST_F(FrameworkExportsTest, DestroyIgnoresAHandleThatItsCreateDidNotMake) {
  FrameworkHandle framework = CreateFramework(u"F", {u"AcceptLuminaire"}, false);
  ASSERT_TRUE(frameworkCommunicate(framework, RecordCommunicate));
  const CommunicatorHandle given = g_communicated.handle;
  ASSERT_TRUE(frameworkCommunicate(framework, DestroyGiven));
  CommunicatorHandle own = CreateCommunicator(1, u"B", {u"AcceptLamp"});
  ASSERT_NE(own, nullptr);

  int unrelated = 0;
  for (CommunicatorHandle foreign : {given, reinterpret_cast<CommunicatorHandle>(framework),
                                     reinterpret_cast<CommunicatorHandle>(&unrelated)}) {
    communicatorDestroy(foreign);
  }
  for (FrameworkHandle foreign :
       {reinterpret_cast<FrameworkHandle>(own), reinterpret_cast<FrameworkHandle>(&unrelated)}) {
    frameworkDestroy(foreign);
  }

  // Both live on, untouched: the same communicator, still connected, and no disconnection yet.
  ASSERT_TRUE(frameworkCommunicate(framework, RecordCommunicate));
  EXPECT_EQ(g_communicated.handle, given);
  EXPECT_TRUE(g_communicated.flagSet);
  EXPECT_TRUE(communicatorIsSet(own, u"AcceptLamp"));
  EXPECT_EQ(clients[0].Kinds(), std::vector<std::string>{"OnConnected"});
  EXPECT_EQ(clients[1].Kinds(), std::vector<std::string>{"OnConnected"});
  // Each real destroy reports its own communicator's end once.
  frameworks.clear();
  frameworkDestroy(framework);
  EXPECT_EQ(clients[0].Kinds(), (std::vector<std::string>{"OnConnected", "OnDisconnected"}));
}

TEST_F(FrameworkExportsTest, ClientIdsForAFlag) {
  ASSERT_NE(CreateCommunicator(1, u"B", {u"AcceptLuminaire"}), nullptr);
  ASSERT_NE(CreateCommunicator(2, u"C", {u"AcceptLamp"}), nullptr);
  FrameworkHandle framework = CreateFramework(u"F", {u"OfferLuminaire"}, false);
  EXPECT_EQ(TakeTexts(frameworkGetClientIDsForFlag(framework, u"AcceptLuminaire")),
            std::vector<std::u16string>{u"B"});
  // Nobody holds it: a list of zero elements, not NULL.
  EXPECT_EQ(TakeTexts(frameworkGetClientIDsForFlag(framework, u"SaveModule")),
            std::vector<std::u16string>{});
}

TEST_F(FrameworkExportsTest, AnEmptyNameGivesAFrameworkThatFailsAtOnce) {
  for (const char16_t* name : {static_cast<const char16_t*>(nullptr), u""}) {
    FrameworkHandle framework = CreateFramework(name, {u"AcceptLuminaire"}, true);
    ASSERT_NE(framework, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(frameworkCommunicate(framework, RecordCommunicate));
    EXPECT_FALSE(frameworkCommunicate(framework, RecordCommunicate));
    EXPECT_EQ(frameworkGetClientIDsForFlag(framework, u"AcceptLuminaire"), nullptr);
    // Three waits for a connection would take nine seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
  EXPECT_EQ(g_communicated.calls, 0);
  EXPECT_TRUE(clients[0].Kinds().empty());
  EXPECT_FALSE(serviceHelperIsRunning());
}

TEST_F(FrameworkExportsTest, TheLibraryVersion) {
  EXPECT_EQ(TakeText(frameworkGetVersionString()), u"3.0.367");
  uint32_t major = 9, minor = 9, build = 9;
  frameworkGetVersion(&major, &minor, &build);
  EXPECT_EQ((std::vector<uint32_t>{major, minor, build}), (std::vector<uint32_t>{3, 0, 367}));
  // Each NULL pointer is skipped, the others written.
  major = minor = build = 9;
  frameworkGetVersion(nullptr, &minor, nullptr);
  EXPECT_EQ((std::vector<uint32_t>{major, minor, build}), (std::vector<uint32_t>{9, 0, 9}));
  frameworkGetVersion(nullptr, nullptr, nullptr);
}

class WithoutServiceTest : public FrameworkExportsTest {
 protected:
  WithoutServiceTest() : FrameworkExportsTest(false) {}
};

// No service to reach: the communicator is made, but the connection never comes; the wait ends
// after 3000 ms without calling the function. A later call waits again on the same communicator.
TEST_F(WithoutServiceTest, CommunicateGivesUpAfterThreeSeconds) {
  EXPECT_FALSE(serviceHelperIsRunning());
  FrameworkHandle framework = CreateFramework(u"F", {u"AcceptLuminaire"}, false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(frameworkCommunicate(framework, RecordCommunicate));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(3000));
  EXPECT_LT(waited, std::chrono::seconds(30));
  EXPECT_EQ(g_communicated.calls, 0);

  EXPECT_EQ(frameworkGetClientIDsForFlag(framework, u"AcceptLuminaire"), nullptr);
  // Never connected: no report, also not from the destruction.
  frameworks.clear();
  frameworkDestroy(framework);
  EXPECT_TRUE(clients[0].Kinds().empty());
}

// A communicator without a service is still created; it sends nothing and reports nothing.
TEST_F(WithoutServiceTest, ACommunicatorThatNeverConnects) {
  CommunicatorHandle a = CreateCommunicator(0, u"A", {u"AcceptLuminaire"});
  ASSERT_NE(a, nullptr);
  OwnedMessage notification = Notification(u"nobody listens");
  MessageHandle reply = notification.get();
  EXPECT_FALSE(communicatorSend(a, notification.get(), &reply));
  EXPECT_EQ(reply, nullptr);
  EXPECT_FALSE(communicatorIsSet(a, u"AcceptLuminaire"));
  EXPECT_EQ(communicatorGetClientsFromProcessId(a, 1), nullptr);
  communicators.clear();
  communicatorDestroy(a);
  EXPECT_TRUE(clients[0].Kinds().empty());
}

}  // namespace
}  // namespace Kest::ApiTesting
