// The rules every export follows at the boundary: NULL handles, NULL strings, byte buffers given
// as pointer and length, and lists that come out empty.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "api/api_test_support.h"
#include "api/part_kinds.h"
#include "kest/communication.h"

namespace Kest::ApiTesting {
namespace {

// Calls the message exports with the awkward arguments a caller can pass and compares each result
// with the exact failure or edge value. Null handles run through a table of labelled lambdas and
// through PartKinds, whose entries hold the add function of one kind in its message and part form.
// The two buffer tests wrap their typed add functions in BufferAdders and hand them to
// ExpectBufferCases, which builds a new message for each row so that part counts start from a
// known value. The remaining tests build one message each and read it back through part handles,
// which are plain pointers that nobody releases one by one.
struct NullHandleCase {
  const char* function;
  // True when the call gave its failure value. The comparison sits inside the lambda, so one row
  // type serves exports that return pointers, integers, doubles and booleans.
  std::function<bool()> givesFailureResult;
};

TEST(BoundaryTest, NullHandleGivesTheFailureResultAndNothingElse) {
  const std::vector<NullHandleCase> cases = {
      {"messageClone", [] { return messageClone(nullptr) == nullptr; }},
      {"messageGetTypeId", [] { return messageGetTypeId(nullptr) == 0; }},
      {"messageGetPartCount", [] { return messageGetPartCount(nullptr) == 0; }},
      {"messageGetPart", [] { return messageGetPart(nullptr, 0) == nullptr; }},
      {"messageHasPartByName", [] { return !messageHasPartByName(nullptr, u"ID"); }},
      {"messageHasPartByNumber", [] { return !messageHasPartByNumber(nullptr, 0); }},
      {"messageHasPartByNameAndNumber",
       [] { return !messageHasPartByNameAndNumber(nullptr, u"ID", 0); }},
      {"messagePartGetPartCount", [] { return messagePartGetPartCount(nullptr) == 0; }},
      {"messagePartGetPart", [] { return messagePartGetPart(nullptr, 0) == nullptr; }},
      {"messagePartHasPartByName", [] { return !messagePartHasPartByName(nullptr, u"ID"); }},
      {"messagePartHasPartByNumber", [] { return !messagePartHasPartByNumber(nullptr, 0); }},
      {"messagePartHasPartByNameAndNumber",
       [] { return !messagePartHasPartByNameAndNumber(nullptr, u"ID", 0); }},
      {"messagePartGetName", [] { return messagePartGetName(nullptr) == nullptr; }},
      {"messagePartGetNumber", [] { return messagePartGetNumber(nullptr) == 0; }},
      {"messagePartGetSize", [] { return messagePartGetSize(nullptr) == 0; }},
      {"messagePartGetDataType", [] { return messagePartGetDataType(nullptr) == 0; }},
      {"messagePartGetAsBoolean", [] { return messagePartGetAsBoolean(nullptr) == 0; }},
      {"messagePartGetAsInt32", [] { return messagePartGetAsInt32(nullptr) == 0; }},
      {"messagePartGetAsUInt32", [] { return messagePartGetAsUInt32(nullptr) == 0; }},
      {"messagePartGetAsInt64", [] { return messagePartGetAsInt64(nullptr) == 0; }},
      {"messagePartGetAsUInt64", [] { return messagePartGetAsUInt64(nullptr) == 0; }},
      {"messagePartGetAsDouble", [] { return messagePartGetAsDouble(nullptr) == 0.0; }},
      {"messagePartGetAsByteArray", [] { return messagePartGetAsByteArray(nullptr) == nullptr; }},
      {"messagePartGetAsDoubleArray",
       [] { return messagePartGetAsDoubleArray(nullptr) == nullptr; }},
      {"messagePartGetAsString", [] { return messagePartGetAsString(nullptr) == nullptr; }},
      {"messageDestroy",
       [] {
         // There is no result to compare here, so the row passes simply by getting past the call.
         messageDestroy(nullptr);
         return true;
       }},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.givesFailureResult()) << c.function;

  // The add functions also take a name and a number. The name is a valid one, which leaves the
  // null handle as the only reason to fail.
  for (const auto& kind : PartKinds()) {
    EXPECT_EQ(kind.addToMessage(nullptr, u"Name", 0), nullptr) << kind.label;
    EXPECT_EQ(kind.addToPart(nullptr, u"Name", 0), nullptr) << kind.label;
  }
}

// A NULL name reads as the empty name, and a part needs a name: every add function, in both
// forms, adds nothing. A has-part test with a NULL name finds nothing.
TEST(BoundaryTest, NullOrEmptyNameAddsNothing) {
  OwnedMessage message(messageCreate(0));
  // This part is counted below: the message holds 1 part before any refused add, and the parent
  // holds 0.
  PartHandle parent = messageAddEmptyPart(message.get(), u"Parent", 0);
  ASSERT_NE(parent, nullptr);
  for (const auto& kind : PartKinds()) {
    // The cast gives both list elements the type const char16_t*; a bare nullptr has a type of its
    // own, and the list type could not be deduced.
    for (const char16_t* name : {static_cast<const char16_t*>(nullptr), u""}) {
      EXPECT_EQ(kind.addToMessage(message.get(), name, 7), nullptr) << kind.label;
      EXPECT_EQ(kind.addToPart(parent, name, 7), nullptr) << kind.label;
    }
  }
  // The counts catch an add that returns null but stores a part anyway.
  EXPECT_EQ(messageGetPartCount(message.get()), 1u);
  EXPECT_EQ(messagePartGetPartCount(parent), 0u);
  EXPECT_FALSE(messageHasPartByName(message.get(), nullptr));
  // Uses 7, the number the refused adds passed, so a nameless part left behind by one of them
  // would be found here.
  EXPECT_FALSE(messageHasPartByNameAndNumber(message.get(), nullptr, 7));
  EXPECT_FALSE(messagePartHasPartByName(parent, nullptr));
  EXPECT_FALSE(messagePartHasPartByNameAndNumber(parent, nullptr, 7));
}

TEST(BoundaryTest, NullStringValueIsTheEmptyString) {
  OwnedMessage message(messageCreate(0));
  PartHandle onMessage = messageAddStringPart(message.get(), u"Text", nullptr, 0);
  // Nesting under the first part covers the part form too. If the first add failed, this one gets
  // a null handle and the assertion in the loop reports it.
  PartHandle onPart = messagePartAddStringPart(onMessage, u"Text", nullptr, 0);
  for (PartHandle part : {onMessage, onPart}) {
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(messagePartGetDataType(part), 17u);
    // The encoded form is a 32-bit count of units followed by the units, so an empty text is four
    // zero bytes and nothing more.
    EXPECT_EQ(ValueBytes(part), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(TakeText(messagePartGetAsString(part)), u"");
  }
}

// Buffers arrive as (pointer, length). Length 0 is an empty buffer whatever the pointer; a NULL
// pointer with a length above 0 fails; a value whose encoded form would not fit the 32-bit value
// length is refused before a single byte is read.
struct BufferCase {
  const char* label;
  const void* data;
  // Counted in elements, not bytes: 1 means one byte for a byte array but eight bytes for a double
  // array.
  std::uint64_t count;
  bool added;
  // Expected size in bytes of the stored value, including any count in front of it. It is compared
  // only when the part was added, so refused rows just carry 0.
  std::uint32_t size;
};

// The add functions of one buffer type in both forms, with the data type code they store.
struct BufferAdders {
  std::uint32_t dataType;
  // The pointer is untyped so that byte and double buffers share the same rows; each adder casts
  // it back to its element type.
  std::function<PartHandle(MessageHandle, const void* data, std::uint64_t count)> toMessage;
  std::function<PartHandle(PartHandle, const void* data, std::uint64_t count)> toPart;
};

// Runs each row twice, once on the message and once on an empty part inside it, and expects both
// forms to agree on whether the part is added and on what it stores.
void ExpectBufferCases(const BufferAdders& adders, const std::vector<BufferCase>& cases) {
  for (const auto& c : cases) {
    OwnedMessage message(messageCreate(0));
    PartHandle parent = messageAddEmptyPart(message.get(), u"Parent", 0);
    PartHandle parts[] = {adders.toMessage(message.get(), c.data, c.count),
                          adders.toPart(parent, c.data, c.count)};
    // The parent already counts as one part, so an accepted row gives 2 here and a refused one
    // stays at 1.
    EXPECT_EQ(messageGetPartCount(message.get()), c.added ? 2u : 1u) << c.label;
    EXPECT_EQ(messagePartGetPartCount(parent), c.added ? 1u : 0u) << c.label;
    for (PartHandle part : parts) {
      EXPECT_EQ(part != nullptr, c.added) << c.label;
      // A refused row ends here; reading the type or size of a null handle would only compare
      // failure values.
      if (part == nullptr) continue;
      EXPECT_EQ(messagePartGetDataType(part), adders.dataType) << c.label;
      EXPECT_EQ(messagePartGetSize(part), c.size) << c.label;
    }
  }
}

TEST(BoundaryTest, ByteArrayBuffers) {
  // Only one byte exists behind this pointer. The rows with huge lengths describe memory that is
  // not there, so they rely on the length being refused before the buffer is touched.
  static const std::uint8_t kOne[] = {0xAB};
  const BufferAdders adders = {
      4,
      [](MessageHandle m, const void* data, std::uint64_t length) {
        return messageAddByteArrayPart(m, u"Bytes", static_cast<const std::uint8_t*>(data), length,
                                       0);
      },
      [](PartHandle p, const void* data, std::uint64_t length) {
        return messagePartAddByteArrayPart(p, u"Bytes", static_cast<const std::uint8_t*>(data),
                                           length, 0);
      }};
  // A byte array is stored without a count in front, so its size equals its length: 0 gives 0 and
  // 1 gives 1. The first length that no longer fits 32 bits is 2^32, and the literal is 64 bits
  // wide because shifting a 32-bit value that far is undefined.
  const std::vector<BufferCase> cases = {
      {"(NULL, 0)", nullptr, 0, true, 0},
      {"(pointer, 0)", kOne, 0, true, 0},
      {"(pointer, 1)", kOne, 1, true, 1},
      {"(NULL, 1)", nullptr, 1, false, 0},
      {"(NULL, 2^32)", nullptr, std::uint64_t{1} << 32, false, 0},
      {"(pointer, 2^32)", kOne, std::uint64_t{1} << 32, false, 0},
      {"(pointer, 2^64 - 1)", kOne, UINT64_MAX, false, 0},
  };
  ExpectBufferCases(adders, cases);
}

// A double array is stored behind a 4-byte count, so no doubles take 4 bytes and one takes 4 + 8 =
// 12. With 536,870,912 doubles the size is 4 + 2^32, just too large. For 2^61 the product 8 x 2^61
// wraps to 0 in 64 bits, so a limit tested after multiplying would see a size of 4 and let it
// through.
TEST(BoundaryTest, DoubleArrayBuffers) {
  static const double kOne[] = {0.25};
  const BufferAdders adders = {
      16,
      [](MessageHandle m, const void* values, std::uint64_t count) {
        return messageAddDoubleArrayPart(m, u"Doubles", static_cast<const double*>(values), count,
                                         0);
      },
      [](PartHandle p, const void* values, std::uint64_t count) {
        return messagePartAddDoubleArrayPart(p, u"Doubles", static_cast<const double*>(values),
                                             count, 0);
      }};
  // 4 + 8 x count must stay within 32 bits: 536,870,911 doubles is the largest value.
  const std::vector<BufferCase> cases = {
      {"(NULL, 0)", nullptr, 0, true, 4},
      {"(pointer, 0)", kOne, 0, true, 4},
      {"(pointer, 1)", kOne, 1, true, 12},
      {"(NULL, 1)", nullptr, 1, false, 0},
      {"(pointer, 536870912)", kOne, 536870912, false, 0},
      {"(pointer, 2^61)", kOne, std::uint64_t{1} << 61, false, 0},
      {"(pointer, 2^64 - 1)", kOne, UINT64_MAX, false, 0},
  };
  ExpectBufferCases(adders, cases);
}

// A list with nothing in it leaves the library as an array of zero elements, never as NULL.
TEST(BoundaryTest, EmptyListsAreZeroElementArrays) {
  OwnedMessage message(messageCreate(0));
  static const std::uint8_t kFive[] = {1, 2, 3, 4, 5};
  PartHandle empty = messageAddEmptyPart(message.get(), u"Empty", 0);
  PartHandle noBytes = messageAddByteArrayPart(message.get(), u"Bytes", nullptr, 0, 0);
  PartHandle noDoubles = messageAddDoubleArrayPart(message.get(), u"Doubles", nullptr, 0, 0);
  // Read as doubles, the first four bytes would be a count of 67,305,985 with a single byte behind
  // it. No whole double is there, and the expected answer is an empty list.
  PartHandle fiveBytes = messageAddByteArrayPart(message.get(), u"Five", kFive, 5, 0);
  const std::vector<std::pair<const char*, std::function<SAFEARRAY*()>>> cases = {
      {"bytes of an Empty part", [&] { return messagePartGetAsByteArray(empty); }},
      {"bytes of an empty ByteArray", [&] { return messagePartGetAsByteArray(noBytes); }},
      {"doubles of an empty DoubleArray", [&] { return messagePartGetAsDoubleArray(noDoubles); }},
      {"doubles of an Empty part", [&] { return messagePartGetAsDoubleArray(empty); }},
      {"doubles of a 5-byte value", [&] { return messagePartGetAsDoubleArray(fiveBytes); }},
  };
  for (const auto& [label, call] : cases) {
    OwnedArray array(call());
    // Stops the test before the next line reads the bounds of an array that is null or of another
    // shape.
    ASSERT_TRUE(IsPlainList(array.get())) << label;
    EXPECT_EQ(array->rgsabound[0].cElements, 0u) << label;
  }
}

// Text leaves as a BSTR of its full length: a U+0000 unit inside it neither ends nor shortens it.
TEST(BoundaryTest, BstrKeepsEmbeddedNulUnits) {
  OwnedMessage message(messageCreate(0));
  // The string form of the three units 'A', U+0000, 'B'.
  static const std::uint8_t kEncoded[] = {3, 0, 0, 0, 'A', 0, 0, 0, 'B', 0};
  // A string add takes a pointer without a length, so it cannot carry a zero unit. Storing the ten
  // encoded bytes directly, 4 for the count and 3 x 2 for the units, gets one in.
  PartHandle part = messageAddByteArrayPart(message.get(), u"Text", kEncoded, sizeof kEncoded, 0);
  OwnedBstr text(messagePartGetAsString(part));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text.get()), 3u);
  // The explicit 3 is needed on the expected side too: built from the literal alone, the string
  // would end after 'A'.
  EXPECT_EQ(Text(text.get()), std::u16string(u"A\0B", 3));
}

// Part handles point at parts that never move: later additions, at any level, leave them valid.
TEST(BoundaryTest, PartHandlesSurviveLaterAdditions) {
  OwnedMessage message(messageCreate(0));
  PartHandle first = messageAddInt32Part(message.get(), u"First", 41, 3);
  // Value and number differ from those of the first part, so a handle that ends up at the wrong
  // part shows in the checks below.
  PartHandle child = messagePartAddInt32Part(first, u"Child", 42, 4);
  // A thousand additions at each level make a container that stores its parts in one block grow
  // many times, which would move them and leave both handles dangling.
  for (std::int32_t i = 0; i < 1000; ++i) {
    messageAddInt32Part(message.get(), u"More", i, 0);
    messagePartAddInt32Part(first, u"More", i, 0);
  }
  EXPECT_EQ(messagePartGetAsInt32(first), 41);
  EXPECT_EQ(messagePartGetNumber(first), 3u);
  EXPECT_EQ(messagePartGetAsInt32(child), 42);
  // Compares the handles themselves, not the contents: looking a part up must give the same
  // pointer that adding it gave.
  EXPECT_EQ(messageGetPart(message.get(), 0), first);
  EXPECT_EQ(messagePartGetPart(first, 0), child);
}

}  // namespace
}  // namespace Kest::ApiTesting
