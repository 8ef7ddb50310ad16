#include "crypto/idea.h"

#include <cryptopp/idea.h>

namespace Kest::Crypto::CryptoWrapper {

using Communication::ByteArray;

bool EncryptIDEA(const ByteArray& key, const ByteArray& data, ByteArray& out) {
  if (key.empty() || data.empty()) return false;
  if (key.size() != CryptoPP::IDEA::DEFAULT_KEYLENGTH) return false;
  if (data.size() < CryptoPP::IDEA::BLOCKSIZE) return false;
  try {
    CryptoPP::IDEA::Encryption cipher(key.data(), key.size());
    out.assign(data.size(), 0);
    cipher.ProcessBlock(data.data(), out.data());
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace Kest::Crypto::CryptoWrapper
