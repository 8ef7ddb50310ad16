#include "communication/base/pipe_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

#include "base/case_name.h"
#include "base/fake_connection.h"
#include "communication/base/pipe_path.h"
#include "communication/base/simple_connection_manager.h"
#include "communication/message.h"
#include "communication/message_type_registry.h"

namespace Kest::Communication::Base {
namespace {

using Testing::FakeConnection;

TEST(MakePipePathTest, PutsThePipePrefixBeforeTheName) {
  EXPECT_EQ(MakePipePath(u"KEST/Communication/Server"), u"\\\\.\\pipe\\KEST/Communication/Server");
  EXPECT_EQ(kPipePathPrefix.size(), 9u);
  EXPECT_EQ(MakePipePath(u""), kPipePathPrefix);
}

class PipeServerTest : public ::testing::Test {
 protected:
  std::shared_ptr<ConnectionManager> manager_ = std::make_shared<SimpleConnectionManager>();
  CPipeServer server_{u"Some Client", u"KEST/Client/1234", manager_};
};

TEST_F(PipeServerTest, StartsRunningWithoutStopAndKeepsItsNames) {
  EXPECT_FALSE(server_.IsStopRequested());
  EXPECT_TRUE(server_.IsRunning());
  EXPECT_EQ(server_.GetName(), u"Some Client");
  EXPECT_EQ(server_.GetPipeName(), u"KEST/Client/1234");
  EXPECT_EQ(server_.Manager(), manager_);
  EXPECT_EQ(&server_.Handler(), &TheEmptyConnectionHandler());
}

TEST_F(PipeServerTest, FlagsChangeOnceAndAreSeenFromOtherThreads) {
  server_.StopRunning();
  EXPECT_FALSE(server_.IsRunning());
  EXPECT_FALSE(server_.IsStopRequested());
  std::thread other([&] { server_.RequestStop(); });
  other.join();
  EXPECT_TRUE(server_.IsStopRequested());
  // Both flags can be read together under the state mutex, as the accepting side does.
  std::lock_guard<std::recursive_mutex> lock(server_.StateMutex());
  EXPECT_FALSE(server_.IsRunning());
  EXPECT_TRUE(server_.IsStopRequested());
}

TEST_F(PipeServerTest, ConnectAndDisconnectHooksHandOn) {
  auto connection = std::make_shared<FakeConnection>(manager_);
  EXPECT_FALSE(server_.OnConnect(connection));
  EXPECT_FALSE(server_.OnDisconnect(connection));
  EXPECT_FALSE(connection->closed);
}

struct MessageHookCase {
  const char* name;
  std::optional<std::uint32_t> type;  // nothing: a null message
  bool dealtWith;
};

class PipeServerMessageHookTest : public PipeServerTest,
                                  public ::testing::WithParamInterface<MessageHookCase> {};

TEST_P(PipeServerMessageHookTest, ClosesOnClientExitAndHandsOnTheRest) {
  const MessageHookCase& c = GetParam();
  auto connection = std::make_shared<FakeConnection>(manager_);
  const std::shared_ptr<Message> message = c.type ? MakeMessage(*c.type, 1) : nullptr;
  EXPECT_EQ(server_.OnMessage(connection, message), c.dealtWith);
  EXPECT_EQ(connection->closed, c.dealtWith);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PipeServerMessageHookTest,
    ::testing::Values(MessageHookCase{"ClientExit", MessageTypes::ClientExit, true},
                      MessageHookCase{"Alive", MessageTypes::Alive, false},
                      MessageHookCase{"ServerExit", MessageTypes::ServerExit, false},
                      MessageHookCase{"NullMessage", std::nullopt, false}),
    Testing::CaseName());

}  // namespace
}  // namespace Kest::Communication::Base
