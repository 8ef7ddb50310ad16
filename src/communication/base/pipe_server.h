#ifndef KEST_COMMUNICATION_BASE_PIPE_SERVER_H_
#define KEST_COMMUNICATION_BASE_PIPE_SERVER_H_

#include <cstddef>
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

namespace Kest::Platform {
class PipeStream;
}

namespace Kest::Communication::Base {

struct CPipeServerData;

// How many accepting handshakes one server runs at once. While that many run, the listener takes
// no client: the system's queue holds one more and refuses the rest at once, which the connecting
// side sees as a busy pipe and retries. So a silent or slow client holds up only its own
// handshake, and a few of them leave room for everybody else.
inline constexpr std::size_t kMaxConcurrentHandshakes = 16;

// How many connections one server keeps open at once, handshakes in progress included, each with
// a thread of its own. A client that comes while that many are open is taken and closed at once,
// so that whatever connects, the threads of a process stay bounded.
inline constexpr std::size_t kMaxOpenConnections = 256;

// The server on a communicator's own named pipe, on which the central service and other peers
// connect to deliver messages. Start makes the listening socket and starts two threads: the
// listener, which waits for clients and gives each a thread of its own that runs its accepting
// handshake and then reads its messages (within the two bounds above), and the idle check, which
// closes connections silent for longer than AliveTimeout. Each reader receives its peer's messages
// and reports them through the hooks; a hook returns true when it has dealt with the event, false
// hands it on to the server's IConnectionHandler. Shutdown tells every listed peer ServerExit
// and stops and waits for every thread.
//
// Shutdown on a reader thread. A hook or handler event may shut the server down, or destroy the
// whole server object, from its reader thread (an owner's callback that destroys its
// communicator). Shutdown then waits for every other thread of the server but not for the calling
// one, which it cannot wait for: it marks that reader abandoned and detaches its thread. Once the
// hook returns, an abandoned reader touches nothing of the server; it only releases what it
// co-owns (its connection and the shared block that tracks the readers) and ends. So no thread
// outlives the destroy call except that one, and it ends right after its hook returns. The
// listener and the idle check run no owner code; should the shutdown ever run on one of them, it
// detaches that thread rather than joining it, so that no destruction ends in std::terminate.
//
// Locks of the server, and their place in the lock order of the library:
//   - the state mutex (recursive) guards `running` and the stop-requested flag, and nothing else.
//     Each flag changes once, in one direction: `running` from true to false, stop requested from
//     false to true. It is held only to read or write them, or to wait for the stop request in
//     500 ms steps, and nothing is taken while it is held, except by callers that take it around
//     more: the communicator holds it (under its own connection lock) while it starts the server
//     and while it releases its outgoing connection, whose destructor then takes the manager mutex
//     and the connection's own mutexes. So it comes after the communicator's connection lock
//     (never together with the communicator's CommunicatorData mutex or stateMutex) and before
//     the manager mutex. The server's own threads never take it while they hold another lock.
//   - the manager mutex is held through the walks of the idle check (CloseIfIdle takes a
//     connection's closed/time mutex under it) and of the shutdown, which only copies the peers'
//     pipe names under it: the notices go out after it has been let go (server_exit_notices.h).
//   - the reader mutex guards the list of reader threads and the count of handshakes. It is taken
//     alone, or before the closed/time mutex of a reader's connection (the shutdown closes them
//     under it, and a reader that comes out of its handshake during the shutdown closes its own);
//     never together with the state mutex or the manager mutex.
//   - the notices' own mutexes (server_exit_notices.cpp, handshake_cut.h) are taken alone; the
//     notices' connections are closed and released after they have been let go.
// The name, the pipe name, the handler and the manager never change after construction and are
// read without a lock.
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

  // Runs the shutdown when it has not run yet, then frees the state.
  virtual ~CPipeServer();

  // The name given at construction.
  virtual const std::u16string& GetName() const;

  // The server's own pipe name given at construction, without the pipe prefix.
  virtual const std::u16string& GetPipeName() const;

  // Creates the listening socket of the own pipe and starts the idle-check and listener threads.
  // False, starting nothing, when another server already serves this pipe name (the bind fails) or
  // the server was started before; false too when a thread cannot be started (a thread started
  // before that failure stays until the shutdown).
  virtual bool Start();

  // Call it without holding the state mutex: the threads it waits for take it.
  //
  // Stops the server once: no new readers, ServerExit to every listed live peer (side by side,
  // all within about IOTimeout seconds whatever the peers do), the stop request, then joins the
  // idle check and the listener, closes every reader's connection (also those still in their
  // handshake) and waits for the readers. A second call does nothing. Safe to call from one of the
  // server's own reader threads (from a hook or a handler event); see the class comment for what
  // that thread may do afterwards.
  void Shutdown();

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
  friend class AliveCheckTimer;
  friend class ConnectionReader;
  // Waits on the listening socket held in the private state.
  friend std::unique_ptr<Platform::PipeStream> WaitForClient(CPipeServer* server);

  // The listener thread: until the stop request, and while the server runs, waits for room for a
  // handshake, then for a client, and gives the client a reader of its own.
  void Listen();

  // Steps of the shutdown, each guarded on its own.
  void NotifyPeers();
  void JoinServerThreads();
  void CloseAndWaitForReaders();

  std::unique_ptr<CPipeServerData> data_;
};

}  // namespace Kest::Communication::Base

#endif  // KEST_COMMUNICATION_BASE_PIPE_SERVER_H_
