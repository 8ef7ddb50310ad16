#include <memory>
#include <string>
#include <vector>

#include <cryptopp/filters.h>
#include <cryptopp/integer.h>
#include <cryptopp/osrng.h>

#include "crypto/digests.h"
#include "crypto/memory_stream.h"
#include "crypto/rsa.h"
#include "crypto/rsa_schemes.h"
#include "platform/text_file.h"

namespace Kest::Crypto::CryptoWrapper {
namespace {

using Communication::ByteArray;

// Hands every byte of in, in pieces, to sink until the stream ends; false when the stream was
// failed before or fails to read (its badbit), so that a read error never passes for the end of
// the message.
template <typename Sink>
bool ReadStream(std::istream& in, Sink&& sink) {
  if (in.fail()) return false;
  std::vector<char> piece(64 * 1024);
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const std::streamsize n = in.gcount();
    if (n > 0) sink(reinterpret_cast<const CryptoPP::byte*>(piece.data()), static_cast<std::size_t>(n));
  }
  return !in.bad();
}

// The whole of in as a byte string; false as ReadStream.
bool ReadAll(std::istream& in, std::string& out) {
  return ReadStream(in, [&out](const CryptoPP::byte* bytes, std::size_t length) {
    out.append(reinterpret_cast<const char*>(bytes), length);
  });
}

}  // namespace

bool SignRSA(std::istream& key, std::istream& message, ByteArray& signature) {
  try {
    std::string keyDer;
    if (!ReadAll(key, keyDer)) return false;
    PrepareRsaSchemes();
    CryptoPP::StringSource keySource(keyDer, true);
    RsaSignature::Signer signer(keySource);  // PKCS #8 DER
    CryptoPP::AutoSeededRandomPool pool;  // blinds the private-key operation only
    std::string result;
    CryptoPP::SignerFilter filter(pool, signer, new CryptoPP::StringSink(result));
    if (!ReadStream(message, [&filter](const CryptoPP::byte* bytes, std::size_t length) {
          filter.Put(bytes, length);
        })) {
      return false;
    }
    filter.MessageEnd();
    return StringToBytes(result, signature);
  } catch (...) {
    return false;
  }
}

bool VerifyRSA(std::istream& key, std::istream& message, const ByteArray& signature) {
  if (signature.empty()) return false;
  try {
    std::string keyDer;
    if (!ReadAll(key, keyDer)) return false;
    PrepareRsaSchemes();
    CryptoPP::StringSource keySource(keyDer, true);
    RsaSignature::Verifier verifier(keySource);  // SubjectPublicKeyInfo DER
    if (signature.size() != verifier.SignatureLength()) return false;
    // A signature is a number below the modulus. Crypto++ reduces a larger one first and would
    // accept s + n beside s; the standard, and every other verifier, refuses it.
    if (CryptoPP::Integer(signature.data(), signature.size()) >= verifier.GetKey().GetModulus()) return false;
    CryptoPP::SignatureVerificationFilter filter(verifier, nullptr,
                                                 CryptoPP::SignatureVerificationFilter::SIGNATURE_AT_BEGIN);
    filter.Put(signature.data(), signature.size());
    if (!ReadStream(message, [&filter](const CryptoPP::byte* bytes, std::size_t length) {
          filter.Put(bytes, length);
        })) {
      return false;
    }
    filter.MessageEnd();
    return filter.GetLastResult();
  } catch (...) {
    return false;
  }
}

bool SignBytesRSA(const ByteArray& privateKey, const ByteArray& data, ByteArray& signature) {
  if (privateKey.empty() || data.empty()) return false;
  try {
    MemoryInStream key(privateKey);
    MemoryInStream message(data);
    return SignRSA(key, message, signature);
  } catch (...) {
    return false;
  }
}

bool SignFileRSA(const ByteArray& privateKey, const std::u16string& path, ByteArray& signature) {
  if (privateKey.empty() || path.empty()) return false;
  try {
    const std::unique_ptr<std::istream> message = Platform::OpenTextFile(path);
    if (message == nullptr) return false;
    MemoryInStream key(privateKey);
    return SignRSA(key, *message, signature);
  } catch (...) {
    return false;
  }
}

bool VerifyBytesRSA(const ByteArray& publicKey, const ByteArray& data, const ByteArray& signature) {
  if (publicKey.empty() || data.empty()) return false;
  try {
    MemoryInStream key(publicKey);
    MemoryInStream message(data);
    return VerifyRSA(key, message, signature);
  } catch (...) {
    return false;
  }
}

bool VerifyFileRSA(const ByteArray& publicKey, const std::u16string& path, const ByteArray& signature) {
  if (publicKey.empty() || path.empty() || signature.empty()) return false;
  try {
    const std::unique_ptr<std::istream> message = Platform::OpenTextFile(path);
    if (message == nullptr) return false;
    MemoryInStream key(publicKey);
    return VerifyRSA(key, *message, signature);
  } catch (...) {
    return false;
  }
}

}  // namespace Kest::Crypto::CryptoWrapper
