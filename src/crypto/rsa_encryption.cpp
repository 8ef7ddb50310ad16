/*
 * Encrypts and decrypts a single RSA-OAEP block through Crypto++ filter pipelines. Both functions
 * build the key object from DER, check the input length against that key, then run the data into a
 * local string. Only the final StringToBytes call touches out, so a rejected key, a wrong length
 * or an exception before it leaves the caller's buffer alone.
 */
#include <string>

#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>

#include "crypto/digests.h"
#include "crypto/rsa.h"
#include "crypto/rsa_schemes.h"

namespace Kest::Crypto::CryptoWrapper {

using Communication::ByteArray;

bool EncryptRSA(const ByteArray& publicKey, const ByteArray& data, ByteArray& out) {
  if (publicKey.empty() || data.empty()) return false;
  try {
    PrepareRsaSchemes();
    CryptoPP::ArraySource keySource(publicKey.data(), publicKey.size(), true);
    RsaEncryptor encryptor(keySource);  // SubjectPublicKeyInfo DER
    // One block only: k - 42 bytes for OAEP with SHA-1; nothing is split.
    if (data.size() > encryptor.FixedMaxPlaintextLength()) return false;
    CryptoPP::AutoSeededRandomPool pool;
    std::string ciphertext;
    // The source owns the filter, which owns the sink, so nothing here is deleted by hand. Passing
    // true pumps all the data and the end of message inside the constructor, so ciphertext is
    // complete once this statement ends.
    CryptoPP::ArraySource source(data.data(), data.size(), true,
                                 new CryptoPP::PK_EncryptorFilter(pool, encryptor,
                                                                  new CryptoPP::StringSink(ciphertext)));
    return StringToBytes(ciphertext, out);
  } catch (...) {
    return false;
  }
}

bool DecryptRSA(const ByteArray& privateKey, const ByteArray& data, ByteArray& out) {
  if (privateKey.empty() || data.empty()) return false;
  try {
    PrepareRsaSchemes();
    CryptoPP::ArraySource keySource(privateKey.data(), privateKey.size(), true);
    RsaDecryptor decryptor(keySource);  // PKCS #8 DER
    // A 1024-bit key takes exactly 128 bytes, so 127 or 129 end here before the private key is
    // used.
    if (data.size() != decryptor.FixedCiphertextLength()) return false;
    CryptoPP::AutoSeededRandomPool pool;  // blinds the private-key operation only
    std::string plaintext;
    // Throws when the OAEP decoding fails; an empty plaintext is refused by StringToBytes.
    CryptoPP::ArraySource source(data.data(), data.size(), true,
                                 new CryptoPP::PK_DecryptorFilter(pool, decryptor,
                                                                  new CryptoPP::StringSink(plaintext)));
    return StringToBytes(plaintext, out);
  } catch (...) {
    return false;
  }
}

}  // namespace Kest::Crypto::CryptoWrapper
