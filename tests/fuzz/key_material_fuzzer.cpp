// Feeds arbitrary text to the key-material parser. Besides what the sanitizers catch, every set
// the parser accepts must hold values of the documented forms, and written out again in the file
// form it must parse to the same set.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "communication/byte_array.h"
#include "crypto/key_material.h"
#include "fuzz/fuzz_environment.h"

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
      material->internalClientIdentity.size() != 38 || material->entityFileKey.size() != 32 ||
      material->cbcIv.size() != 16) {
    std::abort();
  }
  for (const char16_t unit : material->internalClientIdentity) {
    if (unit > 0x7F) std::abort();  // a braced GUID is ASCII
  }
  const std::optional<KeyMaterial> again = Kest::Crypto::ParseKeyMaterial(FileForm(*material));
  if (!again || !Same(*material, *again)) std::abort();
  return 0;
}
