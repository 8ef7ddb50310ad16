#ifndef KEST_UTILITIES_IO_LITTLE_ENDIAN_H_
#define KEST_UTILITIES_IO_LITTLE_ENDIAN_H_

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace Kest::Utilities::IO {

// The unsigned integer whose sizeof(T) bytes stand at bytes, least significant first: the order of
// every binary form of the library, whatever the byte order of the machine.
template <typename T>
  requires std::is_unsigned_v<T>
constexpr T LoadLittleEndian(const std::uint8_t* bytes) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(T{bytes[i]} << (8 * i));
  return value;
}

// The sizeof(T) bytes of value, least significant first: the value form of the integer parts.
template <typename T>
  requires std::is_unsigned_v<T>
std::vector<std::uint8_t> StoreLittleEndian(T value) {
  std::vector<std::uint8_t> bytes(sizeof(T));
  for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

}  // namespace Kest::Utilities::IO

#endif  // KEST_UTILITIES_IO_LITTLE_ENDIAN_H_
