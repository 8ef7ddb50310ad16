#ifndef KEST_CRYPTO_RSA_SCHEMES_H_
#define KEST_CRYPTO_RSA_SCHEMES_H_

// The two RSA schemes of the library (internal to the crypto module): RSAES-OAEP with SHA-1 for
// encryption and RSASSA-PKCS1-v1_5 with SHA-1 for signatures.

#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

namespace Kest::Crypto {

using RsaEncryptor = CryptoPP::RSAES_OAEP_SHA_Encryptor;
using RsaDecryptor = CryptoPP::RSAES_OAEP_SHA_Decryptor;
using RsaSignature = CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA1>;

// Builds, once per process, the message-encoding objects that Crypto++ shares between every
// object of the two schemes; call before making or using one. Crypto++ builds them itself on
// first use behind a double-checked lock whose release fence comes after the store that
// publishes the object rather than before it, so a thread that finds the pointer is not
// guaranteed to see the object built; two threads that make the first use at once race, and
// ThreadSanitizer says so. A function-local static publishes them properly. May throw
// std::bad_alloc; a later call tries again.
void PrepareRsaSchemes();

}  // namespace Kest::Crypto

#endif  // KEST_CRYPTO_RSA_SCHEMES_H_
