#include "scripted_peer.h"

#include <chrono>
#include <utility>

#include "communication/base/connection_manager.h"
#include "communication/base/frame.h"
#include "communication/base/pipe_connection.h"
#include "communication/base/pipe_path.h"
#include "communication/base/simple_connection_manager.h"
#include "communication/message.h"
#include "communication/message_encoding.h"
#include "communication/message_type_registry.h"
#include "communication/value_encodings.h"
#include "crypto/digests.h"
#include "crypto/key_material.h"
#include "crypto/random.h"
#include "crypto/rsa.h"
#include "platform/pipe.h"

namespace Kest::Testing {
namespace {

using Communication::ByteArray;
using Communication::ConnectionKind;
using Communication::Message;
using Communication::MessagePart;
using Communication::Base::CPipeConnection;
namespace Types = Communication::MessageTypes;
namespace Crypto = Kest::Crypto::CryptoWrapper;

std::shared_ptr<Message> KeyMessage(std::uint32_t type, const std::u16string& name,
                                    ByteArray value) {
  auto message = Communication::MakeMessage(type, 1);
  message->AddByteArrayPart(name, std::move(value), 0);
  return message;
}

ByteArray FirstValue(const Message& message, const std::u16string& name) {
  MessagePart* part = nullptr;
  return message.GetPartByName(name, part, 0) ? part->GetValue() : ByteArray();
}

std::unique_ptr<CPipeConnection> Wrap(std::unique_ptr<Platform::PipeStream> stream,
                                      ConnectionKind kind) {
  return std::make_unique<CPipeConnection>(
      std::make_shared<Communication::Base::SimpleConnectionManager>(), std::move(stream), kind);
}

// A frame of the message with its digest broken; the header checks out.
ByteArray DamagedFrame() {
  ByteArray payload;
  Communication::SerializeMessage(Communication::MakeMessage(Types::Alive, 1), payload);
  ByteArray frame;
  Communication::Base::BuildFrameHeader(payload, false, frame);
  frame[30] ^= 0x01;
  ByteArray check;
  Crypto::ComputeCRC32(frame, check);
  frame.insert(frame.end(), check.begin(), check.end());
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// The bytes that a part of a shaped ServerPass holds.
ByteArray PassValueOf(ServerScript::PassValue value, const ByteArray& signature,
                      const ByteArray& freshPublic) {
  using PassValue = ServerScript::PassValue;
  ByteArray bytes;
  switch (value) {
    case PassValue::kSignature:
      return signature;
    case PassValue::kSignatureLeadingZero:
      bytes.push_back(0);
      bytes.insert(bytes.end(), signature.begin(), signature.end());
      return bytes;
    case PassValue::kSignatureCut:
      return ByteArray(signature.begin(), signature.end() - (signature.empty() ? 0 : 1));
    case PassValue::kSignatureFlipped:
      bytes = signature;
      if (!bytes.empty()) bytes[bytes.size() / 2] ^= 0x10;
      return bytes;
    case PassValue::kFreshKey:
      return freshPublic;
    case PassValue::kKeyCut:
      return ByteArray(freshPublic.begin(), freshPublic.end() - (freshPublic.empty() ? 0 : 1));
    case PassValue::kEmpty:
      break;
  }
  return bytes;
}

}  // namespace

ScriptedServer::ScriptedServer(const std::u16string& pipeName, ServerScript script)
    : script_(std::move(script)),
      listener_(Platform::PipeListener::Listen(Communication::Base::MakePipePath(pipeName))),
      thread_([this] { Play(); }) {}

ScriptedServer::~ScriptedServer() {
  stop_ = true;
  thread_.join();
}

std::vector<std::shared_ptr<Message>> ScriptedServer::Received() {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // Play ends by itself once the client's end has gone; the stop only bounds a test that forgot
  // to let it go.
  while (thread_.joinable()) {
    if (std::chrono::steady_clock::now() > limit) stop_ = true;
    if (stop_) break;
    std::lock_guard<std::mutex> lock(mutex_);
    if (received_.size() > 0 && received_.back() == nullptr) break;
    std::this_thread::yield();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::shared_ptr<Message>> all;
  for (const auto& message : received_) {
    if (message) all.push_back(message);
  }
  return all;
}

bool ScriptedServer::WaitForClient(std::chrono::milliseconds bound) const {
  const auto limit = std::chrono::steady_clock::now() + bound;
  while (!accepted_) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void ScriptedServer::Play() {
  const auto finish = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(nullptr);  // the mark of the end
  };
  if (!listener_) return finish();
  auto stream = listener_->Accept([this] { return stop_.load(); });
  if (!stream) return finish();
  accepted_ = true;
  auto connection = Wrap(std::move(stream), ConnectionKind::Incoming);
  const auto receive = [&]() -> std::shared_ptr<Message> {
    while (!stop_ && !connection->IsClosed()) {
      std::shared_ptr<Message> message;
      if (connection->Receive(message, true)) {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(message);
        return message;
      }
    }
    return nullptr;
  };

  const auto noise = [&] {
    if (!script_.noise) return;
    const ByteArray frame = DamagedFrame();
    connection->WriteBytes(frame.data(), static_cast<std::uint32_t>(frame.size()));
  };

  const auto request = receive();
  if (request && request->GetTypeId() == Types::ConnectionRequest &&
      script_.pass == ServerScript::Pass::kHangUp) {
    connection->Close();
  } else if (request && request->GetTypeId() == Types::ConnectionRequest &&
             script_.pass != ServerScript::Pass::kNone) {
    const ByteArray challenge = FirstValue(*request, u"Data");
    ByteArray signingKey = *Kest::Crypto::ServerPrivateKey();
    ByteArray otherPublic;
    if (script_.pass == ServerScript::Pass::kSignedWithOtherKey) {
      Crypto::CreateRSAKeyPair(otherPublic, signingKey);
    }
    ByteArray signature;
    Crypto::SignBytesRSA(signingKey, challenge, signature);
    ByteArray freshPublic;
    ByteArray freshPrivate;
    Crypto::CreateRSAKeyPair(freshPublic, freshPrivate);
    auto pass = Communication::MakeMessage(
        script_.pass == ServerScript::Pass::kWrongType ? Types::Welcome : Types::ServerPass, 1);
    if (script_.pass == ServerScript::Pass::kShaped) {
      for (const ServerScript::PassPart& part : script_.passParts) {
        pass->AddPart(part.name, part.dataType, PassValueOf(part.value, signature, freshPublic), 0);
      }
    } else {
      if (script_.pass != ServerScript::Pass::kWithoutServerKey) {
        pass->AddByteArrayPart(u"ServerKey", freshPublic, 0);
      }
      pass->AddByteArrayPart(u"Data", signature, 0);
    }
    noise();
    connection->SendFrame(pass, false);

    const auto clientPass = receive();
    ByteArray sessionKey;
    if (clientPass && clientPass->GetTypeId() == Types::ClientPass &&
        Crypto::DecryptRSA(freshPrivate, FirstValue(*clientPass, u"ClientKey"), sessionKey)) {
      connection->SetSessionKey(sessionKey);
      const auto hello = receive();
      if (hello && hello->GetTypeId() == Types::Hello) {
        if (script_.beforeAnswer) script_.beforeAnswer();
        std::shared_ptr<Message> answer;
        switch (script_.answer) {
          case ServerScript::Answer::kWelcome:
            answer = Communication::MakeMessage(Types::Welcome, 1);
            if (script_.welcomeParts) {
              for (const RawPart& part : *script_.welcomeParts) {
                answer->AddPart(part.name, part.dataType, part.value, 0);
              }
            } else {
              if (script_.version) {
                answer->AddPart(u"Version", Communication::PartDataType::String,
                                Communication::EncodeString(*script_.version), 0);
              }
              for (const auto& flag : script_.acceptedFlags) {
                answer->AddPart(u"AcceptedFlag", Communication::PartDataType::String,
                                Communication::EncodeString(flag), 0);
              }
            }
            break;
          case ServerScript::Answer::kReject:
            answer = Communication::MakeMessage(Types::Reject, 1);
            break;
          case ServerScript::Answer::kWrongType:
            answer = Communication::MakeMessage(Types::Alive, 1);
            break;
          case ServerScript::Answer::kNone:
            break;
          case ServerScript::Answer::kHangUp:
            connection->Close();
            break;
        }
        if (answer) {
          noise();
          connection->Send(answer);
        }
      }
    }
  }
  // Whatever the client still says, until its end goes.
  while (receive()) {
  }
  finish();
}

ClientOutcome PlayClient(const std::u16string& pipeName, const ClientScript& script) {
  ClientOutcome outcome;
  std::unique_ptr<Platform::PipeStream> stream;
  for (int attempt = 0; attempt < 50 && !stream; ++attempt) {
    stream = Platform::ConnectPipe(Communication::Base::MakePipePath(pipeName));
    if (!stream) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!stream) return outcome;
  outcome.connected = true;
  auto connection = Wrap(std::move(stream), ConnectionKind::Outgoing);

  ByteArray challenge;
  Crypto::RandomBytes(1024, challenge);
  switch (script.opening) {
    case ClientScript::Opening::kRequest:
      connection->SendFrame(KeyMessage(Types::ConnectionRequest, u"Data", challenge), false);
      break;
    case ClientScript::Opening::kSilent: {
      // Stays until the server gives up on it.
      std::shared_ptr<Message> ignored;
      connection->Receive(ignored, false);
      return outcome;
    }
    case ClientScript::Opening::kWrongType:
      connection->SendFrame(KeyMessage(Types::Hello, u"Data", challenge), false);
      break;
    case ClientScript::Opening::kEndlessDamage: {
      const ByteArray frame = DamagedFrame();
      while (connection->WriteBytes(frame.data(), static_cast<std::uint32_t>(frame.size()))) {
      }
      return outcome;
    }
    case ClientScript::Opening::kHangUp:
      connection->Close();
      return outcome;
  }

  std::shared_ptr<Message> pass;
  if (!connection->Receive(pass, true) || pass->GetTypeId() != Types::ServerPass) return outcome;
  outcome.serverPassVerified = Crypto::VerifyBytesRSA(*Kest::Crypto::ServerPublicKey(), challenge,
                                                      FirstValue(*pass, u"Data"));
  ByteArray sessionKey;
  Crypto::RandomKey32(sessionKey);
  ByteArray sealed;
  switch (script.key) {
    case ClientScript::Key::kGood:
      Crypto::EncryptRSA(FirstValue(*pass, u"ServerKey"), sessionKey, sealed);
      break;
    case ClientScript::Key::kUndecryptable:
      sealed = ByteArray(128, 0x42);
      break;
    case ClientScript::Key::kShortKey:
      sessionKey.resize(5);
      Crypto::EncryptRSA(FirstValue(*pass, u"ServerKey"), sessionKey, sealed);
      break;
    case ClientScript::Key::kWithoutPart:
      break;
    case ClientScript::Key::kHangUp:
      connection->Close();
      return outcome;
  }
  auto clientPass = Communication::MakeMessage(Types::ClientPass, 1);
  if (script.key != ClientScript::Key::kWithoutPart) {
    clientPass->AddByteArrayPart(u"ClientKey", sealed, 0);
  }
  connection->SendFrame(clientPass, false);
  if (!script.hello) {
    connection->Close();
    return outcome;
  }
  // A key the cipher refuses cannot encrypt anything; a longer one that starts the same stands
  // in for it, and the server can read none of it.
  if (sessionKey.size() == 5) sessionKey.resize(32, 0);
  connection->SetSessionKey(sessionKey);
  connection->Send(script.hello());
  std::shared_ptr<Message> answer;
  if (connection->Receive(answer, true)) outcome.answer = answer;
  for (int wait = 0; script.readUntilClosed && wait < 10 && !connection->IsClosed(); ++wait) {
    std::shared_ptr<Message> later;
    if (connection->Receive(later, true)) outcome.laterTypes.push_back(later->GetTypeId());
  }
  connection->Close();
  return outcome;
}

}  // namespace Kest::Testing
