#ifndef KEST_COMMUNICATION_BASE_PIPE_COMMUNICATOR_DATA_H_
#define KEST_COMMUNICATION_BASE_PIPE_COMMUNICATOR_DATA_H_

// The private state of a CPipeCommunicator, for the files of the communicator only.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "communication/base/link_mutex.h"
#include "communication/base/notification_pool.h"
#include "communication/base/pipe_communicator.h"

namespace Kest::Communication::Base {

struct CPipeCommunicator::CPipeCommunicatorData {
  // How many notifications may run at once.
  static constexpr std::size_t kNotificationThreads = 8;

  std::unique_ptr<std::thread> aliveTimerThread;
  // Wakes the alive timer from its 100 ms wait when the destruction begins, so that the join
  // does not wait out the tick. tickMutex guards tickStop only and is taken under no other lock.
  std::mutex tickMutex;
  std::condition_variable tickWake;
  bool tickStop = false;
  // Guards running and stopping; see CPipeCommunicator for the lock order.
  mutable std::recursive_mutex stateMutex;
  // Guards outgoing and acceptedFlags; interrupted when the destruction begins.
  LinkMutex connectionLock;
  std::vector<std::u16string> acceptedFlags;  // of the last Welcome; empty while the link is down
  std::shared_ptr<ConnectionManager> connectionManager;  // the pipe server's, for the handshake
  // Reset by the shutdown, which so waits for every notification.
  std::unique_ptr<NotificationPool> notifications =
      std::make_unique<NotificationPool>(kNotificationThreads);
};

// Marks the stretch in which a thread of the communicator (the alive timer, a reader, a
// notification) works for it, or in which a send may report the link's loss. A destruction asked
// for inside such a stretch leaves the freeing to the outermost one, which does it when that
// stretch ends, after everything above it on the stack has returned: first the communicator, then
// what goes with it.
class CPipeCommunicator::OwnThreadScope {
 public:
  explicit OwnThreadScope(CPipeCommunicator* communicator)
      : communicator_(communicator), enclosing_(innermost_) {
    innermost_ = this;
  }
  OwnThreadScope(const OwnThreadScope&) = delete;
  OwnThreadScope& operator=(const OwnThreadScope&) = delete;
  // Frees the communicator when it was handed over, then runs what follows its free.
  ~OwnThreadScope() {
    innermost_ = enclosing_;
    toFree_.reset();
    if (afterFree_) afterFree_();
  }

  // Whether the communicator is freed when this scope ends; nothing may touch it after that.
  bool FreesAtEnd() const { return toFree_ != nullptr; }

  // The outermost scope of communicator on the calling thread, or null.
  static OwnThreadScope* Outermost(const CPipeCommunicator* communicator) {
    OwnThreadScope* found = nullptr;
    for (OwnThreadScope* scope = innermost_; scope != nullptr; scope = scope->enclosing_) {
      if (scope->communicator_ == communicator) found = scope;
    }
    return found;
  }

  void FreeAtEnd(std::unique_ptr<CPipeCommunicator> communicator,
                 std::function<void()> afterFree) {
    toFree_ = std::move(communicator);
    afterFree_ = std::move(afterFree);
  }

 private:
  CPipeCommunicator* const communicator_;
  OwnThreadScope* const enclosing_;
  std::unique_ptr<CPipeCommunicator> toFree_;  // freed after innermost_ is restored
  std::function<void()> afterFree_;            // run after toFree_ is freed
  static thread_local OwnThreadScope* innermost_;
};

}  // namespace Kest::Communication::Base

#endif  // KEST_COMMUNICATION_BASE_PIPE_COMMUNICATOR_DATA_H_
