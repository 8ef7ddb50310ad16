// Feeds arbitrary bytes to the RSA operations, with a fuzzed key or the fixture key.
//
// The first byte chooses: bits 0-1 the operation (0 EncryptRSA, 1 VerifyBytesRSA, 2 DecryptRSA,
// 3 SignBytesRSA); bit 2 the fixture key (its public half for EncryptRSA and VerifyBytesRSA, its
// private half for the other two) instead of a fuzzed one; bit 3 a key that the harness encodes
// from fuzzed numbers (n and e for a public key; n, e, d, p, q, d mod (p - 1), d mod (q - 1) and
// q^-1 mod p for a private one), so that hostile values reach the arithmetic rather than stopping
// at the DER parser, which the fuzzer cannot see into. Then the fields, each a 16-bit
// little-endian length and that many bytes, cut short by the end of the input: the key's bytes
// (or its numbers, big-endian), for VerifyBytesRSA the signature; the rest is the data.
//
// None of the operations may throw, crash or hang. Besides:
//   - a refusal leaves the output as it was;
//   - a ciphertext or signature is exactly k bytes for a modulus of k bytes, and a plaintext
//     at most k - 42;
//   - under the fixture key, a ciphertext decrypts to the data, and no fuzzed signature
//     verifies (that would be a forgery); a signature of the data that Botan makes with the
//     fixture key verifies, while the same signature not reduced modulo n (s + n), with a leading
//     zero byte, or without the leading zero bytes it has, does not; and Botan verifies what the
//     library signs with the fixture key;
//   - a signature made with a fuzzed private key verifies under the public half of that key.
// A hostile key can be as long as the input and carry an exponent of as many bits: a few
// kilobytes of key make one operation cost seconds. That is what RSA costs, not a loop.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include <cryptopp/filters.h>
#include <cryptopp/integer.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>

#include "communication/byte_array.h"
#include "crypto/key_material.h"
#include "crypto/rsa.h"
#include "fuzz/fuzz_environment.h"
#include "reference/reference_crypto.h"

namespace {

using Kest::Communication::ByteArray;
using namespace Kest::Crypto::CryptoWrapper;

const ByteArray kSentinel = {0xDE, 0xAD};

void Check(bool condition) {
  if (!condition) std::abort();
}

// The next field: a 16-bit little-endian length and that many bytes, cut short by the end.
ByteArray TakeField(std::span<const std::uint8_t>& rest) {
  if (rest.size() < 2) {
    rest = {};
    return {};
  }
  const std::size_t length = std::min<std::size_t>(rest[0] | rest[1] << 8, rest.size() - 2);
  ByteArray field(rest.begin() + 2, rest.begin() + 2 + static_cast<std::ptrdiff_t>(length));
  rest = rest.subspan(2 + length);
  return field;
}

// The modulus length k of a key that parses as a public (SubjectPublicKeyInfo) or private
// (PKCS #8) key, as the operations parse it.
template <typename Key>
std::optional<std::size_t> ModulusBytes(const ByteArray& der) {
  try {
    CryptoPP::ArraySource source(der.data(), der.size(), true);
    Key key;
    key.BERDecode(source);
    return key.GetModulus().ByteCount();
  } catch (...) {
    return std::nullopt;
  }
}

// The SubjectPublicKeyInfo of the public half of a PKCS #8 key.
ByteArray PublicHalf(const ByteArray& privateDer) {
  CryptoPP::ArraySource source(privateDer.data(), privateDer.size(), true);
  CryptoPP::InvertibleRSAFunction key;
  key.BERDecode(source);
  std::string der;
  CryptoPP::StringSink sink(der);
  CryptoPP::RSAFunction(key).DEREncode(sink);
  return ByteArray(der.begin(), der.end());
}

CryptoPP::Integer TakeNumber(std::span<const std::uint8_t>& rest) {
  const ByteArray bytes = TakeField(rest);
  return CryptoPP::Integer(bytes.data(), bytes.size());
}

// A DER key of the form the operation takes, holding numbers from the input as they are.
ByteArray KeyOfNumbers(bool isPrivate, std::span<const std::uint8_t>& rest) {
  std::string der;
  CryptoPP::StringSink sink(der);
  const CryptoPP::Integer n = TakeNumber(rest);
  const CryptoPP::Integer e = TakeNumber(rest);
  if (isPrivate) {
    CryptoPP::InvertibleRSAFunction key;
    const CryptoPP::Integer d = TakeNumber(rest);
    const CryptoPP::Integer p = TakeNumber(rest);
    const CryptoPP::Integer q = TakeNumber(rest);
    const CryptoPP::Integer dp = TakeNumber(rest);
    const CryptoPP::Integer dq = TakeNumber(rest);
    const CryptoPP::Integer u = TakeNumber(rest);
    key.Initialize(n, e, d, p, q, dp, dq, u);
    key.DEREncode(sink);
  } else {
    CryptoPP::RSAFunction key;
    key.Initialize(n, e);
    key.DEREncode(sink);
  }
  return ByteArray(der.begin(), der.end());
}

const Kest::Crypto::KeyMaterial& Fixture() {
  const Kest::Crypto::KeyMaterial* material = Kest::Crypto::ProcessKeyMaterial();
  Check(material != nullptr);
  return *material;
}

void FuzzEncrypt(const ByteArray& key, const ByteArray& data, bool fixture) {
  ByteArray out = kSentinel;
  if (!EncryptRSA(key, data, out)) {
    Check(out == kSentinel);
    return;
  }
  const std::optional<std::size_t> k = ModulusBytes<CryptoPP::RSAFunction>(key);
  Check(k && out.size() == *k && data.size() + 42 <= *k);
  if (fixture) {
    ByteArray plain;
    Check(DecryptRSA(Fixture().serverPrivateKey, out, plain) && plain == data);
  }
}

// The big-endian bytes of a number, no fewer than width.
ByteArray BigEndian(const CryptoPP::Integer& number, std::size_t width) {
  ByteArray bytes(std::max(width, number.MinEncodedSize()));
  number.Encode(bytes.data(), bytes.size());
  return bytes;
}

// A valid signature of data under the fixture key, made by Botan, and the forms of it that carry
// the same number, or one congruent to it, but are no signature of the documented form.
void CheckFixtureSignatureForms(const ByteArray& data) {
  if (data.empty()) return;  // the verifier refuses empty data whatever the signature
  const ByteArray& publicKey = Fixture().serverPublicKey;
  const ByteArray signature = Kest::Reference::BotanSignRsa(Fixture().serverPrivateKey, data);
  Check(VerifyBytesRSA(publicKey, data, signature));

  const Kest::Reference::RsaPublicNumbers numbers = Kest::Reference::BotanPublicNumbers(publicKey);
  const CryptoPP::Integer s(signature.data(), signature.size());
  const CryptoPP::Integer n(numbers.modulus.data(), numbers.modulus.size());
  Check(!VerifyBytesRSA(publicKey, data, BigEndian(s + n, signature.size())));
  ByteArray padded{0};
  padded.insert(padded.end(), signature.begin(), signature.end());
  Check(!VerifyBytesRSA(publicKey, data, padded));
  const std::size_t zeros = static_cast<std::size_t>(
      std::find_if(signature.begin(), signature.end(), [](std::uint8_t b) { return b != 0; }) -
      signature.begin());
  if (zeros > 0) {
    Check(!VerifyBytesRSA(publicKey, data, ByteArray(signature.begin() + static_cast<std::ptrdiff_t>(zeros),
                                                     signature.end())));
  }
}

void FuzzVerify(const ByteArray& key, const ByteArray& data, const ByteArray& signature,
                bool fixture) {
  const bool valid = VerifyBytesRSA(key, data, signature);
  if (valid) {
    const std::optional<std::size_t> k = ModulusBytes<CryptoPP::RSAFunction>(key);
    Check(!fixture && k && signature.size() == *k);
  }
  if (fixture) CheckFixtureSignatureForms(data);
}

void FuzzDecrypt(const ByteArray& key, const ByteArray& data) {
  ByteArray out = kSentinel;
  if (!DecryptRSA(key, data, out)) {
    Check(out == kSentinel);
    return;
  }
  const std::optional<std::size_t> k = ModulusBytes<CryptoPP::InvertibleRSAFunction>(key);
  Check(k && data.size() == *k && !out.empty() && out.size() + 42 <= *k);
}

void FuzzSign(const ByteArray& key, const ByteArray& data, bool fixture) {
  ByteArray signature = kSentinel;
  if (!SignBytesRSA(key, data, signature)) {
    Check(signature == kSentinel && !(fixture && !data.empty()));
    return;
  }
  const std::optional<std::size_t> k = ModulusBytes<CryptoPP::InvertibleRSAFunction>(key);
  Check(k && signature.size() == *k);
  Check(VerifyBytesRSA(PublicHalf(key), data, signature));
  if (fixture) Check(Kest::Reference::BotanVerifyRsa(Fixture().serverPublicKey, data, signature));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Kest::Fuzzing::PrepareFuzzEnvironment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const int operation = mode & 3;
  const bool fixture = (mode & 4) != 0;
  std::span<const std::uint8_t> rest(data + 1, size - 1);

  ByteArray key;
  if (fixture) {
    key = operation < 2 ? Fixture().serverPublicKey : Fixture().serverPrivateKey;
  } else if ((mode & 8) != 0) {
    key = KeyOfNumbers(operation >= 2, rest);
  } else {
    key = TakeField(rest);
  }
  const ByteArray signature = operation == 1 ? TakeField(rest) : ByteArray();
  const ByteArray message(rest.begin(), rest.end());

  switch (operation) {
    case 0:
      FuzzEncrypt(key, message, fixture);
      break;
    case 1:
      FuzzVerify(key, message, signature, fixture);
      break;
    case 2:
      FuzzDecrypt(key, message);
      break;
    default:
      FuzzSign(key, message, fixture);
      break;
  }
  return 0;
}
