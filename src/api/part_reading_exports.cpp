// Walking, searching and reading parts. The message forms see the top-level parts, the part forms
// the direct sub-parts; nothing recurses.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "api/export_guard.h"
#include "api/handles.h"
#include "api/marshalling.h"
#include "communication/message.h"
#include "communication/message_part.h"
#include "communication/value_encodings.h"
#include "kest/communication.h"
#include "platform/ole_automation.h"
#include "utilities/io/little_endian.h"

namespace {

using Kest::Communication::ByteArray;
using Kest::Communication::MessageOf;
using Kest::Communication::MessagePart;
using Kest::Communication::PartList;
using Kest::Communication::PartOf;
using Kest::Communication::ReturnOnThrow;

const PartList* TopLevelParts(MessageHandle message) {
  const auto* target = MessageOf(message);
  return target != nullptr ? &target->GetParts() : nullptr;
}

const PartList* SubParts(PartHandle part) {
  const MessagePart* target = PartOf(part);
  return target != nullptr ? &target->GetSubParts() : nullptr;
}

PartHandle PartAt(const PartList* parts, int32_t index) {
  if (parts == nullptr || index < 0 || static_cast<std::uint64_t>(index) >= parts->size()) {
    return nullptr;
  }
  return Kest::Communication::PartHandleOf((*parts)[static_cast<std::size_t>(index)].get());
}

bool HasName(const PartList* parts, const char16_t* name) {
  if (parts == nullptr || name == nullptr) return false;
  return ReturnOnThrow(false, [&] {
    return Kest::Communication::FindPartByName(*parts, std::u16string(name)) != parts->end();
  });
}

bool HasNumber(const PartList* parts, uint32_t number) {
  if (parts == nullptr) return false;
  return std::any_of(parts->begin(), parts->end(),
                     [number](const auto& part) { return part->GetNumber() == number; });
}

bool HasNameAndNumber(const PartList* parts, const char16_t* name, uint32_t number) {
  if (parts == nullptr || name == nullptr) return false;
  return ReturnOnThrow(false, [&] {
    return Kest::Communication::FindPartByNameAndNumber(*parts, number, std::u16string(name)) !=
           parts->end();
  });
}

// The value read little-endian when it has exactly the width of T; 0 otherwise. Only the byte
// count decides, never the part's data type code.
template <typename T>
T ValueAs(PartHandle part) {
  const MessagePart* target = PartOf(part);
  if (target == nullptr) return 0;
  const ByteArray& value = target->GetValue();
  if (value.size() != sizeof(T)) return 0;
  return Kest::Utilities::IO::LoadLittleEndian<T>(value.data());
}

BSTR NewBstr(const std::u16string& text) { return Kest::Platform::MakeBstr(text).release(); }

}  // namespace

extern "C" {

uint64_t messageGetPartCount(MessageHandle message) {
  const PartList* parts = TopLevelParts(message);
  return parts != nullptr ? parts->size() : 0;
}

PartHandle messageGetPart(MessageHandle message, int32_t index) {
  return PartAt(TopLevelParts(message), index);
}

bool messageHasPartByName(MessageHandle message, const char16_t* name) {
  return HasName(TopLevelParts(message), name);
}

bool messageHasPartByNumber(MessageHandle message, uint32_t number) {
  return HasNumber(TopLevelParts(message), number);
}

bool messageHasPartByNameAndNumber(MessageHandle message, const char16_t* name, uint32_t number) {
  return HasNameAndNumber(TopLevelParts(message), name, number);
}

uint64_t messagePartGetPartCount(PartHandle part) {
  const PartList* parts = SubParts(part);
  return parts != nullptr ? parts->size() : 0;
}

PartHandle messagePartGetPart(PartHandle part, int32_t index) {
  return PartAt(SubParts(part), index);
}

bool messagePartHasPartByName(PartHandle part, const char16_t* name) {
  return HasName(SubParts(part), name);
}

bool messagePartHasPartByNumber(PartHandle part, uint32_t number) {
  return HasNumber(SubParts(part), number);
}

bool messagePartHasPartByNameAndNumber(PartHandle part, const char16_t* name, uint32_t number) {
  return HasNameAndNumber(SubParts(part), name, number);
}

BSTR messagePartGetName(PartHandle part) {
  const MessagePart* target = PartOf(part);
  return target != nullptr ? NewBstr(target->GetName()) : nullptr;
}

uint32_t messagePartGetNumber(PartHandle part) {
  const MessagePart* target = PartOf(part);
  return target != nullptr ? target->GetNumber() : 0;
}

uint32_t messagePartGetSize(PartHandle part) {
  const MessagePart* target = PartOf(part);
  // The add functions and the decoder keep every value within 32 bits.
  return target != nullptr ? static_cast<uint32_t>(target->GetValue().size()) : 0;
}

uint32_t messagePartGetDataType(PartHandle part) {
  const MessagePart* target = PartOf(part);
  return target != nullptr ? target->GetDataType() : 0;
}

uint8_t messagePartGetAsBoolean(PartHandle part) { return ValueAs<std::uint8_t>(part); }

int32_t messagePartGetAsInt32(PartHandle part) {
  return static_cast<int32_t>(ValueAs<std::uint32_t>(part));
}

int64_t messagePartGetAsInt64(PartHandle part) {
  return static_cast<int64_t>(ValueAs<std::uint64_t>(part));
}

// The unsigned getters are the signed ones under a second name, as callers were promised: one
// entry point, whose bits the caller reads as it declares them. The compiler calls the types of
// such an alias incompatible; the calling convention returns both in the same register, whole.
#pragma GCC diagnostic push
#if !defined(__clang__)  // clang has no such warning and would warn about the name instead
#pragma GCC diagnostic ignored "-Wattribute-alias"
#endif
uint32_t messagePartGetAsUInt32(PartHandle part) __attribute__((alias("messagePartGetAsInt32")));
uint64_t messagePartGetAsUInt64(PartHandle part) __attribute__((alias("messagePartGetAsInt64")));
#pragma GCC diagnostic pop

double messagePartGetAsDouble(PartHandle part) {
  return std::bit_cast<double>(ValueAs<std::uint64_t>(part));
}

SAFEARRAY* messagePartGetAsByteArray(PartHandle part) {
  const MessagePart* target = PartOf(part);
  return target != nullptr ? Kest::Platform::MakeByteSafeArray(target->GetValue()).release()
                           : nullptr;
}

SAFEARRAY* messagePartGetAsDoubleArray(PartHandle part) {
  const MessagePart* target = PartOf(part);
  if (target == nullptr) return nullptr;
  return ReturnOnThrow<SAFEARRAY*>(nullptr, [&] {
    const std::vector<double> values = Kest::Communication::DecodeDoubleArray(target->GetValue());
    return Kest::Platform::MakeDoubleSafeArray(values).release();
  });
}

BSTR messagePartGetAsString(PartHandle part) {
  const MessagePart* target = PartOf(part);
  if (target == nullptr) return nullptr;
  return ReturnOnThrow<BSTR>(
      nullptr, [&] { return NewBstr(Kest::Communication::DecodeString(target->GetValue())); });
}

}  // extern "C"
