#ifndef KEST_COMMUNICATION_BASE_ACCEPTING_HANDSHAKE_H_
#define KEST_COMMUNICATION_BASE_ACCEPTING_HANDSHAKE_H_

// The accepting side of the handshake: waits for a client of a pipe server's listening socket,
// proves the server's key, takes the client's session key, reads its Hello and welcomes or
// rejects it through the connection manager. The pipe server waits for clients on its listener
// thread and runs each client's handshake on a thread of its own (pipe_server_threads.h).

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Kest::Communication {
class Connection;
class ConnectionManager;
class Message;
}  // namespace Kest::Communication

namespace Kest::Platform {
class PipeStream;
}

namespace Kest::Communication::Base {

class CPipeConnection;
class CPipeServer;
class PipeIncomingConnection;

// Waits for one client on server's listening socket in 500 ms steps, ending on the server's stop
// request or once it no longer runs. The client's end of the pipe, or null: on a stop, and for a
// null server or one that does not listen.
std::unique_ptr<Platform::PipeStream> WaitForClient(CPipeServer* server);

// The accepting handshake up to the client's Hello: ServerKeyExchange, then ReadHello; the
// connection's state becomes HelloReceived. False on any failure. It only borrows the connection,
// so another thread may close it meanwhile, which makes it fail within a wait step.
bool ReadClientHello(CPipeConnection& connection, std::u16string& secureCustomerKey,
                     std::vector<std::u16string>& requestedFlags);

// The end of the accepting handshake for a client whose Hello was read: registration with
// manager, then Welcome with the accepted flags and the Established connection, owned by the
// result; or, refused, Reject, and the connection closed and destroyed, with an empty result.
std::shared_ptr<Connection> AdmitClient(const std::shared_ptr<ConnectionManager>& manager,
                                        std::unique_ptr<PipeIncomingConnection> incoming,
                                        const std::u16string& secureCustomerKey,
                                        const std::vector<std::u16string>& requestedFlags);

// The accepting handshake of a client that WaitForClient gave: ReadClientHello, then AdmitClient,
// or the connection closed without a word when no Hello came. While the handshake reads, watch
// (when given) holds the connection, so that another thread may close it; it is handed null once
// the reading is over, also when it ends by an exception.
std::shared_ptr<Connection> AcceptClient(
    const std::shared_ptr<ConnectionManager>& manager, std::unique_ptr<Platform::PipeStream> client,
    const std::function<void(CPipeConnection*)>& watch = {});

// The whole accepting side on the calling thread: WaitForClient, then AcceptClient (the pipe
// server splits them: it waits on its listener, then hands each client to a thread of its own).
// Returns the Established, registered connection, owned by the result, or empty: on a stop, a
// null server, an empty manager or pipe name, a failed or refused handshake. A refused peer is
// sent Reject; any other failure closes the connection without a word.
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
