#include "crypto/key_material.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>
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
constexpr std::string_view kAllNames =
    "server-public-key, server-private-key, internal-client-identity, entity-file-key, cbc-iv";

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

// Decodes one DER key of type Key and insists that nothing follows it; false when it does not
// parse.
template <typename Key>
bool DecodeKey(const ByteArray& der, Key& key) {
  try {
    CryptoPP::ByteQueue queue;
    queue.Put(der.data(), der.size());
    queue.MessageEnd();
    key.BERDecode(queue);  // throws when the encoding does not parse
    return queue.IsEmpty();
  } catch (...) {
    return false;
  }
}

// Why the server key pair is not one usable key, or empty when it is: both keys parse, the private
// key is consistent (level 1: p q = n and the exponents agree; no primality test, which would need
// randomness and time) and its public half is the public key.
std::string KeyPairProblem(const ByteArray& publicDer, const ByteArray& privateDer) {
  constexpr const char* kBadPrivateKey = "server-private-key does not hold an RSA private key";
  CryptoPP::RSA::PublicKey publicKey;
  CryptoPP::RSA::PrivateKey privateKey;
  if (!DecodeKey(publicDer, publicKey)) return "server-public-key does not hold an RSA public key";
  if (!DecodeKey(privateDer, privateKey)) return kBadPrivateKey;
  try {
    if (!privateKey.Validate(CryptoPP::NullRNG(), 1)) return kBadPrivateKey;
  } catch (...) {
    return kBadPrivateKey;
  }
  if (privateKey.GetModulus() != publicKey.GetModulus() ||
      privateKey.GetPublicExponent() != publicKey.GetPublicExponent()) {
    return "server-private-key is not the private key of server-public-key";
  }
  return {};
}

// What a value of field must look like, for the description of a value that does not.
constexpr std::array<std::string_view, kFieldCount> kFieldForms = {
    "320 hex digits (160 bytes)", "hex digits, two for each byte",
    "a braced GUID like {0123ABCD-0123-ABCD-0123-0123456789AB}", "64 hex digits (32 bytes)",
    "32 hex digits (16 bytes)"};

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

// The material of text, or nothing with the reason in problem. A reason names lines and fields,
// never what a line holds: an unknown name may be a pasted secret.
std::optional<KeyMaterial> ParseLines(std::string_view text, std::string& problem) {
  KeyMaterial material;
  std::array<bool, kFieldCount> seen{};
  for (std::size_t number = 1; !text.empty(); ++number) {
    const std::size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;

    const std::string where = "line " + std::to_string(number) + ": ";
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      problem = where + "no '=' between a name and a value";
      return std::nullopt;
    }
    const std::string_view name = Trim(line.substr(0, equals));
    const std::string_view value = Trim(line.substr(equals + 1));
    std::size_t field = 0;
    while (field < kFieldCount && kFieldNames[field] != name) ++field;
    if (field == kFieldCount) {
      problem = where + "the name is none of " + std::string(kAllNames);
      return std::nullopt;
    }
    if (seen[field]) {
      problem = where + std::string(name) + " appears a second time";
      return std::nullopt;
    }
    seen[field] = true;
    if (!StoreField(static_cast<Field>(field), value, material)) {
      problem = where + std::string(name) + " is not " + std::string(kFieldForms[field]);
      return std::nullopt;
    }
  }
  std::string missing;
  for (std::size_t field = 0; field < kFieldCount; ++field) {
    if (!seen[field]) missing += (missing.empty() ? "" : ", ") + std::string(kFieldNames[field]);
  }
  if (!missing.empty()) {
    problem = "no line for " + missing;
    return std::nullopt;
  }
  problem = KeyPairProblem(material.serverPublicKey, material.serverPrivateKey);
  if (!problem.empty()) return std::nullopt;
  return material;
}

// The reason for a file that does not open or read, or whose reading runs out of memory.
constexpr const char* kUnreadable = "the file cannot be read";

// Why the file at path cannot be read at all.
std::string UnreadableFileProblem(const std::string& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return "the file does not exist";
  if (status.type() == std::filesystem::file_type::directory) return "this is a folder, not a file";
  return kUnreadable;
}

// The process's material as first read, with the one-line reason when there is none.
struct ProcessReading {
  std::optional<KeyMaterial> material;
  std::string problem;
};

// The path, made fit for one line of text: control characters (a newline in a variable's value)
// become '?'.
std::string OnOneLine(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text;
}

ProcessReading ReadProcessKeyMaterial() {
  ProcessReading reading;
  const std::optional<std::string> path = KeyMaterialPath();
  if (!path) {
    reading.problem = "no key-material file: KEST_KEY_FILE is not set, and neither XDG_CONFIG_HOME nor HOME is";
    return reading;
  }
  std::string problem;
  reading.material = LoadKeyMaterialFile(*path, &problem);
  if (!reading.material) reading.problem = "key-material file " + OnOneLine(*path) + ": " + problem;
  return reading;
}

const ProcessReading& TheProcessReading() {
  // Initialised once, by the first caller, while any others wait (a function-local static).
  static const NoDestructor<ProcessReading> reading([]() -> ProcessReading {
    try {
      return ReadProcessKeyMaterial();
    } catch (...) {
      return {};
    }
  }());
  return reading.get();
}

}  // namespace

std::optional<KeyMaterial> ParseKeyMaterial(std::string_view text, std::string* problem) {
  std::string reason;
  std::optional<KeyMaterial> material;
  try {
    material = ParseLines(text, reason);
  } catch (...) {
    material.reset();
    reason = kUnreadable;
  }
  if (problem != nullptr) *problem = material ? std::string() : std::move(reason);
  return material;
}

std::optional<KeyMaterial> LoadKeyMaterialFile(const std::string& path, std::string* problem) {
  try {
    std::ifstream file(path, std::ios::binary);
    std::string text;
    std::vector<char> piece(4096);
    while (file) {
      file.read(piece.data(), static_cast<std::streamsize>(piece.size()));
      text.append(piece.data(), static_cast<std::size_t>(file.gcount()));
    }
    // A folder opens here but fails its first read.
    if (!file.is_open() || file.bad()) {
      if (problem != nullptr) *problem = UnreadableFileProblem(path);
      return std::nullopt;
    }
    return ParseKeyMaterial(text, problem);
  } catch (...) {
    if (problem != nullptr) *problem = kUnreadable;
    return std::nullopt;
  }
}

std::optional<std::string> KeyMaterialPath() {
  if (auto named = Platform::GetEnvironmentVariable("KEST_KEY_FILE"); named && !named->empty()) return named;
  if (auto home = Platform::ConfigurationHome()) return *home + "/kest/keys";
  return std::nullopt;
}

const KeyMaterial* ProcessKeyMaterial() {
  const ProcessReading& reading = TheProcessReading();
  return reading.material ? &*reading.material : nullptr;
}

const KeyMaterial* RequireProcessKeyMaterial() {
  const ProcessReading& reading = TheProcessReading();
  if (reading.material) return &*reading.material;
  // The material is never read again, so one line tells all there is to tell; more would only
  // flood the log of a program that retries.
  static std::atomic<bool> reported{false};
  if (!reported.exchange(true)) {
    const std::string line =
        "Kest.Communication: " +
        (reading.problem.empty() ? std::string("the key material could not be read") : reading.problem) +
        "; communicators, entity-file saves and loads fail until it is mended and the program "
        "restarted\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
  return nullptr;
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
