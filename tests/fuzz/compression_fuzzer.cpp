// Feeds arbitrary bytes to the two restoring operations, Decompress and DecryptAndDecompress.
//
// The first byte chooses: bit 0 clear, the rest goes to Decompress, or, with bit 1 set, the rest
// is data that both the library and zlib compress (zlib with the optional header fields that bits
// 2 to 5 ask for: name and time, extra field, comment, header CRC; at level 1, 6 or 9 by bits 6
// and 7); bit 0 set, to DecryptAndDecompress under a key of (first byte >> 2) bytes, 0 to 63, as
// ciphertext when bit 1 is clear, or, for a key length that Twofish takes, encrypted by the
// harness first when it is set, so that the rest stands for the gzip member inside.
//
// Oracles, besides the sanitizers (and -malloc_limit_mb for the bound):
//   - a refusal leaves out as its contract says: emptied by Decompress (kept for empty data),
//     kept by DecryptAndDecompress;
//   - what is restored is never empty nor longer than kMaxRestoredLength, and compresses (or
//     compresses and encrypts) to a form that restores to the same bytes;
//   - zlib, a second implementation, and Decompress agree both ways: a member that one restores
//     to at most kMaxRestoredLength bytes (and more than none) with nothing left over, the other
//     restores to the same bytes;
//   - what Compress makes starts with the fixed ten header bytes and zlib restores it to the
//     data; what zlib makes of the data, with any header fields, Decompress restores;
//   - DecryptAndDecompress of what the harness encrypted agrees with Decompress of the member.

#include <algorithm>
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

// data as a gzip member made by zlib at level, with the header fields that bits 0 to 3 of fields
// ask for: name and time, extra field, comment, header CRC.
ByteArray ZlibGzip(const ByteArray& data, int level, unsigned fields) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  char name[] = "fuzz.bin";
  char comment[] = "a comment";
  Bytef extra[] = {'F', 'z', 3, 0, 1, 2, 3};
  gz_header header{};
  if ((fields & 1) != 0) {
    header.name = reinterpret_cast<Bytef*>(name);
    header.time = 1234567890;
    header.os = 3;
  }
  if ((fields & 2) != 0) {
    header.extra = extra;
    header.extra_len = sizeof extra;
  }
  if ((fields & 4) != 0) header.comment = reinterpret_cast<Bytef*>(comment);
  header.hcrc = (fields & 8) != 0 ? 1 : 0;
  Check(deflateSetHeader(&stream, &header) == Z_OK);
  ByteArray out(deflateBound(&stream, static_cast<uLong>(data.size())) + 64);
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  Check(deflate(&stream, Z_FINISH) == Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Decompress with its oracles; the restored bytes, or nothing.
std::optional<ByteArray> FuzzDecompress(const ByteArray& member) {
  ByteArray out = kSentinel;
  if (!Decompress(member, out)) {
    Check(member.empty() ? out == kSentinel : out.empty());
    // Nothing that zlib restores to some bytes within the bound may be refused.
    const std::optional<ByteArray> reference = member.empty() ? std::nullopt : ZlibGunzip(member);
    Check(!reference.has_value() || reference->empty());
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

constexpr int kLevels[] = {1, 6, 9, 6};

// Compress and zlib side by side on the same data.
void FuzzCompressBeside(const ByteArray& data, unsigned fields, int level) {
  ByteArray member = kSentinel;
  if (data.empty()) {
    Check(!Compress(data, member) && member == kSentinel);
    return;
  }
  Check(Compress(data, member));
  static constexpr std::uint8_t kHeader[10] = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0};
  Check(member.size() > sizeof kHeader && std::equal(kHeader, kHeader + sizeof kHeader, member.begin()));
  Check(ZlibGunzip(member) == data);
  ByteArray restored;
  Check(Decompress(ZlibGzip(data, level, fields), restored) && restored == data);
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
  if ((mode & 1) == 0 && (mode & 2) == 0) {
    FuzzDecompress(rest);
    return 0;
  }
  if ((mode & 1) == 0) {
    FuzzCompressBeside(rest, (mode >> 2) & 15, kLevels[mode >> 6]);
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
