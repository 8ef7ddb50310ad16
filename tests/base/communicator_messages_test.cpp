#include "communication/base/communicator_messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/case_name.h"
#include "communication/message.h"
#include "communication/message_part.h"
#include "communication/message_test_support.h"
#include "communication/message_type_registry.h"
#include "communication/value_encodings.h"

namespace Kest::Communication::Base {
namespace {

using Testing::Bytes;
using Testing::Describe;

// A LuminaireData with a payload part between two "Destination" parts.
std::shared_ptr<Message> TwiceAddressed() {
  auto message = MakeMessage(MessageTypes::LuminaireData, 1);
  message->AddPart(u"Destination", PartDataType::String, EncodeString(u"Old"), 0);
  message->AddPart(u"Payload", PartDataType::Int32, Bytes("2A 00 00 00"), 7);
  message->AddPart(u"Destination", PartDataType::String, EncodeString(u"Older"), 0);
  return message;
}

TEST(AddressedCopyTest, ReplacesEveryDestinationOfACopyAndLeavesTheOriginal) {
  const auto original = TwiceAddressed();
  const std::string before = Describe(*original);

  const auto copy = BuildAddressedCopy(original, {u"", u"A", u""});
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Describe(*copy),
            "13000 v1\n"
            "  Payload #7 type 5 = [2A 00 00 00]\n"
            "  Destination #0 type 17 = [01 00 00 00 41 00]\n");
  EXPECT_EQ(Describe(*original), before);

  EXPECT_EQ(Describe(*BuildAddressedCopy(original, {u"", u""})),
            "13000 v1\n  Payload #7 type 5 = [2A 00 00 00]\n");
  EXPECT_EQ(BuildAddressedCopy(nullptr, {u"A"}), nullptr);
}

struct BuiltCase {
  std::string name;
  std::function<std::shared_ptr<Message>()> build;
  std::string expected;
};

class BuiltMessageTest : public ::testing::TestWithParam<BuiltCase> {};

TEST_P(BuiltMessageTest, HasExactlyItsParts) {
  EXPECT_EQ(Describe(*GetParam().build()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Wrappers, BuiltMessageTest,
    ::testing::Values(
        BuiltCase{"AsyncMessage",
                  [] { return BuildAsyncMessage(0x0102030405060708, u"B", Bytes("AA BB")); },
                  "5 v1\n"
                  "  AsyncID #0 type 9 = [08 07 06 05 04 03 02 01]\n"
                  "  Destination #0 type 17 = [01 00 00 00 42 00]\n"
                  "  Message #0 type 4 = [AA BB]\n"},
        BuiltCase{"BroadcastKeepsEmptyFlags",
                  [] { return BuildBroadcast({u"F", u""}, Bytes("01")); },
                  "2000 v1\n"
                  "  Flag #0 type 17 = [01 00 00 00 46 00]\n"
                  "  Flag #0 type 17 = [00 00 00 00]\n"
                  "  Message #0 type 4 = [01]\n"},
        BuiltCase{"BroadcastWithoutFlags", [] { return BuildBroadcast({}, {}); },
                  "2000 v1\n  Message #0 type 4 = []\n"},
        BuiltCase{"InformationRequest", [] { return BuildInformationRequest(u"C", 0x0407); },
                  "1400 v1\n"
                  "  Client #0 type 17 = [01 00 00 00 43 00]\n"
                  "  LangID #0 type 5 = [07 04 00 00]\n"},
        BuiltCase{"ClientFromProcessIdRequest",
                  [] { return BuildClientFromProcessIdRequest(0xFFFFFFFE); },
                  "310 v1\n  ProcessID #0 type 5 = [FE FF FF FF]\n"},
        BuiltCase{"ClientFromHashRequestSendsAnEmptyKey",
                  [] { return BuildClientFromHashRequest(u""); },
                  "311 v1\n  HashKey #0 type 17 = [00 00 00 00]\n"}),
    Testing::CaseName());

TEST(ClientIdsOfReplyTest, ReadsTheFirstIdOfEachClientWhateverItHolds) {
  auto reply = MakeMessage(MessageTypes::ClientListReply, 1);
  EXPECT_TRUE(ClientIdsOfReply(*reply).empty());

  MessagePart* first = reply->AddPart(u"Client", PartDataType::String, EncodeString(u"X"), 0);
  first->AddPart(u"id", PartDataType::String, EncodeString(u"wrong case"), 0);
  first->AddPart(u"ID", PartDataType::String, EncodeString(u"One"), 0);
  first->AddPart(u"ID", PartDataType::String, EncodeString(u"Second ID"), 0);
  reply->AddPart(u"Client", PartDataType::Empty, {}, 0);  // no ID: names nobody
  reply->AddPart(u"Client", PartDataType::Empty, {}, 0)
      ->AddPart(u"ID", PartDataType::ByteArray, Bytes("05 00"), 0);
  reply->AddPart(u"Other", PartDataType::Empty, {}, 0)
      ->AddPart(u"ID", PartDataType::String, EncodeString(u"not a client"), 0);

  EXPECT_EQ(ClientIdsOfReply(*reply), (std::vector<std::u16string>{u"One", u"Not a string!"}));
}

TEST(PartReadersTest, TakeNumbersOfExactlyTheirWidthAndZeroOtherwise) {
  auto message = MakeMessage(MessageTypes::InformationRequest, 1);
  EXPECT_FALSE(ReadUInt32Part(*message, u"LangID").has_value());
  EXPECT_FALSE(ReadStringPart(*message, u"Sender").has_value());

  message->AddPart(u"LangID", PartDataType::Int32, Bytes("07 04"), 0);
  message->AddPart(u"LangID", PartDataType::Int32, Bytes("07 04 00 00"), 0);
  message->AddPart(u"AsyncID", PartDataType::Int64, Bytes("01 00 00 00 00 00 00 80"), 0);
  message->AddPart(u"Sender", PartDataType::ByteArray, Bytes("FF"), 0);
  EXPECT_EQ(ReadUInt32Part(*message, u"LangID"), 0u);  // the first one counts
  EXPECT_EQ(ReadUInt64Part(*message, u"AsyncID"), 0x8000000000000001u);
  EXPECT_EQ(ReadUInt32Part(*message, u"AsyncID"), 0u);
  EXPECT_EQ(ReadStringPart(*message, u"Sender"), u"Not a string!");
}

}  // namespace
}  // namespace Kest::Communication::Base
