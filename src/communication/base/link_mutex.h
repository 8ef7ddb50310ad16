#ifndef KEST_COMMUNICATION_BASE_LINK_MUTEX_H_
#define KEST_COMMUNICATION_BASE_LINK_MUTEX_H_

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace Kest::Communication::Base {

// A recursive mutex whose waiters can be sent away: once Interrupt has been called, a wait in
// LockUnlessInterrupted ends without the lock, while the thread that holds it still takes it
// again and lock() still waits as long as it takes. The communicator's connection lock is one, so
// that its destruction, running inside a report that holds the lock, never waits for a thread
// that waits for the lock.
//
// Its own small mutex guards the owner and the depth only and is never held while anything else
// is taken.
class LinkMutex {
 public:
  LinkMutex() = default;
  LinkMutex(const LinkMutex&) = delete;
  LinkMutex& operator=(const LinkMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

  // Takes the lock and returns true, or returns false without it once Interrupt was called and
  // another thread holds it.
  bool LockUnlessInterrupted();

  // Sends every present and later waiter of LockUnlessInterrupted away, for good.
  void Interrupt();

 private:
  // Takes the lock when it is free or held by this thread; under mutex_.
  bool TakeLocked();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread::id owner_;
  std::size_t depth_ = 0;
  bool interrupted_ = false;
};

}  // namespace Kest::Communication::Base

#endif  // KEST_COMMUNICATION_BASE_LINK_MUTEX_H_
