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

#include <gtest/gtest.h>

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
