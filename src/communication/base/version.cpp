#include "communication/base/version.h"

#include <limits>
#include <vector>

namespace Kest::Communication {
namespace {

void AppendDecimal(std::u16string& out, std::int32_t value) {
  // Widen first: the magnitude of INT32_MIN does not fit 32 bits.
  std::int64_t wide = value;
  if (wide < 0) {
    out.push_back(u'-');
    wide = -wide;
  }
  char16_t digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char16_t>(u'0' + wide % 10);
    wide /= 10;
  } while (wide != 0);
  while (count > 0) out.push_back(digits[--count]);
}

bool IsSeparator(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// One word as a signed decimal number: sign, then the longest run of digits; the rest is ignored.
std::int32_t ReadNumber(std::u16string_view word) {
  std::size_t at = 0;
  bool negative = false;
  if (at < word.size() && (word[at] == u'+' || word[at] == u'-')) {
    negative = word[at] == u'-';
    ++at;
  }
  // Accumulate the magnitude with a ceiling just above the largest one that can matter, so that
  // any number of digits neither overflows nor changes the clamped result.
  constexpr std::int64_t kCeiling = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; at < word.size() && word[at] >= u'0' && word[at] <= u'9'; ++at) {
    magnitude = magnitude * 10 + (word[at] - u'0');
    if (magnitude > kCeiling) magnitude = kCeiling;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  constexpr std::int64_t kLargest = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value > kLargest ? kLargest : value);  // -kCeiling is INT32_MIN
}

}  // namespace

std::u16string FormatVersion(const VersionInfo& version) {
  std::u16string text;
  AppendDecimal(text, version.major);
  text.push_back(u'.');
  AppendDecimal(text, version.minor);
  text.push_back(u'.');
  AppendDecimal(text, version.build);
  return text;
}

VersionInfo ParseVersion(const std::u16string& text) noexcept {
  try {
    std::vector<std::u16string_view> words;
    const std::u16string_view view(text);
    std::size_t at = 0;
    // A dot separates words exactly like white space does.
    const auto separates = [](char16_t c) { return c == u'.' || IsSeparator(c); };
    while (at < view.size()) {
      while (at < view.size() && separates(view[at])) ++at;
      const std::size_t start = at;
      while (at < view.size() && !separates(view[at])) ++at;
      if (at > start) words.push_back(view.substr(start, at - start));
    }
    // The build is the last word: the accepting side writes major.minor.0.build.
    if (words.size() == 3 || words.size() == 4) {
      return {ReadNumber(words[0]), ReadNumber(words[1]), ReadNumber(words.back())};
    }
  } catch (...) {
    // Only an exhausted allocator can get here; the reading is lenient by contract.
  }
  return {};
}

}  // namespace Kest::Communication
