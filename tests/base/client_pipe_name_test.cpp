#include "communication/base/client_pipe_name.h"

#include <gtest/gtest.h>

#include <set>

namespace Kest::Communication {
namespace {

TEST(ClientPipeNameTest, WritesBothValuesAsEightUpperCaseDigitsInDrawingOrder) {
  EXPECT_EQ(FormatClientPipeName(26, 0xABCDEF01), u"KEST/Communication/Client/0000001AABCDEF01");
  EXPECT_EQ(FormatClientPipeName(0, 0xFFFFFFFF), u"KEST/Communication/Client/00000000FFFFFFFF");
}

TEST(ClientPipeNameTest, NewNamesHaveTheFormAndDiffer) {
  std::set<std::u16string> names;
  for (int i = 0; i < 100; ++i) {
    const std::u16string name = MakeClientPipeName();
    ASSERT_EQ(name.size(), 42u);
    ASSERT_EQ(name.substr(0, 26), u"KEST/Communication/Client/");
    for (const char16_t unit : name.substr(26)) {
      ASSERT_TRUE((unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'F'));
    }
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 100u);
}

}  // namespace
}  // namespace Kest::Communication
