#include "utilities/io/binary_fields.h"

#include <bit>
#include <cstring>
#include <limits>
#include <utility>

namespace Kest::Utilities::IO {
namespace {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

template <typename T>
T ToLittleEndian(T value) {
  if constexpr (std::endian::native == std::endian::big) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
    std::memcpy(&value, bytes, sizeof(T));
  }
  return value;
}

template <typename T>
T ReadField(BinaryReader& reader) {
  T value;
  if (!reader.Read(&value, sizeof(T))) throw BinaryReaderException();
  return ToLittleEndian(value);
}

template <typename T>
void WriteField(BinaryWriter& writer, T value) {
  value = ToLittleEndian(value);
  if (!writer.Write(&value, sizeof(T))) throw BinaryWriterException();
}

// Room allocated ahead of the bytes when the reader cannot say how many remain.
constexpr std::uint64_t kUnboundedPieceBytes = 1 << 20;

template <typename Container>
void ReadRunInto(BinaryReader& reader, std::uint64_t count, Container& out) {
  using Unit = typename Container::value_type;
  out.clear();
  if (count == 0) return;
  if (count > std::numeric_limits<std::uint64_t>::max() / sizeof(Unit)) throw BinaryReaderException();
  const std::uint64_t byteCount = count * sizeof(Unit);
  if (const auto remaining = reader.Remaining()) {
    if (*remaining < byteCount || count > out.max_size()) throw BinaryReaderException();
    out.resize(static_cast<std::size_t>(count));
    if (!reader.Read(out.data(), byteCount)) throw BinaryReaderException();
  } else {
    constexpr std::uint64_t kPieceUnits = kUnboundedPieceBytes / sizeof(Unit);
    std::uint64_t done = 0;
    while (done < count) {
      const std::uint64_t piece = count - done < kPieceUnits ? count - done : kPieceUnits;
      out.resize(static_cast<std::size_t>(done + piece));
      if (!reader.Read(out.data() + done, piece * sizeof(Unit))) throw BinaryReaderException();
      done += piece;
    }
  }
  if constexpr (sizeof(Unit) > 1 && std::endian::native == std::endian::big) {
    for (Unit& unit : out) unit = ToLittleEndian(unit);
  }
}

}  // namespace

std::uint8_t ReadUInt8(BinaryReader& reader) { return ReadField<std::uint8_t>(reader); }
std::uint32_t ReadUInt32(BinaryReader& reader) { return ReadField<std::uint32_t>(reader); }
std::int32_t ReadInt32(BinaryReader& reader) { return ReadField<std::int32_t>(reader); }
double ReadDouble(BinaryReader& reader) {
  return std::bit_cast<double>(ReadField<std::uint64_t>(reader));
}

void WriteUInt8(BinaryWriter& writer, std::uint8_t value) { WriteField(writer, value); }
void WriteUInt32(BinaryWriter& writer, std::uint32_t value) { WriteField(writer, value); }
void WriteDouble(BinaryWriter& writer, double value) {
  WriteField(writer, std::bit_cast<std::uint64_t>(value));
}

void ReadRun(BinaryReader& reader, std::uint64_t count, std::vector<std::uint8_t>& out) {
  ReadRunInto(reader, count, out);
}

void ReadRun(BinaryReader& reader, std::uint64_t count, std::u16string& out) {
  ReadRunInto(reader, count, out);
}

void WriteRun(BinaryWriter& writer, const std::u16string& text) {
  if (text.empty()) return;
  if constexpr (std::endian::native == std::endian::big) {
    std::u16string swapped = text;
    for (char16_t& unit : swapped) unit = ToLittleEndian(unit);
    if (!writer.Write(swapped.data(), swapped.size() * sizeof(char16_t))) {
      throw BinaryWriterException();
    }
  } else if (!writer.Write(text.data(), text.size() * sizeof(char16_t))) {
    throw BinaryWriterException();
  }
}

void WriteRun(BinaryWriter& writer, const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return;
  if (!writer.Write(bytes.data(), bytes.size())) throw BinaryWriterException();
}

}  // namespace Kest::Utilities::IO
