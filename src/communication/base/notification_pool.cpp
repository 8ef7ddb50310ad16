#include "communication/base/notification_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>

namespace Kest::Communication::Base {

struct NotificationPool::Shared {
  std::mutex mutex;
  std::condition_variable changed;  // a task queued or ended, or the pool stopping
  std::deque<Task> queue;
  std::vector<std::thread> threads;
  std::vector<std::thread::id> threadIds;
  std::size_t idle = 0;     // threads waiting for a task
  std::size_t running = 0;  // tasks between their start and their end
  bool stopping = false;

  bool IsOwnThreadLocked() const {
    return std::find(threadIds.begin(), threadIds.end(), std::this_thread::get_id()) !=
           threadIds.end();
  }
};

NotificationPool::NotificationPool(std::size_t maxThreads, ThreadStarter starter)
    : maxThreads_(std::max<std::size_t>(maxThreads, 1)),
      starter_(starter ? std::move(starter)
                       : ThreadStarter([](std::function<void()> body) {
                           return std::thread(std::move(body));
                         })),
      shared_(std::make_shared<Shared>()) {}

NotificationPool::~NotificationPool() {
  Drain();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stopping = true;
    threads = std::move(shared_->threads);
  }
  shared_->changed.notify_all();
  for (std::thread& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // ends by itself once the task that destroys the pool returns
    } else {
      thread.join();
    }
  }
}

void NotificationPool::Post(Task task) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->queue.push_back(std::move(task));
  if (shared_->queue.size() > shared_->idle && shared_->threads.size() < maxThreads_) {
    StartThreadLocked();
  }
  if (!shared_->threads.empty()) {
    lock.unlock();
    shared_->changed.notify_all();
    return;
  }
  // No thread at all: the caller delivers it rather than losing it.
  Task here = std::move(shared_->queue.back());
  shared_->queue.pop_back();
  lock.unlock();
  here();
}

void NotificationPool::Drain() {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  const std::size_t own = shared_->IsOwnThreadLocked() ? 1 : 0;
  // The calling thread may be the only one: the queue then needs another.
  if (!shared_->queue.empty() && shared_->threads.size() <= own) StartThreadLocked();
  while (shared_->threads.size() <= own && !shared_->queue.empty()) {
    Task here = std::move(shared_->queue.front());
    shared_->queue.pop_front();
    lock.unlock();
    here();
    here = nullptr;
    lock.lock();
  }
  shared_->changed.wait(
      lock, [&] { return shared_->queue.empty() && shared_->running <= own; });
}

bool NotificationPool::OnOwnThread() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->IsOwnThreadLocked();
}

bool NotificationPool::StartThreadLocked() {
  try {
    std::thread thread = starter_([shared = shared_] { RunWorker(shared); });
    shared_->threadIds.push_back(thread.get_id());
    shared_->threads.push_back(std::move(thread));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void NotificationPool::RunWorker(const std::shared_ptr<Shared>& shared) {
  std::unique_lock<std::mutex> lock(shared->mutex);
  for (;;) {
    ++shared->idle;
    shared->changed.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
    --shared->idle;
    if (shared->queue.empty()) return;
    Task task = std::move(shared->queue.front());
    shared->queue.pop_front();
    ++shared->running;
    lock.unlock();
    task();
    task = nullptr;  // its references go before the pool hears that it ended
    lock.lock();
    --shared->running;
    shared->changed.notify_all();
  }
}

}  // namespace Kest::Communication::Base
