#include "crypto/rsa_schemes.h"

#include <cryptopp/misc.h>

namespace Kest::Crypto {

void PrepareRsaSchemes() {
  // The same singletons the scheme objects reach for: one per message-encoding type.
  static const bool prepared = [] {
    CryptoPP::Singleton<RsaEncryptor::SchemeOptions::MessageEncodingMethod>().Ref();
    CryptoPP::Singleton<RsaSignature::Signer::SchemeOptions::MessageEncodingMethod>().Ref();
    return true;
  }();
  static_cast<void>(prepared);
}

}  // namespace Kest::Crypto
