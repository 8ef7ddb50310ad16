#include "api/marshalling.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ole_automation.h"

namespace Kest::Communication {
namespace {

// A VT_BSTR list with the given lower bound holding a, a NULL element, "b c" and a text with a
// U+0000 unit inside.
Platform::UniqueSafeArray SampleList(std::int32_t lowerBound) {
  const SAFEARRAYBOUND bound{4, lowerBound};
  Platform::UniqueSafeArray array(SafeArrayCreate(VT_BSTR, 1, &bound));
  auto* elements = static_cast<BSTR*>(array->pvData);
  elements[0] = Platform::MakeBstr(u"a").release();
  elements[2] = Platform::MakeBstr(u"b c").release();
  elements[3] = Platform::MakeBstr(std::u16string(u"x\0y", 3)).release();
  return array;
}

TEST(StringsFromSafeArrayTest, ReadsEveryElementInIndexOrder) {
  const std::vector<std::u16string> expected = {u"a", u"", u"b c", std::u16string(u"x\0y", 3)};
  for (std::int32_t lowerBound : {0, 5, -3}) {
    Platform::UniqueSafeArray list = SampleList(lowerBound);
    EXPECT_EQ(StringsFromSafeArray(list.get()), expected) << "lower bound " << lowerBound;
  }
}

TEST(StringsFromSafeArrayTest, NullAndZeroElementsAreTheEmptyList) {
  EXPECT_TRUE(StringsFromSafeArray(nullptr).empty());
  Platform::UniqueSafeArray none = Platform::MakeBstrSafeArray({});
  EXPECT_TRUE(StringsFromSafeArray(none.get()).empty());
}

TEST(BufferArgumentTest, PointerAndLengthRules) {
  const std::uint8_t bytes[] = {7, 8, 9};
  EXPECT_EQ(BufferArgument<std::uint8_t>(nullptr, 0), std::vector<std::uint8_t>());
  EXPECT_EQ(BufferArgument(bytes, 0), std::vector<std::uint8_t>());
  EXPECT_EQ(BufferArgument(bytes, 3), (std::vector<std::uint8_t>{7, 8, 9}));
  EXPECT_EQ(BufferArgument<std::uint8_t>(nullptr, 1), std::nullopt);
}

TEST(TextArgumentTest, TakesTheUnitsBeforeTheFirstNul) {
  EXPECT_EQ(TextArgument(nullptr), u"");
  EXPECT_EQ(TextArgument(u""), u"");
  EXPECT_EQ(TextArgument(u"ab\0cd"), u"ab");
}

}  // namespace
}  // namespace Kest::Communication
