// Feeds arbitrary bytes to the lenient value readers: DecodeString and DecodeDoubleArray take them
// as a value form, ParseVersion as UTF-16 text (pairs of bytes, little-endian). Oracles:
//   - when the input starts with a complete form (a 32-bit count and at least that many units
//     or values), the decoder gives exactly those, and encoding them gives that start of the
//     input back, bit for bit; otherwise it gives "Not a string!" or no values;
//   - whatever version ParseVersion reads formats to a text that reads as the same version.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "communication/base/version.h"
#include "communication/byte_array.h"
#include "communication/value_encodings.h"

namespace {

using Kest::Communication::ByteArray;

void Check(bool condition) {
  if (!condition) std::abort();
}

// The count of a form, and whether count items of itemSize bytes follow it.
bool HoldsCompleteForm(const ByteArray& bytes, std::size_t itemSize, std::uint32_t& count) {
  if (bytes.size() < 4) return false;
  count = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  return (bytes.size() - 4) / itemSize >= count;
}

bool IsPrefixOf(const ByteArray& prefix, const ByteArray& bytes) {
  return prefix.size() <= bytes.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

void FuzzString(const ByteArray& bytes) {
  const std::u16string text = Kest::Communication::DecodeString(bytes);
  std::uint32_t count = 0;
  if (!HoldsCompleteForm(bytes, 2, count)) {
    Check(text == u"Not a string!");
    return;
  }
  Check(text.size() == count);
  const ByteArray form = Kest::Communication::EncodeString(text);
  Check(form.size() == 4 + 2 * std::size_t{count} && IsPrefixOf(form, bytes));
}

void FuzzDoubles(const ByteArray& bytes) {
  const std::vector<double> values = Kest::Communication::DecodeDoubleArray(bytes);
  std::uint32_t count = 0;
  if (!HoldsCompleteForm(bytes, 8, count)) {
    Check(values.empty());
    return;
  }
  Check(values.size() == count);
  const ByteArray form = Kest::Communication::EncodeDoubleArray(values);
  Check(form.size() == 4 + 8 * std::size_t{count} && IsPrefixOf(form, bytes));
}

void FuzzVersion(const ByteArray& bytes) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
  }
  const Kest::Communication::VersionInfo version = Kest::Communication::ParseVersion(text);
  Check(Kest::Communication::ParseVersion(Kest::Communication::FormatVersion(version)) == version);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteArray bytes(data, data + size);
  FuzzString(bytes);
  FuzzDoubles(bytes);
  FuzzVersion(bytes);
  return 0;
}
