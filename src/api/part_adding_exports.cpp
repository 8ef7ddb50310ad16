// The twenty add functions: one per data type on a message, one per data type on a part. Each
// builds the value form of its type and appends a part with Message::AddPart or
// MessagePart::AddPart, which add nothing for an empty name.

#include <bit>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/export_guard.h"
#include "api/handles.h"
#include "api/marshalling.h"
#include "communication/byte_array.h"
#include "communication/message.h"
#include "communication/message_part.h"
#include "communication/value_encodings.h"
#include "kest/communication.h"
#include "utilities/io/little_endian.h"

namespace {

using Kest::Communication::ByteArray;
namespace PartDataType = Kest::Communication::PartDataType;

// A part's value bytes, or nothing when the arguments of an add function make no value.
using Value = std::optional<ByteArray>;

// A part's value travels with a 32-bit length in the message encoding, so a larger value could
// never be sent or saved, and messagePartGetSize could not report it; it is refused instead.
constexpr std::uint64_t kMaxValueBytes = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kCountFieldBytes = 4;  // the count in front of a string or double array
constexpr std::uint64_t kMaxStringUnits = (kMaxValueBytes - kCountFieldBytes) / sizeof(char16_t);
constexpr std::uint64_t kMaxDoubles = (kMaxValueBytes - kCountFieldBytes) / sizeof(double);

// Appends a part to target (a message or a part); null when there is no target, no value or no
// name, or when memory runs out, and the target is unchanged then. makeValue runs only once the
// target is known to exist.
template <typename Target, typename MakeValue>
PartHandle Add(Target* target, const char16_t* name, std::uint32_t dataType, MakeValue&& makeValue,
               std::uint32_t number) {
  if (target == nullptr) return nullptr;
  return Kest::Communication::ReturnOnThrow<PartHandle>(nullptr, [&]() -> PartHandle {
    Value value = std::forward<MakeValue>(makeValue)();
    if (!value) return nullptr;
    return Kest::Communication::PartHandleOf(target->AddPart(
        Kest::Communication::TextArgument(name), dataType, std::move(*value), number));
  });
}

template <typename MakeValue>
PartHandle AddToMessage(MessageHandle message, const char16_t* name, std::uint32_t dataType,
                        MakeValue&& makeValue, std::uint32_t number) {
  return Add(Kest::Communication::MessageOf(message), name, dataType,
             std::forward<MakeValue>(makeValue), number);
}

template <typename MakeValue>
PartHandle AddToPart(PartHandle part, const char16_t* name, std::uint32_t dataType,
                     MakeValue&& makeValue, std::uint32_t number) {
  return Add(Kest::Communication::PartOf(part), name, dataType, std::forward<MakeValue>(makeValue),
             number);
}

// The value forms, one maker per data type, shared by the message and the part forms.
auto EmptyForm() {
  return [] { return Value(ByteArray()); };
}

auto BooleanForm(std::uint8_t value) {
  return [value] { return Value(ByteArray{value}); };
}

auto StringForm(const char16_t* value) {
  return [value]() -> Value {
    std::u16string text = Kest::Communication::TextArgument(value);
    if (text.size() > kMaxStringUnits) return std::nullopt;
    return Kest::Communication::EncodeString(text);
  };
}

template <std::integral T>
auto IntegerForm(T value) {
  return [value] { return Value(Kest::Utilities::IO::StoreLittleEndian(static_cast<std::make_unsigned_t<T>>(value))); };
}

auto DoubleForm(double value) {
  return [value] { return Value(Kest::Utilities::IO::StoreLittleEndian(std::bit_cast<std::uint64_t>(value))); };
}

auto DoubleArrayForm(const double* values, std::uint64_t count) {
  return [values, count]() -> Value {
    if (count > kMaxDoubles) return std::nullopt;
    std::optional<std::vector<double>> copied = Kest::Communication::BufferArgument(values, count);
    if (!copied) return std::nullopt;
    return Kest::Communication::EncodeDoubleArray(*copied);
  };
}

auto ByteArrayForm(const std::uint8_t* data, std::uint64_t length) {
  return [data, length]() -> Value {
    if (length > kMaxValueBytes) return std::nullopt;
    return Kest::Communication::BufferArgument(data, length);
  };
}

}  // namespace

extern "C" {

PartHandle messageAddEmptyPart(MessageHandle message, const char16_t* name, uint32_t number) {
  return AddToMessage(message, name, PartDataType::Empty, EmptyForm(), number);
}

PartHandle messageAddBooleanPart(MessageHandle message, const char16_t* name, uint8_t value,
                                 uint32_t number) {
  return AddToMessage(message, name, PartDataType::Boolean, BooleanForm(value), number);
}

PartHandle messageAddStringPart(MessageHandle message, const char16_t* name, const char16_t* value,
                                uint32_t number) {
  return AddToMessage(message, name, PartDataType::String, StringForm(value), number);
}

PartHandle messageAddInt32Part(MessageHandle message, const char16_t* name, int32_t value,
                               uint32_t number) {
  return AddToMessage(message, name, PartDataType::Int32, IntegerForm(value), number);
}

PartHandle messageAddUInt32Part(MessageHandle message, const char16_t* name, uint32_t value,
                                uint32_t number) {
  return AddToMessage(message, name, PartDataType::UInt32, IntegerForm(value), number);
}

PartHandle messageAddInt64Part(MessageHandle message, const char16_t* name, int64_t value,
                               uint32_t number) {
  return AddToMessage(message, name, PartDataType::Int64, IntegerForm(value), number);
}

PartHandle messageAddUInt64Part(MessageHandle message, const char16_t* name, uint64_t value,
                                uint32_t number) {
  return AddToMessage(message, name, PartDataType::UInt64, IntegerForm(value), number);
}

PartHandle messageAddDoublePart(MessageHandle message, const char16_t* name, double value,
                                uint32_t number) {
  return AddToMessage(message, name, PartDataType::Double, DoubleForm(value), number);
}

PartHandle messageAddDoubleArrayPart(MessageHandle message, const char16_t* name,
                                     const double* values, uint64_t count, uint32_t number) {
  return AddToMessage(message, name, PartDataType::DoubleArray, DoubleArrayForm(values, count),
                      number);
}

PartHandle messageAddByteArrayPart(MessageHandle message, const char16_t* name, const uint8_t* data,
                                   uint64_t length, uint32_t number) {
  return AddToMessage(message, name, PartDataType::ByteArray, ByteArrayForm(data, length), number);
}

PartHandle messagePartAddEmptyPart(PartHandle part, const char16_t* name, uint32_t number) {
  return AddToPart(part, name, PartDataType::Empty, EmptyForm(), number);
}

PartHandle messagePartAddBooleanPart(PartHandle part, const char16_t* name, uint8_t value,
                                     uint32_t number) {
  return AddToPart(part, name, PartDataType::Boolean, BooleanForm(value), number);
}

PartHandle messagePartAddStringPart(PartHandle part, const char16_t* name, const char16_t* value,
                                    uint32_t number) {
  return AddToPart(part, name, PartDataType::String, StringForm(value), number);
}

PartHandle messagePartAddInt32Part(PartHandle part, const char16_t* name, int32_t value,
                                   uint32_t number) {
  return AddToPart(part, name, PartDataType::Int32, IntegerForm(value), number);
}

PartHandle messagePartAddUInt32Part(PartHandle part, const char16_t* name, uint32_t value,
                                    uint32_t number) {
  return AddToPart(part, name, PartDataType::UInt32, IntegerForm(value), number);
}

PartHandle messagePartAddInt64Part(PartHandle part, const char16_t* name, int64_t value,
                                   uint32_t number) {
  return AddToPart(part, name, PartDataType::Int64, IntegerForm(value), number);
}

PartHandle messagePartAddUInt64Part(PartHandle part, const char16_t* name, uint64_t value,
                                    uint32_t number) {
  return AddToPart(part, name, PartDataType::UInt64, IntegerForm(value), number);
}

PartHandle messagePartAddDoublePart(PartHandle part, const char16_t* name, double value,
                                    uint32_t number) {
  return AddToPart(part, name, PartDataType::Double, DoubleForm(value), number);
}

PartHandle messagePartAddDoubleArrayPart(PartHandle part, const char16_t* name,
                                         const double* values, uint64_t count, uint32_t number) {
  return AddToPart(part, name, PartDataType::DoubleArray, DoubleArrayForm(values, count), number);
}

PartHandle messagePartAddByteArrayPart(PartHandle part, const char16_t* name, const uint8_t* data,
                                       uint64_t length, uint32_t number) {
  return AddToPart(part, name, PartDataType::ByteArray, ByteArrayForm(data, length), number);
}

}  // extern "C"
