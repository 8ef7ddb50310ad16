// Building and reading messages through the exports, as a caller of the shared library does.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "api/api_test_support.h"
#include "api/part_kinds.h"
#include "kest/communication.h"

namespace Kest::ApiTesting {
namespace {

TEST(MessageExportsTest, CreateMakesAnEmptyMessageOfARegisteredType) {
  OwnedArray ids(messageTypeAll());
  ASSERT_NE(ids, nullptr);
  for (std::int32_t id : Elements<std::int32_t>(ids.get())) {
    OwnedMessage message(messageCreate(id));
    ASSERT_NE(message, nullptr) << id;
    EXPECT_EQ(messageGetTypeId(message.get()), static_cast<std::uint32_t>(id));
    EXPECT_EQ(messageGetPartCount(message.get()), 0u);
  }
}

TEST(MessageExportsTest, CreateThrowsForAnUnregisteredType) {
  for (std::int32_t id : {99, 301, -1, 19001, INT32_MIN, INT32_MAX}) {
    try {
      messageDestroy(messageCreate(id));
      ADD_FAILURE() << "no exception for " << id;
    } catch (const std::exception& error) {
      EXPECT_STREQ(error.what(), "Invalid id for message type!") << id;
    }
  }
}

TEST(MessageExportsTest, CreatePXRDataMakesAnEmptyPXRDataMessage) {
  OwnedMessage message(createPXRData());
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(messageGetTypeId(message.get()), 13100u);
  EXPECT_EQ(messageGetTypeId(message.get()), messageTypePXRData());
  EXPECT_EQ(messageGetPartCount(message.get()), 0u);
}

// Every add function stores exactly the bytes and data type code of its type, with the name and
// number given, in both forms; the part form adds a sub-part that the message form cannot see.
TEST(MessageExportsTest, AddFunctionsStoreTheValueForm) {
  for (const auto& kind : PartKinds()) {
    SCOPED_TRACE(kind.label);
    OwnedMessage message(messageCreate(0));
    PartHandle parent = messageAddEmptyPart(message.get(), u"Parent", 0);
    PartHandle top = kind.addToMessage(message.get(), u"Value", 11);
    PartHandle sub = kind.addToPart(parent, u"Sub", 12);
    ASSERT_NE(top, nullptr);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(messageGetPart(message.get(), 1), top);
    EXPECT_EQ(messagePartGetPart(parent, 0), sub);
    EXPECT_FALSE(messageHasPartByName(message.get(), u"Sub"));
    EXPECT_TRUE(messagePartHasPartByName(parent, u"Sub"));

    for (PartHandle part : {top, sub}) {
      EXPECT_EQ(messagePartGetDataType(part), kind.dataType);
      EXPECT_EQ(messagePartGetSize(part), kind.valueBytes.size());
      EXPECT_EQ(ValueBytes(part), kind.valueBytes);
      EXPECT_EQ(messagePartGetPartCount(part), 0u);
    }
    EXPECT_EQ(TakeText(messagePartGetName(top)), u"Value");
    EXPECT_EQ(messagePartGetNumber(top), 11u);
    EXPECT_EQ(TakeText(messagePartGetName(sub)), u"Sub");
    EXPECT_EQ(messagePartGetNumber(sub), 12u);
  }
}

// The numeric getters look only at how many value bytes there are: 1 for the boolean, 4 for the
// 32-bit pair, 8 for the 64-bit pair and the double; anything else reads as 0. The unsigned
// getters are the signed ones under another name.
struct GetterCase {
  const char* kind;
  std::uint8_t asBoolean;
  std::uint32_t asUInt32;
  std::uint64_t asUInt64;
};

TEST(MessageExportsTest, NumericGettersDecideByByteCount) {
  const std::vector<GetterCase> cases = {
      {"Empty", 0, 0, 0},
      {"Boolean", 2, 0, 0},
      {"String", 0, 0, 0},
      {"Int32", 0, 4294967294u, 0},
      {"UInt32", 0, 0x89ABCDEFu, 0},
      {"Int64", 0, 0, 0xFFFFFFFFFFFFFFFEull},
      {"UInt64", 0, 0, 0x0123456789ABCDEFull},
      {"Double", 0, 0, 0x3FF8000000000000ull},
      {"DoubleArray", 0, 0, 0},
      {"ByteArray", 0, 0x04030201u, 0},
  };
  ASSERT_EQ(cases.size(), PartKinds().size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const GetterCase& c = cases[i];
    ASSERT_STREQ(PartKinds()[i].label, c.kind);
    SCOPED_TRACE(c.kind);
    OwnedMessage message(messageCreate(0));
    PartHandle part = PartKinds()[i].addToMessage(message.get(), u"Value", 0);
    EXPECT_EQ(messagePartGetAsBoolean(part), c.asBoolean);
    EXPECT_EQ(messagePartGetAsUInt32(part), c.asUInt32);
    EXPECT_EQ(messagePartGetAsInt32(part), static_cast<std::int32_t>(c.asUInt32));
    EXPECT_EQ(messagePartGetAsUInt64(part), c.asUInt64);
    EXPECT_EQ(messagePartGetAsInt64(part), static_cast<std::int64_t>(c.asUInt64));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(messagePartGetAsDouble(part)), c.asUInt64);
  }
}

TEST(MessageExportsTest, UnsignedGettersAreTheSignedEntryPoints) {
  EXPECT_EQ(reinterpret_cast<void*>(&messagePartGetAsUInt32),
            reinterpret_cast<void*>(&messagePartGetAsInt32));
  EXPECT_EQ(reinterpret_cast<void*>(&messagePartGetAsUInt64),
            reinterpret_cast<void*>(&messagePartGetAsInt64));
}

TEST(MessageExportsTest, BooleanKeepsTheByteGiven) {
  OwnedMessage message(messageCreate(0));
  for (int byte : {0, 1, 2, 255}) {
    const auto value = static_cast<std::uint8_t>(byte);
    PartHandle part = messageAddBooleanPart(message.get(), u"Flag", value, 0);
    EXPECT_EQ(messagePartGetAsBoolean(part), value);
  }
}

struct StringCase {
  const char* label;
  std::vector<std::uint8_t> value;
  std::u16string text;
};

// The text of a value in the string form; anything else reads as "Not a string!".
TEST(MessageExportsTest, GetAsStringDecodesTheStringForm) {
  const std::vector<StringCase> cases = {
      {"empty string", {0, 0, 0, 0}, u""},
      {"Lamp", {4, 0, 0, 0, 'L', 0, 'a', 0, 'm', 0, 'p', 0}, u"Lamp"},
      {"Lamp and more bytes", {4, 0, 0, 0, 'L', 0, 'a', 0, 'm', 0, 'p', 0, 9, 9, 9}, u"Lamp"},
      {"no bytes", {}, u"Not a string!"},
      {"three bytes", {0, 0, 0}, u"Not a string!"},
      {"count past the end", {2, 0, 0, 0, 'A', 0}, u"Not a string!"},
      {"huge count", {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6}, u"Not a string!"},
  };
  for (const auto& c : cases) {
    OwnedMessage message(messageCreate(0));
    PartHandle part =
        messageAddByteArrayPart(message.get(), u"Value", c.value.data(), c.value.size(), 0);
    EXPECT_EQ(TakeText(messagePartGetAsString(part)), c.text) << c.label;
  }

  OwnedMessage message(messageCreate(0));
  PartHandle lamp = messageAddStringPart(message.get(), u"Name", u"Lamp", 0);
  EXPECT_EQ(messagePartGetSize(lamp), 12u);
  EXPECT_EQ(TakeText(messagePartGetAsString(lamp)), u"Lamp");
  PartHandle empty = messageAddStringPart(message.get(), u"Name", u"", 0);
  EXPECT_EQ(messagePartGetSize(empty), 4u);
  EXPECT_EQ(TakeText(messagePartGetAsString(empty)), u"");
  PartHandle nothing = messageAddEmptyPart(message.get(), u"Name", 0);
  EXPECT_EQ(TakeText(messagePartGetAsString(nothing)), u"Not a string!");
}

TEST(MessageExportsTest, GetAsDoubleArrayDecodesTheDoubleArrayForm) {
  OwnedMessage message(messageCreate(0));
  const double values[] = {1.5, -0.0, 1e300};
  PartHandle three = messageAddDoubleArrayPart(message.get(), u"Values", values, 3, 0);
  EXPECT_EQ(messagePartGetSize(three), 28u);
  OwnedArray array(messagePartGetAsDoubleArray(three));
  ASSERT_TRUE(IsPlainList(array.get()));
  EXPECT_EQ(array->cbElements, sizeof(double));
  const std::vector<double> read = Elements<double>(array.get());
  ASSERT_EQ(read.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(read[i]), std::bit_cast<std::uint64_t>(values[i]));
  }

  // A count of 1 with 8 value bytes and 3 more: the one value, the rest ignored.
  const std::uint8_t oneAndMore[] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 7, 7, 7};
  PartHandle bytes = messageAddByteArrayPart(message.get(), u"Bytes", oneAndMore, 15, 0);
  OwnedArray one(messagePartGetAsDoubleArray(bytes));
  EXPECT_EQ(Elements<double>(one.get()), std::vector<double>{1.0});
}

TEST(MessageExportsTest, GetAsByteArrayCopiesEveryValueByte) {
  OwnedMessage message(messageCreate(0));
  std::vector<std::uint8_t> bytes(1000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  PartHandle part = messageAddByteArrayPart(message.get(), u"Bytes", bytes.data(), bytes.size(), 0);
  OwnedArray array(messagePartGetAsByteArray(part));
  ASSERT_TRUE(IsPlainList(array.get()));
  EXPECT_EQ(array->cbElements, 1u);
  EXPECT_EQ(Elements<std::uint8_t>(array.get()), bytes);
}

// Names compare exactly, unit for unit; numbers may repeat; only the list asked is searched.
TEST(MessageExportsTest, SearchesMatchNameAndNumberExactly) {
  OwnedMessage message(messageCreate(0));
  messageAddInt32Part(message.get(), u"ID", 10, 1);
  PartHandle second = messageAddInt32Part(message.get(), u"ID", 20, 2);
  messagePartAddStringPart(second, u"Deep", u"x", 9);

  struct Query {
    const char16_t* name;
    std::uint32_t number;
    bool byName, byNumber, byNameAndNumber;
  };
  const std::vector<Query> queries = {
      {u"ID", 1, true, true, true},      {u"ID", 2, true, true, true},
      {u"ID", 3, true, false, false},    {u"id", 1, false, true, false},
      {u"I", 1, false, true, false},     {u"ID ", 1, false, true, false},
      {u"Deep", 9, false, false, false},
  };
  for (const auto& q : queries) {
    EXPECT_EQ(messageHasPartByName(message.get(), q.name), q.byName) << q.number;
    EXPECT_EQ(messageHasPartByNumber(message.get(), q.number), q.byNumber) << q.number;
    EXPECT_EQ(messageHasPartByNameAndNumber(message.get(), q.name, q.number), q.byNameAndNumber)
        << q.number;
  }
  EXPECT_TRUE(messagePartHasPartByName(second, u"Deep"));
  EXPECT_TRUE(messagePartHasPartByNumber(second, 9));
  EXPECT_TRUE(messagePartHasPartByNameAndNumber(second, u"Deep", 9));
  EXPECT_FALSE(messagePartHasPartByNameAndNumber(second, u"Deep", 1));
  EXPECT_FALSE(messagePartHasPartByName(second, u"ID"));
}

TEST(MessageExportsTest, GetPartIndexesInInsertionOrder) {
  OwnedMessage message(messageCreate(0));
  PartHandle parent = messageAddEmptyPart(message.get(), u"A", 0);
  PartHandle b = messageAddEmptyPart(message.get(), u"B", 0);
  PartHandle child = messagePartAddEmptyPart(parent, u"C", 0);
  EXPECT_EQ(messageGetPartCount(message.get()), 2u);
  EXPECT_EQ(messageGetPart(message.get(), 0), parent);
  EXPECT_EQ(messageGetPart(message.get(), 1), b);
  EXPECT_EQ(messagePartGetPart(parent, 0), child);
  for (std::int32_t index : {-1, 2, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(messageGetPart(message.get(), index), nullptr) << index;
  }
  for (std::int32_t index : {-1, 1}) EXPECT_EQ(messagePartGetPart(parent, index), nullptr);
}

// The index equal to the count is the first one past the end, on a message's list and on a
// part's, from a leaf (no room at all) to lists whose storage holds room beyond their last part:
// a getter that let it through would hand out whatever lies there.
TEST(MessageExportsTest, NoIndexFromTheCountOnIsAPart) {
  OwnedMessage message(messageCreate(0));
  for (std::int32_t count = 0; count <= 9; ++count) {
    OwnedMessage list(messageCreate(0));
    PartHandle parent = messageAddEmptyPart(message.get(), u"Parent", static_cast<std::uint32_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
      const std::u16string name = u"P" + std::u16string(1, static_cast<char16_t>(u'0' + i));
      messageAddEmptyPart(list.get(), name.c_str(), 0);
      messagePartAddEmptyPart(parent, name.c_str(), 0);
    }
    ASSERT_EQ(messageGetPartCount(list.get()), static_cast<std::uint64_t>(count));
    ASSERT_EQ(messagePartGetPartCount(parent), static_cast<std::uint64_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
      const std::u16string name = u"P" + std::u16string(1, static_cast<char16_t>(u'0' + i));
      EXPECT_EQ(TakeText(messagePartGetName(messageGetPart(list.get(), i))), name);
      EXPECT_EQ(TakeText(messagePartGetName(messagePartGetPart(parent, i))), name);
    }
    for (std::int32_t index : {count, count + 1, -1, INT32_MAX, INT32_MIN}) {
      EXPECT_EQ(messageGetPart(list.get(), index), nullptr) << count << " parts, index " << index;
      EXPECT_EQ(messagePartGetPart(parent, index), nullptr) << count << " sub-parts, index " << index;
    }
  }
}

// A clone is a deep copy: equal at first, independent afterwards, and alive without its source.
TEST(MessageExportsTest, CloneIsADeepIndependentCopy) {
  OwnedMessage source(messageCreate(static_cast<std::int32_t>(messageTypeLampData())));
  PartHandle parent = messageAddStringPart(source.get(), u"Name", u"Lamp", 5);
  messagePartAddDoublePart(parent, u"Flux", 1200.0, 6);

  OwnedMessage clone(messageClone(source.get()));
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(messageGetTypeId(clone.get()), 11000u);
  ASSERT_EQ(messageGetPartCount(clone.get()), 1u);
  PartHandle copied = messageGetPart(clone.get(), 0);
  EXPECT_NE(copied, parent);
  EXPECT_EQ(TakeText(messagePartGetName(copied)), u"Name");
  EXPECT_EQ(messagePartGetNumber(copied), 5u);
  EXPECT_EQ(TakeText(messagePartGetAsString(copied)), u"Lamp");
  PartHandle copiedChild = messagePartGetPart(copied, 0);
  ASSERT_NE(copiedChild, nullptr);
  EXPECT_EQ(messagePartGetNumber(copiedChild), 6u);
  EXPECT_EQ(messagePartGetAsDouble(copiedChild), 1200.0);

  messageAddEmptyPart(clone.get(), u"Extra", 0);
  messagePartAddEmptyPart(copied, u"Extra", 0);
  EXPECT_EQ(messageGetPartCount(source.get()), 1u);
  EXPECT_EQ(messagePartGetPartCount(parent), 1u);

  source.reset();
  EXPECT_EQ(messageGetPartCount(clone.get()), 2u);
  EXPECT_EQ(messagePartGetAsDouble(copiedChild), 1200.0);
}

}  // namespace
}  // namespace Kest::ApiTesting
