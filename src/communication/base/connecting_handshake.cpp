#include "communication/base/connecting_handshake.h"

#include <chrono>
#include <thread>
#include <utility>

#include "communication/base/handshake_cut.h"
#include "communication/base/handshake_parts.h"
#include "communication/base/pipe_connection.h"
#include "communication/base/pipe_path.h"
#include "communication/message.h"
#include "communication/message_type_registry.h"
#include "communication/value_encodings.h"
#include "crypto/key_material.h"
#include "crypto/random.h"
#include "crypto/rsa.h"
#include "platform/environment.h"
#include "platform/pipe.h"

namespace Kest::Communication::Base {
namespace {

using Crypto::CryptoWrapper::EncryptRSA;
using Crypto::CryptoWrapper::RandomBytes;
using Crypto::CryptoWrapper::RandomKey32;
using Crypto::CryptoWrapper::VerifyBytesRSA;

constexpr int kOpenAttempts = 5;
constexpr std::chrono::milliseconds kOpenPause{100};
constexpr std::uint64_t kChallengeSize = 1024;

// Five attempts 100 ms apart (a pause after the last one too): a pipe that is missing, or whose
// listener is busy with other clients, refuses at once, and its server may be free a moment later.
// Under a cut that has come, no attempt is made any more.
std::unique_ptr<Platform::PipeStream> OpenPipe(const std::u16string& pipeName,
                                               const HandshakeCut* cut) {
  const std::u16string path = MakePipePath(pipeName);
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    if (cut != nullptr && cut->IsCut()) return nullptr;
    if (auto stream = Platform::ConnectPipe(path)) return stream;
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + kOpenPause);
  }
  return nullptr;
}

// The steps after the pipe is open, up to the answer to Hello; true on Welcome. Every failure
// returns false and leaves the closing to the caller.
bool RunHandshake(CPipeConnection& connection, const ByteArray& serverPublicKey,
                  const std::shared_ptr<Message>& hello, std::vector<std::u16string>& acceptedFlags,
                  VersionInfo& serverVersion, bool& rejected) {
  ByteArray challenge;
  if (!RandomBytes(kChallengeSize, challenge)) return false;
  if (!connection.SendFrame(MakeKeyMessage(MessageTypes::ConnectionRequest, u"Data", challenge),
                            false)) {
    return false;
  }

  // The peer proves that it holds the server's private key before it learns anything.
  const auto serverPass = ReceiveOfType(connection, MessageTypes::ServerPass);
  if (!serverPass) return false;
  const ByteArray* signature = FirstPartValue(*serverPass, u"Data");
  if (signature == nullptr || !VerifyBytesRSA(serverPublicKey, challenge, *signature)) return false;
  const ByteArray* serverKey = FirstPartValue(*serverPass, u"ServerKey");
  if (serverKey == nullptr) return false;

  ByteArray sessionKey;
  ByteArray sealedKey;
  if (!RandomKey32(sessionKey) || !EncryptRSA(*serverKey, sessionKey, sealedKey)) return false;
  if (!connection.SendFrame(
          MakeKeyMessage(MessageTypes::ClientPass, u"ClientKey", std::move(sealedKey)), false)) {
    return false;
  }
  connection.SetSessionKey(std::move(sessionKey));
  if (!connection.Send(hello)) return false;

  std::shared_ptr<Message> answer;
  if (!connection.Receive(answer, true)) return false;
  if (answer->GetTypeId() == MessageTypes::Reject) {
    rejected = true;
    return false;
  }
  if (answer->GetTypeId() != MessageTypes::Welcome) return false;

  std::vector<std::u16string> flags;
  for (const MessagePart* part : answer->GetPartsByName(u"AcceptedFlag")) {
    flags.push_back(DecodeString(part->GetValue()));
  }
  const ByteArray* version = FirstPartValue(*answer, u"Version");
  serverVersion = ParseVersion(version != nullptr ? DecodeString(*version) : u"0.0.0.0");
  acceptedFlags = std::move(flags);
  return true;
}

}  // namespace

std::shared_ptr<Connection> ConnectAndHandshake(const std::shared_ptr<ConnectionManager>& manager,
                                                const std::u16string& pipeToConnect,
                                                const std::u16string& name,
                                                const std::u16string& ownPipeName,
                                                const std::u16string& secureCustomerKey,
                                                const std::vector<std::u16string>& flags,
                                                std::vector<std::u16string>& acceptedFlags,
                                                VersionInfo& serverVersion, bool& rejected,
                                                HandshakeCut* cut) {
  rejected = false;
  // Without key material no peer can prove itself; nothing is opened then.
  const ByteArray* serverPublicKey = Crypto::ServerPublicKey();
  if (!manager || serverPublicKey == nullptr) return nullptr;
  // Built before the pipe opens, so that running out of memory leaves nothing half done.
  const auto hello = BuildHello(name, ownPipeName, secureCustomerKey, flags);

  auto stream = OpenPipe(pipeToConnect, cut);
  if (!stream) return nullptr;
  // Shared from the start, so that a cut can reach it through a weak reference; the caller gets
  // the only owner.
  std::shared_ptr<CPipeConnection> connection =
      std::make_unique<CPipeConnection>(manager, std::move(stream), ConnectionKind::Outgoing);
  connection->SetName(name);
  connection->SetPipeName(pipeToConnect);
  if (cut != nullptr) cut->Watch(connection);
  bool welcomed = false;
  try {
    welcomed = RunHandshake(*connection, *serverPublicKey, hello, acceptedFlags, serverVersion,
                            rejected);
  } catch (...) {
    connection->Close();  // closed, it leaves without a word
    throw;
  }
  if (!welcomed) {
    connection->Close();
    return nullptr;
  }
  connection->SetState(ConnectionState::Established);
  return connection;
}

std::shared_ptr<Message> BuildHello(const std::u16string& name, const std::u16string& ownPipeName,
                                    const std::u16string& secureCustomerKey,
                                    const std::vector<std::u16string>& flags) {
  auto hello = MakeMessage(MessageTypes::Hello, 1);
  hello->AddPart(u"Name", PartDataType::String, EncodeString(name), 0);
  hello->AddPart(u"PipeName", PartDataType::String, EncodeString(ownPipeName), 0);
  hello->AddPart(u"SecureCustomerKey", PartDataType::String, EncodeString(secureCustomerKey), 0);
  hello->AddPart(u"Version", PartDataType::String, EncodeString(FormatVersion(LibraryVersion)), 0);
  const auto processId = static_cast<std::uint32_t>(Platform::CurrentProcessId());
  ByteArray processIdValue(4);
  for (int i = 0; i < 4; ++i) processIdValue[i] = static_cast<std::uint8_t>(processId >> (8 * i));
  hello->AddPart(u"ProcessID", PartDataType::Int32, std::move(processIdValue), 0);
  for (const std::u16string& flag : flags) {
    hello->AddPart(u"Flag", PartDataType::String, EncodeString(flag), 0);
  }
  return hello;
}

std::shared_ptr<Connection> ConnectWithInternalIdentity(
    const std::shared_ptr<ConnectionManager>& manager, const std::u16string& peerPipeName,
    const std::u16string& name, HandshakeCut* cut) {
  const std::u16string* identity = Crypto::InternalClientIdentity();
  if (peerPipeName.empty() || name.empty() || identity == nullptr) return nullptr;
  std::vector<std::u16string> acceptedFlags;
  VersionInfo version;
  bool rejected = false;
  return ConnectAndHandshake(manager, peerPipeName, name, u"", *identity, {}, acceptedFlags,
                             version, rejected, cut);
}

}  // namespace Kest::Communication::Base
