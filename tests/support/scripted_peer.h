#ifndef KEST_TESTS_SUPPORT_SCRIPTED_PEER_H_
#define KEST_TESTS_SUPPORT_SCRIPTED_PEER_H_

// A peer that plays one side of the handshake by a script, rightly or wrongly, over a real pipe,
// so that each side of the library's handshake can be tried against what a hostile or broken peer
// may do. It uses the library's frames but none of its handshake code.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "communication/byte_array.h"

namespace Kest::Communication {
class Message;
}
namespace Kest::Platform {
class PipeListener;
}

namespace Kest::Testing {

// A part as it is sent, whatever its name, data type and form.
struct RawPart {
  std::u16string name;
  std::uint32_t dataType;
  Communication::ByteArray value;
};

// How the scripted server answers.
struct ServerScript {
  enum class Pass {
    kSigned,              // ServerPass signed with the server's private key
    kSignedWithOtherKey,  // signed with a key that is not the server's
    kWithoutServerKey,    // properly signed, but no "ServerKey"
    kWrongType,           // a Welcome where ServerPass belongs
    kNone,                // silence after the ConnectionRequest
    kHangUp,              // goes away after the ConnectionRequest
    kShaped,              // a ServerPass of exactly the passParts below
  };
  enum class Answer { kWelcome, kReject, kWrongType, kNone, kHangUp };

  // What a part of a shaped ServerPass holds, made when the challenge has arrived.
  enum class PassValue {
    kSignature,             // the signature of the challenge with the server's private key
    kSignatureLeadingZero,  // the same with a zero byte in front: the same number, a byte too long
    kSignatureCut,          // the same without its last byte
    kSignatureFlipped,      // the same with one bit changed
    kFreshKey,              // the fresh public key, which the server can decrypt for
    kKeyCut,                // the fresh public key without its last byte: no key
    kEmpty,                 // no bytes
  };
  struct PassPart {
    std::u16string name;
    std::uint32_t dataType;
    PassValue value;
  };

  Pass pass = Pass::kSigned;
  Answer answer = Answer::kWelcome;
  // The Welcome's "Version" text; nothing: a Welcome without "Version".
  std::optional<std::u16string> version = u"3.0.0.367";
  std::vector<std::u16string> acceptedFlags;
  // Sends a frame with a bad digest before each of its messages, which a reader must skip.
  bool noise = false;
  // The parts of a kShaped ServerPass, in order.
  std::vector<PassPart> passParts;
  // When set, the Welcome holds exactly these parts instead of "Version" and "AcceptedFlag"
  // parts made from the texts above.
  std::optional<std::vector<RawPart>> welcomeParts;
  // Runs on the server's thread once the Hello has come, before the answer goes.
  std::function<void()> beforeAnswer;
};

// Listens on a pipe from construction and plays the server side for the first client on a thread
// of its own; after its answer it keeps reading what the client sends until the client's end
// closes.
class ScriptedServer {
 public:
  ScriptedServer(const std::u16string& pipeName, ServerScript script);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // Waits (at most about 15 s) until the client's end has gone, then tells every message the
  // client sent, in order.
  std::vector<std::shared_ptr<Communication::Message>> Received();
  // Waits at most bound until a client's pipe has been accepted; false when none came.
  bool WaitForClient(std::chrono::milliseconds bound) const;

 private:
  void Play();

  const ServerScript script_;
  std::unique_ptr<Platform::PipeListener> listener_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> accepted_{false};
  std::mutex mutex_;
  std::vector<std::shared_ptr<Communication::Message>> received_;
  std::thread thread_;
};

// How the scripted client behaves towards a server.
struct ClientScript {
  enum class Opening {
    kRequest,         // a ConnectionRequest with a challenge
    kSilent,          // nothing at all
    kWrongType,       // a Hello where the ConnectionRequest belongs
    kEndlessDamage,   // frames with a good header and a bad digest, without end
    kHangUp,          // connects and goes away at once
  };
  enum class Key {
    kGood,           // a 32-byte session key under the fresh public key
    kUndecryptable,  // bytes that are no ciphertext of that key
    kShortKey,       // a 5-byte key, which the cipher refuses
    kWithoutPart,    // a ClientPass without "ClientKey"
    kHangUp,         // goes away instead
  };

  Opening opening = Opening::kRequest;
  Key key = Key::kGood;
  // The Hello to send once keyed; null: go away instead.
  std::function<std::shared_ptr<Communication::Message>()> hello;
  // After the answer, go on receiving until the server's end closes (about 10 s at most).
  bool readUntilClosed = false;
};

// What the scripted client saw.
struct ClientOutcome {
  bool connected = false;
  bool serverPassVerified = false;  // the signature checked out against the server's public key
  std::shared_ptr<Communication::Message> answer;  // what came after Hello, if anything
  std::vector<std::uint32_t> laterTypes;            // with readUntilClosed: what came after it
};

// Connects to pipeName and plays script on the calling thread; each wait lasts about IOTimeout.
ClientOutcome PlayClient(const std::u16string& pipeName, const ClientScript& script);

}  // namespace Kest::Testing

#endif  // KEST_TESTS_SUPPORT_SCRIPTED_PEER_H_
