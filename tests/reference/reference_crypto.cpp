#include "reference/reference_crypto.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <botan/auto_rng.h>
#include <botan/block_cipher.h>
#include <botan/cipher_mode.h>
#include <botan/data_src.h>
#include <botan/hash.h>
#include <botan/pkcs8.h>
#include <botan/pubkey.h>
#include <botan/rsa.h>
#include <botan/x509_key.h>
#include <zlib.h>

namespace Kest::Reference {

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

// --- key material -------------------------------------------------------------------------

ByteArray KeyFileValue(const std::string& path, std::string_view name) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    const std::size_t equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    key.erase(std::remove(key.begin(), key.end(), ' '), key.end());
    if (key != name) continue;
    std::string value = line.substr(equals + 1);
    value.erase(std::remove_if(value.begin(), value.end(), [](char c) { return c == ' ' || c == '\r'; }),
                value.end());
    return FromHex(value);
  }
  return {};
}

}  // namespace Kest::Reference
