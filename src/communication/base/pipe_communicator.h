#ifndef KEST_COMMUNICATION_BASE_PIPE_COMMUNICATOR_H_
#define KEST_COMMUNICATION_BASE_PIPE_COMMUNICATOR_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "communication/base/communicator.h"
#include "communication/base/pipe_server.h"

namespace Kest::Communication {
class CommunicatorHandler;
class Connection;
class ConnectionManager;
class Message;
}  // namespace Kest::Communication

namespace Kest::Communication::Base {

class LinkMutex;
struct MessageReceivedHandler;
class CPipeCommunicator;

// The body of a communicator's alive-timer thread: every 100 ms it sends Alive when AliveTimer
// seconds have passed on an open link, or tries to reconnect when ConnectTimer seconds have passed
// on a closed one, until the communicator's destruction begins.
class AliveTimer {
 public:
  explicit AliveTimer(CPipeCommunicator* communicator) : communicator_(communicator) {}
  void Run();

 private:
  CPipeCommunicator* communicator_;  // not owned
};

// The one implementation of Communicator: one outgoing link to the central service through the
// server pipe, and a pipe server of its own on which the service delivers.
//
// Threads: the one that creates it (the first connect and its report), the alive timer (Alive,
// reconnects, the reports of a dropped or restored link), the pipe server's listener, idle check
// and readers (inbound dispatch; a reader reports ServerExit's disconnection), the notification
// pool (OnMessage), any thread of the owner that sends (which reports the link's loss when a
// reply does not come), and the one that destroys it.
//
// Locks, in the order in which they may be taken (a lock is never taken while one further down
// this list is held):
//   1. connectionLock (recursive): the outgoing connection and the granted flags; held through
//      every connect, every send with its wait for a reply, every Alive and every disconnect, and
//      so while OnConnected, OnRejected and OnDisconnected run.
//   2. under it at most one of these three, never two at once: the pipe server's state mutex
//      (running, stop requested; held while the outgoing connection is released and while the
//      pipe server starts), the CommunicatorData mutex (connected; held while OnConnected and
//      OnDisconnected run) and stateMutex (running, stopping).
//   3. the connection manager's mutex or the pipe server's reader mutex (never both), then the
//      mutexes of a single connection.
//   4. the notification pool's mutex and the mutexes of the pipe server's shutdown notices, which
//      hold nothing else and under which nothing runs.
// A framework's mutex comes before all of them; PrivateHandlerMapMutex is never held while any of
// them is taken. One exception to rule 2: a destruction run from inside OnConnected or
// OnDisconnected, and a reply missed by a send made inside OnConnected, take the pipe server's
// state mutex and stateMutex while that report holds the CommunicatorData mutex. Nothing ever
// takes the CommunicatorData mutex under either of them, so this order cannot close a cycle.
//
// Every thread that the destruction waits for takes connectionLock so that it gives up waiting
// once the destruction has begun, and none waits for the CommunicatorData mutex (IsConnected reads
// the flag without it). So an owner may destroy the communicator from a report that runs under
// both (OnConnected, OnDisconnected) without waiting for a thread that waits for either.
//
// Reports end when the destruction begins: from then on no report reaches the handler, on any
// thread, and nothing is answered on the own pipe, except the destruction's own OnDisconnected on
// the destroying thread when the link was up.
//
// Destroying from one of its own threads (the alive timer, a reader, a notification), or from the
// OnDisconnected of a send whose reply did not come: the destruction runs there at once, reports
// OnDisconnected and waits for every other thread of the communicator; the object itself, and
// after it what goes with it (the handlers it reported to), is freed when the calling thread has
// unwound from the report (for a send, on its way out of the send), so that nothing on its stack
// refers to freed state.
class CPipeCommunicator : public CPipeServer, public Communicator {
 public:
  // NULL for an empty name or customer key or a null handler; otherwise a started communicator
  // (its first connection attempt reported), or NULL when it cannot start, in which case it has
  // been shut down again on this thread.
  static CPipeCommunicator* Create(const std::u16string& name, CommunicatorHandler* handler,
                                   const std::u16string& secureCustomerKey,
                                   const std::vector<std::u16string>& flags);

  // Shuts communicator down and frees it, then runs afterFree (which frees what must outlive it,
  // such as the handler it reports to); on one of the communicator's own threads both come once
  // that thread has unwound from the report that destroyed it. An exception thrown as a pointer to
  // a standard exception during the shutdown is dropped. Null does nothing.
  static void Destroy(CPipeCommunicator* communicator, std::function<void()> afterFree = {});

  // Makes no connection and starts no thread; the own pipe name is new.
  CPipeCommunicator(const std::u16string& name, std::shared_ptr<ConnectionManager> manager,
                    CommunicatorHandler* handler, const std::u16string& secureCustomerKey,
                    const std::vector<std::u16string>& flags);
  ~CPipeCommunicator() override;

  // The first connection attempt, then the alive timer, then the pipe server. False when the own
  // pipe is served already or a thread cannot be started. Called once, by Create.
  bool Start() override;

  // Connects and runs the handshake unless the link is up or the destruction has begun; reports
  // OnConnected or OnRejected. True when the link is up afterwards.
  bool ConnectToServer();

  // Takes the link down: ClientExit to the service, the connection released, OnDisconnected.
  // Nothing but the flags' reset when the link is down, and nothing at all once the destruction
  // has begun: the link is then the destruction's to take down.
  void Disconnect();

  // One action of the alive timer: reconnect when down, then Alive; a failed Alive disconnects.
  void AliveTick();

  // Communicator.
  const std::u16string& GetName() const override;
  const std::u16string& GetPipeName() const override;
  bool SendToMany(const std::vector<std::u16string>& destinations,
                  const std::shared_ptr<Message>& message) override;
  bool SendTo(const std::u16string& destination, const std::shared_ptr<Message>& message,
              std::shared_ptr<Message>& reply) override;
  // One frame to the service under connectionLock and, for a type with reply, the next message
  // that arrives on the outgoing connection within IOTimeout seconds. When that wait fails, the
  // outgoing connection is closed, so that a reply that comes later cannot pass for the reply of
  // the next request, and the link is taken down on this thread (OnDisconnected) before the send
  // returns; the alive timer reconnects at its next ConnectTimer tick.
  bool Send(const std::shared_ptr<Message>& message, std::shared_ptr<Message>& reply) override;
  bool SendAsyncTo(const std::u16string& destination, const std::shared_ptr<Message>& message,
                   std::uint64_t& asyncId) override;
  bool SendBroadcast(const std::shared_ptr<Message>& message) override;
  bool SendBroadcastWithFlag(const std::shared_ptr<Message>& message,
                             const std::u16string& flag) override;
  bool SendBroadcastWithFlags(const std::shared_ptr<Message>& message,
                              const std::vector<std::u16string>& flags) override;
  bool GetClientInformation(const std::u16string& client, std::uint32_t languageId,
                            std::shared_ptr<Message>& reply) override;
  bool GetClientsFromProcessId(std::uint32_t processId,
                               std::vector<std::u16string>& clientIds) override;
  bool GetClientsFromHash(const std::u16string& hashKey, std::u16string& clientId) override;
  bool IsSet(const std::u16string& flag) override;

  // The pipe server's message hook: the inbound dispatch, on the reader thread of connection.
  bool OnMessage(const std::shared_ptr<Connection>& connection,
                 const std::shared_ptr<Message>& message) override;

 private:
  friend class AliveTimer;
  struct CPipeCommunicatorData;
  class OwnThreadScope;
  using LinkLock = std::unique_lock<LinkMutex>;

  // connectionLock for a thread that the destruction may wait for: comes back without the lock
  // once the destruction has begun. A thread that holds the lock already gets it at once.
  LinkLock LockLink();
  // Whether running is true and stopping false, under stateMutex.
  bool KeepsRunning() const;
  bool IsStopping() const;
  // Whether the destruction has begun (running is false), under stateMutex: reports end then.
  bool DestructionBegun() const;
  // Waits 100 ms; false, at once, when the destruction has begun.
  bool WaitForTick();
  // One 100 ms step of the alive timer with its tick count.
  void AliveStep(std::int32_t& ticks);
  // Disconnect with connectionLock held; OnDisconnected only when report is true.
  void DisconnectLocked(bool report);
  // The destruction up to the freeing of the state: every thread but the calling one has ended
  // afterwards. Runs once.
  void ShutDown();
  // Hands a notification to the pool.
  void Notify(MessageReceivedHandler notification);

  std::shared_ptr<Connection> outgoing_;  // guarded by connectionLock
  bool running_ = true;                   // guarded by stateMutex
  const std::u16string secureCustomerKey_;
  bool stopping_ = false;  // guarded by stateMutex
  const std::vector<std::u16string> requestedFlags_;
  std::atomic<std::uint64_t> asyncCounter_{0};
  std::unique_ptr<CPipeCommunicatorData> data_;
};

}  // namespace Kest::Communication::Base

#endif  // KEST_COMMUNICATION_BASE_PIPE_COMMUNICATOR_H_
