/*
 * Checks the recursive ownership of LinkMutex and its interrupt. Contention comes from other
 * threads, since the owner's own attempts would simply nest.
 */
#include "communication/base/link_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace Kest::Communication::Base {
namespace {

TEST(LinkMutexTest, IsRecursiveForItsOwnerAndExclusiveForOthers) {
  LinkMutex mutex;
  mutex.lock();
  ASSERT_TRUE(mutex.try_lock());
  ASSERT_TRUE(mutex.LockUnlessInterrupted());
  EXPECT_FALSE(std::async(std::launch::async, [&] { return mutex.try_lock(); }).get());
  // Three holds were taken, so two unlocks leave one and the next outside attempt still fails; the
  // third unlock frees the mutex.
  mutex.unlock();
  mutex.unlock();
  EXPECT_FALSE(std::async(std::launch::async, [&] { return mutex.try_lock(); }).get());
  mutex.unlock();
  EXPECT_TRUE(std::async(std::launch::async, [&] {
                const bool taken = mutex.try_lock();
                if (taken) mutex.unlock();
                return taken;
              }).get());
}

TEST(LinkMutexTest, AnInterruptSendsWaitersAwayButNotTheOwnerNorAPlainLock) {
  LinkMutex mutex;
  mutex.lock();
  std::atomic<bool> waiting{false};
  auto sentAway = std::async(std::launch::async, [&] {
    waiting = true;
    return mutex.LockUnlessInterrupted();
  });
  while (!waiting) std::this_thread::yield();
  // The flag is set before the waiter enters the lock call, so the interrupt may come first; it
  // stays in force, so either order gives false.
  mutex.Interrupt();
  EXPECT_FALSE(sentAway.get());
  EXPECT_FALSE(std::async(std::launch::async, [&] { return mutex.LockUnlessInterrupted(); }).get());

  ASSERT_TRUE(mutex.LockUnlessInterrupted());  // the owner still gets in
  // Drops only the nested hold; the first still blocks the plain locker.
  mutex.unlock();
  std::atomic<bool> taken{false};
  std::thread plain([&] {
    std::lock_guard<LinkMutex> lock(mutex);  // waits whatever the interrupt said
    taken = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(taken);
  mutex.unlock();
  plain.join();
  EXPECT_TRUE(taken);
}

}  // namespace
}  // namespace Kest::Communication::Base
