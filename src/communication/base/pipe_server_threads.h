#ifndef KEST_COMMUNICATION_BASE_PIPE_SERVER_THREADS_H_
#define KEST_COMMUNICATION_BASE_PIPE_SERVER_THREADS_H_

// The threads of a CPipeServer besides its listener: the idle check and one reader per client,
// which runs the client's accepting handshake and then reads its messages, and what the walk of
// the idle check does to each connection.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace Kest::Communication {
class Connection;
}

namespace Kest::Platform {
class PipeStream;
}

namespace Kest::Communication::Base {

class CPipeConnection;
class CPipeServer;

// The readers of one server, shared by the server and by every reader thread, so that a reader
// whose server was destroyed from its own hook still has its entry to look at. The reader mutex
// guards everything here; see CPipeServer for its place in the lock order.
struct ReaderTracking {
  struct Reader {
    std::thread thread;
    std::thread::id id;                     // the reader thread's, set before it runs
    // While the handshake reads the client's key and Hello: its connection, which the reader owns
    // and keeps until it has cleared this, for the shutdown's Close.
    CPipeConnection* handshaking = nullptr;
    std::weak_ptr<Connection> connection;   // once admitted, for the shutdown's Close
    bool finished = false;                  // left the server: touches it no more
    bool ended = false;                     // released its connection too: joins at once
    bool abandoned = false;                 // the shutdown ran on this very thread
  };

  // Waits at most `bound` until fewer than kMaxConcurrentHandshakes handshakes run; true when
  // there is room.
  bool WaitForHandshakeRoom(std::chrono::milliseconds bound);

  std::mutex mutex;
  std::condition_variable finishedOne;
  std::condition_variable handshakeEnded;
  std::list<Reader> readers;   // at most kMaxOpenConnections, ended ones included
  std::size_t handshakes = 0;  // readers still in their handshake
  bool closing = false;        // the shutdown closes every connection; set once
};

// The function object of the idle-check thread.
class AliveCheckTimer {
 public:
  explicit AliveCheckTimer(CPipeServer* server) : server_(server) {}

  // Every AliveTimer x 2 ticks of 500 ms, walks the manager's list with CloseIfIdle; ends within a
  // tick of the stop request.
  void Run();

 private:
  CPipeServer* server_;
};

// The reader of one client. Start makes its entry among the server's readers and its thread,
// which runs the client's accepting handshake, then, when the client was admitted while the
// server runs, reads its messages, and ends by leaving the server's readers and releasing the
// connection.
class ConnectionReader {
 public:
  // Starts the reader of client on a thread of its own. False, with the client's end closed at
  // once, when kMaxOpenConnections readers are there already or no thread can be started.
  static bool Start(CPipeServer* server, std::unique_ptr<Platform::PipeStream> client);

 private:
  ConnectionReader(CPipeServer* server, std::shared_ptr<ReaderTracking> tracking,
                   ReaderTracking::Reader* entry, std::unique_ptr<Platform::PipeStream> client);

  void Run();

  // The accepting handshake; true, with connection_ set, when the client was admitted while the
  // server runs. A connection admitted too late is dropped: it tells its peer ConnectionClosing.
  bool Handshake();

  // Lets the shutdown close connection (or nothing, for null) while the handshake reads.
  void WatchHandshake(CPipeConnection* connection);

  // Ends the handshake's share of the bound and keeps connection for the reading, when there is
  // one and the server still runs; false otherwise.
  bool EndHandshake(std::shared_ptr<Connection> connection);

  // Whether the shutdown ran on this thread inside the hook that just returned; then the server
  // may be gone and the reader must end at once.
  bool Abandoned();

  // Leaves the server's readers; after this the reader touches nothing of the server.
  void Leave();

  // Releases the connection (its destructor may still say goodbye to the peer), then marks the
  // entry ended, so that joining the thread no longer waits for anything.
  void End();

  CPipeServer* server_;
  std::shared_ptr<ReaderTracking> tracking_;
  ReaderTracking::Reader* entry_;  // in tracking_->readers, which keeps it in place
  std::unique_ptr<Platform::PipeStream> client_;  // until the handshake takes it
  std::shared_ptr<Connection> connection_;
};

// Closes connection when nothing has arrived on it for longer than AliveTimeout seconds before
// now (SystemTicksNow). A clock that jumped forward makes every connection look idle. Connections
// that keep no activity time are left alone.
void CloseIfIdle(const std::shared_ptr<Connection>& connection, std::int64_t now);

}  // namespace Kest::Communication::Base

#endif  // KEST_COMMUNICATION_BASE_PIPE_SERVER_THREADS_H_
