#include "crypto_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include <botan/auto_rng.h>
#include <botan/block_cipher.h>
#include <botan/cipher_mode.h>
#include <botan/data_src.h>
#include <botan/hash.h>
#include <botan/pkcs8.h>
#include <botan/pubkey.h>
#include <botan/rsa.h>
#include <botan/x509_key.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "crypto/key_material.h"
#include "crypto/rsa.h"
#include "support/key_material_fixture.h"

namespace Kest::CryptoTesting {
namespace {

// Every test of the suite runs with the fixture key set as the process's key material.
[[maybe_unused]] const ::testing::Environment* const kFixtureKeyMaterial =
    ::testing::AddGlobalTestEnvironment(new Testing::FixtureKeyMaterialEnvironment(KEST_TEST_DATA_DIR));

}  // namespace

ByteArray Bytes(std::string_view text) { return ByteArray(text.begin(), text.end()); }

ByteArray Concat(ByteArray a, const ByteArray& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

ByteArray FromHex(std::string_view hex) {
  ByteArray bytes;
  int high = -1;
  for (const char c : hex) {
    if (c == ' ') continue;
    const int value = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | value));
      high = -1;
    }
  }
  return bytes;
}

std::string ToHex(const ByteArray& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

ByteArray NoiseBytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 generator(seed);
  ByteArray bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
  return bytes;
}

ByteArray MessageLikeBytes(std::size_t count) {
  static constexpr std::u16string_view kNames[] = {u"Sender",   u"Destination", u"LuminaireName", u"Manufacturer",
                                                   u"LampFlux", u"ColorTemperature", u"Intensity", u"Geometry"};
  ByteArray bytes;
  std::uint32_t state = 12345;
  auto put32 = [&bytes](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  for (std::uint32_t part = 0; bytes.size() < count; ++part) {
    const std::u16string_view name = kNames[part % std::size(kNames)];
    put32(static_cast<std::uint32_t>(name.size()));
    for (const char16_t unit : name) {
      bytes.push_back(static_cast<std::uint8_t>(unit));
      bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    put32(part);        // number
    put32(part % 3 == 0 ? 15 : 5);  // data type: Double or Int32
    state = state * 1103515245 + 12345;
    if (part % 3 == 0) {
      put32(8);
      const double value = static_cast<double>(state % 100000) / 7.0;
      std::uint64_t raw;
      static_assert(sizeof raw == sizeof value);
      std::memcpy(&raw, &value, sizeof raw);
      put32(static_cast<std::uint32_t>(raw));
      put32(static_cast<std::uint32_t>(raw >> 32));
    } else {
      put32(4);
      put32(state >> 8);
    }
  }
  bytes.resize(count);
  return bytes;
}

const FixtureKeys& Fixture() {
  static const FixtureKeys keys = [] {
    const auto material = Crypto::LoadKeyMaterialFile(Testing::FixtureKeyFilePath(KEST_TEST_DATA_DIR));
    if (!material) throw std::runtime_error("the fixture key set does not load");
    return FixtureKeys{material->serverPublicKey, material->serverPrivateKey, material->entityFileKey,
                       material->cbcIv};
  }();
  return keys;
}

std::string FixtureKeyFileText() {
  std::ifstream file(Testing::FixtureKeyFilePath(KEST_TEST_DATA_DIR), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// --- refusals -----------------------------------------------------------------------------

void ExpectRefusedWithOutputUntouched(KeyedOperation operation, const std::vector<RefusalCase>& cases) {
  for (const RefusalCase& c : cases) {
    ByteArray out = kUntouched;
    EXPECT_FALSE(operation(c.key, c.data, out)) << c.what;
    EXPECT_EQ(out, kUntouched) << c.what;
  }
}

// --- RSA key pairs ------------------------------------------------------------------------

KeyPair FreshKeyPair() {
  KeyPair pair;
  EXPECT_TRUE(Crypto::CryptoWrapper::CreateRSAKeyPair(pair.publicKey, pair.privateKey));
  return pair;
}

std::vector<KeyPair> FixtureAndFreshKeyPairs() {
  return {KeyPair{Fixture().publicKey, Fixture().privateKey}, FreshKeyPair()};
}

// --- zlib ---------------------------------------------------------------------------------

std::optional<ByteArray> ZlibGunzip(const ByteArray& member) {
  z_stream stream{};
  if (inflateInit2(&stream, 31) != Z_OK) return std::nullopt;
  ByteArray out;
  std::vector<std::uint8_t> piece(64 * 1024);
  stream.next_in = const_cast<Bytef*>(member.data());
  stream.avail_in = static_cast<uInt>(member.size());
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = piece.data();
    stream.avail_out = static_cast<uInt>(piece.size());
    status = inflate(&stream, Z_NO_FLUSH);
    out.insert(out.end(), piece.data(), stream.next_out);
  }
  const bool complete = status == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!complete) return std::nullopt;
  return out;
}

ByteArray ZlibGzip(const ByteArray& data, int level, unsigned fields) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("zlib");
  char name[] = "entity.bin";
  char comment[] = "written by zlib";
  Bytef extra[] = {'K', 'c', 5, 0, 1, 2, 3, 4, 5};  // one subfield: id "Kc", five bytes
  gz_header header{};
  if (fields != kPlainHeader) {
    if ((fields & kNameAndTime) != 0) {
      header.name = reinterpret_cast<Bytef*>(name);
      header.time = 1234567890;
      header.os = 3;
    }
    if ((fields & kExtraField) != 0) {
      header.extra = extra;
      header.extra_len = sizeof extra;
    }
    if ((fields & kComment) != 0) header.comment = reinterpret_cast<Bytef*>(comment);
    header.hcrc = (fields & kHeaderCrc) != 0 ? 1 : 0;
    deflateSetHeader(&stream, &header);
  }
  ByteArray out(deflateBound(&stream, static_cast<uLong>(data.size())) + 64);
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("zlib deflate");
  return out;
}

ByteArray ZlibGzipOfZeros(std::uint64_t count) {
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("zlib");
  const std::vector<std::uint8_t> zeros(1 << 20);
  std::vector<std::uint8_t> piece(64 * 1024);
  ByteArray out;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    const auto now = static_cast<uInt>(std::min<std::uint64_t>(zeros.size(), count));
    count -= now;
    stream.next_in = const_cast<Bytef*>(zeros.data());
    stream.avail_in = now;
    const int flush = count == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = piece.data();
      stream.avail_out = static_cast<uInt>(piece.size());
      status = deflate(&stream, flush);
      out.insert(out.end(), piece.data(), stream.next_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return out;
}

std::uint32_t ZlibCrc32(const ByteArray& data) {
  return static_cast<std::uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

// --- Botan 2 ------------------------------------------------------------------------------
namespace {

ByteArray ToByteArray(const Botan::secure_vector<std::uint8_t>& bytes) { return ByteArray(bytes.begin(), bytes.end()); }

std::unique_ptr<Botan::Public_Key> LoadPublic(const ByteArray& der) {
  Botan::DataSource_Memory source(der.data(), der.size());
  return std::unique_ptr<Botan::Public_Key>(Botan::X509::load_key(source));
}

std::unique_ptr<Botan::Private_Key> LoadPrivate(const ByteArray& der) {
  Botan::DataSource_Memory source(der.data(), der.size());
  return Botan::PKCS8::load_key(source);
}

ByteArray RunTwofishCbc(Botan::Cipher_Dir direction, const ByteArray& key, const ByteArray& iv,
                        const ByteArray& input, bool pad) {
  auto mode = Botan::Cipher_Mode::create_or_throw(pad ? "Twofish/CBC/PKCS7" : "Twofish/CBC/NoPadding", direction);
  mode->set_key(key.data(), key.size());
  mode->start(iv.data(), iv.size());
  Botan::secure_vector<std::uint8_t> buffer(input.begin(), input.end());
  mode->finish(buffer);
  return ToByteArray(buffer);
}

}  // namespace

ByteArray BotanSha1(const ByteArray& data) {
  auto hash = Botan::HashFunction::create_or_throw("SHA-1");
  hash->update(data.data(), data.size());
  return ToByteArray(hash->final());
}

ByteArray BotanEncryptTwofishCbc(const ByteArray& key, const ByteArray& iv, const ByteArray& plain, bool pad) {
  return RunTwofishCbc(Botan::ENCRYPTION, key, iv, plain, pad);
}

std::optional<ByteArray> BotanDecryptTwofishCbc(const ByteArray& key, const ByteArray& iv, const ByteArray& cipher,
                                                bool pad) {
  try {
    return RunTwofishCbc(Botan::DECRYPTION, key, iv, cipher, pad);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

ByteArray BotanIdeaBlock(const ByteArray& key, const ByteArray& block) {
  auto cipher = Botan::BlockCipher::create_or_throw("IDEA");
  cipher->set_key(key.data(), key.size());
  ByteArray out(8);
  cipher->encrypt(block.data(), out.data());
  return out;
}

ByteArray BotanEncryptRsa(const ByteArray& publicKey, const ByteArray& plain) {
  Botan::AutoSeeded_RNG rng;
  const auto key = LoadPublic(publicKey);
  Botan::PK_Encryptor_EME encryptor(*key, rng, "EME1(SHA-1)");
  const std::vector<std::uint8_t> cipher = encryptor.encrypt(plain, rng);
  return ByteArray(cipher.begin(), cipher.end());
}

std::optional<ByteArray> BotanDecryptRsa(const ByteArray& privateKey, const ByteArray& cipher) {
  try {
    Botan::AutoSeeded_RNG rng;
    const auto key = LoadPrivate(privateKey);
    Botan::PK_Decryptor_EME decryptor(*key, rng, "EME1(SHA-1)");
    return ToByteArray(decryptor.decrypt(cipher));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

ByteArray BotanSignRsa(const ByteArray& privateKey, const ByteArray& message) {
  Botan::AutoSeeded_RNG rng;
  const auto key = LoadPrivate(privateKey);
  Botan::PK_Signer signer(*key, rng, "EMSA3(SHA-1)");
  const std::vector<std::uint8_t> signature = signer.sign_message(message, rng);
  return ByteArray(signature.begin(), signature.end());
}

bool BotanVerifyRsa(const ByteArray& publicKey, const ByteArray& message, const ByteArray& signature) {
  const auto key = LoadPublic(publicKey);
  Botan::PK_Verifier verifier(*key, "EMSA3(SHA-1)");
  return verifier.verify_message(message, signature);
}

RsaPublicNumbers BotanPublicNumbers(const ByteArray& publicKey) {
  const auto key = LoadPublic(publicKey);
  const auto& rsa = dynamic_cast<const Botan::RSA_PublicKey&>(*key);
  const std::vector<std::uint8_t> modulus = Botan::BigInt::encode(rsa.get_n());
  return RsaPublicNumbers{ByteArray(modulus.begin(), modulus.end()), rsa.get_n().bits(), rsa.get_e().to_u32bit()};
}

bool BotanPrivateKeyMatches(const ByteArray& privateKey, const ByteArray& publicKey) {
  Botan::AutoSeeded_RNG rng;
  const auto key = LoadPrivate(privateKey);
  if (!key->check_key(rng, true)) return false;
  const std::vector<std::uint8_t> spki = key->subject_public_key();
  return ByteArray(spki.begin(), spki.end()) == publicKey;
}

// --- files --------------------------------------------------------------------------------

TempDirectory::TempDirectory() {
  std::random_device seed;
  for (;;) {
    path_ = std::filesystem::temp_directory_path() / ("kest-crypto-" + std::to_string(seed()));
    if (std::filesystem::create_directory(path_)) return;
  }
}

TempDirectory::~TempDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::filesystem::path& path, const ByteArray& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

std::u16string PathText(const std::filesystem::path& path) { return path.u16string(); }

}  // namespace Kest::CryptoTesting
