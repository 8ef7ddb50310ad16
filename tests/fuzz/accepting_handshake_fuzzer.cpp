// Runs the accepting side of the handshake (AcceptConnection, so ServerKeyExchange and ReadHello
// within it) against a scripted client whose script is decoded from the input, over a real pipe,
// and holds the outcome to what that script allows:
//   - a connection comes back only from a client that sent its request, a session key the server
//     can read and a Hello with "Name", "PipeName" and "SecureCustomerKey", and that the manager
//     admitted; it then carries what the independent reader of tests/reference finds in the Hello
//     as sent: the texts of the first "Name" and "PipeName" parts, whatever their data types
//     ("Not a string!" for a value that is no string form), the version of the first "Version"
//     part (0.0.0 without one) and the process id of the first "ProcessID" part when that holds
//     exactly 4 bytes (0 otherwise), and it is Established;
//   - such a client hears Welcome with exactly the non-empty texts of its "Flag" parts, in order,
//     or Reject when the manager refused it, and any other client hears neither;
//   - every client that sent a request gets a ServerPass signed with the server key.
//
// The input: byte 0 chooses the client's opening (of five), byte 1 its key (of five); byte 2
// holds bit 0: a Hello is sent, bit 1: the manager refuses everyone, bits 2 to 6: the Hello lacks
// "Name", "PipeName", "SecureCustomerKey", "Version", "ProcessID", bit 7: the Hello is made of
// shaped parts (see shaped_parts.h) of the rest, named "Name", "PipeName", "SecureCustomerKey",
// "Version", "ProcessID", "Flag", "name" or "Other", instead. Otherwise the rest, cut at each 0x0A
// byte, gives the name, the pipe name, the customer key and then the flags of a well-formed
// Hello, each as UTF-16LE (an odd last byte is dropped). The timers are at their shortest, so a
// silent client costs a second.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "communication/base/accepting_handshake.h"
#include "communication/base/connecting_handshake.h"
#include "communication/base/connection.h"
#include "communication/base/pipe_path.h"
#include "communication/base/pipe_server.h"
#include "communication/base/pipe_server_data.h"
#include "communication/base/simple_connection_manager.h"
#include "communication/base/version.h"
#include "communication/message.h"
#include "communication/message_type_registry.h"
#include "crypto/key_material.h"
#include "fuzz/fuzz_environment.h"
#include "fuzz/reference_view.h"
#include "fuzz/shaped_parts.h"
#include "platform/pipe.h"
#include "support/scripted_peer.h"

namespace {

using Kest::Communication::Message;
using Kest::Communication::MessagePart;
using Kest::Testing::ClientScript;
namespace Base = Kest::Communication::Base;
namespace Types = Kest::Communication::MessageTypes;

constexpr std::uint8_t kSendsHello = 1;
constexpr std::uint8_t kRefusing = 2;
constexpr int kFirstLackBit = 2;
constexpr std::uint8_t kShapedHello = 0x80;
const char16_t* const kHelloParts[] = {u"Name", u"PipeName", u"SecureCustomerKey", u"Version",
                                       u"ProcessID"};
constexpr int kRequiredParts = 3;

// Admits nobody but the library's own identity, which the manager admits before asking.
class RefusingManager : public Base::SimpleConnectionManager {
 public:
  bool Accept(Kest::Communication::Connection*, const std::u16string&,
              const std::vector<std::u16string>&, std::vector<std::u16string>&) override {
    return false;
  }
};

// A server that holds its listening socket without running its threads.
class ListeningServer : public Base::CPipeServer {
 public:
  ListeningServer(std::u16string pipeName, std::shared_ptr<Kest::Communication::ConnectionManager> manager)
      : CPipeServer(u"Fuzzed Server", std::move(pipeName), std::move(manager)) {
    Data().listener = Kest::Platform::PipeListener::Listen(Base::MakePipePath(GetPipeName()));
    if (!Data().listener) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Kest::Fuzzing::PrepareFuzzEnvironment();
  Kest::Fuzzing::UseShortTimers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t setting = data[2];
  std::shared_ptr<Message> hello;
  if ((setting & kShapedHello) != 0) {
    hello = Kest::Communication::MakeMessage(Types::Hello, 1);
    for (const Kest::Testing::RawPart& part : Kest::Fuzzing::TakeShapedParts(
             std::span<const std::uint8_t>(data + 3, size - 3),
             {u"Name", u"PipeName", u"SecureCustomerKey", u"Version", u"ProcessID", u"Flag", u"name",
              u"Other"})) {
      hello->AddPart(part.name, part.dataType, part.value, 0);
    }
  } else {
    const std::vector<std::u16string> pieces =
        Kest::Fuzzing::Utf16Pieces(data + 3, size - 3, kRequiredParts);
    hello = Base::BuildHello(pieces[0], pieces[1], pieces[2],
                             std::vector<std::u16string>(pieces.begin() + kRequiredParts, pieces.end()));
    for (int i = 0; i < static_cast<int>(std::size(kHelloParts)); ++i) {
      if ((setting >> (kFirstLackBit + i) & 1) != 0) hello->RemovePartsByName(kHelloParts[i]);
    }
  }

  // What the Hello says, as the reference reader finds it in the message sent.
  const std::vector<Kest::Testing::RawPart> sent = [&hello] {
    std::vector<Kest::Testing::RawPart> parts;
    for (const Kest::Reference::Part& part : Kest::Fuzzing::ReferenceParts(hello->GetParts())) {
      parts.push_back({part.name, part.dataType, part.value});
    }
    return parts;
  }();
  const auto textOf = [&sent](const std::u16string& name) -> std::optional<std::u16string> {
    const Kest::Testing::RawPart* part = Kest::Fuzzing::FirstShaped(sent, name);
    if (part == nullptr) return std::nullopt;
    return Kest::Fuzzing::TextOf(part->value);
  };
  const std::optional<std::u16string> name = textOf(u"Name");
  const std::optional<std::u16string> pipeName = textOf(u"PipeName");
  const std::optional<std::u16string> customerKey = textOf(u"SecureCustomerKey");
  const Kest::Communication::VersionInfo version =
      Kest::Communication::ParseVersion(textOf(u"Version").value_or(u"0.0.0"));
  const Kest::Testing::RawPart* processPart = Kest::Fuzzing::FirstShaped(sent, u"ProcessID");
  std::uint32_t processId = 0;
  if (processPart != nullptr && processPart->value.size() == 4) {
    for (std::size_t i = 4; i-- > 0;) processId = processId << 8 | processPart->value[i];
  }
  std::vector<std::u16string> asked;
  for (const Kest::Testing::RawPart& part : sent) {
    if (part.name == u"Flag" && !Kest::Fuzzing::TextOf(part.value).empty()) {
      asked.push_back(Kest::Fuzzing::TextOf(part.value));
    }
  }

  ClientScript script;
  script.opening = static_cast<ClientScript::Opening>(data[0] % 5);
  script.key = static_cast<ClientScript::Key>(data[1] % 5);
  if ((setting & kSendsHello) != 0) script.hello = [&hello] { return hello; };

  const bool requested = script.opening == ClientScript::Opening::kRequest;
  const bool keyed = requested && script.key == ClientScript::Key::kGood;
  const bool greeted = keyed && (setting & kSendsHello) != 0 && name && pipeName && customerKey;
  const std::u16string* internal = Kest::Crypto::InternalClientIdentity();
  const bool admitted =
      greeted && ((setting & kRefusing) == 0 || (internal != nullptr && *customerKey == *internal));

  const std::shared_ptr<Kest::Communication::ConnectionManager> manager =
      (setting & kRefusing) != 0 ? std::make_shared<RefusingManager>()
                                 : std::make_shared<Base::SimpleConnectionManager>();
  ListeningServer server(Kest::Fuzzing::NextPipeName("accepting-handshake-fuzzer"), manager);
  auto accepting = std::async(std::launch::async, [&] {
    return Base::AcceptConnection(&server, manager, server.GetPipeName());
  });
  const Kest::Testing::ClientOutcome outcome = Kest::Testing::PlayClient(server.GetPipeName(), script);
  const std::shared_ptr<Kest::Communication::Connection> accepted = accepting.get();

  if ((accepted != nullptr) != admitted) std::abort();
  if (outcome.serverPassVerified != requested) std::abort();
  if (admitted) {
    if (accepted->Name() != *name || accepted->PipeName() != *pipeName ||
        !(accepted->Version() == version) || accepted->ProcessId() != processId ||
        accepted->State() != Kest::Communication::ConnectionState::Established) {
      std::abort();
    }
    if (outcome.answer == nullptr || outcome.answer->GetTypeId() != Types::Welcome) std::abort();
    std::vector<std::u16string> granted;
    for (const MessagePart* part : outcome.answer->GetPartsByName(u"AcceptedFlag")) {
      granted.push_back(Kest::Fuzzing::TextOf(part->GetValue()));
    }
    if (granted != asked) std::abort();
  } else if (greeted) {
    if (outcome.answer == nullptr || outcome.answer->GetTypeId() != Types::Reject) std::abort();
  } else if (outcome.answer != nullptr) {
    std::abort();
  }
  return 0;
}
