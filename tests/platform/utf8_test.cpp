#include "platform/utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace Kest::Platform {
namespace {

TEST(Utf8Test, ConvertsBothWaysAcrossEveryEncodedLength) {
  const struct {
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {u"", ""},
      {u"KEST/Communication/Server", "KEST/Communication/Server"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {u"\u00E9", "\xC3\xA9"},
      {u"\u20AC", "\xE2\x82\xAC"},
      {u"\uFFFF", "\xEF\xBF\xBF"},
      {u"\U0001F4A1", "\xF0\x9F\x92\xA1"},
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToUtf8(c.utf16), c.utf8);
    EXPECT_EQ(FromUtf8(c.utf8), c.utf16);
  }
}

TEST(Utf8Test, RefusesWhatTheOtherFormCannotCarry) {
  for (const std::u16string& text : {std::u16string(u"\xD800"), std::u16string(u"a\xDC00"),
                                     std::u16string(u"\xD800\xD800"), std::u16string(u"\xDBFFx")}) {
    EXPECT_FALSE(ToUtf8(text));
  }
  for (const char* bytes : {"\x80", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80",
                            "\xF0\x80\x80\x80", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\xC3",
                            "\xE2\x82", "\xC3\x28", "\xFF"}) {
    EXPECT_FALSE(FromUtf8(bytes)) << testing::PrintToString(std::string(bytes));
  }
}

TEST(Utf8Test, SystemNamesAreNeverEmptyOrCut) {
  EXPECT_EQ(ToSystemName(u"/tmp/x"), "/tmp/x");
  EXPECT_FALSE(ToSystemName(u""));
  EXPECT_FALSE(ToSystemName(std::u16string(u"/tmp/x\0y", 8)));
  EXPECT_FALSE(ToSystemName(u"\xDC00"));
}

}  // namespace
}  // namespace Kest::Platform
