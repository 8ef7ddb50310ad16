/*
 * Generates an RSA key pair with Crypto++ and writes both halves as DER, the private one first.
 * Any failure, thrown or returned, empties both outputs, so the caller never keeps half a pair.
 */
#include <string>

#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>

#include "crypto/digests.h"
#include "crypto/rsa.h"

namespace Kest::Crypto::CryptoWrapper {

using Communication::ByteArray;

bool CreateRSAKeyPair(ByteArray& publicKey, ByteArray& privateKey) {
  try {
    constexpr unsigned int kModulusBits = 1024;
    constexpr long kPublicExponent = 17;
    CryptoPP::AutoSeededRandomPool pool;
    CryptoPP::InvertibleRSAFunction key;
    key.Initialize(pool, kModulusBits, CryptoPP::Integer(kPublicExponent));

    std::string privateDer;
    CryptoPP::StringSink privateSink(privateDer);
    key.DEREncode(privateSink);  // PKCS #8 PrivateKeyInfo
    if (!StringToBytes(privateDer, privateKey)) {
      publicKey.clear();
      privateKey.clear();
      return false;
    }

    std::string publicDer;
    CryptoPP::StringSink publicSink(publicDer);
    // Copying into the base class keeps just the modulus and public exponent; key.DEREncode would
    // write the private form again.
    CryptoPP::RSAFunction(key).DEREncode(publicSink);  // X.509 SubjectPublicKeyInfo
    if (StringToBytes(publicDer, publicKey)) return true;
  } catch (...) {
  }
  // Reached after an exception too, when privateKey may already be filled.
  publicKey.clear();
  privateKey.clear();
  return false;
}

}  // namespace Kest::Crypto::CryptoWrapper
