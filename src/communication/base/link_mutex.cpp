#include "communication/base/link_mutex.h"

namespace Kest::Communication::Base {

bool LinkMutex::TakeLocked() {
  const std::thread::id self = std::this_thread::get_id();
  if (depth_ != 0 && owner_ != self) return false;
  owner_ = self;
  ++depth_;
  return true;
}

void LinkMutex::lock() {
  std::unique_lock<std::mutex> guard(mutex_);
  changed_.wait(guard, [this] { return TakeLocked(); });
}

bool LinkMutex::try_lock() {
  std::lock_guard<std::mutex> guard(mutex_);
  return TakeLocked();
}

// Both notify under the mutex: whoever destroys the mutex after taking it last cannot meet a
// notification still in progress.
void LinkMutex::unlock() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (--depth_ != 0) return;
  owner_ = std::thread::id();
  changed_.notify_all();
}

bool LinkMutex::LockUnlessInterrupted() {
  std::unique_lock<std::mutex> guard(mutex_);
  bool taken = false;
  changed_.wait(guard, [&] {
    taken = TakeLocked();
    return taken || interrupted_;
  });
  return taken;
}

void LinkMutex::Interrupt() {
  std::lock_guard<std::mutex> guard(mutex_);
  interrupted_ = true;
  changed_.notify_all();
}

}  // namespace Kest::Communication::Base
