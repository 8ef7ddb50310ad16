#include "platform/text_file.h"

#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform_fixtures.h"

namespace Kest::Platform::Testing {
namespace {

// The path as the UTF-16 text the library takes.
std::u16string PathText(const std::filesystem::path& path) { return path.u16string(); }

std::string ReadAll(std::istream& in) { return std::string(std::istreambuf_iterator<char>(in), {}); }

std::string Repeat(const std::string& piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

// Raw file content and what text mode delivers of it.
struct TextCase {
  const char* what;
  std::string raw;
  std::string text;
};

const std::size_t kBlock = 64 * 1024;  // the reader's block: pairs split across it must still join

const TextCase kTextCases[] = {
    {"empty", "", ""},
    {"plain", "A\nB", "A\nB"},
    {"CR LF", "A\r\nB\r\n", "A\nB\n"},
    {"lone CR", "A\rB", "A\rB"},
    {"CR CR LF", "A\r\r\nB", "A\r\nB"},
    {"LF CR", "A\n\rB", "A\n\rB"},
    {"CR at the end", "A\r", "A\r"},
    {"0x1A ends the content", std::string("A\x1A" "B\r\n", 5), "A"},
    {"0x1A first", std::string("\x1A" "ABC", 4), ""},
    {"CR before 0x1A stays", std::string("A\r\x1A" "\n", 4), "A\r"},
    {"NUL bytes are content", std::string("A\0B", 3), std::string("A\0B", 3)},
    {"CR LF across a block", std::string(kBlock - 1, 'x') + "\r\n" + "y", std::string(kBlock - 1, 'x') + "\ny"},
    {"CR ending a block", std::string(kBlock - 1, 'x') + "\rA", std::string(kBlock - 1, 'x') + "\rA"},
    {"many lines", Repeat("line of text\r\n", 20000), Repeat("line of text\n", 20000)},
    {"0x1A after blocks", std::string(3 * kBlock, 'z') + "\x1A" + "rest", std::string(3 * kBlock, 'z')},
};

TEST(TextFileTest, DeliversTheContentAsTextModeReadsIt) {
  TempFolder dir;
  for (const TextCase& c : kTextCases) {
    const auto path = dir.path() / "file.txt";
    WriteTextFile(path.string(), c.raw);
    const auto stream = Platform::OpenTextFile(PathText(path));
    ASSERT_NE(stream, nullptr) << c.what;
    EXPECT_EQ(ReadAll(*stream), c.text) << c.what;
    EXPECT_FALSE(stream->bad()) << c.what;
  }
}

TEST(TextFileTest, OpensNamesBeyondAscii) {
  TempFolder dir;
  const std::u16string name = u"Leuchte-\u00e4\u20ac-\U0001F4A1.ldt";
  const std::u16string path = PathText(dir.path()) + u"/" + name;
  WriteTextFile(std::filesystem::path(path).string(), "x\r\ny");
  const auto stream = Platform::OpenTextFile(path);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(ReadAll(*stream), "x\ny");
}

TEST(TextFileTest, RefusesWhatDoesNotOpenAsAFile) {
  TempFolder dir;
  const std::u16string base = PathText(dir.path());
  const std::u16string paths[] = {
      u"",
      base + u"/missing.txt",
      base,                                // a directory
      base + u"/lone-\xD800.txt",          // not valid UTF-16
      base + std::u16string(u"/a\0b", 4),  // U+0000 cannot be in a name
  };
  for (const std::u16string& path : paths) EXPECT_EQ(Platform::OpenTextFile(path), nullptr);
}

}  // namespace
}  // namespace Kest::Platform::Testing
