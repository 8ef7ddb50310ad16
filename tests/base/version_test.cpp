#include "communication/base/version.h"

#include <gtest/gtest.h>

#include <string>

namespace Kest::Communication {
namespace {

TEST(FormatVersionTest, WritesThreeSignedDecimalNumbers) {
  EXPECT_EQ(FormatVersion(LibraryVersion), u"3.0.367");
  EXPECT_EQ(FormatVersion({1, 2, -3}), u"1.2.-3");
  EXPECT_EQ(FormatVersion({INT32_MIN, INT32_MAX, 0}), u"-2147483648.2147483647.0");
}

struct ParseCase {
  std::u16string text;
  VersionInfo expected;
};

class ParseVersionTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseVersionTest, ReadsTheNumbersItCanAndZeroForTheRest) {
  const ParseCase& c = GetParam();
  EXPECT_EQ(ParseVersion(c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseVersionTest,
    ::testing::Values(
        // The two forms of the handshake.
        ParseCase{u"3.0.367", {3, 0, 367}}, ParseCase{u"3.0.0.367", {3, 0, 367}},
        ParseCase{u"0.0.0.0", {0, 0, 0}},
        // Other word counts read as nothing.
        ParseCase{u"3.0", {0, 0, 0}}, ParseCase{u"1.2.3.4.5", {0, 0, 0}}, ParseCase{u"", {0, 0, 0}},
        ParseCase{u"....", {0, 0, 0}},
        // Separators: repeated, leading and trailing ones make no empty words; white space too.
        ParseCase{u"3..0.367", {3, 0, 367}}, ParseCase{u".3.0.367.", {3, 0, 367}},
        ParseCase{u" 3 0 367 ", {3, 0, 367}}, ParseCase{u"3\t0\r\n367\v\f", {3, 0, 367}},
        // Words read as a sign and leading digits only.
        ParseCase{u"beta3.0.367", {0, 0, 367}}, ParseCase{u"3.0.367-beta", {3, 0, 367}},
        ParseCase{u"3.x.1", {3, 0, 1}}, ParseCase{u"-1.0.0", {-1, 0, 0}},
        ParseCase{u"+7.0.1", {7, 0, 1}}, ParseCase{u"-.+.5", {0, 0, 5}},
        ParseCase{u"+-1.--2.3", {0, 0, 3}},
        // Leading zeros are plain digits, and do not count towards the limit.
        ParseCase{u"03.00.0367", {3, 0, 367}},
        ParseCase{u"000000000002147483647.-000000000002147483648.0", {INT32_MAX, INT32_MIN, 0}},
        // Out-of-range numbers clamp to 32 bits, however many digits they have.
        ParseCase{u"3.0.99999999999", {3, 0, INT32_MAX}},
        ParseCase{u"3.0.2147483648", {3, 0, INT32_MAX}},
        ParseCase{u"-2147483648.-2147483649.-999999999999999999999999",
                  {INT32_MIN, INT32_MIN, INT32_MIN}},
        // The third of four words is never looked at.
        ParseCase{u"1.2.junk.4", {1, 2, 4}},
        // What a "Version" part that does not decode reads as.
        ParseCase{u"Not a string!", {0, 0, 0}},
        // Other white space (a no-break space) is part of a word.
        ParseCase{u"3\u00A00.367", {0, 0, 0}}));

TEST(ParseVersionTest, ReadsWhatFormatVersionWrites) {
  for (const VersionInfo v :
       {LibraryVersion, VersionInfo{1, 2, -3}, VersionInfo{INT32_MIN, 0, INT32_MAX}}) {
    EXPECT_EQ(ParseVersion(FormatVersion(v)), v);
  }
}

}  // namespace
}  // namespace Kest::Communication
