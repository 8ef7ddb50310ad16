#ifndef KEST_COMMUNICATION_BASE_CONNECTION_H_
#define KEST_COMMUNICATION_BASE_CONNECTION_H_

#include <cstdint>
#include <memory>
#include <string>

#include "communication/base/version.h"

namespace Kest::Communication {

class ConnectionManager;
class Message;

// Which side of the handshake made a connection.
enum class ConnectionKind : std::uint32_t {
  Incoming = 1,  // made by the accepting side
  Outgoing = 2,  // made by the connecting side
};

// How far the handshake of a connection has come; it only moves forward.
enum class ConnectionState : std::uint32_t {
  New = 0,
  Rejected = 1,
  HelloReceived = 2,
  Established = 3,
};

// One end of a named-pipe link. Owned through shared pointers; its manager lists it (when it was
// admitted through ConnectionManager::Accept) by a weak reference only, and the destructor takes
// it off that list.
//
// The peer fields (name, pipe name, process id, version) are written by the handshake before the
// connection is handed to any other thread and only read afterwards, so they carry no lock. The
// state is atomic because the accepting side still moves it after the connection is listed, where
// a walk of the manager may already see it.
class Connection {
 public:
  // A connection of the given kind that belongs to manager (never empty): empty name and pipe
  // name, process id 0, version 0.0.0, state New.
  Connection(std::shared_ptr<ConnectionManager> manager, ConnectionKind kind);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Takes the connection off its manager's list (under the manager mutex, which may already be
  // held by a walk on this thread) and, when it was listed, has the manager's OnUnregistered
  // called with this address once that mutex is released (after the walk, when it went inside
  // one). A derived connection has released every lock of its own before this runs.
  virtual ~Connection();

  // Receives the next message that arrives intact into out; false with out empty when none came
  // (closed, or withDeadline and the I/O time-out passed).
  virtual bool Receive(std::shared_ptr<Message>& out, bool withDeadline) = 0;

  // Sends message as one encrypted frame; true when all of it was written.
  virtual bool Send(const std::shared_ptr<Message>& message) = 0;

  // Marks the connection closed for good; I/O in progress ends within about 500 ms.
  virtual bool Close() = 0;

  // On an incoming connection the peer's name; on an outgoing one the own name.
  const std::u16string& Name() const;
  void SetName(std::u16string name);

  // On an incoming connection the peer's own pipe; on an outgoing one the pipe that was opened.
  const std::u16string& PipeName() const;
  void SetPipeName(std::u16string pipeName);

  // The peer's process id from its Hello; 0 when unknown and on outgoing connections.
  std::uint32_t ProcessId() const;
  void SetProcessId(std::uint32_t processId);

  // The peer's version from its Hello; 0.0.0 when unknown and on outgoing connections.
  const VersionInfo& Version() const;
  void SetVersion(const VersionInfo& version);

  // How far the handshake has come; moved forward by the handshakes only, readable from any
  // thread.
  ConnectionState State() const;
  void SetState(ConnectionState state);

  // The manager this connection belongs to; fixed at construction.
  const std::shared_ptr<ConnectionManager>& Manager() const;

  // Fixed at construction.
  ConnectionKind Kind() const;

 private:
  struct ConnectionData;
  std::unique_ptr<ConnectionData> data_;
};

}  // namespace Kest::Communication

#endif  // KEST_COMMUNICATION_BASE_CONNECTION_H_
