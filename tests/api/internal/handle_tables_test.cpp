#include "api/handle_tables.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace Kest::Communication {
namespace {

std::unique_ptr<::CommunicatorHandler> NewAdapter() {
  return std::make_unique<::CommunicatorHandler>(nullptr);
}

// Recording takes the adapter over and releasing frees it (the leak checker sees one that is
// lost); a handle without an entry changes nothing.
TEST(HandlerTableTest, AnEntryLivesFromRecordToRelease) {
  HandlerTable table;
  int first = 0;
  int second = 0;
  std::unique_ptr<::CommunicatorHandler> adapter = NewAdapter();
  ASSERT_TRUE(table.Record(HandleKey(&first), adapter));
  EXPECT_EQ(adapter, nullptr);
  std::unique_ptr<::CommunicatorHandler> other = NewAdapter();
  ASSERT_TRUE(table.Record(HandleKey(&second), other));

  table.Release(HandleKey(nullptr));
  table.Release(HandleKey(&table));
  EXPECT_TRUE(table.Contains(HandleKey(&first)));
  EXPECT_TRUE(table.Contains(HandleKey(&second)));

  table.Release(HandleKey(&first));
  EXPECT_FALSE(table.Contains(HandleKey(&first)));
  EXPECT_TRUE(table.Contains(HandleKey(&second)));
  table.Release(HandleKey(&first));
  EXPECT_TRUE(table.Contains(HandleKey(&second)));
}

// An entry belongs to the owner that recorded it until the one destroy that takes it out: a record
// under a handle that has an entry leaves both adapters where they were, and a second take finds
// nothing.
TEST(HandlerTableTest, OnlyTheTakerOfAnEntryGetsItsAdapter) {
  HandlerTable table;
  int handle = 0;
  std::unique_ptr<::CommunicatorHandler> first = NewAdapter();
  const ::CommunicatorHandler* const recorded = first.get();
  ASSERT_TRUE(table.Record(HandleKey(&handle), first));
  std::unique_ptr<::CommunicatorHandler> second = NewAdapter();
  const ::CommunicatorHandler* const refused = second.get();
  EXPECT_FALSE(table.Record(HandleKey(&handle), second));
  EXPECT_EQ(second.get(), refused);

  std::unique_ptr<::CommunicatorHandler> taken = table.Take(HandleKey(&handle));
  EXPECT_EQ(taken.get(), recorded);
  EXPECT_FALSE(table.Contains(HandleKey(&handle)));
  EXPECT_EQ(table.Take(HandleKey(&handle)), nullptr);
  // Taken out, the handle may be recorded anew.
  EXPECT_TRUE(table.Record(HandleKey(&handle), second));
}

// A table that goes with adapters still recorded frees them with it.
TEST(HandlerTableTest, FreesWhatIsLeftWhenItGoes) {
  int handle = 0;
  auto table = std::make_unique<HandlerTable>();
  std::unique_ptr<::CommunicatorHandler> adapter = NewAdapter();
  ASSERT_TRUE(table->Record(HandleKey(&handle), adapter));
  table.reset();
}

// Creates and destroys on many threads at once update the one table in turn.
TEST(HandlerTableTest, RecordsAndReleasesFromManyThreads) {
  HandlerTable table;
  std::vector<int> handles(8 * 50);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = t * 50; i < (t + 1) * 50; ++i) {
        std::unique_ptr<::CommunicatorHandler> adapter = NewAdapter();
        EXPECT_TRUE(table.Record(HandleKey(&handles[i]), adapter));
        if (i % 2 == 0) table.Release(HandleKey(&handles[i]));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < handles.size(); ++i) {
    EXPECT_EQ(table.Contains(HandleKey(&handles[i])), i % 2 == 1) << i;
  }
}

}  // namespace
}  // namespace Kest::Communication
