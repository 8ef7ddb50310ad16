#ifndef KEST_TESTS_API_PART_KINDS_H_
#define KEST_TESTS_API_PART_KINDS_H_

// One row per add function pair (message form and part form), each with a sample value and the
// exact value bytes and data type code that the pair must store for it.

#include <cstdint>
#include <functional>
#include <vector>

#include "kest/communication.h"

namespace Kest::ApiTesting {

struct PartKind {
  const char* label;
  std::uint32_t dataType;
  std::vector<std::uint8_t> valueBytes;
  std::function<PartHandle(MessageHandle, const char16_t* name, std::uint32_t number)> addToMessage;
  std::function<PartHandle(PartHandle, const char16_t* name, std::uint32_t number)> addToPart;
};

inline const std::vector<PartKind>& PartKinds() {
  static const double kDoubles[] = {1.5, -2.0};
  static const std::uint8_t kBytes[] = {0x01, 0x02, 0x03, 0x04};
  static const std::vector<PartKind> kinds = {
      {"Empty",
       0,
       {},
       [](MessageHandle m, const char16_t* n, std::uint32_t k) {
         return messageAddEmptyPart(m, n, k);
       },
       [](PartHandle p, const char16_t* n, std::uint32_t k) {
         return messagePartAddEmptyPart(p, n, k);
       }},
      {"Boolean",
       1,
       {0x02},
       [](MessageHandle m, const char16_t* n, std::uint32_t k) {
         return messageAddBooleanPart(m, n, 2, k);
       },
       [](PartHandle p, const char16_t* n, std::uint32_t k) {
         return messagePartAddBooleanPart(p, n, 2, k);
       }},
      {"String",
       17,
       {0x04, 0, 0, 0, 'L', 0, 'a', 0, 'm', 0, 'p', 0},
       [](MessageHandle m, const char16_t* n, std::uint32_t k) {
         return messageAddStringPart(m, n, u"Lamp", k);
       },
       [](PartHandle p, const char16_t* n, std::uint32_t k) {
         return messagePartAddStringPart(p, n, u"Lamp", k);
       }},
      {"Int32",
       5,
       {0xFE, 0xFF, 0xFF, 0xFF},
       [](MessageHandle m, const char16_t* n, std::uint32_t k) {
         return messageAddInt32Part(m, n, -2, k);
       },
       [](PartHandle p, const char16_t* n, std::uint32_t k) {
         return messagePartAddInt32Part(p, n, -2, k);
       }},
      {"UInt32",
       7,
       {0xEF, 0xCD, 0xAB, 0x89},
       [](MessageHandle m, const char16_t* n, std::uint32_t k) {
         return messageAddUInt32Part(m, n, 0x89ABCDEFu, k);
       },
       [](PartHandle p, const char16_t* n, std::uint32_t k) {
         return messagePartAddUInt32Part(p, n, 0x89ABCDEFu, k);
       }},
      {"Int64",
       9,
       {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       [](MessageHandle m, const char16_t* n, std::uint32_t k) {
         return messageAddInt64Part(m, n, -2, k);
       },
       [](PartHandle p, const char16_t* n, std::uint32_t k) {
         return messagePartAddInt64Part(p, n, -2, k);
       }},
      {"UInt64",
       11,
       {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01},
       [](MessageHandle m, const char16_t* n, std::uint32_t k) {
         return messageAddUInt64Part(m, n, 0x0123456789ABCDEFull, k);
       },
       [](PartHandle p, const char16_t* n, std::uint32_t k) {
         return messagePartAddUInt64Part(p, n, 0x0123456789ABCDEFull, k);
       }},
      {"Double",
       15,
       {0, 0, 0, 0, 0, 0, 0xF8, 0x3F},
       [](MessageHandle m, const char16_t* n, std::uint32_t k) {
         return messageAddDoublePart(m, n, 1.5, k);
       },
       [](PartHandle p, const char16_t* n, std::uint32_t k) {
         return messagePartAddDoublePart(p, n, 1.5, k);
       }},
      {"DoubleArray",
       16,
       {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0xC0},
       [](MessageHandle m, const char16_t* n, std::uint32_t k) {
         return messageAddDoubleArrayPart(m, n, kDoubles, 2, k);
       },
       [](PartHandle p, const char16_t* n, std::uint32_t k) {
         return messagePartAddDoubleArrayPart(p, n, kDoubles, 2, k);
       }},
      {"ByteArray",
       4,
       {0x01, 0x02, 0x03, 0x04},
       [](MessageHandle m, const char16_t* n, std::uint32_t k) {
         return messageAddByteArrayPart(m, n, kBytes, 4, k);
       },
       [](PartHandle p, const char16_t* n, std::uint32_t k) {
         return messagePartAddByteArrayPart(p, n, kBytes, 4, k);
       }},
  };
  return kinds;
}

}  // namespace Kest::ApiTesting

#endif  // KEST_TESTS_API_PART_KINDS_H_
