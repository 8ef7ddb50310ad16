#ifndef KEST_COMMUNICATION_BASE_PIPE_SERVER_H_
#define KEST_COMMUNICATION_BASE_PIPE_SERVER_H_

#include <memory>
#include <mutex>
#include <string>

#include "communication/base/accepting_handshake.h"
#include "communication/base/connection_handler.h"
#include "communication/base/stop_signaler.h"

namespace Kest::Communication {
class Connection;
class ConnectionManager;
class Message;
}  // namespace Kest::Communication

namespace Kest::Communication::Base {

struct CPipeServerData;

// The server on a communicator's own named pipe, on which the central service and other peers
// connect to deliver messages. This class holds its state and the hooks through which its reader
// threads report each connection's events; the listener, the reader threads, the idle check and
// the shutdown run on that state. A hook returns true when it has dealt with the event; false
// hands the event on to the server's IConnectionHandler.
//
// The state mutex (recursive) guards `running` and the stop-requested flag, and nothing else.
// Each flag changes once, in one direction: `running` from true to false, stop requested from
// false to true. The mutex is held only to read or write them, and nothing is taken while it is
// held, except by callers that take it around more: the communicator holds it (under its own
// connection lock) while it starts the server and while it releases its outgoing connection,
// whose destructor then takes the manager mutex and the connection's own mutexes. So its place in
// the lock order is after the communicator's connection lock (never together with the
// communicator's CommunicatorData mutex or stateMutex) and before the manager mutex. The name,
// the pipe name, the handler and the manager never change after construction and are read without
// a lock.
class CPipeServer : public IStopSignaler {
 public:
  // A server called name on the pipe pipeName (without the pipe prefix) whose connections belong
  // to manager: running, no stop requested, the empty handler, no threads. Nothing is started.
  CPipeServer(std::u16string name, std::u16string pipeName,
              std::shared_ptr<ConnectionManager> manager);

  CPipeServer(const CPipeServer&) = delete;
  CPipeServer& operator=(const CPipeServer&) = delete;

  // The stop-requested flag, read under the state mutex.
  bool IsStopRequested() const override;

  virtual ~CPipeServer();

  // The name given at construction.
  virtual const std::u16string& GetName() const;

  // The server's own pipe name given at construction, without the pipe prefix.
  virtual const std::u16string& GetPipeName() const;

  // A reader thread has started for connection. Here: false.
  virtual bool OnConnect(const std::shared_ptr<Connection>& connection);

  // A message arrived on connection. Here: a ClientExit closes the connection and is dealt with
  // (true); anything else, and a null message, is handed on (false).
  virtual bool OnMessage(const std::shared_ptr<Connection>& connection,
                         const std::shared_ptr<Message>& message);

  // The reader thread of connection is ending. Here: false.
  virtual bool OnDisconnect(const std::shared_ptr<Connection>& connection);

  // The state mutex, for callers that must hold it around more than one flag (the accepting
  // handshake reads both flags under it; the communicator holds it while it starts and while it
  // disconnects).
  std::recursive_mutex& StateMutex() const;

  // The running flag, read under the state mutex.
  bool IsRunning() const;

  // Clears the running flag for good, under the state mutex: the listener starts no more readers.
  void StopRunning();

  // Sets the stop-requested flag for good, under the state mutex.
  void RequestStop();

  // The handler that receives the events the hooks hand on; never null.
  IConnectionHandler& Handler() const;

  // The connection manager shared with the derived class and every connection.
  const std::shared_ptr<ConnectionManager>& Manager() const;

 protected:
  // The private state, for the parts of the server that run its threads.
  CPipeServerData& Data() const;

 private:
  // Waits on the listening socket held in the private state.
  friend std::shared_ptr<Connection> AcceptConnection(
      CPipeServer* server, const std::shared_ptr<ConnectionManager>& manager,
      std::u16string pipeName);

  std::unique_ptr<CPipeServerData> data_;
};

}  // namespace Kest::Communication::Base

#endif  // KEST_COMMUNICATION_BASE_PIPE_SERVER_H_
