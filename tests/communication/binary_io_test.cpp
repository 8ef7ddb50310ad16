#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "message_test_support.h"
#include "utilities/io/binary_fields.h"
#include "utilities/io/binary_std_stream_reader.h"
#include "utilities/io/binary_stream_reader.h"
#include "utilities/io/binary_stream_writer.h"
#include "utilities/io/byte_array_in_stream.h"
#include "utilities/io/byte_array_stream.h"

namespace Kest::Utilities::IO {
namespace {

using Communication::Testing::Bytes;
using Communication::Testing::Hex;
using Bytes_t = std::vector<std::uint8_t>;

TEST(BinaryStreamReaderTest, ReadsOnlyWholeCountsAndLeavesTheRestOnAShortRead) {
  const Bytes_t input = Bytes("01 02 03 04 05");
  ByteArrayInStream in{&input, 0};
  BinaryStreamReader<ByteArrayInStream> reader(in);

  unsigned char buffer[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_FALSE(reader.Read(buffer, 8));
  EXPECT_EQ(in.position, 0u);
  EXPECT_EQ(buffer[0], 0xEE);  // untouched by the failed read

  ASSERT_TRUE(reader.Read(buffer, 4));
  EXPECT_EQ(Hex(Bytes_t(buffer, buffer + 4)), "01 02 03 04");
  EXPECT_EQ(reader.Remaining(), 1u);
  EXPECT_TRUE(reader.Read(buffer, 0));
  EXPECT_EQ(in.position, 4u);
}

TEST(BinaryStreamReaderTest, ZeroCountSucceedsOnEmptyInput) {
  const Bytes_t empty;
  ByteArrayInStream in{&empty, 0};
  BinaryStreamReader<ByteArrayInStream> reader(in);
  EXPECT_TRUE(reader.Read(nullptr, 0));
  EXPECT_FALSE(reader.Read(nullptr, 1));
  EXPECT_EQ(reader.Remaining(), 0u);
}

TEST(BinaryStdStreamReaderTest, ShortReadFailsAndEveryLaterReadFailsToo) {
  std::istringstream file(std::string("\x01\x02\x03", 3), std::ios::binary);
  BinaryStdStreamReader reader(file);
  EXPECT_EQ(reader.Remaining(), 3u);

  unsigned char buffer[4] = {};
  EXPECT_FALSE(reader.Read(buffer, 4));
  EXPECT_EQ(buffer[2], 0x03);  // what did arrive is in the buffer
  EXPECT_FALSE(reader.Read(buffer, 1));
  EXPECT_FALSE(reader.Read(buffer, 0));
}

TEST(BinaryStdStreamReaderTest, RemainingLeavesPositionAndStateAlone) {
  std::istringstream file(std::string("\x01\x02\x03\x04\x05", 5), std::ios::binary);
  BinaryStdStreamReader reader(file);
  unsigned char buffer[2];
  ASSERT_TRUE(reader.Read(buffer, 2));
  EXPECT_EQ(reader.Remaining(), 3u);
  ASSERT_TRUE(reader.Read(buffer, 2));
  EXPECT_EQ(buffer[0], 0x03);
  EXPECT_EQ(reader.Remaining(), 1u);
}

// A stream that cannot seek, like a pipe: readers cannot learn how much remains.
class UnseekableBuffer : public std::streambuf {
 public:
  explicit UnseekableBuffer(std::string bytes) : bytes_(std::move(bytes)) {
    setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
  }

 private:
  std::string bytes_;
};

TEST(ReadRunTest, HostileCountOnAnUnseekableStreamFailsWithBoundedMemory) {
  UnseekableBuffer source(std::string(100, 'x'));
  std::istream stream(&source);
  BinaryStdStreamReader reader(stream);
  ASSERT_FALSE(reader.Remaining().has_value());

  std::vector<std::uint8_t> run;
  EXPECT_THROW(ReadRun(reader, std::numeric_limits<std::uint32_t>::max(), run),
               BinaryReaderException);
  EXPECT_LE(run.capacity(), std::size_t{2} << 20);
}

TEST(ReadRunTest, LongRunOnAnUnseekableStreamArrivesWhole) {
  std::string content(3 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  UnseekableBuffer source(content);
  std::istream stream(&source);
  BinaryStdStreamReader reader(stream);

  std::vector<std::uint8_t> run;
  ReadRun(reader, content.size(), run);
  ASSERT_EQ(run.size(), content.size());
  EXPECT_EQ(std::memcmp(run.data(), content.data(), content.size()), 0);
}

TEST(ReadRunTest, CountBeyondWhatRemainsFailsBeforeAllocating) {
  const Bytes_t input(10, 0x41);
  ByteArrayInStream in{&input, 0};
  BinaryStreamReader<ByteArrayInStream> reader(in);
  std::u16string units;
  EXPECT_THROW(ReadRun(reader, 6, units), BinaryReaderException);  // 12 bytes wanted
  EXPECT_EQ(units.capacity(), std::u16string().capacity());
  EXPECT_EQ(in.position, 0u);
}

TEST(BinaryFieldsTest, FixedWidthFieldsAreLittleEndianAndBitExact) {
  Bytes_t target;
  ByteArrayStream stream(target);
  ASSERT_TRUE(stream.Open());
  BinaryStreamWriter<ByteArrayStream> writer(stream);
  WriteUInt32(writer, 0x01020304);
  WriteUInt8(writer, 0xAB);
  const double nanWithPayload = std::bit_cast<double>(std::uint64_t{0x7FF8000000012345});
  WriteDouble(writer, nanWithPayload);
  WriteDouble(writer, -0.0);
  ASSERT_TRUE(stream.Close());
  EXPECT_EQ(Hex(target),
            "04 03 02 01 AB 45 23 01 00 00 00 F8 7F 00 00 00 00 00 00 00 80");

  ByteArrayInStream in{&target, 0};
  BinaryStreamReader<ByteArrayInStream> reader(in);
  EXPECT_EQ(ReadInt32(reader), 0x01020304);
  EXPECT_EQ(ReadUInt8(reader), 0xAB);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(ReadDouble(reader)), 0x7FF8000000012345u);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(ReadDouble(reader)), 0x8000000000000000u);
  EXPECT_THROW(ReadUInt8(reader), BinaryReaderException);
}

TEST(BinaryStreamWriterTest, RefusesEmptyAndNullWritesWithoutCountingThem) {
  Bytes_t target;
  ByteArrayStream stream(target);
  ASSERT_TRUE(stream.Open());
  BinaryStreamWriter<ByteArrayStream> writer(stream);
  const std::uint8_t byte = 7;
  EXPECT_FALSE(writer.Write(&byte, 0));
  EXPECT_FALSE(writer.Write(nullptr, 1));
  EXPECT_EQ(writer.BytesWritten(), 0u);
  EXPECT_TRUE(writer.Write(&byte, 1));
  EXPECT_EQ(writer.BytesWritten(), 1u);
  // An empty run is skipped rather than handed to a writer that would refuse it.
  EXPECT_NO_THROW(WriteRun(writer, std::vector<std::uint8_t>{}));
  EXPECT_NO_THROW(WriteRun(writer, std::u16string{}));
  EXPECT_EQ(writer.BytesWritten(), 1u);
}

TEST(ByteArrayStreamTest, CloseKeepsWhatWasWrittenAfterWhatTheTargetHeld) {
  Bytes_t target = Bytes("AA BB CC");
  {
    ByteArrayStream stream(target);
    ASSERT_TRUE(stream.Open());
    BinaryStreamWriter<ByteArrayStream> writer(stream);
    ASSERT_TRUE(writer.Write("\x01\x02\x03\x04", 4));
    ASSERT_TRUE(stream.Close());
    EXPECT_EQ(Hex(target), "AA BB CC 01 02 03 04");

    EXPECT_FALSE(stream.Close()) << "a second Close appends nothing";
    EXPECT_FALSE(writer.Write("\x05", 1)) << "no write after Close";
    EXPECT_EQ(Hex(target), "AA BB CC 01 02 03 04");

    ASSERT_TRUE(stream.Open());
    ASSERT_TRUE(writer.Write("\x05", 1));
    ASSERT_TRUE(stream.Close());
  }
  EXPECT_EQ(Hex(target), "AA BB CC 01 02 03 04 05") << "Open after Close starts empty";
}

TEST(ByteArrayStreamTest, WritesBeforeOpenFailAndReopeningKeepsTheBytes) {
  Bytes_t target;
  ByteArrayStream stream(target);
  BinaryStreamWriter<ByteArrayStream> writer(stream);
  EXPECT_FALSE(writer.Write("\x01", 1));
  EXPECT_FALSE(stream.Write("\x01", 1));
  EXPECT_FALSE(stream.Close());

  ASSERT_TRUE(stream.Open());
  ASSERT_TRUE(writer.Write("\x01", 1));
  ASSERT_TRUE(stream.Open());  // already open: keeps what it holds
  ASSERT_TRUE(writer.Write("\x02", 1));
  ASSERT_TRUE(stream.Close());
  EXPECT_EQ(Hex(target), "01 02");
}

TEST(ByteArrayStreamTest, DestroyedWhileOpenLeavesTheTargetAlone) {
  Bytes_t target = Bytes("AA");
  {
    ByteArrayStream stream(target);
    ASSERT_TRUE(stream.Open());
    ASSERT_TRUE(stream.Write("\x01\x02", 2));
  }
  EXPECT_EQ(Hex(target), "AA");
}

TEST(ByteArrayStreamTest, ClosingAnEmptyStreamSucceedsAndChangesNothing) {
  Bytes_t target = Bytes("AA");
  ByteArrayStream stream(target);
  ASSERT_TRUE(stream.Open());
  EXPECT_TRUE(stream.Close());
  EXPECT_EQ(Hex(target), "AA");
}

TEST(ByteArrayStreamTest, ReservedTargetTakesTheFormWithoutGrowing) {
  Bytes_t target;
  target.reserve(4096);
  const std::uint8_t* const storage = target.data();
  ByteArrayStream stream(target);
  ASSERT_TRUE(stream.Open());
  const std::vector<std::uint8_t> block(4000, 0x5A);
  ASSERT_TRUE(stream.Write(block.data(), block.size()));
  ASSERT_TRUE(stream.Close());
  EXPECT_EQ(target, block);
  EXPECT_EQ(target.data(), storage);
}

}  // namespace
}  // namespace Kest::Utilities::IO
