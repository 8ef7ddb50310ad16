#include "communication/base/accepting_handshake.h"

#include <mutex>
#include <string>
#include <utility>

#include "communication/base/connection_manager.h"
#include "communication/base/handshake_parts.h"
#include "communication/base/pipe_incoming_connection.h"
#include "communication/base/pipe_server.h"
#include "communication/base/pipe_server_data.h"
#include "communication/base/version.h"
#include "communication/message.h"
#include "communication/message_type_registry.h"
#include "communication/value_encodings.h"
#include "crypto/key_material.h"
#include "crypto/rsa.h"
#include "platform/pipe.h"
#include "utilities/io/little_endian.h"

namespace Kest::Communication::Base {
namespace {

using Crypto::CryptoWrapper::CreateRSAKeyPair;
using Crypto::CryptoWrapper::DecryptRSA;
using Crypto::CryptoWrapper::SignBytesRSA;

// The wait for a client ends on a stop request or once the server no longer runs; both flags are
// read together under the state mutex, before every wait step of 500 ms.
bool MustStopWaiting(const CPipeServer& server) {
  std::lock_guard<std::recursive_mutex> lock(server.StateMutex());
  return !server.IsRunning() || server.IsStopRequested();
}

// The text of the first part called name, through DecodeString whatever its data type; false when
// there is no such part.
bool ReadTextPart(const Message& hello, const std::u16string& name, std::u16string& text) {
  const ByteArray* value = FirstPartValue(hello, name);
  if (value == nullptr) return false;
  text = DecodeString(*value);
  return true;
}

}  // namespace

std::unique_ptr<Platform::PipeStream> WaitForClient(CPipeServer* server) {
  if (server == nullptr) return nullptr;
  // The server's one listening socket, made by its start and held until its shutdown, stands for
  // the pipe instances of one accept each. Abstract sockets carry no security descriptor: every
  // local process may connect, the access that the instances' descriptor granted to everyone.
  Platform::PipeListener* listener = server->Data().listener.get();
  if (listener == nullptr || server->IsStopRequested()) return nullptr;
  return listener->Accept([server] { return MustStopWaiting(*server); });
}

bool ReadClientHello(CPipeConnection& connection, std::u16string& secureCustomerKey,
                     std::vector<std::u16string>& requestedFlags) {
  if (!ServerKeyExchange(connection) ||
      !ReadHello(connection, secureCustomerKey, requestedFlags)) {
    return false;
  }
  connection.SetState(ConnectionState::HelloReceived);
  return true;
}

std::shared_ptr<Connection> AdmitClient(const std::shared_ptr<ConnectionManager>& manager,
                                        std::unique_ptr<PipeIncomingConnection> incoming,
                                        const std::u16string& secureCustomerKey,
                                        const std::vector<std::u16string>& requestedFlags) {
  if (!manager || !incoming) return nullptr;
  PipeIncomingConnection& connection = *incoming;
  std::unique_ptr<Connection> owned = std::move(incoming);
  std::vector<std::u16string> acceptedFlags;
  std::shared_ptr<Connection> registered =
      manager->Register(owned, secureCustomerKey, requestedFlags, acceptedFlags);
  if (!registered) {
    connection.Send(MakeMessage(MessageTypes::Reject, 1));
    connection.SetState(ConnectionState::Rejected);
    connection.Close();
    return nullptr;
  }
  // A Welcome that cannot be written leaves a connection that hears nothing more; the idle check
  // closes it in time.
  connection.Send(BuildWelcome(acceptedFlags));
  connection.SetState(ConnectionState::Established);
  return registered;
}

std::shared_ptr<Connection> AcceptConnection(CPipeServer* server,
                                             const std::shared_ptr<ConnectionManager>& manager,
                                             std::u16string pipeName) {
  if (server == nullptr || !manager || pipeName.empty()) return nullptr;
  auto stream = WaitForClient(server);
  if (!stream) return nullptr;
  return AcceptClient(manager, std::move(stream));
}

std::shared_ptr<Connection> AcceptClient(const std::shared_ptr<ConnectionManager>& manager,
                                         std::unique_ptr<Platform::PipeStream> client,
                                         const std::function<void(CPipeConnection*)>& watch) {
  if (!manager || !client) return nullptr;
  auto incoming = std::make_unique<PipeIncomingConnection>(manager, std::move(client),
                                                           ConnectionKind::Incoming);
  std::u16string secureCustomerKey;
  std::vector<std::u16string> requestedFlags;
  bool hello = false;
  {
    // The connection stays in `incoming` until it is no longer watched.
    struct Unwatch {
      const std::function<void(CPipeConnection*)>& watch;
      ~Unwatch() {
        if (watch) watch(nullptr);
      }
    } unwatch{watch};
    if (watch) watch(incoming.get());
    hello = ReadClientHello(*incoming, secureCustomerKey, requestedFlags);
  }
  if (!hello) {
    incoming->Close();  // closed, it leaves without a word
    return nullptr;
  }
  return AdmitClient(manager, std::move(incoming), secureCustomerKey, requestedFlags);
}

bool ServerKeyExchange(CPipeConnection& connection) {
  const ByteArray* serverPrivateKey = Crypto::ServerPrivateKey();
  if (serverPrivateKey == nullptr) return false;

  const auto request = ReceiveOfType(connection, MessageTypes::ConnectionRequest);
  if (!request) return false;
  const ByteArray* challenge = FirstPartValue(*request, u"Data");
  ByteArray signature;
  if (challenge == nullptr || !SignBytesRSA(*serverPrivateKey, *challenge, signature)) return false;

  // A fresh pair per connection: what the client encrypts for it is readable on this connection
  // only, and its private half is gone when the exchange ends.
  ByteArray publicKey;
  ByteArray privateKey;
  if (!CreateRSAKeyPair(publicKey, privateKey)) return false;
  auto serverPass = MakeKeyMessage(MessageTypes::ServerPass, u"ServerKey", std::move(publicKey));
  serverPass->AddByteArrayPart(u"Data", std::move(signature), 0);
  if (!connection.SendFrame(serverPass, false)) return false;

  const auto clientPass = ReceiveOfType(connection, MessageTypes::ClientPass);
  if (!clientPass) return false;
  const ByteArray* sealedKey = FirstPartValue(*clientPass, u"ClientKey");
  ByteArray sessionKey;
  if (sealedKey == nullptr || !DecryptRSA(privateKey, *sealedKey, sessionKey) ||
      sessionKey.empty()) {
    return false;
  }
  connection.SetSessionKey(std::move(sessionKey));
  return true;
}

bool ReadHello(CPipeConnection& connection, std::u16string& secureCustomerKey,
               std::vector<std::u16string>& requestedFlags) {
  secureCustomerKey.clear();
  requestedFlags.clear();
  const auto hello = ReceiveOfType(connection, MessageTypes::Hello);
  if (!hello) return false;

  std::u16string text;
  if (!ReadTextPart(*hello, u"Name", text)) return false;
  connection.SetName(std::move(text));
  if (!ReadTextPart(*hello, u"PipeName", text)) return false;
  connection.SetPipeName(std::move(text));
  if (!ReadTextPart(*hello, u"SecureCustomerKey", secureCustomerKey)) return false;
  if (ReadTextPart(*hello, u"Version", text)) connection.SetVersion(ParseVersion(text));
  if (const ByteArray* processId = FirstPartValue(*hello, u"ProcessID")) {
    connection.SetProcessId(processId->size() == 4
                                ? Utilities::IO::LoadLittleEndian<std::uint32_t>(processId->data())
                                : 0);
  }
  for (const MessagePart* flag : hello->GetPartsByName(u"Flag")) {
    std::u16string requested = DecodeString(flag->GetValue());
    if (!requested.empty()) requestedFlags.push_back(std::move(requested));
  }
  return true;
}

std::shared_ptr<Message> BuildWelcome(const std::vector<std::u16string>& acceptedFlags) {
  auto welcome = MakeMessage(MessageTypes::Welcome, 1);
  // major.minor.0.build: the four-number form that the accepting side writes.
  const std::string ascii = std::to_string(LibraryVersion.major) + "." +
                            std::to_string(LibraryVersion.minor) + ".0." +
                            std::to_string(LibraryVersion.build);
  const std::u16string text(ascii.begin(), ascii.end());
  welcome->AddPart(u"Version", PartDataType::String, EncodeString(text), 0);
  for (const std::u16string& flag : acceptedFlags) {
    welcome->AddPart(u"AcceptedFlag", PartDataType::String, EncodeString(flag), 0);
  }
  return welcome;
}

}  // namespace Kest::Communication::Base
