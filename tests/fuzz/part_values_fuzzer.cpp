// Feeds arbitrary bytes, as a part value, to the exports that hand part values out
// (messagePartGetAs*), through the public header as a caller uses it. The first byte chooses:
// bit 0 adds the part under a parent part instead of on the message; the rest is the value.
//
// Oracles, besides the sanitizers: every getter gives what an independent reading of the value
// gives (the byte count alone decides, little-endian; a string or double-array form is complete
// when its 32-bit count of units or values fits in what follows it; otherwise the documented
// fallback), and a value that holds a well-formed form of some type comes back byte for byte from
// the add export of that type fed with what the getter returned.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/api_test_support.h"
#include "kest/communication.h"

namespace {

using Kest::ApiTesting::Elements;
using Kest::ApiTesting::IsPlainList;
using Kest::ApiTesting::OwnedArray;
using Kest::ApiTesting::OwnedBstr;
using Kest::ApiTesting::OwnedMessage;
using Kest::ApiTesting::Text;
using Kest::ApiTesting::ValueBytes;
using Bytes = std::vector<std::uint8_t>;

void Check(bool condition) {
  if (!condition) std::abort();
}

std::uint64_t Little(const Bytes& bytes, std::size_t from, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = count; i-- > 0;) value = value << 8 | bytes[from + i];
  return value;
}

// The count of a form and whether that many items of itemSize bytes follow it.
bool CompleteForm(const Bytes& value, std::size_t itemSize, std::uint32_t& count) {
  if (value.size() < 4) return false;
  count = static_cast<std::uint32_t>(Little(value, 0, 4));
  return count <= (value.size() - 4) / itemSize;
}

Bytes Prefix(const Bytes& value, std::size_t size) {
  return Bytes(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(size));
}

// Adds a part of the same kind beside the one under test: on the message, or under the parent.
struct Target {
  KestMessage* message;
  PartHandle parent;  // null: on the message
};

void CheckFixedWidth(const Target& target, PartHandle part, const Bytes& value) {
  const std::size_t n = value.size();
  Check(messagePartGetAsBoolean(part) == (n == 1 ? value[0] : 0));
  const std::uint32_t four = n == 4 ? static_cast<std::uint32_t>(Little(value, 0, 4)) : 0;
  Check(messagePartGetAsUInt32(part) == four);
  Check(messagePartGetAsInt32(part) == static_cast<std::int32_t>(four));
  const std::uint64_t eight = n == 8 ? Little(value, 0, 8) : 0;
  Check(messagePartGetAsUInt64(part) == eight);
  Check(messagePartGetAsInt64(part) == static_cast<std::int64_t>(eight));
  Check(std::bit_cast<std::uint64_t>(messagePartGetAsDouble(part)) == eight);  // +0.0 otherwise

  PartHandle again = nullptr;
  if (n == 1) {
    again = target.parent
                ? messagePartAddBooleanPart(target.parent, u"B", messagePartGetAsBoolean(part), 1)
                : messageAddBooleanPart(target.message, u"B", messagePartGetAsBoolean(part), 1);
  } else if (n == 4) {
    again = target.parent
                ? messagePartAddInt32Part(target.parent, u"I", messagePartGetAsInt32(part), 1)
                : messageAddInt32Part(target.message, u"I", messagePartGetAsInt32(part), 1);
  } else if (n == 8) {
    const double asDouble = messagePartGetAsDouble(part);
    PartHandle viaDouble = target.parent
                               ? messagePartAddDoublePart(target.parent, u"D", asDouble, 1)
                               : messageAddDoublePart(target.message, u"D", asDouble, 1);
    Check(ValueBytes(viaDouble) == value);
    again = target.parent
                ? messagePartAddInt64Part(target.parent, u"L", messagePartGetAsInt64(part), 1)
                : messageAddInt64Part(target.message, u"L", messagePartGetAsInt64(part), 1);
  }
  if (again != nullptr) Check(ValueBytes(again) == value);
}

void CheckString(const Target& target, PartHandle part, const Bytes& value) {
  const OwnedBstr text(messagePartGetAsString(part));
  Check(text != nullptr);
  const std::u16string got = Text(text.get());
  std::uint32_t count = 0;
  if (!CompleteForm(value, 2, count)) {
    Check(got == u"Not a string!");
    return;
  }
  std::u16string expected(count, u'\0');
  for (std::uint32_t i = 0; i < count; ++i)
    expected[i] = static_cast<char16_t>(Little(value, 4 + 2 * std::size_t{i}, 2));
  Check(got == expected);
  // The add exports take text up to its first U+0000.
  if (got.find(u'\0') != std::u16string::npos) return;
  PartHandle again = target.parent ? messagePartAddStringPart(target.parent, u"S", got.c_str(), 1)
                                   : messageAddStringPart(target.message, u"S", got.c_str(), 1);
  Check(ValueBytes(again) == Prefix(value, 4 + 2 * std::size_t{count}));
}

void CheckDoubleArray(const Target& target, PartHandle part, const Bytes& value) {
  const OwnedArray array(messagePartGetAsDoubleArray(part));
  Check(IsPlainList(array.get()) && array->cbElements == sizeof(double));
  const std::vector<double> got = Elements<double>(array.get());
  std::uint32_t count = 0;
  if (!CompleteForm(value, 8, count)) {
    Check(got.empty());
    return;
  }
  Check(got.size() == count);
  for (std::uint32_t i = 0; i < count; ++i) {
    Check(std::bit_cast<std::uint64_t>(got[i]) == Little(value, 4 + 8 * std::size_t{i}, 8));
  }
  PartHandle again =
      target.parent ? messagePartAddDoubleArrayPart(target.parent, u"A", got.data(), got.size(), 1)
                    : messageAddDoubleArrayPart(target.message, u"A", got.data(), got.size(), 1);
  Check(ValueBytes(again) == Prefix(value, 4 + 8 * std::size_t{count}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool underParent = (data[0] & 1) != 0;
  const Bytes value(data + 1, data + size);

  OwnedMessage message(messageCreate(0));
  Check(message != nullptr);
  const Target target{message.get(),
                      underParent ? messageAddEmptyPart(message.get(), u"Parent", 0) : nullptr};
  PartHandle part =
      underParent
          ? messagePartAddByteArrayPart(target.parent, u"Value", value.data(), value.size(), 7)
          : messageAddByteArrayPart(message.get(), u"Value", value.data(), value.size(), 7);
  Check(part != nullptr);
  Check(messagePartGetSize(part) == value.size() && messagePartGetNumber(part) == 7 &&
        messagePartGetDataType(part) == 4 && messagePartGetPartCount(part) == 0);
  Check(messagePartGetPart(part, 0) == nullptr);

  const OwnedArray bytes(messagePartGetAsByteArray(part));
  Check(IsPlainList(bytes.get()) && bytes->cbElements == 1 &&
        Elements<std::uint8_t>(bytes.get()) == value);
  CheckFixedWidth(target, part, value);
  CheckString(target, part, value);
  CheckDoubleArray(target, part, value);
  return 0;
}
