// Runs the connecting side of the handshake against a scripted server whose script is decoded
// from the input, over a real pipe, and holds the outcome to what that script allows:
//   - a connection comes back only when the server signed the challenge with the server key and
//     welcomed the client, and then with the Welcome's flags and version;
//   - rejected is true only after a Reject, and the out values are untouched on every failure;
//   - a server that could not prove its key hears nothing after the ConnectionRequest: no key,
//     no Hello;
//   - the server hears exactly ConnectionRequest, ClientPass and Hello from a client that trusts
//     it, and ConnectionClosing only from one that was welcomed, when it drops the connection.
//
// The input: byte 0 chooses the ServerPass (of six), byte 1 the answer (of five); byte 2 holds
// bit 0: the Welcome carries "Version", bit 1: a damaged frame goes before each message of the
// server, which changes nothing, since the client skips it; the rest, cut at each 0x0A byte, gives the version
// text and then the accepted flags, each as UTF-16LE (an odd last byte is dropped). The timers
// are at their shortest, so a silent server costs a second.
//
// A hang-up of the server (instead of its ServerPass or its answer) ends the handshake like
// silence, only sooner.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "communication/base/connecting_handshake.h"
#include "communication/base/simple_connection_manager.h"
#include "communication/base/version.h"
#include "communication/base/connection.h"
#include "communication/message.h"
#include "communication/message_type_registry.h"
#include "fuzz/fuzz_environment.h"
#include "support/scripted_peer.h"

namespace {

using Kest::Communication::Message;
using Kest::Communication::VersionInfo;
using Kest::Testing::ServerScript;
namespace Types = Kest::Communication::MessageTypes;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Kest::Fuzzing::PrepareFuzzEnvironment();
  Kest::Fuzzing::UseShortTimers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  ServerScript script;
  script.pass = static_cast<ServerScript::Pass>(data[0] % 6);
  script.answer = static_cast<ServerScript::Answer>(data[1] % 5);
  script.noise = (data[2] & 2) != 0;
  std::vector<std::u16string> pieces = Kest::Fuzzing::Utf16Pieces(data + 3, size - 3);
  script.version = std::nullopt;
  if ((data[2] & 1) != 0) script.version = pieces.front();
  script.acceptedFlags.assign(pieces.begin() + 1, pieces.end());

  const bool trusted = script.pass == ServerScript::Pass::kSigned;
  const bool welcomed = trusted && script.answer == ServerScript::Answer::kWelcome;
  const bool refused = trusted && script.answer == ServerScript::Answer::kReject;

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
    const VersionInfo expected =
        Kest::Communication::ParseVersion(script.version.value_or(u"0.0.0.0"));
    if (acceptedFlags != script.acceptedFlags || !(serverVersion == expected)) std::abort();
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
  if (trusted) {
    expected.insert(expected.end(), {Types::ClientPass, Types::Hello});
    if (welcomed) expected.push_back(Types::ConnectionClosing);
  }
  if (heard != expected) std::abort();
  return 0;
}
