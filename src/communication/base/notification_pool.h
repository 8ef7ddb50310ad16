#ifndef KEST_COMMUNICATION_BASE_NOTIFICATION_POOL_H_
#define KEST_COMMUNICATION_BASE_NOTIFICATION_POOL_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace Kest::Communication::Base {

// The threads on which a communicator delivers its notifications: a queue and at most a few
// threads, started as the queue needs them and kept until the pool goes. A burst of notifications
// waits in the queue instead of each taking a thread, and the thread that posts never waits for a
// notification. Notifications run at the same time on different threads, so they end in any order.
//
// One mutex guards the queue, the counts and the thread list; nothing else is taken under it and
// no task runs under it, so it comes after every lock of the library. The workers share that state
// with the pool, which lets a task destroy the pool from its own thread: the pool then waits for
// the others and leaves the calling worker to end on its own right after the task returns.
class NotificationPool {
 public:
  using Task = std::function<void()>;
  // Starts a thread that runs body; throws std::system_error when no thread can be made.
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;

  // At most maxThreads threads (at least one), started by starter (std::thread when empty).
  explicit NotificationPool(std::size_t maxThreads, ThreadStarter starter = {});
  NotificationPool(const NotificationPool&) = delete;
  NotificationPool& operator=(const NotificationPool&) = delete;

  // Drain, then ends every thread: joins the others and detaches the calling one, when it is one.
  ~NotificationPool();

  // Queues task and starts a thread for it when every thread is busy and fewer than the maximum
  // run. When no thread runs and none can be started, task runs on the calling thread before this
  // returns, so that no notification is ever lost.
  void Post(Task task);

  // Returns once every task posted so far has run, not counting one that the calling thread is
  // running itself.
  void Drain();

  // Whether the calling thread is one of this pool's.
  bool OnOwnThread() const;

 private:
  struct Shared;
  // The body of every pool thread. It holds the shared state, not the pool, so it may go on after
  // a task has destroyed the pool.
  static void RunWorker(const std::shared_ptr<Shared>& shared);
  // Starts one more thread, under the mutex; false when none can be made.
  bool StartThreadLocked();

  const std::size_t maxThreads_;
  const ThreadStarter starter_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace Kest::Communication::Base

#endif  // KEST_COMMUNICATION_BASE_NOTIFICATION_POOL_H_
