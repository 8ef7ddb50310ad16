// Feeds arbitrary bytes to the lenient value readers: DecodeString and DecodeDoubleArray take them
// as a value form, ParseVersion as UTF-16 text (pairs of bytes, little-endian). Oracles:
//   - when the input starts with a complete form (a 32-bit count and at least that many units
//     or values), the decoder gives exactly those, and encoding them gives that start of the
//     input back, bit for bit; otherwise it gives "Not a string!" or no values;
//   - ParseVersion gives what a second, independent reading of its rules gives: dots count as
//     blanks, words are runs of anything but blank, tab, LF, VT, FF and CR; three words are
//     major, minor and build, four words major, minor and (the fourth) build, any other count
//     0.0.0; a word is an optional sign and the digits after it, saturated to 32 bits;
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

// The number a word stands for: sign, then the longest run of ASCII digits, saturated.
std::int32_t WordNumber(const std::u16string& word) {
  std::size_t at = 0;
  bool negative = false;
  if (at < word.size() && (word[at] == u'+' || word[at] == u'-')) negative = word[at++] == u'-';
  std::int64_t magnitude = 0;  // held below 2^32, far from overflow
  for (; at < word.size() && word[at] >= u'0' && word[at] <= u'9'; ++at) {
    magnitude = std::min<std::int64_t>(magnitude * 10 + (word[at] - u'0'), std::int64_t{1} << 32);
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

Kest::Communication::VersionInfo ReferenceVersion(const std::u16string& text) {
  std::vector<std::u16string> words;
  bool inWord = false;
  for (const char16_t unit : text) {
    const bool separator = unit == u'.' || unit == u' ' || (unit >= u'\t' && unit <= u'\r');
    if (separator) {
      inWord = false;
    } else {
      if (!inWord) words.emplace_back();
      words.back().push_back(unit);
      inWord = true;
    }
  }
  if (words.size() == 3) return {WordNumber(words[0]), WordNumber(words[1]), WordNumber(words[2])};
  if (words.size() == 4) return {WordNumber(words[0]), WordNumber(words[1]), WordNumber(words[3])};
  return {0, 0, 0};
}

void FuzzVersion(const ByteArray& bytes) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
  }
  const Kest::Communication::VersionInfo version = Kest::Communication::ParseVersion(text);
  Check(version == ReferenceVersion(text));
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
