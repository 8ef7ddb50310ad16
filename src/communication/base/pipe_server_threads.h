#ifndef KEST_COMMUNICATION_BASE_PIPE_SERVER_THREADS_H_
#define KEST_COMMUNICATION_BASE_PIPE_SERVER_THREADS_H_

// The threads of a CPipeServer besides its listener: the idle check and one reader per accepted
// connection, and what the walks of the idle check and of the shutdown do to each connection.

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace Kest::Communication {
class Connection;
}

namespace Kest::Communication::Base {

class CPipeServer;

// The readers of one server, shared by the server and by every reader thread, so that a reader
// whose server was destroyed from its own hook still has its entry to look at. The reader mutex
// guards everything here; see CPipeServer for its place in the lock order.
struct ReaderTracking {
  struct Reader {
    std::thread thread;
    std::thread::id id;                     // the reader thread's, set before it runs
    std::weak_ptr<Connection> connection;   // for the shutdown's Close; the reader owns it
    bool finished = false;                  // left the server: touches it no more
    bool ended = false;                     // released its connection too: joins at once
    bool abandoned = false;                 // the shutdown ran on this very thread
  };

  std::mutex mutex;
  std::condition_variable finishedOne;
  std::list<Reader> readers;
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

// The reader of one accepted connection. Start makes its entry among the server's readers and its
// thread, which runs Run and ends by leaving the server's readers and releasing the connection.
class ConnectionReader {
 public:
  // Starts the reader of connection on a thread of its own. False, with the connection dropped,
  // when no thread can be started.
  static bool Start(CPipeServer* server, std::shared_ptr<Connection> connection);

 private:
  ConnectionReader(CPipeServer* server, std::shared_ptr<ReaderTracking> tracking,
                   ReaderTracking::Reader* entry, std::shared_ptr<Connection> connection);

  void Run();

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
  std::shared_ptr<Connection> connection_;
};

// Closes connection when nothing has arrived on it for longer than AliveTimeout seconds before
// now (SystemTicksNow). A clock that jumped forward makes every connection look idle. Connections
// that keep no activity time are left alone.
void CloseIfIdle(const std::shared_ptr<Connection>& connection, std::int64_t now);

// Opens a connection to the peer's own pipe under the internal client identity and sends it
// ServerExit; a peer that cannot be reached is skipped.
void NotifyServerExit(const CPipeServer& server, const std::shared_ptr<Connection>& connection);

}  // namespace Kest::Communication::Base

#endif  // KEST_COMMUNICATION_BASE_PIPE_SERVER_THREADS_H_
