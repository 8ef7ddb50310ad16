#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "communication/message.h"
#include "communication/message_encoding.h"
#include "communication/message_part.h"
#include "message_test_support.h"

namespace Kest::Communication {
namespace {

using Testing::Describe;

std::vector<std::u16string> NamesOf(const PartList& parts) {
  std::vector<std::u16string> names;
  for (const auto& part : parts) names.push_back(part->GetName());
  return names;
}

TEST(MessageFactoryTest, MakesEmptyMessagesOfTheGivenTypeAndVersion) {
  EXPECT_EQ(Describe(*MakeMessage()), "0 v0\n");
  EXPECT_EQ(Describe(*MakeMessage(100, 1)), "100 v1\n");
}

TEST(MessagePartListTest, EmptyNameAddsNothingAndConsumesTheValue) {
  auto message = MakeMessage(1400, 1);
  ByteArray value(64, 0x11);
  EXPECT_EQ(message->AddPart(u"", PartDataType::ByteArray, std::move(value), 0), nullptr);
  EXPECT_TRUE(message->GetParts().empty());
  EXPECT_EQ(value.capacity(), 0u) << "the buffer went with the call";

  MessagePart* parent = message->AddPart(u"Client", PartDataType::Empty, {}, 0);
  ByteArray subValue(64, 0x22);
  EXPECT_EQ(parent->AddPart(u"", PartDataType::ByteArray, std::move(subValue), 0), nullptr);
  EXPECT_TRUE(parent->GetSubParts().empty());
  EXPECT_EQ(subValue.capacity(), 0u);
}

// Five parts: "Client" twice, then a name that differs only in case, then two others; lookups must
// compare code units exactly and keep insertion order.
class NamedPartsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    first_ = message_->AddPart(u"Client", PartDataType::UInt32, {1}, 7);
    message_->AddPart(u"Flag", PartDataType::Empty, {}, 0);
    second_ = message_->AddPart(u"Client", PartDataType::UInt32, {2}, 7);
    message_->AddPart(u"client", PartDataType::UInt32, {3}, 7);
    message_->AddPart(u"Client", PartDataType::UInt32, {4}, 8);
  }
  std::shared_ptr<Message> message_ = MakeMessage(320, 1);
  MessagePart* first_ = nullptr;
  MessagePart* second_ = nullptr;
};

TEST_F(NamedPartsTest, LookupsMatchExactNamesInInsertionOrder) {
  const std::vector<MessagePart*> clients = message_->GetPartsByName(u"Client");
  ASSERT_EQ(clients.size(), 3u);
  EXPECT_EQ(clients[0], first_);
  EXPECT_EQ(clients[1], second_);
  EXPECT_TRUE(message_->GetPartsByName(u"CLIENT").empty());

  MessagePart* out = nullptr;
  ASSERT_TRUE(message_->GetPartByName(u"Client", out, 1));
  EXPECT_EQ(out, second_);
  ASSERT_TRUE(message_->GetPartByName(u"client", out, 0));
  EXPECT_EQ(out->GetValue(), ByteArray{3});
  MessagePart* const untouched = out;
  EXPECT_FALSE(message_->GetPartByName(u"client", out, 1));
  EXPECT_EQ(out, untouched);
}

TEST_F(NamedPartsTest, FindSearchesMatchNameAndNumberAndGiveTheFirst) {
  const PartList& parts = message_->GetParts();
  EXPECT_EQ(FindPartByName(parts, u"Client")->get(), first_);
  EXPECT_EQ(FindPartByName(parts, u"Missing"), parts.end());
  EXPECT_EQ(FindPartByNameAndNumber(parts, 7, u"Client")->get(), first_);
  EXPECT_EQ((*FindPartByNameAndNumber(parts, 8, u"Client"))->GetValue(), ByteArray{4});
  EXPECT_EQ(FindPartByNameAndNumber(parts, 9, u"Client"), parts.end());
  EXPECT_EQ(FindPartByNameAndNumber(parts, 0, u"client"), parts.end());
}

TEST_F(NamedPartsTest, RemoveTakesEveryMatchAndKeepsTheOthersInOrder) {
  message_->RemovePartsByName(u"Absent");
  EXPECT_EQ(message_->GetParts().size(), 5u);
  message_->RemovePartsByName(u"Client");
  EXPECT_EQ(NamesOf(message_->GetParts()), (std::vector<std::u16string>{u"Flag", u"client"}));
}

// A small tree with repeated names, an unlisted data type code and nested sub-parts.
std::shared_ptr<Message> SampleTree() {
  auto message = MakeMessage(13000, 1);
  MessagePart* client = message->AddPart(u"Client", PartDataType::Empty, {}, 0);
  client->AddPart(u"ID", 3, {0xDE, 0xAD}, 2)->AddPart(u"Leaf", PartDataType::Boolean, {1}, 0);
  client->AddPart(u"ID", PartDataType::String, {0, 0, 0, 0}, 0);
  message->AddByteArrayPart(u"Blob", {1, 2, 3}, 9);
  return message;
}

TEST(MessageCopyTest, CloneIsDeepAndIndependent) {
  EXPECT_EQ(CloneMessage(nullptr), nullptr);

  const std::shared_ptr<Message> source = SampleTree();
  const std::string before = Describe(*source);
  const std::shared_ptr<Message> clone = CloneMessage(source);
  EXPECT_EQ(Describe(*clone), before);
  EXPECT_NE(clone->GetParts()[1]->GetValue().data(), source->GetParts()[1]->GetValue().data());

  clone->AddPart(u"Extra", PartDataType::Empty, {}, 0);
  clone->RemovePartsByName(u"Blob");
  clone->GetParts()[0]->DeleteSubParts();
  EXPECT_EQ(Describe(*source), before);
}

TEST(MessageCopyTest, PartCopyFromReplacesTheWholeOldSubtree) {
  const std::shared_ptr<Message> source = SampleTree();
  auto target = MakeMessage();
  MessagePart* part = target->AddPart(u"Old", PartDataType::Int32, {9, 9, 9, 9}, 5);
  part->AddPart(u"OldChild", PartDataType::Empty, {}, 0);

  part->CopyFrom(*source->GetParts()[0]);
  EXPECT_EQ(Describe(*target), "0 v0\n"
                               "  Client #0 type 0 = []\n"
                               "    ID #2 type 3 = [DE AD]\n"
                               "      Leaf #0 type 1 = [01]\n"
                               "    ID #0 type 17 = [00 00 00 00]\n");
}

TEST(MessageCopyTest, CopyFromADescendantOfTheTargetIsSafe) {
  const std::shared_ptr<Message> message = SampleTree();
  MessagePart* client = message->GetParts()[0].get();
  // The source lives inside the subtree that the copy replaces: it must be copied before it goes.
  client->CopyFrom(*client->GetSubParts()[0]);
  EXPECT_EQ(Describe(*message), "13000 v1\n"
                                "  ID #2 type 3 = [DE AD]\n"
                                "    Leaf #0 type 1 = [01]\n"
                                "  Blob #9 type 4 = [01 02 03]\n");
}

TEST(MessageCopyTest, MessageCopyFromTakesTypeVersionAndParts) {
  const std::shared_ptr<Message> source = SampleTree();
  auto target = MakeMessage(1, 0);
  target->AddPart(u"Stale", PartDataType::Empty, {}, 0);
  target->CopyFrom(*source);
  EXPECT_EQ(Describe(*target), Describe(*source));
}

struct SizeCase {
  const char* label;
  std::u16string name;
  ByteArray value;
  int subParts;  // each a copy of a "Flag" part with a 4-byte value
  std::uint32_t size;
};

TEST(MessagePartSizeTest, CountsFixedFieldsNameValueAndSubtree) {
  const SizeCase cases[] = {
      {"Flag, empty value", u"Flag", {}, 0, 32},
      {"Client, empty value", u"Client", {}, 0, 36},
      {"Flag, 4-byte value", u"Flag", {1, 2, 3, 4}, 0, 36},
      {"Flag, 4-byte value, one such sub-part", u"Flag", {1, 2, 3, 4}, 1, 72},
      {"Client with three sub-parts", u"Client", {}, 3, 36 + 3 * 36},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto message = MakeMessage();
    MessagePart* part = message->AddPart(c.name, PartDataType::ByteArray, c.value, 0);
    for (int i = 0; i < c.subParts; ++i) part->AddPart(u"Flag", PartDataType::Int32, {1, 2, 3, 4}, 0);
    EXPECT_EQ(part->GetSerializedSize(), c.size);
  }
}

// Callers build trees of any depth through AddPart, so destroying, copying, sizing and encoding
// one must not spend stack per level; a million levels would overflow any thread's stack if they
// did. The encoder refuses such a tree, as no peer would decode it.
TEST(MessageDeepTreeTest, AMillionLevelChainIsSizedCopiedRefusedAndDestroyed) {
  constexpr std::uint32_t kLevels = 1'000'000;
  std::shared_ptr<Message> message = Testing::ChainMessage(kLevels);
  const MessagePart& top = *message->GetParts()[0];
  EXPECT_EQ(top.GetSerializedSize(), kLevels * 26u);  // each "L": 6 (name) + 0 (value) + 20

  ByteArray out = Testing::Bytes("01 02 03");
  EXPECT_FALSE(SerializeMessage(message, out));
  EXPECT_TRUE(out.empty());

  const std::shared_ptr<Message> clone = CloneMessage(message);
  message->ClearParts();
  EXPECT_TRUE(message->GetParts().empty());
  MessagePart& copiedTop = *clone->GetParts()[0];
  EXPECT_EQ(Testing::ChainLength(copiedTop), kLevels);

  // The source lies in the deep subtree that the copy replaces: copied first, then the old goes.
  copiedTop.CopyFrom(*copiedTop.GetSubParts()[0]);
  EXPECT_EQ(Testing::ChainLength(copiedTop), kLevels - 1);
  copiedTop.DeleteSubParts();
  EXPECT_TRUE(copiedTop.GetSubParts().empty());
}

}  // namespace
}  // namespace Kest::Communication
