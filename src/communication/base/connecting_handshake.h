#ifndef KEST_COMMUNICATION_BASE_CONNECTING_HANDSHAKE_H_
#define KEST_COMMUNICATION_BASE_CONNECTING_HANDSHAKE_H_

// The connecting side of the handshake: opens a listening pipe, checks that the peer holds the
// private half of the configured server key pair (a signature over a random challenge), hands it
// a fresh session key under RSA encryption, says Hello and learns whether it was welcomed.

#include <memory>
#include <string>
#include <vector>

#include "communication/base/version.h"

namespace Kest::Communication {
class Connection;
class ConnectionManager;
class Message;
}  // namespace Kest::Communication

namespace Kest::Communication::Base {

class HandshakeCut;

// Connects to the pipe pipeToConnect (without the pipe prefix) and runs the handshake. Returns the
// Established connection, owned by the result and belonging to manager (never empty) but not
// listed by it; empty on any failure. rejected is set to false on entry and to true only when the
// peer answered Reject; acceptedFlags and serverVersion are written only on Welcome. Blocks for
// up to about 500 ms while the pipe is missing or busy (five attempts 100 ms apart) and for up to
// about IOTimeout seconds in each of its two waits. No key goes to a peer that cannot sign the
// challenge. Under a cut (when cut is not null) the handshake fails soon after the cut comes, and
// the connection it returns stays under the cut.
std::shared_ptr<Connection> ConnectAndHandshake(const std::shared_ptr<ConnectionManager>& manager,
                                                const std::u16string& pipeToConnect,
                                                const std::u16string& name,
                                                const std::u16string& ownPipeName,
                                                const std::u16string& secureCustomerKey,
                                                const std::vector<std::u16string>& flags,
                                                std::vector<std::u16string>& acceptedFlags,
                                                VersionInfo& serverVersion, bool& rejected,
                                                HandshakeCut* cut = nullptr);

// The Hello message: "Name", "PipeName", "SecureCustomerKey", "Version" (the library's own),
// "ProcessID" (this process), then one "Flag" per requested flag in order, empty ones included.
std::shared_ptr<Message> BuildHello(const std::u16string& name, const std::u16string& ownPipeName,
                                    const std::u16string& secureCustomerKey,
                                    const std::vector<std::u16string>& flags);

// ConnectAndHandshake to a peer's own pipe presenting the internal client identity, with an empty
// own pipe name and no flags; what the answer says besides the connection is discarded. Empty at
// once, without opening anything, for an empty peerPipeName or name, and when the process has no
// key material. cut as for ConnectAndHandshake.
std::shared_ptr<Connection> ConnectWithInternalIdentity(
    const std::shared_ptr<ConnectionManager>& manager, const std::u16string& peerPipeName,
    const std::u16string& name, HandshakeCut* cut = nullptr);

}  // namespace Kest::Communication::Base

#endif  // KEST_COMMUNICATION_BASE_CONNECTING_HANDSHAKE_H_
