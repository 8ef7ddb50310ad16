#ifndef KEST_COMMUNICATION_BASE_CONNECTION_MANAGER_H_
#define KEST_COMMUNICATION_BASE_CONNECTION_MANAGER_H_

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace Kest::Communication {

class Connection;

// Admits the peers that completed the accepting handshake and lists the connections it admitted,
// without owning them, so that the pipe server can visit them (idle check, shutdown notice). One
// manager per communicator; the communicator, its pipe server and every connection made for it
// hold it by shared pointer, so it outlives all of them.
//
// The manager mutex (recursive) guards the entry list and nothing else. Its place in the lock
// order of the library: after the communicator's connection lock and the locks taken under it
// (the pipe server's state mutex among them), before every mutex of a single connection. It is
// held
//   - by Register twice and briefly (the duplicate test, then the append), never while Accept or
//     OnRegistered run;
//   - by a connection's destructor while it removes its entry, never while OnUnregistered runs
//     (the destructor takes it only after it has released the connection's own mutexes). A
//     connection destroyed inside a walk (its last reference was the walk's, or a visit dropped
//     it) has its OnUnregistered held back until the walk has released the mutex;
//   - by ForEach through the whole walk, every call of the visiting function included. The
//     visiting functions take a connection's own mutexes under it, and a connection destroyed
//     inside the walk takes it again on the same thread, which is why it is recursive.
// A connection's I/O never takes it.
class ConnectionManager {
 public:
  // One listed connection: the raw address identifies the entry, the weak reference is what the
  // walks use. The list owns no connection.
  struct Entry {
    const Connection* connection;
    std::weak_ptr<Connection> reference;
  };
  using EntryList = std::list<Entry>;

  ConnectionManager();
  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;
  virtual ~ConnectionManager();

  // Decides whether the peer on connection may stay and writes the flags it is granted. Called
  // without the manager mutex, on the listener thread.
  virtual bool Accept(Connection* connection, const std::u16string& secureCustomerKey,
                      const std::vector<std::u16string>& requestedFlags,
                      std::vector<std::u16string>& acceptedFlags) = 0;

  // Told of every admitted connection, without the manager mutex. Does nothing here.
  virtual void OnRegistered(Connection* connection);

  // Told of every listed connection once its destructor has taken it off the list, always without
  // the manager mutex: when the connection went inside a walk, after the walk, on the walking
  // thread. Only the address may be relied on: the connection is half destroyed, or (after a
  // walk) gone. Does nothing here.
  virtual void OnUnregistered(Connection* connection);

  // Takes connection off the list and, when it was listed, tells OnUnregistered (see there). For
  // the destructor of Connection.
  void Unlist(Connection* connection);

  // Admits a freshly made connection that nobody else owns. A peer that presents the internal
  // client identity as its key is admitted with its requested flags without asking Accept and is
  // not listed; any other goes to Accept and, when accepted, is appended to the list. A non-empty
  // result owns the connection (connection is then null); an empty one is a refusal (a null or
  // already listed connection, or Accept said no) and connection stays the caller's. Whatever
  // Accept wrote to acceptedFlags stays there; requestedFlags and acceptedFlags may be the same
  // vector.
  std::shared_ptr<Connection> Register(std::unique_ptr<Connection>& connection,
                                       const std::u16string& secureCustomerKey,
                                       const std::vector<std::u16string>& requestedFlags,
                                       std::vector<std::u16string>& acceptedFlags);

  // Calls visit once for each listed connection that is still alive, in list order, under the
  // manager mutex. Listed connections whose last owner is gone are skipped. A connection whose
  // last reference is the one the walk took is destroyed on this thread when its visit ends, and
  // the walk goes on with the rest. An exception of visit passes, after the visit's reference and
  // the mutex are released.
  void ForEach(std::function<void(std::shared_ptr<Connection>)> visit);

  // Locks the manager mutex, calls function with the entry list and unlocks. Every access to the
  // list goes through here. function is destroyed after the unlock, so whatever it captured is
  // released without the mutex. The outermost hold on a thread tells OnUnregistered, after the
  // unlock, of the connections that were unlisted while it held the mutex.
  void WithLock(std::function<void(EntryList&)> function);

  // The list functions; each expects to run inside WithLock.

  // Whether connection is listed.
  static bool FindEntry(const EntryList& entries, const Connection* connection);

  // Appends connection with a weak reference to owner. Fails with std::length_error when the list
  // is full.
  static void AddEntry(EntryList& entries, const Connection* connection,
                       const std::shared_ptr<Connection>& owner);

  // Removes the first entry of connection; false when there was none.
  static bool RemoveEntry(EntryList& entries, const Connection* connection);

  // The walk of ForEach.
  static void VisitEntries(EntryList& entries,
                           const std::function<void(std::shared_ptr<Connection>)>& visit);

 private:
  struct ConnectionManagerData;
  std::unique_ptr<ConnectionManagerData> data_;
};

}  // namespace Kest::Communication

#endif  // KEST_COMMUNICATION_BASE_CONNECTION_MANAGER_H_
