#include "crypto/key_material.h"

#include <array>
#include <cstddef>
#include <fstream>
#include <new>
#include <utility>
#include <vector>

#include <cryptopp/cryptlib.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>

#include "platform/environment.h"

namespace Kest::Crypto {
namespace {

using Communication::ByteArray;

constexpr std::size_t kPublicKeyBytes = 160;  // SubjectPublicKeyInfo of RSA-1024, exponent 17
constexpr std::size_t kEntityFileKeyBytes = 32;
constexpr std::size_t kCbcIvBytes = 16;
constexpr std::size_t kIdentityUnits = 38;

// The names of the file, in the order of the fields of KeyMaterial.
enum Field { kServerPublicKey, kServerPrivateKey, kInternalClientIdentity, kEntityFileKey, kCbcIv, kFieldCount };
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "server-public-key", "server-private-key", "internal-client-identity", "entity-file-key", "cbc-iv"};

// Holds one T in static storage and never destroys it, so that it stays usable while other
// static objects are destroyed at exit.
template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;
  const T& get() const { return *std::launder(reinterpret_cast<const T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r";
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of a string of hex digits (either case, an even number of them, nothing else).
std::optional<ByteArray> DecodeHex(std::string_view digits) {
  if (digits.empty() || digits.size() % 2 != 0) return std::nullopt;
  ByteArray bytes(digits.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = HexValue(digits[2 * i]);
    const int low = HexValue(digits[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bytes;
}

std::optional<ByteArray> DecodeHexOfLength(std::string_view digits, std::size_t length) {
  std::optional<ByteArray> bytes = DecodeHex(digits);
  if (!bytes || bytes->size() != length) return std::nullopt;
  return bytes;
}

// A braced GUID: {8-4-4-4-12 hex digits}, 38 characters; kept exactly as written, since peers
// compare it unit by unit.
std::optional<std::u16string> DecodeIdentity(std::string_view text) {
  if (text.size() != kIdentityUnits || text.front() != '{' || text.back() != '}') return std::nullopt;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    const bool hyphen = i == 9 || i == 14 || i == 19 || i == 24;
    if (hyphen ? text[i] != '-' : HexValue(text[i]) < 0) return std::nullopt;
  }
  return std::u16string(text.begin(), text.end());
}

// Decodes one DER key of type Key and insists that nothing follows it.
template <typename Key>
bool DecodeKey(const ByteArray& der, Key& key) {
  CryptoPP::ByteQueue queue;
  queue.Put(der.data(), der.size());
  queue.MessageEnd();
  key.BERDecode(queue);  // throws when the encoding does not parse
  return queue.IsEmpty();
}

// The server key pair parses and is one key: a consistent private key (level 1: p q = n and the
// exponents agree; no primality test, which would need randomness and time) whose public half is
// the public key.
bool KeyPairIsValid(const ByteArray& publicDer, const ByteArray& privateDer) {
  try {
    CryptoPP::RSA::PublicKey publicKey;
    CryptoPP::RSA::PrivateKey privateKey;
    if (!DecodeKey(publicDer, publicKey) || !DecodeKey(privateDer, privateKey)) return false;
    if (!privateKey.Validate(CryptoPP::NullRNG(), 1)) return false;
    return privateKey.GetModulus() == publicKey.GetModulus() &&
           privateKey.GetPublicExponent() == publicKey.GetPublicExponent();
  } catch (...) {
    return false;
  }
}

// Stores the value of one line in material; false when it is not of the form its name wants.
bool StoreField(Field field, std::string_view value, KeyMaterial& material) {
  switch (field) {
    case kServerPublicKey: {
      auto bytes = DecodeHexOfLength(value, kPublicKeyBytes);
      if (!bytes) return false;
      material.serverPublicKey = std::move(*bytes);
      return true;
    }
    case kServerPrivateKey: {
      auto bytes = DecodeHex(value);  // its length varies with the key; the key check follows
      if (!bytes) return false;
      material.serverPrivateKey = std::move(*bytes);
      return true;
    }
    case kInternalClientIdentity: {
      auto identity = DecodeIdentity(value);
      if (!identity) return false;
      material.internalClientIdentity = std::move(*identity);
      return true;
    }
    case kEntityFileKey: {
      auto bytes = DecodeHexOfLength(value, kEntityFileKeyBytes);
      if (!bytes) return false;
      material.entityFileKey = std::move(*bytes);
      return true;
    }
    case kCbcIv: {
      auto bytes = DecodeHexOfLength(value, kCbcIvBytes);
      if (!bytes) return false;
      material.cbcIv = std::move(*bytes);
      return true;
    }
    case kFieldCount:
      break;
  }
  return false;
}

std::optional<KeyMaterial> ParseLines(std::string_view text) {
  KeyMaterial material;
  std::array<bool, kFieldCount> seen{};
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;

    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view name = Trim(line.substr(0, equals));
    const std::string_view value = Trim(line.substr(equals + 1));
    std::size_t field = 0;
    while (field < kFieldCount && kFieldNames[field] != name) ++field;
    if (field == kFieldCount || seen[field]) return std::nullopt;
    seen[field] = true;
    if (!StoreField(static_cast<Field>(field), value, material)) return std::nullopt;
  }
  for (const bool present : seen) {
    if (!present) return std::nullopt;
  }
  if (!KeyPairIsValid(material.serverPublicKey, material.serverPrivateKey)) return std::nullopt;
  return material;
}

std::optional<KeyMaterial> LoadProcessKeyMaterial() {
  const std::optional<std::string> path = KeyMaterialPath();
  if (!path) return std::nullopt;
  return LoadKeyMaterialFile(*path);
}

}  // namespace

std::optional<KeyMaterial> ParseKeyMaterial(std::string_view text) {
  try {
    return ParseLines(text);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<KeyMaterial> LoadKeyMaterialFile(const std::string& path) {
  try {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string text;
    std::vector<char> piece(4096);
    while (file) {
      file.read(piece.data(), static_cast<std::streamsize>(piece.size()));
      text.append(piece.data(), static_cast<std::size_t>(file.gcount()));
    }
    if (file.bad()) return std::nullopt;
    return ParseKeyMaterial(text);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> KeyMaterialPath() {
  if (auto named = Platform::GetEnvironmentVariable("KEST_KEY_FILE"); named && !named->empty()) return named;
  if (auto home = Platform::ConfigurationHome()) return *home + "/kest/keys";
  return std::nullopt;
}

const KeyMaterial* ProcessKeyMaterial() {
  // Initialised once, by the first caller, while any others wait (a function-local static).
  static const NoDestructor<std::optional<KeyMaterial>> material([]() -> std::optional<KeyMaterial> {
    try {
      return LoadProcessKeyMaterial();
    } catch (...) {
      return std::nullopt;
    }
  }());
  return material.get() ? &*material.get() : nullptr;
}

const ByteArray* ServerPublicKey() {
  const KeyMaterial* material = ProcessKeyMaterial();
  return material ? &material->serverPublicKey : nullptr;
}

const ByteArray* ServerPrivateKey() {
  const KeyMaterial* material = ProcessKeyMaterial();
  return material ? &material->serverPrivateKey : nullptr;
}

const std::u16string* InternalClientIdentity() {
  const KeyMaterial* material = ProcessKeyMaterial();
  return material ? &material->internalClientIdentity : nullptr;
}

const ByteArray* EntityFileKey() {
  const KeyMaterial* material = ProcessKeyMaterial();
  return material ? &material->entityFileKey : nullptr;
}

const ByteArray* CbcIv() {
  const KeyMaterial* material = ProcessKeyMaterial();
  return material ? &material->cbcIv : nullptr;
}

}  // namespace Kest::Crypto
