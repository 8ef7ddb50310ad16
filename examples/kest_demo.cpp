// A walk through what the library does today, printed as a transcript: a message and its bytes,
// the same message decoded again, a frame carried compressed and encrypted over a named pipe from
// one connection to another, and the crypto utilities that callers use for keys and signatures.
//
// Everything it needs it makes for itself in a private folder: fresh key material, an empty
// registry (so the timer settings are the built-in ones) and a pipe namespace of its own.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "communication/base/pipe_connection.h"
#include "communication/base/pipe_incoming_connection.h"
#include "communication/base/simple_connection_manager.h"
#include "communication/message.h"
#include "communication/message_encoding.h"
#include "communication/message_type_registry.h"
#include "communication/value_encodings.h"
#include "crypto/crypto_wrapper.h"
#include "platform/environment.h"
#include "platform/pipe.h"
#include "platform/utf8.h"

namespace {

using namespace Kest::Communication;
namespace Crypto = Kest::Crypto::CryptoWrapper;
namespace Platform = Kest::Platform;

std::string Utf8(const std::u16string& text) { return Platform::ToUtf8(text).value_or("?"); }

std::string Hex(const ByteArray& bytes) {
  std::u16string hex;
  Crypto::BytesToHexString(bytes, hex);
  return Utf8(hex);
}

std::string Le32(std::uint32_t value) {
  return std::string{static_cast<char>(value), static_cast<char>(value >> 8),
                     static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
}

void Heading(const char* title) { std::cout << "\n== " << title << "\n"; }

// Sixteen bytes a line, offset first, as a reader checks a binary form by eye.
void PrintHexDump(const ByteArray& bytes) {
  for (std::size_t offset = 0; offset < bytes.size(); offset += 16) {
    std::printf("  %04zx ", offset);
    for (std::size_t i = offset; i < offset + 16 && i < bytes.size(); ++i) std::printf(" %02X", bytes[i]);
    std::printf("\n");
  }
  std::fflush(stdout);
}

std::string DescribeValue(const MessagePart& part) {
  const ByteArray& value = part.GetValue();
  auto little = [&](std::size_t width) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < width && i < value.size(); ++i) n |= std::uint64_t{value[i]} << (8 * i);
    return n;
  };
  switch (part.GetDataType()) {
    case PartDataType::String: return "\"" + Utf8(DecodeString(value)) + "\"";
    case PartDataType::Int32: return std::to_string(static_cast<std::int32_t>(little(4)));
    case PartDataType::UInt32: return std::to_string(little(4));
    case PartDataType::Boolean: return value.empty() || value[0] == 0 ? "false" : "true";
    case PartDataType::Empty: return "(empty)";
    default: return std::to_string(value.size()) + " bytes";
  }
}

void PrintParts(const PartList& parts, int depth) {
  for (const auto& part : parts) {
    std::cout << std::string(2 * depth + 2, ' ') << Utf8(part->GetName()) << " #" << part->GetNumber()
              << " [type " << part->GetDataType() << "] " << DescribeValue(*part) << "\n";
    PrintParts(part->GetSubParts(), depth + 1);
  }
}

void PrintMessage(const std::shared_ptr<Message>& message) {
  const MessageTypeEntry* entry =
      GetMessageTypeRegistry().Find(static_cast<std::int32_t>(message->GetTypeId()));
  std::cout << "  " << (entry ? Utf8(entry->name) : "unregistered") << " (" << message->GetTypeId()
            << "), version " << message->GetVersion() << ", "
            << (HasReply(message->GetTypeId()) ? "expects a reply" : "a notification") << "\n";
  PrintParts(message->GetParts(), 0);
}

void AddString(MessagePart* parent, const std::u16string& name, const std::u16string& text) {
  parent->AddPart(name, PartDataType::String, EncodeString(text), 0);
}

// Fresh key material in the file format every peer reads, so that nothing secret is built in.
bool WriteKeyMaterial(const std::filesystem::path& file) {
  ByteArray publicKey, privateKey, entityKey, iv, guid;
  if (!Crypto::CreateRSAKeyPair(publicKey, privateKey) || !Crypto::RandomKey32(entityKey) ||
      !Crypto::RandomBytes(16, iv) || !Crypto::RandomBytes(16, guid)) {
    return false;
  }
  const std::string g = Hex(guid);
  std::ofstream out(file);
  out << "# made by the demonstration; it protects nothing\n"
      << "server-public-key        = " << Hex(publicKey) << "\n"
      << "server-private-key       = " << Hex(privateKey) << "\n"
      << "internal-client-identity = {" << g.substr(0, 8) << "-" << g.substr(8, 4) << "-"
      << g.substr(12, 4) << "-" << g.substr(16, 4) << "-" << g.substr(20, 12) << "}\n"
      << "entity-file-key          = " << Hex(entityKey) << "\n"
      << "cbc-iv                   = " << Hex(iv) << "\n";
  return static_cast<bool>(out);
}

bool PrepareSurroundings(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "registry");
  const std::string pid = std::to_string(Platform::CurrentProcessId());
  return WriteKeyMaterial(folder / "keys") &&
         Platform::SetEnvironmentVariable("KEST_KEY_FILE", (folder / "keys").string()) &&
         Platform::SetEnvironmentVariable("KEST_REGISTRY_ROOT", (folder / "registry").string()) &&
         Platform::SetEnvironmentVariable("KEST_PIPE_NAMESPACE", "kest-demo-" + pid + "/");
}

void ShowMessageEncoding() {
  Heading("A message and its binary form");
  auto request = MakeMessage(MessageTypes::InformationRequest, 1);
  request->AddPart(u"LangID", PartDataType::Int32, ByteArray{0x07, 0x04, 0x00, 0x00}, 0);
  PrintMessage(request);

  ByteArray bytes;
  SerializeMessage(request, bytes);
  std::cout << "  encodes to " << bytes.size() << " bytes:\n";
  PrintHexDump(bytes);

  std::shared_ptr<Message> decoded;
  std::cout << "  decodes " << (DeserializeMessage(bytes, decoded) ? "back to" : "to nothing:") << "\n";
  if (decoded) PrintMessage(decoded);
}

std::shared_ptr<Message> MakeLuminaire() {
  auto luminaire = MakeMessage(MessageTypes::LuminaireData, 1);
  MessagePart* body = luminaire->AddPart(u"Luminaire", PartDataType::Empty, {}, 0);
  AddString(body, u"Name", u"Downlight DL-120 \u00d8120");
  AddString(body, u"Manufacturer", u"Example Lighting");
  const std::string watts = Le32(18);
  body->AddPart(u"Power", PartDataType::UInt32, ByteArray(watts.begin(), watts.end()), 0);
  MessagePart* lamp = body->AddPart(u"Lamp", PartDataType::Empty, {}, 1);
  AddString(lamp, u"Type", u"LED module");
  lamp->AddPart(u"Dimmable", PartDataType::Boolean, ByteArray{1}, 0);
  luminaire->AddByteArrayPart(u"Photometry", ByteArray(4096, 0x2A), 0);
  return luminaire;
}

void ShowFrameOverPipe() {
  Heading("A frame over a named pipe, compressed and encrypted");
  const std::u16string path = u"\\\\.\\pipe\\KEST/Demonstration";
  auto listener = Platform::PipeListener::Listen(path);
  auto clientEnd = Platform::ConnectPipe(path);
  auto serverEnd = listener ? listener->Accept([] { return false; }) : nullptr;
  if (!clientEnd || !serverEnd) {
    std::cout << "  the pipe could not be opened\n";
    return;
  }

  auto manager = std::make_shared<Base::SimpleConnectionManager>();
  auto sender = std::make_shared<Base::CPipeConnection>(manager, std::move(clientEnd),
                                                        ConnectionKind::Outgoing);
  auto receiver = std::make_shared<Base::PipeIncomingConnection>(manager, std::move(serverEnd),
                                                                ConnectionKind::Incoming);
  // Both ends hold the key that the handshake would have agreed.
  ByteArray sessionKey;
  Crypto::RandomKey32(sessionKey);
  sender->SetSessionKey(sessionKey);
  receiver->SetSessionKey(sessionKey);

  auto luminaire = MakeLuminaire();
  ByteArray plain;
  SerializeMessage(luminaire, plain);
  ByteArray sealed;
  Crypto::CompressAndEncrypt(sessionKey, plain, sealed);
  std::cout << "  sending (" << plain.size() << " bytes encoded, " << sealed.size()
            << " bytes after gzip and Twofish-CBC, plus the 48-byte frame header):\n";
  PrintMessage(luminaire);

  auto received = std::async(std::launch::async, [&] {
    std::shared_ptr<Message> message;
    receiver->Receive(message, true);
    return message;
  });
  const bool sent = sender->Send(luminaire);
  const auto message = received.get();
  std::cout << "  sent: " << (sent ? "yes" : "no") << "; received:\n";
  if (message) PrintMessage(message);

  // Dropping an open connection tells the peer, which then counts as closed.
  sender.reset();
  std::shared_ptr<Message> farewell;
  receiver->Receive(farewell, true);
  std::cout << "  the sender went away; the receiver got "
            << (farewell ? std::to_string(farewell->GetTypeId()) : std::string("nothing"))
            << (farewell && farewell->GetTypeId() == MessageTypes::ConnectionClosing ? " (ConnectionClosing)" : "")
            << " and is now " << (receiver->IsClosed() ? "closed" : "open") << "\n";
}

void ShowCryptoUtilities() {
  Heading("Keys, signatures and digests");
  ByteArray publicKey, privateKey;
  Crypto::CreateRSAKeyPair(publicKey, privateKey);
  std::cout << "  a fresh RSA-1024 key pair: public " << publicKey.size() << " bytes (X.509), private "
            << privateKey.size() << " bytes (PKCS #8)\n";

  const std::string text = "Downlight DL-120, 18 W";
  const ByteArray data(text.begin(), text.end());
  ByteArray signature;
  Crypto::SignBytesRSA(privateKey, data, signature);
  ByteArray tampered = data;
  tampered.back() ^= 1;
  std::cout << "  signature over \"" << text << "\": " << signature.size() << " bytes; verifies: "
            << (Crypto::VerifyBytesRSA(publicKey, data, signature) ? "yes" : "no")
            << "; after one changed bit: "
            << (Crypto::VerifyBytesRSA(publicKey, tampered, signature) ? "yes" : "no") << "\n";

  ByteArray digest, hash;
  Crypto::ComputeSHA1(data, digest);
  Crypto::ComputeCustomerKeyHash(u"CUSTOMER-0001", hash);
  std::cout << "  SHA-1 of the text:       " << Hex(digest) << "\n"
            << "  customer-key digest:     " << Hex(hash) << "\n";
}

}  // namespace

int main() {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("kest-demo-" + std::to_string(Platform::CurrentProcessId()));
  std::cout << "Kest.Communication demonstration\n";
  if (!PrepareSurroundings(folder)) {
    std::cerr << "could not prepare the demonstration's folder " << folder << "\n";
    return 1;
  }
  ShowMessageEncoding();
  ShowFrameOverPipe();
  ShowCryptoUtilities();
  std::filesystem::remove_all(folder);
  return 0;
}
