/*
 * Turns fuzz input into message parts whose name, data type and value need not fit together, and
 * looks them up again for the checks. TakeShapedParts cuts records off the front of the input
 * until fewer than two bytes remain, and FirstShaped and TextOf then work on its result.
 */
#include "fuzz/shaped_parts.h"

#include <algorithm>
#include <cstddef>

#include "communication/message_part.h"
#include "reference/reference_entity_file.h"

namespace Kest::Fuzzing {
namespace {

namespace DataType = Communication::PartDataType;

// Eight entries, so the mask 7 in ShapedDataType cannot index past the end; reordering them
// changes what existing inputs mean.
constexpr std::uint32_t kDataTypes[] = {DataType::ByteArray, DataType::String,     DataType::Empty,
                                        DataType::Int32,     DataType::UInt64,     DataType::DoubleArray,
                                        DataType::Boolean,   3};

std::u16string Units(std::span<const std::uint8_t> bytes) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
  }
  return units;
}

}  // namespace

std::uint32_t ShapedDataType(std::uint8_t index) { return kDataTypes[index & 7]; }

std::vector<Testing::RawPart> TakeShapedParts(std::span<const std::uint8_t> rest,
                                        const std::vector<std::u16string>& names) {
  std::vector<Testing::RawPart> parts;
  while (rest.size() >= 2) {
    const std::uint8_t selector = rest[0];
    // The loop condition keeps this subtraction from wrapping: a size byte of 10 with 5 bytes left
    // in rest takes 3.
    const std::size_t size = std::min<std::size_t>(rest[1], rest.size() - 2);
    const std::span<const std::uint8_t> bytes = rest.subspan(2, size);
    rest = rest.subspan(2 + size);

    const Communication::ByteArray raw(bytes.begin(), bytes.end());
    Communication::ByteArray value = Reference::StringValue(Units(bytes));
    switch (selector >> 3 & 3) {
      case 0:
        break;
      case 1:
        value = raw;
        break;
      case 2:
        value.insert(value.end(), raw.begin(), raw.end());
        break;
      default:
        value.pop_back();
        break;
    }
    // The mask picks a valid name only for a power-of-two count: with four names, selector 0x46
    // gives names[2], the plain string form and type Empty.
    parts.push_back(Testing::RawPart{names[selector & (names.size() - 1)], ShapedDataType(static_cast<std::uint8_t>(selector >> 5)), value});
  }
  return parts;
}

std::u16string TextOf(const Communication::ByteArray& value) {
  return Reference::TextOfStringValue(value).value_or(u"Not a string!");
}

// The pointer refers into parts, so it dangles once that vector is destroyed or reallocates.
const Testing::RawPart* FirstShaped(const std::vector<Testing::RawPart>& parts, const std::u16string& name) {
  const auto found = std::find_if(parts.begin(), parts.end(),
                                  [&name](const Testing::RawPart& part) { return part.name == name; });
  return found != parts.end() ? &*found : nullptr;
}

}  // namespace Kest::Fuzzing
