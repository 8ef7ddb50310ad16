#ifndef KEST_COMMUNICATION_BASE_ACCEPTING_HANDSHAKE_H_
#define KEST_COMMUNICATION_BASE_ACCEPTING_HANDSHAKE_H_

// The accepting side of the handshake: waits for one client of a pipe server's listening socket,
// proves the server's key, takes the client's session key, reads its Hello and welcomes or
// rejects it through the connection manager.

#include <memory>
#include <string>
#include <vector>

namespace Kest::Communication {
class Connection;
class ConnectionManager;
class Message;
}  // namespace Kest::Communication

namespace Kest::Communication::Base {

class CPipeConnection;
class CPipeServer;

// Waits for one client on server's listening socket (in 500 ms steps, ending on the server's stop
// request or when it no longer runs), runs the accepting handshake and registers the peer with
// manager. Returns the Established, registered connection, owned by the result, or empty: on a
// stop, a null server, an empty manager or pipe name, a failed or refused handshake. A refused
// peer is sent Reject; any other failure closes the connection without a word.
std::shared_ptr<Connection> AcceptConnection(CPipeServer* server,
                                             const std::shared_ptr<ConnectionManager>& manager,
                                             std::u16string pipeName);

// Answers the client's ConnectionRequest with ServerPass (a fresh public key and the signature of
// the challenge) and takes the session key from its ClientPass. True when the connection holds a
// session key afterwards.
bool ServerKeyExchange(CPipeConnection& connection);

// Reads the client's Hello into the connection's peer fields, secureCustomerKey and the non-empty
// requested flags. False when no Hello arrives or a required part is missing.
bool ReadHello(CPipeConnection& connection, std::u16string& secureCustomerKey,
               std::vector<std::u16string>& requestedFlags);

// The Welcome message: "Version" (the library's own, as major.minor.0.build), then one
// "AcceptedFlag" per accepted flag in order.
std::shared_ptr<Message> BuildWelcome(const std::vector<std::u16string>& acceptedFlags);

}  // namespace Kest::Communication::Base

#endif  // KEST_COMMUNICATION_BASE_ACCEPTING_HANDSHAKE_H_
