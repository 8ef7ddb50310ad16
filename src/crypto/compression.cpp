#include "crypto/compression.h"

#include <string>

#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/twofish.h>

#include "crypto/digests.h"
#include "crypto/gzip_filters.h"
#include "crypto/key_material.h"

// Every pipeline pumps its whole input from memory into a byte string. The source owns the chain
// of filters attached to it and frees it when it goes.

namespace Kest::Crypto::CryptoWrapper {

using Communication::ByteArray;
using CryptoPP::ArraySource;
using CryptoPP::StreamTransformationFilter;
using CryptoPP::StringSink;

bool CompressAndEncrypt(const ByteArray& key, const ByteArray& data, ByteArray& out) {
  if (key.empty() || data.empty()) return false;
  try {
    const ByteArray* iv = CbcIv();
    if (iv == nullptr) return false;
    // Throws for a key of another length than 16, 24 or 32 bytes.
    CryptoPP::CBC_Mode<CryptoPP::Twofish>::Encryption cipher(key.data(), key.size(), iv->data());
    std::string result;
    ArraySource source(data.data(), data.size(), true,
                       new FixedHeaderGzip(new StreamTransformationFilter(
                           cipher, new StringSink(result), StreamTransformationFilter::PKCS_PADDING)));
    return StringToBytes(result, out);
  } catch (...) {
    return false;
  }
}

bool DecryptAndDecompress(const ByteArray& key, const ByteArray& data, ByteArray& out) {
  if (key.empty() || data.empty()) return false;
  try {
    const ByteArray* iv = CbcIv();
    if (iv == nullptr) return false;
    CryptoPP::CBC_Mode<CryptoPP::Twofish>::Decryption cipher(key.data(), key.size(), iv->data());
    std::string result;
    // The filter throws for a length that is not a multiple of 16 and for bad padding; the
    // gzip stage for a damaged member, a CRC-32 or length mismatch and bytes after the member.
    ArraySource source(data.data(), data.size(), true,
                       new StreamTransformationFilter(cipher, new SingleMemberGunzip(new StringSink(result)),
                                                      StreamTransformationFilter::PKCS_PADDING));
    return StringToBytes(result, out);
  } catch (...) {
    return false;
  }
}

bool Compress(const ByteArray& data, ByteArray& out) {
  if (data.empty()) return false;
  try {
    std::string result;
    ArraySource source(data.data(), data.size(), true, new FixedHeaderGzip(new StringSink(result)));
    if (StringToBytes(result, out)) return true;
  } catch (...) {
  }
  out.clear();
  return false;
}

bool Decompress(const ByteArray& data, ByteArray& out) {
  if (data.empty()) return false;
  try {
    std::string result;
    ArraySource source(data.data(), data.size(), true, new SingleMemberGunzip(new StringSink(result)));
    if (StringToBytes(result, out)) return true;
  } catch (...) {
  }
  out.clear();
  return false;
}

}  // namespace Kest::Crypto::CryptoWrapper
