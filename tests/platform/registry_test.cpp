/*
 * Runs RegistryKey against real files in a temporary folder and checks both directions of the text
 * format. A key is a folder below the registry root, and its values are lines of a file named
 * `values` inside it. Some tests write that file by hand and read it with Query; others call Set
 * and compare the file's exact text. The rest cover which paths open, where the root lies, and
 * setters that run at the same time. The root comes from the process-wide environment, so it is
 * changed only while no other thread of a test runs.
 */
#include "platform/registry.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform_fixtures.h"

namespace Kest::Platform {
namespace {

using Testing::ReadTextFile;
using Testing::ScopedEnvironment;
using Testing::TempFolder;
using Testing::WriteTextFile;
using Bytes = std::vector<std::uint8_t>;

constexpr std::u16string_view kProfile = u"Software\\KEST GmbH\\QVR\\Profile";

class RegistryTest : public ::testing::Test {
 protected:
  // The folder that kProfile maps to under kCurrentUser: the hive's name, then one folder for each
  // part between backslashes. It is spelled out here rather than taken from the key, so a changed
  // layout on disk makes the tests fail.
  std::string ProfileFolder() const { return folder_ / "HKEY_CURRENT_USER/Software/KEST GmbH/QVR/Profile"; }

  // The profile key with `content` as its values file.
  RegistryKey KeyWithValues(const std::string& content) {
    // The key comes first because WriteTextFile makes no folders. The values file is then written
    // behind the open key, so the tests rely on Query seeing content that is newer than the key.
    std::optional<RegistryKey> key = RegistryKey::OpenOrCreate(RegistryHive::kCurrentUser, kProfile);
    if (!key) ADD_FAILURE() << "cannot create the key";
    WriteTextFile(ProfileFolder() + "/values", content);
    return std::move(*key);
  }

  TempFolder folder_;
  // Declared after folder_, whose path it reads. Destruction runs in reverse, so the variable has
  // its old value back before the folder is removed.
  ScopedEnvironment root_{"KEST_REGISTRY_ROOT", folder_.path().string()};
};

TEST_F(RegistryTest, ReadsTheValueSyntaxOfRegFiles) {
  // Numbers are stored little-endian: dword:0000000f reads as 0f 00 00 00, while the bytes of
  // hex(b) already stand in that order. Strings become UTF-16LE with a closing U+0000, so "20"
  // gives six bytes. A dword takes one to eight digits, and the only escapes accepted here are
  // those for the backslash and the quote; the raw literal with \n holds a backslash and an n, not
  // a line break.
  const struct {
    const char* line;
    std::optional<RegistryValueType> type;  // nothing: the line is ignored
    Bytes data;
  } cases[] = {
      {R"("V"=dword:0000000f)", RegistryValueType::kDword, {0x0f, 0, 0, 0}},
      {R"("V"=dword:FFFFFFFE)", RegistryValueType::kDword, {0xfe, 0xff, 0xff, 0xff}},
      {R"("V"=dword:1)", RegistryValueType::kDword, {1, 0, 0, 0}},
      {"\"V\"=dword:00000002\r", RegistryValueType::kDword, {2, 0, 0, 0}},
      {R"("V"=hex(b):0f,00,00,00,00,00,00,80)", RegistryValueType::kQword, {0x0f, 0, 0, 0, 0, 0, 0, 0x80}},
      {R"("V"=hex:01,02,ab)", RegistryValueType::kBinary, {1, 2, 0xab}},
      {R"("V"=hex:)", RegistryValueType::kBinary, {}},
      {R"("V"="20")", RegistryValueType::kString, {'2', 0, '0', 0, 0, 0}},
      {R"("V"="")", RegistryValueType::kString, {0, 0}},
      {R"("V"="a\\b\"c")", RegistryValueType::kString, {'a', 0, '\\', 0, 'b', 0, '"', 0, 'c', 0, 0, 0}},
      {"\"V\"=\"\xC3\xA9\"", RegistryValueType::kString, {0xe9, 0, 0, 0}},
      {R"("V"=dword:)", std::nullopt, {}},
      {R"("V"=dword:000000001)", std::nullopt, {}},
      {R"("V"=dword:0000000g)", std::nullopt, {}},
      {R"("V"=hex(b):01,02)", std::nullopt, {}},
      {R"("V"=hex:01,,02)", std::nullopt, {}},
      {R"("V"=hex:01,)", std::nullopt, {}},
      {R"("V"=hex:123)", std::nullopt, {}},
      {R"("V"=hex(2):41,00,00,00)", std::nullopt, {}},
      {R"("V"="open)", std::nullopt, {}},
      {R"("V"="a\nb")", std::nullopt, {}},
      {R"("V"="x" trailing)", std::nullopt, {}},
      {"\"V\"=\"\xC3\"", std::nullopt, {}},
      {R"(V=dword:00000001)", std::nullopt, {}},
      {R"("V" = dword:00000001)", std::nullopt, {}},
      {R"(@=dword:00000001)", std::nullopt, {}},
      {"[HKEY_CURRENT_USER\\Software]", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Writing truncates the file, so each row is read without the lines of the rows before it.
    RegistryKey key = KeyWithValues(std::string(c.line) + "\n");
    std::optional<RegistryValue> value = key.Query(u"V");
    // Has to stop the test on a mismatch: a value read from a line that should be ignored would
    // otherwise lead to dereferencing the empty c.type below.
    ASSERT_EQ(value.has_value(), c.type.has_value());
    if (!value) continue;
    EXPECT_EQ(value->type, *c.type);
    EXPECT_EQ(value->data, c.data);
  }
}

// The unreadable line in the middle must not end the reading, and the last line counts although no
// newline closes it. AliveTimer is given as 1 and later as 2, so 2 is read.
TEST_F(RegistryTest, NamesAreExactAndTheLastLineOfANameWins) {
  RegistryKey key = KeyWithValues(
      "Windows Registry Editor Version 5.00\n"
      "\"AliveTimer\"=dword:00000001\n"
      "garbage \x01\x02\xff\n"
      "\"Alive\\\"Timer\"=dword:00000003\n"
      "\"AliveTimer\"=dword:00000002");  // no final newline
  EXPECT_EQ(key.Query(u"AliveTimer")->data, (Bytes{2, 0, 0, 0}));
  EXPECT_EQ(key.Query(u"Alive\"Timer")->data, (Bytes{3, 0, 0, 0}));
  EXPECT_FALSE(key.Query(u"alivetimer"));
  EXPECT_FALSE(key.Query(u"Missing"));
  EXPECT_FALSE(key.Query(u""));
}

TEST_F(RegistryTest, DamagedOrMissingValuesReadAsAKeyWithoutValues) {
  // The length 5 is needed because the text begins with U+0000; without it the string would be
  // empty and repeat the last case.
  const std::string contents[] = {std::string("\0\0\xff\xfe\x01", 5), "\"V\"", ""};
  for (const std::string& content : contents) {
    RegistryKey key = KeyWithValues(content);
    EXPECT_FALSE(key.Query(u"V"));
  }
  // Only the file goes; the key's folder stays, so Open still succeeds and just the query comes
  // back empty.
  std::filesystem::remove(ProfileFolder() + "/values");
  EXPECT_FALSE(RegistryKey::Open(RegistryHive::kCurrentUser, kProfile)->Query(u"V"));
  // A folder where the file should be is no values either.
  std::filesystem::create_directory(ProfileFolder() + "/values");
  EXPECT_FALSE(RegistryKey::Open(RegistryHive::kCurrentUser, kProfile)->Query(u"V"));
}

TEST_F(RegistryTest, SetWritesRegSyntaxAndReadsBackEveryType) {
  std::optional<RegistryKey> key = RegistryKey::OpenOrCreate(RegistryHive::kCurrentUser, kProfile);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->SetDword(u"AliveTimer", 15));
  ASSERT_TRUE(key->Set(u"Big", RegistryValueType::kQword, Bytes{0x0f, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(key->SetString(u"Name", u"C:\\path \"quoted\" \u00E9"));
  ASSERT_TRUE(key->Set(u"Raw", RegistryValueType::kBinary, Bytes{1, 2}));
  ASSERT_TRUE(key->Set(u"Empty", RegistryValueType::kBinary, Bytes{}));
  // New names are appended in the order they were set. A dword is written as eight lowercase
  // digits, 15 as 0000000f, and é as its two UTF-8 bytes.
  EXPECT_EQ(ReadTextFile(ProfileFolder() + "/values"),
            "\"AliveTimer\"=dword:0000000f\n"
            "\"Big\"=hex(b):0f,00,00,00,00,00,00,00\n"
            "\"Name\"=\"C:\\\\path \\\"quoted\\\" \xC3\xA9\"\n"
            "\"Raw\"=hex:01,02\n"
            "\"Empty\"=hex:\n");

  // Another opener reads what was set.
  std::optional<RegistryKey> reader = RegistryKey::Open(RegistryHive::kCurrentUser, kProfile);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->Query(u"AliveTimer")->type, RegistryValueType::kDword);
  EXPECT_EQ(reader->Query(u"Big")->type, RegistryValueType::kQword);
  const std::optional<RegistryValue> name = reader->Query(u"Name");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->type, RegistryValueType::kString);
  // The 18 units are 7 for C:\path, 8 for the quoted word with its quotes, 2 blanks and 1 for é,
  // which makes 38 bytes with the terminator.
  EXPECT_EQ(name->data.size(), (18 + 1) * 2U);  // the units and one U+0000
  EXPECT_EQ(reader->Query(u"Raw")->data, (Bytes{1, 2}));
  // A value without bytes is still a value: Query returns it with empty data, unlike a missing
  // name.
  EXPECT_EQ(reader->Query(u"Empty")->data, Bytes{});
}

TEST_F(RegistryTest, SetReplacesOneNameAndKeepsEveryOtherLine) {
  // The new value takes the place of the first "A" line and the later one is dropped, since a
  // readable later line would win over it. Lines are matched by name alone, so the hex(2) line
  // goes too, although Query ignores that type.
  RegistryKey key = KeyWithValues(
      "; a comment\n"
      "\"A\"=dword:00000001\n"
      "\"B\"=dword:00000002\n"
      "\"A\"=hex(2):00\n"
      "not a value\n");
  ASSERT_TRUE(key.SetDword(u"A", 7));
  EXPECT_EQ(ReadTextFile(ProfileFolder() + "/values"),
            "; a comment\n"
            "\"A\"=dword:00000007\n"
            "\"B\"=dword:00000002\n"
            "not a value\n");
}

TEST_F(RegistryTest, SetRefusesDataThatDoNotFitTheTypeOrOneLine) {
  std::optional<RegistryKey> key = RegistryKey::OpenOrCreate(RegistryHive::kCurrentUser, kProfile);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->SetDword(u"Kept", 1));
  // Every refused call below must leave the file as it is here, byte for byte.
  const std::string before = ReadTextFile(ProfileFolder() + "/values");
  EXPECT_FALSE(key->Set(u"V", RegistryValueType::kDword, Bytes{1, 2, 3}));
  EXPECT_FALSE(key->Set(u"V", RegistryValueType::kQword, Bytes(7)));
  EXPECT_FALSE(key->Set(u"V", RegistryValueType::kString, Bytes{'a'}));
  EXPECT_FALSE(key->Set(u"V", static_cast<RegistryValueType>(2), Bytes{}));
  // A value occupies one line, so a line break cannot be stored; nor can an inner U+0000 or a lone
  // surrogate, which has no UTF-8 form.
  EXPECT_FALSE(key->SetString(u"V", u"two\nlines"));
  EXPECT_FALSE(key->SetString(u"V", std::u16string(u"a\0b", 3)));
  EXPECT_FALSE(key->SetString(u"V", u"\xD800"));
  EXPECT_FALSE(key->SetDword(u"", 1));
  EXPECT_FALSE(key->SetDword(u"a\rb", 1));
  EXPECT_EQ(ReadTextFile(ProfileFolder() + "/values"), before);

  // Only a key from OpenOrCreate may write; one from Open refuses even a valid value.
  std::optional<RegistryKey> read_only = RegistryKey::Open(RegistryHive::kCurrentUser, kProfile);
  ASSERT_TRUE(read_only);
  EXPECT_FALSE(read_only->SetDword(u"V", 1));
  EXPECT_EQ(ReadTextFile(ProfileFolder() + "/values"), before);
}

TEST_F(RegistryTest, OpenFindsOnlyExistingKeysAndCreateMakesTheParents) {
  // Nothing exists yet, so this also shows that Open does not create. The same path opens further
  // down, once it has been made as a parent of the profile key.
  EXPECT_FALSE(RegistryKey::Open(RegistryHive::kUsers, u".Default\\Software"));
  std::optional<RegistryKey> created =
      RegistryKey::OpenOrCreate(RegistryHive::kUsers, u".Default\\Software\\KEST GmbH\\QVR\\Profile");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->folder(), folder_ / "HKEY_USERS/.Default/Software/KEST GmbH/QVR/Profile");
  EXPECT_TRUE(RegistryKey::Open(RegistryHive::kUsers, u".Default\\Software"));
  EXPECT_TRUE(RegistryKey::Open(RegistryHive::kUsers, u""));  // the hive itself
  // The hives are apart, and names are exact.
  EXPECT_FALSE(RegistryKey::Open(RegistryHive::kCurrentUser, u".Default\\Software"));
  EXPECT_FALSE(RegistryKey::Open(RegistryHive::kUsers, u".default\\Software"));
  // Opening an existing key again for writing keeps its values.
  ASSERT_TRUE(created->SetDword(u"IOTimeout", 8));
  EXPECT_EQ(RegistryKey::OpenOrCreate(RegistryHive::kUsers, u".Default\\Software\\KEST GmbH\\QVR\\Profile")
                ->Query(u"IOTimeout")->data,
            (Bytes{8, 0, 0, 0}));
}

TEST_F(RegistryTest, PathsThatCouldLeaveTheirKeyAreRefused) {
  // Leading, trailing and doubled backslashes leave an empty part, "." and ".." would move within
  // the folder tree, and a slash would act as a separator on disk. A part that merely starts with
  // a dot, such as .Default, is allowed.
  const std::u16string paths[] = {u"\\Software", u"Software\\", u"Software\\\\QVR", u"..",
                                  u"Software\\..\\..", u".", u"a/b",
                                  std::u16string(u"a\0b", 3), u"\xDC00"};
  for (const std::u16string& path : paths) {
    EXPECT_FALSE(RegistryKey::OpenOrCreate(RegistryHive::kCurrentUser, path));
    EXPECT_FALSE(RegistryKey::Open(RegistryHive::kCurrentUser, path));
  }
  // Nothing was made outside the root.
  EXPECT_FALSE(std::filesystem::exists(folder_.path().parent_path() / "HKEY_CURRENT_USER"));
}

TEST_F(RegistryTest, ARootThatCannotBeMadeOrFoundFailsEveryOpen) {
  WriteTextFile(folder_ / "file", "not a folder");
  // The first root would lie below a regular file, the second in /proc, where not even root can
  // make folders.
  for (const std::string& root : {folder_ / "file/registry", std::string("/proc/kest-registry")}) {
    SCOPED_TRACE(root);
    ScopedEnvironment env("KEST_REGISTRY_ROOT", root);
    EXPECT_FALSE(RegistryKey::OpenOrCreate(RegistryHive::kCurrentUser, kProfile));
    EXPECT_FALSE(RegistryKey::Open(RegistryHive::kCurrentUser, kProfile));
  }
}

TEST_F(RegistryTest, TheDefaultRootLiesInTheConfigurationHome) {
  // The fixture has set this variable, so it must be unset for the default to apply.
  // XDG_CONFIG_HOME then points into the temporary folder, which keeps the test out of the user's
  // own configuration.
  ScopedEnvironment no_root("KEST_REGISTRY_ROOT", std::nullopt);
  ScopedEnvironment home("XDG_CONFIG_HOME", folder_ / "config");
  std::optional<RegistryKey> key = RegistryKey::OpenOrCreate(RegistryHive::kCurrentUser, kProfile);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->folder(), folder_ / "config/kest/registry/HKEY_CURRENT_USER/Software/KEST GmbH/QVR/Profile");
}

TEST_F(RegistryTest, ConcurrentSettersLoseNothingAndReadersNeverSeeAHalfFile) {
  std::optional<RegistryKey> key = RegistryKey::OpenOrCreate(RegistryHive::kCurrentUser, kProfile);
  ASSERT_TRUE(key);
  // Set before the reader starts, so a miss can only mean that the reader met an incomplete file.
  ASSERT_TRUE(key->SetDword(u"Always", 1));
  std::atomic<bool> done{false};
  std::atomic<int> misses{0};
  std::thread reader([&] {
    std::optional<RegistryKey> own = RegistryKey::Open(RegistryHive::kCurrentUser, kProfile);
    while (!done) {
      if (!own->Query(u"Always")) ++misses;
    }
  });
  std::vector<std::thread> setters;
  for (int t = 0; t < 4; ++t) {
    setters.emplace_back([t] {
      std::optional<RegistryKey> own = RegistryKey::OpenOrCreate(RegistryHive::kCurrentUser, kProfile);
      for (int i = 0; i < 25; ++i) {
        // Thread 2 in round 3 sets T2-D. The 25 rounds end at the letter Y, so the 100 names all
        // differ and none overwrites another; a missing one is a lost update.
        const std::u16string name = u"T" + std::u16string(1, static_cast<char16_t>(u'0' + t)) +
                                    u"-" + std::u16string(1, static_cast<char16_t>(u'A' + i));
        EXPECT_TRUE(own->SetDword(name, static_cast<std::uint32_t>(i)));
      }
    });
  }
  for (std::thread& setter : setters) setter.join();
  // Raised only after all setters have ended, so the reader keeps querying for as long as they
  // write. It is joined before misses is read.
  done = true;
  reader.join();
  EXPECT_EQ(misses.load(), 0);
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 25; ++i) {
      const std::u16string name = u"T" + std::u16string(1, static_cast<char16_t>(u'0' + t)) +
                                  u"-" + std::u16string(1, static_cast<char16_t>(u'A' + i));
      std::optional<RegistryValue> value = key->Query(name);
      ASSERT_TRUE(value);
      // The numbers stay below 25, so the first little-endian byte holds the whole value.
      EXPECT_EQ(value->data[0], i);
    }
  }
  // No temporary file is left behind.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ProfileFolder())) {
    (void)entry;
    ++files;
  }
  // The one entry is the values file itself.
  EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace Kest::Platform
