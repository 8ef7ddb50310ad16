// Feeds arbitrary bytes to the two restoring operations, Decompress and DecryptAndDecompress.
//
// The first byte chooses: bit 0 clear, the rest goes to Decompress; bit 0 set, to
// DecryptAndDecompress under a key of (first byte >> 2) bytes, 0 to 63, as ciphertext when bit 1
// is clear, or, for a key length that Twofish takes, encrypted by the harness first when it is
// set, so that the rest stands for the gzip member inside.
//
// Oracles, besides the sanitizers (and -malloc_limit_mb for the bound):
//   - a refusal leaves out as its contract says: emptied by Decompress (kept for empty data),
//     kept by DecryptAndDecompress;
//   - what is restored is never empty nor longer than kMaxRestoredLength, and compresses (or
//     compresses and encrypts) to a form that restores to the same bytes;
//   - a member that Decompress restores is one that zlib, a second implementation, restores to
//     the same bytes with nothing left over;
//   - DecryptAndDecompress of what the harness encrypted agrees with Decompress of the member.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/twofish.h>
#include <zlib.h>

#include "communication/byte_array.h"
#include "crypto/compression.h"
#include "crypto/key_material.h"
#include "fuzz/fuzz_environment.h"

namespace {

using Kest::Communication::ByteArray;
using Kest::Crypto::CryptoWrapper::Compress;
using Kest::Crypto::CryptoWrapper::CompressAndEncrypt;
using Kest::Crypto::CryptoWrapper::Decompress;
using Kest::Crypto::CryptoWrapper::DecryptAndDecompress;
using Kest::Crypto::CryptoWrapper::kMaxRestoredLength;

const ByteArray kSentinel = {0xDE, 0xAD};

void Check(bool condition) {
  if (!condition) std::abort();
}

ByteArray KeyOfLength(std::size_t length) {
  ByteArray key(length);
  for (std::size_t i = 0; i < length; ++i) key[i] = static_cast<std::uint8_t>(0x3C + 11 * i);
  return key;
}

// The member inflated by zlib (gzip framing only), or nothing when zlib refuses it, it restores
// more than the bound, or bytes follow it.
std::optional<ByteArray> ZlibGunzip(const ByteArray& member) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) std::abort();
  stream.next_in = const_cast<Bytef*>(member.data());
  stream.avail_in = static_cast<uInt>(member.size());
  ByteArray out;
  std::vector<std::uint8_t> piece(64 * 1024);
  int status = Z_OK;
  while (status == Z_OK && out.size() <= kMaxRestoredLength) {
    stream.next_out = piece.data();
    stream.avail_out = static_cast<uInt>(piece.size());
    status = inflate(&stream, Z_NO_FLUSH);
    out.insert(out.end(), piece.data(), stream.next_out);
  }
  const bool complete = status == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!complete || out.size() > kMaxRestoredLength) return std::nullopt;
  return out;
}

ByteArray EncryptCbc(const ByteArray& key, const ByteArray& plain) {
  const ByteArray* iv = Kest::Crypto::CbcIv();
  Check(iv != nullptr);  // the fixture key material is missing otherwise
  CryptoPP::CBC_Mode<CryptoPP::Twofish>::Encryption cipher(key.data(), key.size(), iv->data());
  std::string sealed;
  CryptoPP::ArraySource source(
      plain.data(), plain.size(), true,
      new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(sealed),
                                               CryptoPP::StreamTransformationFilter::PKCS_PADDING));
  return ByteArray(sealed.begin(), sealed.end());
}

bool TwofishTakes(std::size_t keyLength) {
  return keyLength == 16 || keyLength == 24 || keyLength == 32;
}

// Decompress with its oracles; the restored bytes, or nothing.
std::optional<ByteArray> FuzzDecompress(const ByteArray& member) {
  ByteArray out = kSentinel;
  if (!Decompress(member, out)) {
    Check(member.empty() ? out == kSentinel : out.empty());
    return std::nullopt;
  }
  Check(!out.empty() && out.size() <= kMaxRestoredLength);
  ByteArray again;
  ByteArray back;
  Check(Compress(out, again) && Decompress(again, back) && back == out);
  const std::optional<ByteArray> reference = ZlibGunzip(member);
  Check(reference.has_value() && *reference == out);
  return out;
}

std::optional<ByteArray> FuzzDecryptAndDecompress(const ByteArray& key, const ByteArray& data) {
  ByteArray out = kSentinel;
  if (!DecryptAndDecompress(key, data, out)) {
    Check(out == kSentinel);
    return std::nullopt;
  }
  Check(TwofishTakes(key.size()) && !out.empty() && out.size() <= kMaxRestoredLength);
  ByteArray again;
  ByteArray back;
  Check(CompressAndEncrypt(key, out, again) && DecryptAndDecompress(key, again, back) &&
        back == out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Kest::Fuzzing::PrepareFuzzEnvironment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const ByteArray rest(data + 1, data + size);
  if ((mode & 1) == 0) {
    FuzzDecompress(rest);
    return 0;
  }
  const ByteArray key = KeyOfLength(mode >> 2);
  const bool harnessEncrypts = (mode & 2) != 0 && TwofishTakes(key.size());
  if (!harnessEncrypts) {
    FuzzDecryptAndDecompress(key, rest);
    return 0;
  }
  const std::optional<ByteArray> restored = FuzzDecryptAndDecompress(key, EncryptCbc(key, rest));
  Check(restored == FuzzDecompress(rest));
  return 0;
}
