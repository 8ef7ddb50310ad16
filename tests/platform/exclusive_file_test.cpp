#include "platform/exclusive_file.h"

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/platform_fixtures.h"
#include "platform/utf8.h"

namespace Kest::Platform {
namespace {

using Testing::ReadTextFile;
using Testing::TempFolder;
using Testing::WriteTextFile;

std::vector<std::uint8_t> Bytes(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::string ReadAll(SharedFileReader& reader) {
  return std::string(std::istreambuf_iterator<char>(reader.Stream()), std::istreambuf_iterator<char>());
}

class ExclusiveFileTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  std::string path_ = folder_ / "entity \u00E9.lum";
  std::u16string path16_ = *FromUtf8(path_);
};

TEST_F(ExclusiveFileTest, AWriteReplacesTheContentAndReadsBack) {
  WriteTextFile(path_, "an older and much longer content");
  auto writer = ExclusiveFileWriter::Create(path16_);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(ReadTextFile(path_), "");  // truncated once the lock was taken
  ASSERT_TRUE(writer->Write(Bytes("head")));
  ASSERT_TRUE(writer->Write({}));
  ASSERT_TRUE(writer->Write(Bytes(std::string("\0payload\r\n\x1A", 11))));
  ASSERT_TRUE(writer->Flush());
  writer.reset();

  auto reader = SharedFileReader::Open(path16_);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Size(), 15U);
  // Binary: no byte is changed or dropped.
  EXPECT_EQ(ReadAll(*reader), std::string("head\0payload\r\n\x1A", 15));
}

TEST_F(ExclusiveFileTest, TwoWritersOnOnePathTheSecondFails) {
  auto first = ExclusiveFileWriter::Create(path16_);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->Write(Bytes("first")));
  EXPECT_EQ(ExclusiveFileWriter::Create(path16_), nullptr);
  EXPECT_EQ(ReadTextFile(path_), "first");  // the refused writer truncated nothing
  first.reset();
  EXPECT_NE(ExclusiveFileWriter::Create(path16_), nullptr);
}

TEST_F(ExclusiveFileTest, AWriterAndAReaderExcludeEachOther) {
  WriteTextFile(path_, "saved");
  {
    auto reader = SharedFileReader::Open(path16_);
    ASSERT_NE(reader, nullptr);
    auto second_reader = SharedFileReader::Open(path16_);
    EXPECT_NE(second_reader, nullptr);  // readers share
    EXPECT_EQ(ExclusiveFileWriter::Create(path16_), nullptr);
    EXPECT_EQ(ReadAll(*reader), "saved");  // the refused save left the content alone
  }
  auto writer = ExclusiveFileWriter::Create(path16_);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(SharedFileReader::Open(path16_), nullptr);
}

TEST_F(ExclusiveFileTest, TheStreamSeeksAndTells) {
  WriteTextFile(path_, "0123456789");
  auto reader = SharedFileReader::Open(path16_);
  ASSERT_NE(reader, nullptr);
  std::istream& stream = reader->Stream();
  char first[3] = {};
  ASSERT_TRUE(stream.read(first, 2));
  EXPECT_EQ(stream.tellg(), 2);
  stream.seekg(0, std::ios::end);
  EXPECT_EQ(stream.tellg(), 10);
  stream.seekg(7);
  char rest[4] = {};
  stream.read(rest, 4);
  EXPECT_EQ(stream.gcount(), 3);
  EXPECT_EQ(std::string(rest, 3), "789");
}

TEST_F(ExclusiveFileTest, WhatIsNotAPlainFileFailsWithoutWaiting) {
  const std::string fifo = folder_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::u16string paths[] = {u"", std::u16string(u"a\0b", 3), *FromUtf8(folder_.path().string()),
                                  *FromUtf8(fifo), *FromUtf8(folder_ / "missing/file")};
  for (const std::u16string& path : paths) {
    EXPECT_EQ(ExclusiveFileWriter::Create(path), nullptr);
    EXPECT_EQ(SharedFileReader::Open(path), nullptr);
  }
  EXPECT_EQ(SharedFileReader::Open(*FromUtf8(folder_ / "missing")), nullptr);
}

}  // namespace
}  // namespace Kest::Platform
