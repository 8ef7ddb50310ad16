// Runs the connecting side of the handshake against a scripted server whose script is decoded
// from the input, over a real pipe, and holds the outcome to what that script allows:
//   - a connection comes back only when the server signed the challenge with the server key, in
//     the first "Data" part of its ServerPass, sent its fresh key in the first "ServerKey" part
//     and welcomed the client, and then with the Welcome's flags and version as the
//     independent reader of tests/reference finds them: the text of every "AcceptedFlag" part in
//     order and of the first "Version" part, whatever their data types, "Not a string!" for a
//     value that is no string form;
//   - rejected is true only after a Reject, and the out values are untouched on every failure;
//   - a server that could not prove its key, or whose first "ServerKey" is missing or no key,
//     hears nothing after the ConnectionRequest: no key, no Hello;
//   - the server hears exactly ConnectionRequest, ClientPass and Hello from a client that trusts
//     it, and ConnectionClosing only from one that was welcomed, when it drops the connection.
//
// The input: byte 0 chooses the ServerPass (of seven), byte 1 the answer (of five); byte 2 holds
// bit 0: the Welcome carries "Version", bit 1: a damaged frame goes before each message of the
// server, which changes nothing, since the client skips it, bit 2: the Welcome is made of shaped
// parts (see shaped_parts.h) named "Version", "AcceptedFlag", "acceptedFlag" or "Other". A shaped
// ServerPass takes one more byte, whose low three bits count the parts that follow, one byte each:
// bits 0-1 the name ("Data", "ServerKey", "data", "Other"), bits 2-4 what it holds (the
// signature, the same with a leading zero byte, without its last byte or with a bit changed, the
// fresh key, that key cut short, nothing), bits 5-7 the data type. Without shaped Welcome parts
// the rest, cut at each 0x0A byte, gives the version text and then the accepted flags, each as
// UTF-16LE (an odd last byte is dropped). The timers are at their shortest, so a silent server
// costs a second.
//
// A hang-up of the server (instead of its ServerPass or its answer) ends the handshake like
// silence, only sooner.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "communication/base/connecting_handshake.h"
#include "communication/base/connection.h"
#include "communication/base/simple_connection_manager.h"
#include "communication/base/version.h"
#include "communication/message.h"
#include "communication/message_type_registry.h"
#include "fuzz/fuzz_environment.h"
#include "fuzz/shaped_parts.h"
#include "support/scripted_peer.h"

namespace {

using Kest::Communication::Message;
using Kest::Communication::VersionInfo;
using Kest::Testing::ServerScript;
using PassValue = ServerScript::PassValue;
namespace Types = Kest::Communication::MessageTypes;

constexpr std::uint8_t kWithVersion = 1;
constexpr std::uint8_t kNoise = 2;
constexpr std::uint8_t kShapedWelcome = 4;
const char16_t* const kPassNames[] = {u"Data", u"ServerKey", u"data", u"Other"};
constexpr PassValue kPassValues[] = {PassValue::kSignature, PassValue::kSignatureLeadingZero,
                                     PassValue::kSignatureCut, PassValue::kSignatureFlipped,
                                     PassValue::kFreshKey, PassValue::kKeyCut, PassValue::kEmpty};

// The first part of a shaped ServerPass called name holds value.
bool FirstHolds(const std::vector<ServerScript::PassPart>& parts, const std::u16string& name,
                PassValue value) {
  for (const ServerScript::PassPart& part : parts) {
    if (part.name == name) return part.value == value;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Kest::Fuzzing::PrepareFuzzEnvironment();
  Kest::Fuzzing::UseShortTimers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  ServerScript script;
  script.pass = static_cast<ServerScript::Pass>(data[0] % 7);
  script.answer = static_cast<ServerScript::Answer>(data[1] % 5);
  const std::uint8_t setting = data[2];
  script.noise = (setting & kNoise) != 0;
  std::span<const std::uint8_t> rest(data + 3, size - 3);
  if (script.pass == ServerScript::Pass::kShaped && !rest.empty()) {
    const std::size_t count = std::min<std::size_t>(rest[0] & 7, rest.size() - 1);
    for (const std::uint8_t shape : rest.subspan(1, count)) {
      script.passParts.push_back({kPassNames[shape & 3], Kest::Fuzzing::ShapedDataType(shape >> 5),
                                  kPassValues[(shape >> 2 & 7) % std::size(kPassValues)]});
    }
    rest = rest.subspan(1 + count);
  }

  std::vector<std::u16string> expectedFlags;
  std::u16string expectedVersion = u"0.0.0.0";
  if ((setting & kShapedWelcome) != 0) {
    script.welcomeParts = Kest::Fuzzing::TakeShapedParts(
        rest, {u"Version", u"AcceptedFlag", u"acceptedFlag", u"Other"});
    for (const Kest::Testing::RawPart& part : *script.welcomeParts) {
      if (part.name == u"AcceptedFlag") expectedFlags.push_back(Kest::Fuzzing::TextOf(part.value));
    }
    if (const auto* version = Kest::Fuzzing::FirstShaped(*script.welcomeParts, u"Version")) {
      expectedVersion = Kest::Fuzzing::TextOf(version->value);
    }
  } else {
    std::vector<std::u16string> pieces = Kest::Fuzzing::Utf16Pieces(rest.data(), rest.size());
    script.version = std::nullopt;
    if ((setting & kWithVersion) != 0) script.version = expectedVersion = pieces.front();
    script.acceptedFlags.assign(pieces.begin() + 1, pieces.end());
    expectedFlags = script.acceptedFlags;
  }

  const bool shaped = script.pass == ServerScript::Pass::kShaped;
  const bool trusted = script.pass == ServerScript::Pass::kSigned ||
                       (shaped && FirstHolds(script.passParts, u"Data", PassValue::kSignature));
  const bool keyed = trusted && (!shaped || FirstHolds(script.passParts, u"ServerKey", PassValue::kFreshKey));
  const bool welcomed = keyed && script.answer == ServerScript::Answer::kWelcome;
  const bool refused = keyed && script.answer == ServerScript::Answer::kReject;

  const std::u16string pipe = Kest::Fuzzing::NextPipeName("connecting-handshake-fuzzer");
  Kest::Testing::ScriptedServer server(pipe, script);
  const auto manager = std::make_shared<Kest::Communication::Base::SimpleConnectionManager>();
  std::vector<std::u16string> acceptedFlags{u"untouched"};
  VersionInfo serverVersion{9, 9, 9};
  bool rejected = !refused;  // must be written on entry whatever happens
  std::shared_ptr<Kest::Communication::Connection> connection =
      Kest::Communication::Base::ConnectAndHandshake(manager, pipe, u"Client", u"KEST/Client/own",
                                                     u"customer key", {u"A", u""}, acceptedFlags,
                                                     serverVersion, rejected);

  if ((connection != nullptr) != welcomed || rejected != refused) std::abort();
  if (welcomed) {
    if (acceptedFlags != expectedFlags ||
        !(serverVersion == Kest::Communication::ParseVersion(expectedVersion))) {
      std::abort();
    }
    if (connection->State() != Kest::Communication::ConnectionState::Established) std::abort();
  } else if (acceptedFlags != std::vector<std::u16string>{u"untouched"} ||
             !(serverVersion == VersionInfo{9, 9, 9})) {
    std::abort();
  }
  connection.reset();

  std::vector<std::uint32_t> heard;
  for (const std::shared_ptr<Message>& message : server.Received()) {
    heard.push_back(message->GetTypeId());
  }
  std::vector<std::uint32_t> expected{Types::ConnectionRequest};
  if (keyed) {
    expected.insert(expected.end(), {Types::ClientPass, Types::Hello});
    if (welcomed) expected.push_back(Types::ConnectionClosing);
  }
  if (heard != expected) std::abort();
  return 0;
}
