/*
 * Exercises NotificationPool through its thread limit, draining, destruction and failed thread
 * starts. Tasks report through atomics or promises, and shared futures hold chosen tasks back so
 * that the interleaving under test is forced instead of left to timing.
 */
#include "communication/base/notification_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "base/wait_for.h"

namespace Kest::Communication::Base {
namespace {

using Testing::WaitFor;

// A starter that counts the threads it made and fails once its allowance is used up.
struct CountingStarter {
  // Shared, so that the copy inside the starter handed to a pool and the test's own copy count in
  // the same place.
  std::shared_ptr<std::atomic<int>> started = std::make_shared<std::atomic<int>>(0);
  int allowance = 1 << 30;

  NotificationPool::ThreadStarter operator()() const {
    return [started = started, allowance = allowance](std::function<void()> body) {
      if (started->load() >= allowance) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      ++*started;
      return std::thread(std::move(body));
    };
  }
};

TEST(NotificationPoolTest, ABurstRunsEveryTaskOnceOnAFewThreads) {
  CountingStarter starter;
  std::atomic<int> ran{0};
  {
    // The inner scope destroys the pool before the thread count is read, so no start can come
    // after the check.
    NotificationPool pool(4, starter());
    for (int i = 0; i < 10000; ++i) pool.Post([&ran] { ++ran; });
    pool.Drain();
    EXPECT_EQ(ran.load(), 10000);
  }
  EXPECT_GE(starter.started->load(), 1);
  EXPECT_LE(starter.started->load(), 4);
}

TEST(NotificationPoolTest, ASlowTaskHoldsUpNeitherThePosterNorTheNextTask) {
  NotificationPool pool(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> slowEnded{false}, nextRan{false};
  // Holds one of the two threads until release is set, so the next task can run only on the other.
  pool.Post([released, &slowEnded] {
    released.wait();
    slowEnded = true;
  });
  pool.Post([&nextRan] { nextRan = true; });
  EXPECT_TRUE(WaitFor([&] { return nextRan.load(); }));
  EXPECT_FALSE(slowEnded);
  release.set_value();
  pool.Drain();
  EXPECT_TRUE(slowEnded);
}

TEST(NotificationPoolTest, DestructionWaitsForEveryQueuedAndRunningTask) {
  std::atomic<int> ran{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto pool = std::make_unique<NotificationPool>(1);
  pool->Post([released, &ran] {
    released.wait();
    ++ran;
  });
  // The sole thread is held by the first task, so these 50 stay queued; with that task the total
  // is 51.
  for (int i = 0; i < 50; ++i) pool->Post([&ran] { ++ran; });
  std::thread destroyer([&pool] { pool.reset(); });
  // Released from here because the destroyer may already be blocked in reset, waiting for the held
  // task.
  release.set_value();
  destroyer.join();
  EXPECT_EQ(ran.load(), 51);
}

TEST(NotificationPoolTest, ATaskThatCannotGetAThreadIsNeitherLostNorLeftWaiting) {
  CountingStarter none;
  none.allowance = 0;
  NotificationPool alone(4, none());
  std::thread::id ranOn;
  // A plain variable is enough: with no thread to be had, the task runs inside Post, before it
  // returns.
  alone.Post([&ranOn] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, std::this_thread::get_id());  // delivered by the poster itself

  CountingStarter one;
  one.allowance = 1;
  std::atomic<int> ran{0};
  NotificationPool pool(4, one());
  for (int i = 0; i < 100; ++i) pool.Post([&ran] { ++ran; });
  pool.Drain();
  EXPECT_EQ(ran.load(), 100);
  EXPECT_EQ(one.started->load(), 1);
}

TEST(NotificationPoolTest, ATaskMayDestroyItsPoolAndTheOthersStillRun) {
  // With one thread the destroying task occupies the whole pool, yet the 20 others must still run;
  // with three they may run beside it.
  for (const std::size_t threads : {std::size_t{1}, std::size_t{3}}) {
    auto pool = std::make_unique<NotificationPool>(threads);
    std::atomic<int> ran{0};
    std::promise<void> destroyed;
    std::future<void> done = destroyed.get_future();
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    NotificationPool* raw = pool.get();
    raw->Post([&, started] {
      // Keeps the pool alive until all 20 posts are made, as go is set only after the loop.
      started.wait();
      EXPECT_TRUE(pool->OnOwnThread());
      pool.reset();
      destroyed.set_value();
    });
    for (int i = 0; i < 20; ++i) raw->Post([&ran] { ++ran; });
    go.set_value();
    // The promise is set after reset returns, so a ready future means destruction is over and both
    // ran and pool can be read.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(ran.load(), 20) << threads << " threads";
    EXPECT_EQ(pool, nullptr);
  }
}

}  // namespace
}  // namespace Kest::Communication::Base
