// Feeds arbitrary text to the key-material parser. Besides what the sanitizers catch, every set
// the parser accepts must hold values of the documented forms, with a server key pair that Botan,
// a second implementation, loads, finds consistent (primes included) and whose public half is the
// configured public key; and written out again in the file form it must parse to the same set.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "communication/byte_array.h"
#include "crypto/key_material.h"
#include "fuzz/fuzz_environment.h"
#include "reference/reference_crypto.h"

namespace {

using Kest::Communication::ByteArray;
using Kest::Crypto::KeyMaterial;

std::string Hex(const ByteArray& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

std::string FileForm(const KeyMaterial& material) {
  return "server-public-key = " + Hex(material.serverPublicKey) +
         "\nserver-private-key = " + Hex(material.serverPrivateKey) +
         "\ninternal-client-identity = " +
         std::string(material.internalClientIdentity.begin(),
                     material.internalClientIdentity.end()) +
         "\nentity-file-key = " + Hex(material.entityFileKey) +
         "\ncbc-iv = " + Hex(material.cbcIv) + "\n";
}

// A braced GUID: {8-4-4-4-12 hex digits}.
bool IsBracedGuid(const std::u16string& text) {
  if (text.size() != 38 || text.front() != u'{' || text.back() != u'}') return false;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    const char16_t unit = text[i];
    const bool hex = (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f') ||
                     (unit >= u'A' && unit <= u'F');
    if (i == 9 || i == 14 || i == 19 || i == 24 ? unit != u'-' : !hex) return false;
  }
  return true;
}

// The pair as Botan sees it; a key that Botan cannot load is no pair either.
bool BotanFindsOnePair(const KeyMaterial& material) {
  try {
    return Kest::Reference::BotanPrivateKeyMatches(material.serverPrivateKey, material.serverPublicKey);
  } catch (...) {
    return false;
  }
}

bool Same(const KeyMaterial& a, const KeyMaterial& b) {
  return a.serverPublicKey == b.serverPublicKey && a.serverPrivateKey == b.serverPrivateKey &&
         a.internalClientIdentity == b.internalClientIdentity &&
         a.entityFileKey == b.entityFileKey && a.cbcIv == b.cbcIv;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Kest::Fuzzing::PrepareFuzzEnvironment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<KeyMaterial> material =
      Kest::Crypto::ParseKeyMaterial(Kest::Fuzzing::AsText(data, size));
  if (!material) return 0;
  if (material->serverPublicKey.size() != 160 || material->serverPrivateKey.empty() ||
      !IsBracedGuid(material->internalClientIdentity) || material->entityFileKey.size() != 32 ||
      material->cbcIv.size() != 16) {
    std::abort();
  }
  if (!BotanFindsOnePair(*material)) std::abort();
  const std::optional<KeyMaterial> again = Kest::Crypto::ParseKeyMaterial(FileForm(*material));
  if (!again || !Same(*material, *again)) std::abort();
  return 0;
}
