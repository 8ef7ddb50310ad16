#include "communication/base/server_exit_notices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/base_test_environment.h"
#include "communication/base/simple_connection_manager.h"
#include "communication/message.h"
#include "communication/message_type_registry.h"
#include "support/scripted_peer.h"

namespace Kest::Communication::Base {
namespace {

using Clock = std::chrono::steady_clock;
using Kest::Testing::ScriptedServer;
using Kest::Testing::ServerScript;
using Testing::UniquePipeName;

TEST(ServerExitNoticesTest, ANoticeStillOnItsWayAtTheDeadlineIsCutThere) {
  // Peers that take a notice's handshake as far as Hello and never answer it: left alone, each
  // notice would wait IOTimeout for that answer.
  ServerScript dragging;
  dragging.answer = ServerScript::Answer::kNone;
  std::vector<std::u16string> pipes;
  std::vector<std::unique_ptr<ScriptedServer>> peers;
  for (int i = 0; i < 3; ++i) {
    pipes.push_back(UniquePipeName());
    peers.push_back(std::make_unique<ScriptedServer>(pipes.back(), dragging));
  }
  const auto start = Clock::now();
  SendServerExitNotices(std::make_shared<SimpleConnectionManager>(), u"Server", pipes,
                        start + std::chrono::milliseconds(100));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(800));
  for (const auto& peer : peers) {
    const auto heard = peer->Received();
    EXPECT_TRUE(std::none_of(heard.begin(), heard.end(), [](const auto& message) {
      return message->GetTypeId() == MessageTypes::ServerExit;
    }));
  }
}

}  // namespace
}  // namespace Kest::Communication::Base
