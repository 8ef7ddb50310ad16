#include "crypto/digests.h"

#include <cstddef>

#include <cryptopp/crc.h>
#include <cryptopp/sha.h>

#include "communication/value_encodings.h"

namespace Kest::Crypto::CryptoWrapper {
namespace {

using Communication::ByteArray;

// Hashes the whole of data in one update into out, resized to the hash's digest size.
template <typename Hash>
bool HashInto(const ByteArray& data, ByteArray& out) {
  if (data.empty()) return false;
  try {
    Hash hash;
    out.resize(Hash::DIGESTSIZE);
    hash.Update(data.data(), data.size());
    hash.Final(out.data());
    return true;
  } catch (...) {
    out.clear();
    return false;
  }
}

}  // namespace

bool ComputeSHA1(const ByteArray& data, ByteArray& out) { return HashInto<CryptoPP::SHA1>(data, out); }

// Crypto++'s CRC32 emits its register least significant byte first, which is the order wanted.
bool ComputeCRC32(const ByteArray& data, ByteArray& out) { return HashInto<CryptoPP::CRC32>(data, out); }

bool ComputeCustomerKeyHash(const std::u16string& key, ByteArray& out) {
  if (key.empty()) return false;
  try {
    const ByteArray encoded = Communication::EncodeString(key);
    ByteArray crc;
    ByteArray left;
    ByteArray right;
    if (!ComputeCRC32(encoded, crc) || !ComputeSHA1(encoded, left) || !ComputeSHA1(crc, right)) {
      return false;
    }
    for (std::size_t i = 0; i < left.size(); ++i) left[i] ^= right[i];
    out.swap(left);
    return true;
  } catch (...) {
    return false;
  }
}

bool BytesToHexString(const ByteArray& bytes, std::u16string& out) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  out.clear();
  try {
    std::u16string text;
    text.reserve(2 * bytes.size());
    for (const std::uint8_t b : bytes) {
      text.push_back(kDigits[b >> 4]);
      text.push_back(kDigits[b & 0x0F]);
    }
    out.swap(text);
    return true;
  } catch (...) {
    return false;
  }
}

bool StringToBytes(const std::string& text, ByteArray& out) {
  if (text.empty()) return false;
  try {
    out.assign(text.begin(), text.end());
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace Kest::Crypto::CryptoWrapper
