#include "crypto/random.h"

#include <chrono>
#include <random>

#include <cryptopp/osrng.h>

#include "utilities/io/little_endian.h"

namespace Kest::Crypto::CryptoWrapper {

using Communication::ByteArray;

bool RandomBytes(std::uint64_t count, ByteArray& out) {
  try {
    out.resize(count);  // a count beyond what a vector can hold throws before allocating
    if (count == 0) return true;
    // Seeds itself at construction with 32 bytes of the operating system's source; throws when
    // that source fails.
    CryptoPP::AutoSeededRandomPool pool;
    pool.GenerateBlock(out.data(), out.size());
    return true;
  } catch (...) {
    return false;
  }
}

bool RandomKey32(ByteArray& out) {
  if (RandomBytes(32, out)) return true;
  out.clear();
  return false;
}

std::uint32_t RandomUInt32() {
  ByteArray bytes;
  if (RandomBytes(4, bytes)) {
    return Utilities::IO::LoadLittleEndian<std::uint32_t>(bytes.data());
  }
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return FallbackRandomUInt32(static_cast<std::uint32_t>(micros.count()));
}

std::uint32_t FallbackRandomUInt32(std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<std::uint32_t> distribution(1, 0x7FFFFFFF);
  return distribution(generator);
}

}  // namespace Kest::Crypto::CryptoWrapper
