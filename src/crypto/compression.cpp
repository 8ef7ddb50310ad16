#include "crypto/compression.h"

#include <string>

#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/twofish.h>

#include "crypto/digests.h"
#include "crypto/gzip_filters.h"
#include "crypto/key_material.h"

namespace Kest::Crypto::CryptoWrapper {
namespace {

using Communication::ByteArray;
using CryptoPP::BufferedTransformation;
using CryptoPP::StreamTransformationFilter;

// Pumps the whole of data from memory through the chain that makeChain builds in front of a sink
// into a byte string, and hands that string to StringToBytes for out. The source owns the chain
// and frees it when it goes; a stage that fails throws.
template <typename MakeChain>
bool Pump(const ByteArray& data, MakeChain makeChain, ByteArray& out) {
  std::string result;
  CryptoPP::ArraySource source(data.data(), data.size(), true, makeChain(new CryptoPP::StringSink(result)));
  return StringToBytes(result, out);
}

BufferedTransformation* Gzip(BufferedTransformation* next) { return new FixedHeaderGzip(next); }

BufferedTransformation* Gunzip(BufferedTransformation* next) {
  return new SingleMemberGunzip(next, kMaxRestoredLength);
}

}  // namespace

bool CompressAndEncrypt(const ByteArray& key, const ByteArray& data, ByteArray& out) {
  if (key.empty() || data.empty() || data.size() > kMaxRestoredLength) return false;
  try {
    const ByteArray* iv = CbcIv();
    if (iv == nullptr) return false;
    // Throws for a key of another length than 16, 24 or 32 bytes.
    CryptoPP::CBC_Mode<CryptoPP::Twofish>::Encryption cipher(key.data(), key.size(), iv->data());
    return Pump(
        data,
        [&cipher](BufferedTransformation* sink) {
          return Gzip(new StreamTransformationFilter(cipher, sink, StreamTransformationFilter::PKCS_PADDING));
        },
        out);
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
    // The filter throws for a length that is not a multiple of 16 and for bad padding; the
    // gzip stage for a damaged member, a CRC-32 or length mismatch, bytes after the member and
    // a result beyond the bound.
    return Pump(
        data,
        [&cipher](BufferedTransformation* sink) {
          return new StreamTransformationFilter(cipher, Gunzip(sink), StreamTransformationFilter::PKCS_PADDING);
        },
        out);
  } catch (...) {
    return false;
  }
}

bool Compress(const ByteArray& data, ByteArray& out) {
  if (data.empty()) return false;
  try {
    if (data.size() <= kMaxRestoredLength && Pump(data, Gzip, out)) return true;
  } catch (...) {
  }
  out.clear();
  return false;
}

bool Decompress(const ByteArray& data, ByteArray& out) {
  if (data.empty()) return false;
  try {
    if (Pump(data, Gunzip, out)) return true;
  } catch (...) {
  }
  out.clear();
  return false;
}

}  // namespace Kest::Crypto::CryptoWrapper
