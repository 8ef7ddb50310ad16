#include "communication/value_encodings.h"

#include <cstdint>
#include <exception>
#include <utility>

#include "utilities/io/binary_fields.h"
#include "utilities/io/binary_stream_reader.h"
#include "utilities/io/binary_stream_writer.h"
#include "utilities/io/byte_array_in_stream.h"
#include "utilities/io/byte_array_stream.h"

namespace Kest::Communication {
namespace {

namespace io = Utilities::IO;

constexpr char16_t kNotAString[] = u"Not a string!";

}  // namespace

ByteArray EncodeString(const std::u16string& text) {
  ByteArray result;
  io::ByteArrayStream stream(result);
  if (!stream.Open()) return result;
  io::BinaryStreamWriter<io::ByteArrayStream> writer(stream);
  io::WriteUInt32(writer, static_cast<std::uint32_t>(text.size()));
  io::WriteRun(writer, text);
  stream.Close();
  return result;
}

std::u16string DecodeString(const ByteArray& bytes) {
  std::u16string result;
  try {
    io::ByteArrayInStream in{&bytes, 0};
    io::BinaryStreamReader<io::ByteArrayInStream> reader(in);
    ReadString(reader, result);
  } catch (...) {
    // Any failure, memory exhaustion included, reads as the one fallback text.
    result = kNotAString;
  }
  return result;
}

ByteArray EncodeDoubleArray(const std::vector<double>& values) {
  ByteArray result;
  io::ByteArrayStream stream(result);
  if (!stream.Open()) return result;
  io::BinaryStreamWriter<io::ByteArrayStream> writer(stream);
  io::WriteUInt32(writer, static_cast<std::uint32_t>(values.size()));
  for (const double value : values) io::WriteDouble(writer, value);
  stream.Close();
  return result;
}

std::vector<double> DecodeDoubleArray(const ByteArray& bytes) {
  std::vector<double> result;
  try {
    io::ByteArrayInStream in{&bytes, 0};
    io::BinaryStreamReader<io::ByteArrayInStream> reader(in);
    const std::uint32_t count = io::ReadUInt32(reader);
    // Room is reserved only for values that the input actually holds; a count beyond them fails
    // as soon as the input runs out.
    const std::uint64_t present = *reader.Remaining() / sizeof(double);
    result.reserve(static_cast<std::size_t>(count < present ? count : present));
    for (std::uint32_t i = 0; i < count; ++i) result.push_back(io::ReadDouble(reader));
  } catch (...) {
    result.clear();
  }
  return result;
}

void ReadString(Utilities::IO::BinaryReader& reader, std::u16string& out) {
  const std::uint32_t count = io::ReadUInt32(reader);
  if (count == 0) return;
  std::u16string units;
  io::ReadRun(reader, count, units);
  out = std::move(units);
}

}  // namespace Kest::Communication
