#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "communication/message.h"
#include "communication/message_encoding.h"
#include "communication/message_part.h"
#include "communication/value_encodings.h"
#include "message_test_support.h"
#include "support/message_forms.h"

namespace Kest::Communication {
namespace {

using Testing::Bytes;
using Testing::Describe;
using Testing::Hex;

// Pieces of hand-made forms, as hex text.
std::string U32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X %02X %02X %02X ", value & 0xFF, (value >> 8) & 0xFF,
                (value >> 16) & 0xFF, value >> 24);
  return text;
}

std::string NameForm(const char* ascii) {
  std::string text = U32(static_cast<std::uint32_t>(std::char_traits<char>::length(ascii)));
  char unit[8];
  for (const char* c = ascii; *c != '\0'; ++c) {
    std::snprintf(unit, sizeof unit, "%02X 00 ", static_cast<unsigned char>(*c));
    text += unit;
  }
  return text;
}

std::string Header(std::uint32_t typeId, std::uint32_t version, std::uint32_t partCount,
                   bool hasReply = false) {
  return U32(typeId) + (hasReply ? "01 " : "00 ") + U32(version) + U32(partCount);
}

// One part up to and including its sub-part count. The decoder never looks at partSize, so hand
// forms leave it 0 unless a case is about it.
std::string Part(const char* name, std::uint32_t dataType, std::uint32_t number,
                 const std::string& valueHex, std::uint32_t subPartCount) {
  return U32(0) + NameForm(name) + U32(dataType) + U32(number) +
         U32(static_cast<std::uint32_t>(Bytes(valueHex).size())) + valueHex + " " +
         U32(subPartCount);
}

const char kWorkedExample[] =
    "78 05 00 00 01 01 00 00 00 01 00 00 00 28 00 00 00 06 00 00 00 "
    "4C 00 61 00 6E 00 67 00 49 00 44 00 05 00 00 00 00 00 00 00 04 00 00 00 07 04 00 00 "
    "00 00 00 00";

std::shared_ptr<Message> WorkedExampleMessage() {
  auto message = MakeMessage(1400, 1);
  message->AddPart(u"LangID", PartDataType::Int32, {0x07, 0x04, 0x00, 0x00}, 0);
  return message;
}

struct EncodeCase {
  const char* label;
  std::function<std::shared_ptr<Message>()> build;
  std::string hex;
};

TEST(SerializeMessageTest, WritesTheExactForm) {
  const EncodeCase cases[] = {
      {"worked example (InformationRequest has a reply)", WorkedExampleMessage, kWorkedExample},
      {"Alive alone is the 13-byte header", [] { return MakeMessage(400, 1); },
       "90 01 00 00 00 01 00 00 00 00 00 00 00"},
      {"an unregistered type has no reply", [] { return MakeMessage(4242, 1); },
       "92 10 00 00 00 01 00 00 00 00 00 00 00"},
      {"partSize covers the subtree at every depth",
       [] {
         auto message = MakeMessage(320, 1);
         message->AddPart(u"Client", PartDataType::Empty, {}, 0)
             ->AddPart(u"ID", PartDataType::String, EncodeString(u"A"), 0);
         return message;
       },
       "40 01 00 00 00 01 00 00 00 01 00 00 00 "
       "46 00 00 00 06 00 00 00 43 00 6C 00 69 00 65 00 6E 00 74 00 "
       "00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 "
       "22 00 00 00 02 00 00 00 49 00 44 00 11 00 00 00 00 00 00 00 "
       "06 00 00 00 01 00 00 00 41 00 00 00 00 00"},
      {"an unlisted data type code and a number are kept; an empty value writes no bytes",
       [] {
         auto message = MakeMessage();
         message->AddPart(u"X", 3, {}, 0xDEADBEEF);
         return message;
       },
       "00 00 00 00 00 00 00 00 00 01 00 00 00 "
       "1A 00 00 00 01 00 00 00 58 00 03 00 00 00 EF BE AD DE 00 00 00 00 00 00 00 00"},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.label);
    ByteArray out = Bytes("FF FF");  // replaced, not appended to
    ASSERT_TRUE(SerializeMessage(c.build(), out));
    EXPECT_EQ(Hex(out), Hex(Bytes(c.hex)));
  }
}

TEST(SerializeMessageTest, ReservesTheOutputOnceWithATenthToSpare) {
  ByteArray out;
  ASSERT_TRUE(SerializeMessage(WorkedExampleMessage(), out));
  EXPECT_EQ(out.size(), 53u);
  EXPECT_EQ(out.capacity(), 61u);  // (16 + 40) × 1.1, and no second growth
}

TEST(SerializeMessageTest, EmptyPointerFailsAndLeavesOutAlone) {
  ByteArray out = Bytes("01 02 03");
  EXPECT_FALSE(SerializeMessage(nullptr, out));
  EXPECT_EQ(Hex(out), "01 02 03");
}

// A tree deeper than the decoder accepts would be refused by every peer, so the encoder refuses it
// too, whatever branch holds the deep end, and without walking it recursively.
TEST(SerializeMessageTest, RefusesTreesNestedBeyondTheDecodersBound) {
  const auto deepSecondBranch = [] {
    auto message = MakeMessage(13000, 1);
    message->AddPart(u"A", PartDataType::Empty, {}, 0);
    MessagePart* b = message->AddPart(u"B", PartDataType::Empty, {}, 0);
    b->AddPart(u"C", PartDataType::Empty, {}, 0);
    Testing::AppendChain(b->AddPart(u"D", PartDataType::Empty, {}, 0), kMaxPartNestingDepth - 1);
    return message;  // D is at depth 2, so the chain below it ends one level beyond the bound
  };
  const std::tuple<const char*, std::function<std::shared_ptr<Message>()>, bool> cases[] = {
      {"a chain as deep as the bound", [] { return Testing::ChainMessage(kMaxPartNestingDepth); },
       true},
      {"one level deeper", [] { return Testing::ChainMessage(kMaxPartNestingDepth + 1); }, false},
      {"the deep end in a later branch", deepSecondBranch, false},
  };
  for (const auto& [label, build, accepted] : cases) {
    SCOPED_TRACE(label);
    ByteArray out = Bytes("01 02 03");
    EXPECT_EQ(SerializeMessage(build(), out), accepted);
    if (!accepted) {
      EXPECT_TRUE(out.empty());
    }
  }
}

struct DecodeCase {
  const char* label;
  std::string hex;
  const char* tree;
};

TEST(DeserializeMessageTest, ReadsTheTreeAndAcceptsWhatThePeerMayVary) {
  const DecodeCase cases[] = {
      {"worked example", kWorkedExample, "1400 v1\n  LangID #0 type 5 = [07 04 00 00]\n"},
      {"bytes after the form are ignored", std::string(kWorkedExample) + " DE AD BE EF",
       "1400 v1\n  LangID #0 type 5 = [07 04 00 00]\n"},
      {"a wrong partSize changes nothing",
       Header(1400, 1, 1) + "00 00 00 00" + (NameForm("LangID") + U32(5) + U32(0) + U32(4)) +
           "07 04 00 00" + U32(0),
       "1400 v1\n  LangID #0 type 5 = [07 04 00 00]\n"},
      {"a has-reply byte that disagrees with the registry is ignored",
       "90 01 00 00 01 01 00 00 00 00 00 00 00", "400 v1\n"},
      {"unregistered type", Header(4242, 7, 0), "4242 v7\n"},
      {"part count FF FF FF FF means none", Header(400, 1, 0xFFFFFFFF), "400 v1\n"},
      {"part count 00 00 00 80 means none", Header(400, 1, 0x80000000), "400 v1\n"},
      {"negative sub-part count means none",
       Header(0, 1, 2) + Part("P", 0, 0, "", 0xFFFFFFFF) + Part("Q", 0, 0, "", 0),
       "0 v1\n  P #0 type 0 = []\n  Q #0 type 0 = []\n"},
      {"an empty-named part is dropped with its subtree and decoding goes on",
       Header(0, 1, 2) + Part("", 4, 0, "AA BB", 2) + Part("S1", 0, 0, "", 1) +
           Part("T", 0, 0, "01", 0) + Part("S2", 0, 0, "", 0) + Part("Flag", 0, 0, "", 0),
       "0 v1\n  Flag #0 type 0 = []\n"},
      {"an empty-named sub-part leaves its siblings in place",
       Header(0, 1, 1) + Part("P", 0, 0, "", 3) + Part("A", 0, 0, "", 0) + Part("", 0, 0, "", 1) +
           Part("Z", 0, 0, "", 0) + Part("B", 0, 0, "", 0),
       "0 v1\n  P #0 type 0 = []\n    A #0 type 0 = []\n    B #0 type 0 = []\n"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::shared_ptr<Message> out;
    ASSERT_TRUE(DeserializeMessage(Bytes(c.hex), out));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Describe(*out), c.tree);
  }
}

// Decoding must fail with out released, without crashing, hanging or allocating what the input
// cannot fill.
void ExpectRejected(const ByteArray& input) {
  std::shared_ptr<Message> out = MakeMessage(1, 1);
  EXPECT_FALSE(DeserializeMessage(input, out));
  EXPECT_EQ(out, nullptr);
}

TEST(DeserializeMessageTest, EveryTruncationOfTheWorkedExampleFails) {
  const ByteArray whole = Bytes(kWorkedExample);
  ASSERT_EQ(whole.size(), 53u);
  for (std::size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE(length);
    ExpectRejected(ByteArray(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
  }
}

TEST(DeserializeMessageTest, HostileLengthsAndCountsFailCheaply) {
  const std::pair<const char*, std::string> cases[] = {
      {"valueLength FF FF FF FF",
       Header(0, 1, 1) + U32(0) + NameForm("V") + U32(4) + U32(0) + U32(0xFFFFFFFF) + "01 02 03"},
      {"valueLength one beyond the input",
       Header(0, 1, 1) + U32(0) + NameForm("V") + U32(4) + U32(0) + U32(5) + "01 02 03 04" + U32(0)},
      {"nameLength FF FF FF FF", Header(0, 1, 1) + U32(0) + U32(0xFFFFFFFF) + "41 00 42 00"},
      {"nameLength 2^31 units", Header(0, 1, 1) + U32(0) + U32(0x80000000) + "41 00 42 00"},
      {"part count 7F FF FF FF with one part present",
       Header(0, 1, 0x7FFFFFFF) + Part("P", 0, 0, "", 0)},
      {"sub-part count 7F FF FF FF", Header(0, 1, 1) + Part("P", 0, 0, "", 0x7FFFFFFF)},
      {"the dropped subtree of an empty-named part is cut short",
       Header(0, 1, 1) + Part("", 0, 0, "", 2) + Part("S", 0, 0, "", 0)},
  };
  for (const auto& [label, hex] : cases) {
    SCOPED_TRACE(label);
    ExpectRejected(Bytes(hex));
  }
}

// A chain of parts each holding the next, depth parts in all; named "L" unless named is false.
ByteArray ChainForm(int depth, bool named = true) {
  const char* const name = named ? "L" : "";
  const ByteArray link = Bytes(Part(name, PartDataType::Empty, 0, "", 1));
  const ByteArray last = Bytes(Part(name, PartDataType::Empty, 0, "", 0));
  ByteArray form = Bytes(Header(0, 1, 1));
  form.reserve(form.size() + link.size() * static_cast<std::size_t>(depth));
  for (int level = 1; level < depth; ++level) form.insert(form.end(), link.begin(), link.end());
  form.insert(form.end(), last.begin(), last.end());
  return form;
}

int Depth(const PartList& parts) {
  int deepest = 0;
  for (const auto& part : parts) deepest = std::max(deepest, 1 + Depth(part->GetSubParts()));
  return deepest;
}

TEST(DeserializeMessageTest, AcceptsNestingUpToTheBoundAndTheTreeIsUsable) {
  const ByteArray form = ChainForm(kMaxPartNestingDepth);
  std::shared_ptr<Message> out;
  ASSERT_TRUE(DeserializeMessage(form, out));
  EXPECT_EQ(Depth(out->GetParts()), kMaxPartNestingDepth);

  const std::shared_ptr<Message> clone = CloneMessage(out);
  EXPECT_EQ(clone->GetParts()[0]->GetSerializedSize(), form.size() - 13);
  ByteArray again;
  ASSERT_TRUE(SerializeMessage(clone, again));
  std::shared_ptr<Message> reread;
  ASSERT_TRUE(DeserializeMessage(again, reread));
  EXPECT_EQ(Describe(*reread), Describe(*out));
}

TEST(DeserializeMessageTest, RejectsNestingBeyondTheBound) {
  const std::pair<const char*, ByteArray> cases[] = {
      {"one level too deep", ChainForm(kMaxPartNestingDepth + 1)},
      // Four megabytes of input ask for 160,000 levels: a recursive decoder without a bound
      // would run out of stack long before the input does.
      {"crafted deep chain", ChainForm(160000)},
      {"inside a dropped part", ChainForm(kMaxPartNestingDepth + 1, false)},
  };
  for (const auto& [label, form] : cases) {
    SCOPED_TRACE(label);
    ExpectRejected(form);
  }
}

// A decoded part costs several times its encoded size. The decoder charges every part it keeps
// against one budget per message and stops at it; the encoder refuses what the decoder would.
TEST(DecodedCostTest, MessagesUpToTheBudgetRoundTripAndNoneBeyondItIsMadeOrRead) {
  const auto withValue = [](std::uint64_t valueBytes) {
    auto message = MakeMessage(13000, 1);
    message->AddPart(u"ab", PartDataType::ByteArray,
                     ByteArray(static_cast<std::size_t>(valueBytes), 0x5A), 0);
    return message;
  };
  const std::uint64_t fills = kMaxDecodedMessageCost - kDecodedPartOverhead - 4;
  const auto atTheBudget = withValue(fills);
  ASSERT_EQ(DecodedMessageCost(*atTheBudget), kMaxDecodedMessageCost);
  ByteArray form;
  ASSERT_TRUE(SerializeMessage(atTheBudget, form));
  std::shared_ptr<Message> back;
  ASSERT_TRUE(DeserializeMessage(form, back));
  EXPECT_EQ(back->GetParts()[0]->GetValue().size(), fills);

  // One byte more: the encoder refuses it, and a peer's form of it (the same bytes with one more
  // value byte and the lengths to match) is refused by the decoder.
  ByteArray out = {1, 2, 3};
  EXPECT_FALSE(SerializeMessage(withValue(fills + 1), out));
  EXPECT_TRUE(out.empty());
  form.insert(form.end() - 4, 0x5A);
  const std::size_t valueLengthAt = 13 + 4 + 4 + 4 + 4 + 4;
  for (int i = 0; i < 4; ++i) {
    form[valueLengthAt + i] = static_cast<std::uint8_t>((fills + 1) >> (8 * i));
  }
  ExpectRejected(form);

  // The cheap way to the budget: parts of one letter and no value, 26 bytes of input each.
  const std::uint64_t perTinyPart = kDecodedPartOverhead + 2;
  const std::size_t tinyPartsAllowed = kMaxDecodedMessageCost / perTinyPart;
  std::shared_ptr<Message> tiny;
  ASSERT_TRUE(DeserializeMessage(Kest::Testing::TinyPartsForm(400, tinyPartsAllowed), tiny));
  EXPECT_EQ(tiny->GetParts().size(), tinyPartsAllowed);
  ExpectRejected(Kest::Testing::TinyPartsForm(400, tinyPartsAllowed + 1));
  // Parts dropped for their empty names cost nothing.
  ByteArray withDropped = Kest::Testing::TinyPartsForm(400, tinyPartsAllowed + 1);
  withDropped[13 + 4] = 0;  // the first part's name length, and its one letter goes
  withDropped.erase(withDropped.begin() + 13 + 8, withDropped.begin() + 13 + 10);
  ASSERT_TRUE(DeserializeMessage(withDropped, tiny));
  EXPECT_EQ(tiny->GetParts().size(), tinyPartsAllowed);
}

// Random trees: names of any UTF-16 units (surrogates and 0 included), any data type code and
// number, values of any length up to 40 bytes, up to four levels.
class RandomTrees {
 public:
  explicit RandomTrees(std::uint32_t seed) : random_(seed) {}

  std::shared_ptr<Message> Next() {
    auto message = MakeMessage(Pick(0, 20000), Pick(0, 3));
    const int parts = static_cast<int>(Pick(0, 5));
    for (int i = 0; i < parts; ++i) {
      Fill(message->AddPart(Name(), Pick(0, 0xFFFFFFFF), Value(), Pick(0, 0xFFFFFFFF)), 1);
    }
    return message;
  }

 private:
  std::uint32_t Pick(std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random_);
  }
  std::u16string Name() {
    std::u16string name(Pick(1, 10), u'\0');
    for (char16_t& unit : name) unit = static_cast<char16_t>(Pick(0, 0xFFFF));
    return name;
  }
  ByteArray Value() {
    ByteArray value(Pick(0, 40));
    for (std::uint8_t& byte : value) byte = static_cast<std::uint8_t>(Pick(0, 255));
    return value;
  }
  void Fill(MessagePart* part, int depth) {
    if (depth >= 4) return;
    const int subParts = static_cast<int>(Pick(0, 4));
    for (int i = 0; i < subParts; ++i) {
      Fill(part->AddPart(Name(), Pick(0, 20), Value(), Pick(0, 3)), depth + 1);
    }
  }

  std::mt19937 random_;
};

std::uint32_t U32At(const ByteArray& bytes, std::size_t at) {
  return bytes.at(at) | bytes.at(at + 1) << 8 | bytes.at(at + 2) << 16 |
         static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}

// Walks the part at offset at independently of the decoder, checks that its partSize is the
// number of bytes it spans with its subtree, and returns the offset after it.
std::size_t CheckPartSizes(const ByteArray& bytes, std::size_t at) {
  std::size_t next = at + 4;
  next += 4 + 2 * std::size_t{U32At(bytes, next)};  // name
  next += 8;                                        // dataType, number
  next += 4 + std::size_t{U32At(bytes, next)};      // value
  const auto subParts = static_cast<std::int32_t>(U32At(bytes, next));
  next += 4;
  for (std::int32_t i = 0; i < subParts; ++i) next = CheckPartSizes(bytes, next);
  EXPECT_EQ(U32At(bytes, at), next - at) << "part at offset " << at;
  return next;
}

TEST(MessageRoundTripTest, RandomTreesComeBackEqualAndEncodeToTheSameBytes) {
  RandomTrees trees(0x4B657374);
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    const std::shared_ptr<Message> message = trees.Next();
    ByteArray form;
    ASSERT_TRUE(SerializeMessage(message, form));

    std::size_t end = 13;
    for (std::uint32_t part = 0; part < U32At(form, 9); ++part) end = CheckPartSizes(form, end);
    EXPECT_EQ(end, form.size());

    std::shared_ptr<Message> decoded;
    ASSERT_TRUE(DeserializeMessage(form, decoded));
    EXPECT_EQ(Describe(*decoded), Describe(*message));
    ByteArray again;
    ASSERT_TRUE(SerializeMessage(decoded, again));
    EXPECT_EQ(again, form);
  }
}

}  // namespace
}  // namespace Kest::Communication
