#include "platform/exclusive_file.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "platform/platform_fixtures.h"
#include "platform/utf8.h"
#include "support/disk_watch.h"

namespace Kest::Platform {
namespace {

using Kest::Testing::DiskEvent;
using Kest::Testing::DiskFault;
using Kest::Testing::DiskWatch;
using Testing::ReadTextFile;
using Testing::TempFolder;
using Testing::WriteTextFile;

std::vector<std::uint8_t> Bytes(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::string ReadAll(SharedFileReader& reader) {
  return std::string(std::istreambuf_iterator<char>(reader.Stream()), std::istreambuf_iterator<char>());
}

// The names in a folder, to see that a writer leaves nothing of its own behind.
std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// In a child process: limits files to `limit` bytes and tries to replace the file at path, which
// holds `before`, with `size` bytes. 0 when the write failed, the commit refused, and the folder
// holds just the old file, byte for byte. The child checks for itself: a death test's child may
// run in a fixture of its own.
int WriteUnderFileSizeLimit(const std::string& path, rlim_t limit, std::size_t size,
                            const std::string& before) {
  std::signal(SIGXFSZ, SIG_IGN);
  const struct rlimit bound = {limit, limit};
  if (::setrlimit(RLIMIT_FSIZE, &bound) != 0) return 2;
  {
    auto writer = ExclusiveFileWriter::Create(*FromUtf8(path));
    if (writer == nullptr) return 3;
    if (writer->Write(std::vector<std::uint8_t>(size, 'n')) || writer->Commit()) return 1;
  }
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  return ReadTextFile(path) == before && Names(folder).size() == 1 ? 0 : 4;
}

class ExclusiveFileTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  TempFolder folder_;
  std::string path_ = folder_ / "entity \u00E9.lum";
  std::u16string path16_ = *FromUtf8(path_);
};

TEST_F(ExclusiveFileTest, TheOldContentStaysUntilTheCommitReplacesIt) {
  WriteTextFile(path_, "an older and much longer content");
  ::chmod(path_.c_str(), 0640);
  auto writer = ExclusiveFileWriter::Create(path16_);
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(writer->Write(Bytes("head")));
  ASSERT_TRUE(writer->Write({}));
  ASSERT_TRUE(writer->Write(Bytes(std::string("\0payload\r\n\x1A", 11))));
  EXPECT_EQ(ReadTextFile(path_), "an older and much longer content");
  ASSERT_TRUE(writer->Commit());
  EXPECT_FALSE(writer->Commit());
  EXPECT_EQ(SharedFileReader::Open(path16_), nullptr);  // still the writer's until it goes
  writer.reset();

  auto reader = SharedFileReader::Open(path16_);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Size(), 15U);
  // Binary: no byte is changed or dropped.
  EXPECT_EQ(ReadAll(*reader), std::string("head\0payload\r\n\x1A", 15));
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640U);
  EXPECT_EQ(Names(folder_.path()), std::vector<std::string>{"entity \u00E9.lum"});
}

TEST_F(ExclusiveFileTest, AnAbandonedWriterLeavesThePathAsItWas) {
  WriteTextFile(path_, "kept");
  {
    auto writer = ExclusiveFileWriter::Create(path16_);
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writer->Write(Bytes("never committed")));
  }
  EXPECT_EQ(ReadTextFile(path_), "kept");
  const std::string fresh = folder_ / "fresh";
  {
    auto writer = ExclusiveFileWriter::Create(*FromUtf8(fresh));
    ASSERT_NE(writer, nullptr);
    EXPECT_TRUE(std::filesystem::exists(fresh));  // the placeholder that excludes others
  }
  EXPECT_EQ(Names(folder_.path()), std::vector<std::string>{"entity \u00E9.lum"});
}

// A full disk, simulated by a file-size limit in a child process: the write of the new file
// fails part-way, and the file it was to replace is untouched.
TEST_F(ExclusiveFileTest, AWriteThatFailsPartWayLeavesTheOldFile) {
  const std::string old(5000, 'o');
  WriteTextFile(path_, old);
  EXPECT_EXIT(std::exit(WriteUnderFileSizeLimit(path_, 1000, 4000, old)), ::testing::ExitedWithCode(0), "");
}

// What a commit asks of the disk, in order: the new file's whole content synced before it is
// renamed over the path, then the folder that holds the rename synced. A crash at any moment then
// leaves the old file or the complete new one.
TEST_F(ExclusiveFileTest, ACommitSyncsTheNewFileBeforeItsRenameAndTheFolderAfter) {
  WriteTextFile(path_, "old");
  DiskWatch watch(folder_.path());
  auto writer = ExclusiveFileWriter::Create(path16_);
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(writer->Write(Bytes("new ")));
  ASSERT_TRUE(writer->Write(Bytes("content")));
  ASSERT_TRUE(writer->Commit());
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);

  using Kind = DiskEvent::Kind;
  const std::vector<DiskEvent> events = watch.Events();
  const auto renamed = std::find_if(events.begin(), events.end(), [&](const DiskEvent& event) {
    return event.kind == Kind::kRenamed && event.path == std::filesystem::canonical(path_).string();
  });
  ASSERT_NE(renamed, events.end());
  EXPECT_EQ(renamed->inode, info.st_ino);  // the new file is the one now at the path
  EXPECT_TRUE(std::any_of(events.begin(), renamed, [&](const DiskEvent& event) {
    return event.kind == Kind::kFileSynced && event.inode == info.st_ino &&
           event.content == "new content";
  })) << "the new file was not synced whole before its rename";
  EXPECT_TRUE(std::any_of(renamed + 1, events.end(), [&](const DiskEvent& event) {
    return event.kind == Kind::kFolderSynced &&
           event.path == std::filesystem::canonical(folder_.path()).string();
  })) << "the folder was not synced after the rename";
}

// A step of the commit that the disk refuses is reported; up to the rename the old file stays,
// and the new one goes.
TEST_F(ExclusiveFileTest, ACommitThatTheDiskRefusesFails) {
  const struct {
    const char* step;
    DiskFault fault;
    const char* left;  // what the path holds afterwards
  } cases[] = {
      {"the new file's sync", DiskFault::kFileSync, "old"},
      {"the rename", DiskFault::kRename, "old"},
      // Renamed already: the new content is in place, but not known to last.
      {"the folder's sync", DiskFault::kFolderSync, "new"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.step);
    WriteTextFile(path_, "old");
    {
      DiskWatch watch(folder_.path(), row.fault);
      auto writer = ExclusiveFileWriter::Create(path16_);
      ASSERT_NE(writer, nullptr);
      ASSERT_TRUE(writer->Write(Bytes("new")));
      EXPECT_FALSE(writer->Commit());
    }
    EXPECT_EQ(ReadTextFile(path_), row.left);
    EXPECT_EQ(Names(folder_.path()), std::vector<std::string>{"entity \u00E9.lum"});
  }
}

TEST_F(ExclusiveFileTest, ASymbolicLinkStaysAndItsTargetIsReplaced) {
  const std::string target = folder_ / "target";
  WriteTextFile(target, "old");
  ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
  auto writer = ExclusiveFileWriter::Create(path16_);
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(writer->Write(Bytes("new")));
  ASSERT_TRUE(writer->Commit());
  writer.reset();
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(ReadTextFile(target), "new");
}

TEST_F(ExclusiveFileTest, TwoWritersOnOnePathTheSecondFails) {
  auto first = ExclusiveFileWriter::Create(path16_);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->Write(Bytes("first")));
  EXPECT_EQ(ExclusiveFileWriter::Create(path16_), nullptr);
  ASSERT_TRUE(first->Commit());
  EXPECT_EQ(ExclusiveFileWriter::Create(path16_), nullptr);  // the new file is held too
  first.reset();
  EXPECT_EQ(ReadTextFile(path_), "first");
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
