#include "communication/base/accepting_handshake.h"
#include "communication/base/connecting_handshake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/base_test_environment.h"
#include "base/case_name.h"
#include "base/fake_connection.h"
#include "base/pipe_pair.h"
#include "base/process_resources.h"
#include "communication/base/handshake_cut.h"
#include "communication/base/pipe_connection.h"
#include "communication/base/pipe_incoming_connection.h"
#include "communication/base/pipe_path.h"
#include "communication/base/pipe_server.h"
#include "communication/base/pipe_server_data.h"
#include "communication/base/simple_connection_manager.h"
#include "communication/message.h"
#include "communication/message_type_registry.h"
#include "communication/value_encodings.h"
#include "crypto/key_material.h"
#include "platform/environment.h"
#include "platform/pipe.h"
#include "support/scripted_peer.h"

namespace Kest::Communication::Base {
namespace {

using Clock = std::chrono::steady_clock;
using Kest::Testing::ClientOutcome;
using Kest::Testing::ClientScript;
using Kest::Testing::PlayClient;
using Kest::Testing::ScriptedServer;
using Kest::Testing::ServerScript;
using Testing::kTestIOTimeout;
using Testing::RecordingManager;
using Testing::UniquePipeName;

std::chrono::milliseconds IOTimeouts(double count) {
  return std::chrono::milliseconds(static_cast<long>(1000 * kTestIOTimeout * count));
}

std::vector<std::uint32_t> Types(const std::vector<std::shared_ptr<Message>>& messages) {
  std::vector<std::uint32_t> types;
  for (const auto& message : messages) types.push_back(message->GetTypeId());
  return types;
}

std::u16string Text(const MessagePart& part) { return DecodeString(part.GetValue()); }

// The outcome of one ConnectAndHandshake, with the out values it wrote.
struct Connected {
  std::shared_ptr<Connection> connection;
  std::vector<std::u16string> acceptedFlags{u"untouched"};
  VersionInfo serverVersion{9, 9, 9};
  bool rejected = true;  // must be cleared on entry
  Clock::duration took{};
};

Connected Connect(const std::shared_ptr<ConnectionManager>& manager, const std::u16string& pipe,
                  const std::vector<std::u16string>& flags = {u"A", u"B"}) {
  Connected result;
  const auto start = Clock::now();
  result.connection = ConnectAndHandshake(manager, pipe, u"Client One", u"KEST/Client/own",
                                          u"customer key", flags, result.acceptedFlags,
                                          result.serverVersion, result.rejected);
  result.took = Clock::now() - start;
  return result;
}

// ---------------------------------------------------------------------------------------------
// The messages on their own.

TEST(BuildHelloTest, HoldsTheHelloPartsInOrderWithEveryFlag) {
  const auto hello = BuildHello(u"Name 1", u"Pipe 1", u"Key 1", {u"A", u"", u"B"});
  EXPECT_EQ(hello->GetTypeId(), MessageTypes::Hello);
  EXPECT_EQ(hello->GetVersion(), 1u);
  const auto pid = static_cast<std::uint32_t>(Platform::CurrentProcessId());
  const ByteArray pidBytes{static_cast<std::uint8_t>(pid), static_cast<std::uint8_t>(pid >> 8),
                           static_cast<std::uint8_t>(pid >> 16),
                           static_cast<std::uint8_t>(pid >> 24)};
  const struct {
    const char16_t* name;
    std::uint32_t type;
    ByteArray value;
  } expected[] = {
      {u"Name", PartDataType::String, EncodeString(u"Name 1")},
      {u"PipeName", PartDataType::String, EncodeString(u"Pipe 1")},
      {u"SecureCustomerKey", PartDataType::String, EncodeString(u"Key 1")},
      {u"Version", PartDataType::String, EncodeString(u"3.0.367")},
      {u"ProcessID", PartDataType::Int32, pidBytes},
      {u"Flag", PartDataType::String, EncodeString(u"A")},
      {u"Flag", PartDataType::String, EncodeString(u"")},
      {u"Flag", PartDataType::String, EncodeString(u"B")},
  };
  const PartList& parts = hello->GetParts();
  ASSERT_EQ(parts.size(), std::size(expected));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(parts[i]->GetName(), expected[i].name);
    EXPECT_EQ(parts[i]->GetDataType(), expected[i].type);
    EXPECT_EQ(parts[i]->GetValue(), expected[i].value);
    EXPECT_EQ(parts[i]->GetNumber(), 0u);
    EXPECT_TRUE(parts[i]->GetSubParts().empty());
  }
  // Two requested flags: seven parts.
  EXPECT_EQ(BuildHello(u"n", u"p", u"k", {u"X", u"Y"})->GetParts().size(), 7u);
}

TEST(BuildWelcomeTest, WritesTheFourNumberVersionThenEachAcceptedFlag) {
  const auto welcome = BuildWelcome({u"X", u"Y"});
  EXPECT_EQ(welcome->GetTypeId(), MessageTypes::Welcome);
  EXPECT_EQ(welcome->GetVersion(), 1u);
  const PartList& parts = welcome->GetParts();
  ASSERT_EQ(parts.size(), 3u);
  const std::pair<const char16_t*, const char16_t*> expected[] = {
      {u"Version", u"3.0.0.367"}, {u"AcceptedFlag", u"X"}, {u"AcceptedFlag", u"Y"}};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(parts[i]->GetName(), expected[i].first);
    EXPECT_EQ(parts[i]->GetDataType(), PartDataType::String);
    EXPECT_EQ(Text(*parts[i]), expected[i].second);
  }
  EXPECT_EQ(BuildWelcome({})->GetParts().size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// The connecting side against a scripted server.

struct ServerCase {
  const char* name;
  ServerScript script;
  bool welcomed;
  bool rejected;
  std::vector<std::uint32_t> serverHeard;  // what reached the server, ConnectionClosing included
  std::vector<std::u16string> acceptedFlags;
  VersionInfo serverVersion;
};

class ConnectingHandshakeTest : public ::testing::TestWithParam<ServerCase> {};

TEST_P(ConnectingHandshakeTest, FollowsTheServersAnswer) {
  const ServerCase& c = GetParam();
  const std::u16string pipe = UniquePipeName();
  ScriptedServer server(pipe, c.script);
  auto manager = std::make_shared<RecordingManager>();
  Connected result = Connect(manager, pipe);

  EXPECT_EQ(result.connection != nullptr, c.welcomed);
  EXPECT_EQ(result.rejected, c.rejected);
  // Each of the two waits ends after about IOTimeout.
  EXPECT_LT(result.took, IOTimeouts(2) + std::chrono::seconds(2));
  if (c.welcomed) {
    EXPECT_EQ(result.acceptedFlags, c.acceptedFlags);
    EXPECT_EQ(result.serverVersion, c.serverVersion);
    EXPECT_EQ(result.connection->State(), ConnectionState::Established);
    EXPECT_EQ(result.connection->Kind(), ConnectionKind::Outgoing);
    EXPECT_EQ(result.connection->Name(), u"Client One");
    EXPECT_EQ(result.connection->PipeName(), pipe);
    EXPECT_EQ(result.connection->Manager(), manager);
    EXPECT_EQ(manager->ListedCount(), 0u);  // belongs to the manager, not listed by it
  } else {
    EXPECT_EQ(result.acceptedFlags, std::vector<std::u16string>{u"untouched"});
    EXPECT_EQ(result.serverVersion, (VersionInfo{9, 9, 9}));
  }
  result.connection.reset();  // an open connection says goodbye on its way out

  const auto heard = server.Received();
  EXPECT_EQ(Types(heard), c.serverHeard);
  ASSERT_FALSE(heard.empty());
  MessagePart* challenge = nullptr;
  ASSERT_TRUE(heard[0]->GetPartByName(u"Data", challenge, 0));
  EXPECT_EQ(challenge->GetValue().size(), 1024u);
  if (heard.size() >= 3) {
    // The Hello that arrived is the Hello of the table, decrypted with the agreed key.
    EXPECT_EQ(heard[2]->GetParts().size(), 7u);
    EXPECT_EQ(Text(*heard[2]->GetParts()[0]), u"Client One");
    EXPECT_EQ(Text(*heard[2]->GetParts()[1]), u"KEST/Client/own");
    EXPECT_EQ(Text(*heard[2]->GetParts()[2]), u"customer key");
  }
}

constexpr std::uint32_t kRequest = MessageTypes::ConnectionRequest;
constexpr std::uint32_t kClientPass = MessageTypes::ClientPass;
constexpr std::uint32_t kHello = MessageTypes::Hello;
constexpr std::uint32_t kClosing = MessageTypes::ConnectionClosing;

ServerScript Script(ServerScript::Pass pass, ServerScript::Answer answer = ServerScript::Answer::kWelcome) {
  ServerScript script;
  script.pass = pass;
  script.answer = answer;
  return script;
}

ServerScript WelcomeWith(std::optional<std::u16string> version,
                         std::vector<std::u16string> flags) {
  ServerScript script;
  script.version = std::move(version);
  script.acceptedFlags = std::move(flags);
  return script;
}

using Pass = ServerScript::Pass;
using Answer = ServerScript::Answer;

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectingHandshakeTest,
    ::testing::Values(
        ServerCase{"WelcomeWithThreeFlagsOneEmpty",
                   WelcomeWith(u"3.0.0.367", {u"X", u"", u"Y"}), true, false,
                   {kRequest, kClientPass, kHello, kClosing}, {u"X", u"", u"Y"}, {3, 0, 367}},
        ServerCase{"WelcomeWithoutVersion", WelcomeWith(std::nullopt, {}), true, false,
                   {kRequest, kClientPass, kHello, kClosing}, {}, {0, 0, 0}},
        ServerCase{"Reject", Script(Pass::kSigned, Answer::kReject), false, true,
                   {kRequest, kClientPass, kHello}, {}, {}},
        ServerCase{"AnotherAnswer", Script(Pass::kSigned, Answer::kWrongType), false, false,
                   {kRequest, kClientPass, kHello}, {}, {}},
        ServerCase{"NoAnswer", Script(Pass::kSigned, Answer::kNone), false, false,
                   {kRequest, kClientPass, kHello}, {}, {}},
        // A peer that cannot sign the challenge learns nothing but the challenge.
        ServerCase{"SignedWithAnotherKey", Script(Pass::kSignedWithOtherKey), false, false,
                   {kRequest}, {}, {}},
        ServerCase{"ServerPassWithoutServerKey", Script(Pass::kWithoutServerKey), false, false,
                   {kRequest}, {}, {}},
        ServerCase{"WrongMessageForServerPass", Script(Pass::kWrongType), false, false,
                   {kRequest}, {}, {}},
        ServerCase{"SilentServer", Script(Pass::kNone), false, false, {kRequest}, {}, {}}),
    Testing::CaseName());

TEST(ConnectingHandshakeOpenTest, MissingOrBusyPipeCostsFiveAttemptsAndNothingElse) {
  auto manager = std::make_shared<SimpleConnectionManager>();
  // Busy: a listener whose one queue place is taken refuses every further client at once.
  const std::u16string busy = UniquePipeName();
  auto listener = Platform::PipeListener::Listen(MakePipePath(busy));
  ASSERT_NE(listener, nullptr);
  auto waiting = Platform::ConnectPipe(MakePipePath(busy));
  ASSERT_NE(waiting, nullptr);

  for (const std::u16string& pipe : {UniquePipeName(), busy}) {
    const std::size_t descriptors = Testing::OpenDescriptors();
    Connected result = Connect(manager, pipe);
    EXPECT_EQ(result.connection, nullptr);
    EXPECT_FALSE(result.rejected);
    EXPECT_EQ(result.acceptedFlags, std::vector<std::u16string>{u"untouched"});
    // Five attempts, each followed by 100 ms.
    EXPECT_GE(result.took, std::chrono::milliseconds(490));
    EXPECT_LT(result.took, std::chrono::milliseconds(1500));
    EXPECT_EQ(Testing::OpenDescriptors(), descriptors);
  }
}

TEST(ConnectWithInternalIdentityTest, PresentsTheIdentityWithoutPipeOrFlags) {
  auto manager = std::make_shared<SimpleConnectionManager>();
  const std::u16string pipe = UniquePipeName();
  {
    ScriptedServer server(pipe, ServerScript{});
    // Nothing is opened for an empty peer pipe or name: the scripted server hears nobody.
    for (const auto& [peer, name] : {std::pair<std::u16string, std::u16string>{u"", u"Me"},
                                     {pipe, u""}}) {
      const auto start = Clock::now();
      EXPECT_EQ(ConnectWithInternalIdentity(manager, peer, name), nullptr);
      EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
    }
    auto connection = ConnectWithInternalIdentity(manager, pipe, u"Me");
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->State(), ConnectionState::Established);
    connection.reset();
    const auto heard = server.Received();
    ASSERT_EQ(Types(heard), (std::vector<std::uint32_t>{kRequest, kClientPass, kHello, kClosing}));
    const Message& hello = *heard[2];
    const std::pair<const char16_t*, std::u16string> texts[] = {
        {u"Name", u"Me"},
        {u"PipeName", u""},
        {u"SecureCustomerKey", *Crypto::InternalClientIdentity()},
    };
    for (const auto& [name, text] : texts) {
      MessagePart* part = nullptr;
      ASSERT_TRUE(hello.GetPartByName(name, part, 0));
      EXPECT_EQ(Text(*part), text);
    }
    EXPECT_TRUE(hello.GetPartsByName(u"Flag").empty());
  }
}

TEST(HandshakeCutTest, ClosesWhatRunsUnderItAndLetsNothingOpenAfterwards) {
  auto manager = std::make_shared<SimpleConnectionManager>();
  HandshakeCut cut;
  const std::u16string before = UniquePipeName();
  const std::u16string after = UniquePipeName();
  ScriptedServer welcoming(before, ServerScript{});
  ScriptedServer unheard(after, ServerScript{});

  auto connection = ConnectWithInternalIdentity(manager, before, u"Me", &cut);
  ASSERT_NE(connection, nullptr);
  auto& pipe = static_cast<CPipeConnection&>(*connection);
  EXPECT_FALSE(pipe.IsClosed());
  cut.Cut();
  EXPECT_TRUE(cut.IsCut());
  // Closed: it says nothing more, not even its goodbye.
  EXPECT_TRUE(pipe.IsClosed());
  EXPECT_FALSE(connection->Send(MakeMessage(MessageTypes::ServerExit, 1)));
  connection.reset();
  EXPECT_EQ(Types(welcoming.Received()),
            (std::vector<std::uint32_t>{kRequest, kClientPass, kHello}));

  // After the cut no attempt is made: fails at once, and the pipe hears nobody.
  const auto start = Clock::now();
  EXPECT_EQ(ConnectWithInternalIdentity(manager, after, u"Me", &cut), nullptr);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_FALSE(unheard.WaitForClient(std::chrono::milliseconds(300)));

  // A connection put under it afterwards is closed at once.
  Testing::PipePair pair = Testing::MakePipePair();
  ASSERT_NE(pair.client, nullptr);
  auto late = std::make_shared<CPipeConnection>(manager, std::move(pair.client),
                                                ConnectionKind::Outgoing);
  cut.Watch(late);
  EXPECT_TRUE(late->IsClosed());
}

// ---------------------------------------------------------------------------------------------
// The accepting side: a server that holds its listening socket without running its threads.

class ListeningServer : public CPipeServer {
 public:
  ListeningServer(std::u16string pipeName, std::shared_ptr<ConnectionManager> manager)
      : CPipeServer(u"Listening Server", std::move(pipeName), std::move(manager)) {
    Data().listener = Platform::PipeListener::Listen(MakePipePath(GetPipeName()));
  }
  bool IsListening() const { return Data().listener != nullptr; }
};

class AcceptingHandshakeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.IsListening()); }

  // AcceptConnection on a thread of its own: the same steps that the pipe server's per-client
  // threads take one after another.
  std::future<std::shared_ptr<Connection>> AcceptLater() {
    return std::async(std::launch::async,
                      [this] { return AcceptConnection(&server_, manager_, pipe_); });
  }

  const std::u16string pipe_ = UniquePipeName();
  std::shared_ptr<RecordingManager> manager_ =
      std::make_shared<RecordingManager>(true, std::vector<std::u16string>{u"X", u"Y"});
  ListeningServer server_{pipe_, manager_};
};

TEST_F(AcceptingHandshakeTest, BothSidesAgreeOnKeyPeerAndFlags) {
  auto accepting = AcceptLater();
  Connected client = Connect(std::make_shared<SimpleConnectionManager>(), pipe_, {u"A", u"B"});
  std::shared_ptr<Connection> accepted = accepting.get();
  ASSERT_NE(client.connection, nullptr);
  ASSERT_NE(accepted, nullptr);

  EXPECT_FALSE(client.rejected);
  EXPECT_EQ(client.acceptedFlags, (std::vector<std::u16string>{u"X", u"Y"}));
  EXPECT_EQ(client.serverVersion, LibraryVersion);
  EXPECT_EQ(accepted->State(), ConnectionState::Established);
  EXPECT_EQ(accepted->Kind(), ConnectionKind::Incoming);
  EXPECT_EQ(accepted->Name(), u"Client One");
  EXPECT_EQ(accepted->PipeName(), u"KEST/Client/own");
  EXPECT_EQ(accepted->ProcessId(), static_cast<std::uint32_t>(Platform::CurrentProcessId()));
  EXPECT_EQ(accepted->Version(), LibraryVersion);
  EXPECT_TRUE(manager_->Lists(accepted.get()));
  EXPECT_EQ(manager_->accepts.load(), 1);
  EXPECT_NE(dynamic_cast<PipeIncomingConnection*>(accepted.get()), nullptr);

  // The session key is the same on both ends, in both directions.
  ASSERT_TRUE(client.connection->Send(MakeMessage(MessageTypes::Alive, 1)));
  std::shared_ptr<Message> message;
  ASSERT_TRUE(accepted->Receive(message, true));
  EXPECT_EQ(message->GetTypeId(), MessageTypes::Alive);
  ASSERT_TRUE(accepted->Send(MakeMessage(MessageTypes::ServerExit, 1)));
  ASSERT_TRUE(client.connection->Receive(message, true));
  EXPECT_EQ(message->GetTypeId(), MessageTypes::ServerExit);
}

TEST_F(AcceptingHandshakeTest, RefusedPeerHearsRejectAndLeavesNothingBehind) {
  auto refusing = std::make_shared<RecordingManager>(false);
  ListeningServer server(UniquePipeName(), refusing);
  auto accepting = std::async(std::launch::async, [&] {
    return AcceptConnection(&server, refusing, server.GetPipeName());
  });
  Connected client = Connect(std::make_shared<SimpleConnectionManager>(), server.GetPipeName());
  EXPECT_EQ(accepting.get(), nullptr);
  EXPECT_EQ(client.connection, nullptr);
  EXPECT_TRUE(client.rejected);
  EXPECT_EQ(refusing->accepts.load(), 1);
  EXPECT_EQ(refusing->ListedCount(), 0u);
  EXPECT_TRUE(refusing->Registered().empty());
}

TEST_F(AcceptingHandshakeTest, InternalIdentityIsAdmittedUnlisted) {
  auto accepting = AcceptLater();
  auto client = ConnectWithInternalIdentity(std::make_shared<SimpleConnectionManager>(), pipe_,
                                            u"Notice");
  std::shared_ptr<Connection> accepted = accepting.get();
  ASSERT_NE(client, nullptr);
  ASSERT_NE(accepted, nullptr);
  EXPECT_EQ(manager_->accepts.load(), 0);
  EXPECT_FALSE(manager_->Lists(accepted.get()));
  EXPECT_EQ(manager_->Registered().size(), 1u);
  EXPECT_EQ(accepted->PipeName(), u"");
}

TEST_F(AcceptingHandshakeTest, HelloFieldsAreReadLeniently) {
  auto plain = std::make_shared<SimpleConnectionManager>();
  ListeningServer server(UniquePipeName(), plain);
  auto accepting = std::async(std::launch::async, [&] {
    return AcceptConnection(&server, plain, server.GetPipeName());
  });
  ClientScript script;
  script.hello = [] {
    auto hello = BuildHello(u"Lenient", u"pipe", u"key", {u"", u"A", u"B"});
    hello->RemovePartsByName(u"Version");
    hello->RemovePartsByName(u"ProcessID");
    hello->AddPart(u"ProcessID", PartDataType::Int64, ByteArray(8, 0x01), 0);
    return hello;
  };
  const ClientOutcome outcome = PlayClient(server.GetPipeName(), script);
  const auto accepted = accepting.get();
  ASSERT_NE(accepted, nullptr);
  EXPECT_TRUE(outcome.serverPassVerified);
  EXPECT_EQ(accepted->ProcessId(), 0u);
  EXPECT_EQ(accepted->Version(), (VersionInfo{0, 0, 0}));
  ASSERT_NE(outcome.answer, nullptr);
  // The simple manager grants what was asked for: the empty flag never was.
  std::vector<std::u16string> granted;
  for (const MessagePart* part : outcome.answer->GetPartsByName(u"AcceptedFlag")) {
    granted.push_back(Text(*part));
  }
  EXPECT_EQ(granted, (std::vector<std::u16string>{u"A", u"B"}));
}

// A client that plays its side wrongly: the handshake fails within its deadlines, the client
// hears neither Welcome nor Reject, nothing is left open, and the listener serves the next one.
struct BadClientCase {
  const char* name;
  ClientScript script;
  double ioTimeouts;  // the longest the accepting side may spend on it, in IOTimeouts
};

class BadClientTest : public AcceptingHandshakeTest,
                      public ::testing::WithParamInterface<BadClientCase> {};

TEST_P(BadClientTest, FailsInTimeLeaksNothingAndTheNextClientIsServed) {
  const BadClientCase& c = GetParam();
  const std::size_t descriptors = Testing::OpenDescriptors();
  const auto start = Clock::now();
  auto accepting = AcceptLater();
  auto playing = std::async(std::launch::async, [&] { return PlayClient(pipe_, c.script); });
  EXPECT_EQ(accepting.get(), nullptr);
  EXPECT_LT(Clock::now() - start, IOTimeouts(c.ioTimeouts) + std::chrono::milliseconds(1500));
  const ClientOutcome outcome = playing.get();
  EXPECT_TRUE(outcome.connected);
  EXPECT_EQ(outcome.answer, nullptr);
  if (c.script.opening == ClientScript::Opening::kRequest) {
    EXPECT_TRUE(outcome.serverPassVerified);
  }
  EXPECT_EQ(manager_->ListedCount(), 0u);
  EXPECT_TRUE(manager_->Registered().empty());
  EXPECT_EQ(Testing::OpenDescriptors(), descriptors);

  auto next = AcceptLater();
  Connected client = Connect(std::make_shared<SimpleConnectionManager>(), pipe_);
  EXPECT_NE(next.get(), nullptr);
  EXPECT_NE(client.connection, nullptr);
}

ClientScript Opening(ClientScript::Opening opening) {
  ClientScript script;
  script.opening = opening;
  return script;
}

ClientScript KeyStep(ClientScript::Key key) {
  ClientScript script;
  script.key = key;
  script.hello = [] { return BuildHello(u"n", u"p", u"k", {}); };
  return script;
}

ClientScript HelloWithout(const char16_t* part) {
  ClientScript script;
  script.hello = [part] {
    auto hello = BuildHello(u"n", u"p", u"k", {u"A"});
    hello->RemovePartsByName(part);
    return hello;
  };
  return script;
}

ClientScript HelloOfType(std::uint32_t type) {
  ClientScript script;
  script.hello = [type] { return MakeMessage(type, 1); };
  return script;
}

using Opens = ClientScript::Opening;
using Key = ClientScript::Key;

INSTANTIATE_TEST_SUITE_P(
    Table, BadClientTest,
    ::testing::Values(BadClientCase{"Silent", Opening(Opens::kSilent), 1},
                      BadClientCase{"WrongFirstMessage", Opening(Opens::kWrongType), 1},
                      BadClientCase{"DamagedFramesWithoutEnd", Opening(Opens::kEndlessDamage), 1},
                      BadClientCase{"HangsUpAtOnce", Opening(Opens::kHangUp), 1},
                      BadClientCase{"UndecryptableClientKey", KeyStep(Key::kUndecryptable), 2},
                      BadClientCase{"SessionKeyTheCipherRefuses", KeyStep(Key::kShortKey), 3},
                      BadClientCase{"ClientPassWithoutClientKey", KeyStep(Key::kWithoutPart), 2},
                      BadClientCase{"HangsUpInsteadOfClientPass", KeyStep(Key::kHangUp), 2},
                      BadClientCase{"HangsUpInsteadOfHello", ClientScript{}, 3},
                      BadClientCase{"HelloWithoutName", HelloWithout(u"Name"), 3},
                      BadClientCase{"HelloWithoutPipeName", HelloWithout(u"PipeName"), 3},
                      BadClientCase{"HelloWithoutSecureCustomerKey",
                                    HelloWithout(u"SecureCustomerKey"), 3},
                      BadClientCase{"AnotherMessageForHello", HelloOfType(MessageTypes::Alive), 3}),
    Testing::CaseName());

TEST_F(AcceptingHandshakeTest, StopEndsTheWaitForAClient) {
  // Already requested: no wait at all.
  ListeningServer stopped(UniquePipeName(), manager_);
  stopped.RequestStop();
  auto start = Clock::now();
  EXPECT_EQ(AcceptConnection(&stopped, manager_, stopped.GetPipeName()), nullptr);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));

  // Requested, or the server no longer running, while it waits: noticed within a step.
  for (const bool byStopRequest : {true, false}) {
    ListeningServer server(UniquePipeName(), manager_);
    auto accepting = std::async(std::launch::async, [&] {
      return AcceptConnection(&server, manager_, server.GetPipeName());
    });
    EXPECT_EQ(accepting.wait_for(std::chrono::milliseconds(700)), std::future_status::timeout);
    start = Clock::now();
    if (byStopRequest) {
      server.RequestStop();
    } else {
      server.StopRunning();
    }
    ASSERT_EQ(accepting.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_EQ(accepting.get(), nullptr);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
  }
}

TEST(AcceptConnectionTest, RefusesMissingArgumentsAtOnce) {
  auto manager = std::make_shared<SimpleConnectionManager>();
  ListeningServer server(UniquePipeName(), manager);
  CPipeServer notListening(u"n", UniquePipeName(), manager);
  EXPECT_EQ(AcceptConnection(nullptr, manager, server.GetPipeName()), nullptr);
  EXPECT_EQ(AcceptConnection(&server, nullptr, server.GetPipeName()), nullptr);
  EXPECT_EQ(AcceptConnection(&server, manager, u""), nullptr);
  EXPECT_EQ(AcceptConnection(&notListening, manager, notListening.GetPipeName()), nullptr);
}

}  // namespace
}  // namespace Kest::Communication::Base
