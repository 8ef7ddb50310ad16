#include "api/handles.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "communication/message.h"
#include "kest/communication.h"

namespace Kest::Communication {
namespace {

// Each handle holds a reference of its own: the handles that callbacks and replies hand out for
// one message can be destroyed in any order.
TEST(MessageHandleTest, HandlesOfOneMessageAreIndependent) {
  std::weak_ptr<Message> watch;
  MessageHandle first = nullptr;
  MessageHandle second = nullptr;
  {
    std::shared_ptr<Message> message = MakeMessage(11000, 1);
    watch = message;
    first = NewMessageHandle(message);
    second = NewMessageHandle(message);
  }
  ASSERT_NE(first, second);
  EXPECT_EQ(MessageOf(first), MessageOf(second));
  messageAddInt32Part(first, u"Count", 3, 0);

  messageDestroy(first);
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(messageGetTypeId(second), 11000u);
  EXPECT_EQ(messagePartGetAsInt32(messageGetPart(second, 0)), 3);

  messageDestroy(second);
  EXPECT_TRUE(watch.expired());
}

// The reference count is the only shared state: handles of one message may be cloned and
// destroyed on different threads at once, as long as nobody changes the message meanwhile.
TEST(MessageHandleTest, HandlesOfOneMessageAreClonedAndDestroyedOnManyThreads) {
  std::shared_ptr<Message> message = MakeMessage(13100, 1);
  message->AddPart(u"Name", PartDataType::Empty, {}, 0);
  std::weak_ptr<Message> watch = message;
  std::vector<MessageHandle> handles;
  for (int i = 0; i < 8; ++i) handles.push_back(NewMessageHandle(message));
  message.reset();

  std::vector<std::thread> threads;
  for (MessageHandle handle : handles) {
    threads.emplace_back([handle] {
      for (int round = 0; round < 100; ++round) {
        MessageHandle clone = messageClone(handle);
        EXPECT_EQ(messageGetPartCount(clone), 1u);
        messageDestroy(clone);
      }
      messageDestroy(handle);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(watch.expired());
}

TEST(MessageHandleTest, NoHandleForNoMessage) {
  EXPECT_EQ(NewMessageHandle(nullptr), nullptr);
  EXPECT_EQ(MessageOf(nullptr), nullptr);
}

TEST(PartHandleTest, IsThePartItself) {
  std::shared_ptr<Message> message = MakeMessage(0, 1);
  MessagePart* part = message->AddPart(u"Name", 0, {}, 0);
  EXPECT_EQ(PartOf(PartHandleOf(part)), part);
  EXPECT_EQ(PartOf(nullptr), nullptr);
}

}  // namespace
}  // namespace Kest::Communication
