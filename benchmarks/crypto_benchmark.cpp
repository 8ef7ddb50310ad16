// The payload protection of the frames and entity files against the bare Crypto++ pipeline of the
// same steps (gzip at level 6, Twofish-CBC with PKCS #7 padding, into memory), so that the cost of
// the wrapper itself shows: compare BM_CompressAndEncrypt with BM_BareCompressAndEncrypt of the
// same size, and the same for the way back. Also the throughput of the frame digests.
//
// The program writes a key-material file of its own into a temporary folder and points
// KEST_KEY_FILE at it before anything reads the key material.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <cryptopp/filters.h>
#include <cryptopp/gzip.h>
#include <cryptopp/modes.h>
#include <cryptopp/twofish.h>

#include "communication/byte_array.h"
#include "crypto/compression.h"
#include "crypto/digests.h"
#include "crypto/key_material.h"
#include "crypto/random.h"
#include "crypto/rsa.h"

namespace {

using Kest::Communication::ByteArray;
namespace Wrapper = Kest::Crypto::CryptoWrapper;

// Bytes shaped like a message encoding: part headers with repeated names, numbers and type codes,
// then values that vary.
ByteArray MessageLikeBytes(std::size_t count) {
  static constexpr std::u16string_view kNames[] = {u"Sender",   u"Destination",      u"LuminaireName", u"Manufacturer",
                                                   u"LampFlux", u"ColorTemperature", u"Intensity",     u"Geometry"};
  ByteArray bytes;
  bytes.reserve(count + 64);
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
    put32(part);
    put32(part % 3 == 0 ? 15 : 5);
    state = state * 1103515245 + 12345;
    if (part % 3 == 0) {
      put32(8);
      const double value = static_cast<double>(state % 100000) / 7.0;
      std::uint64_t raw;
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

std::string Hex(const ByteArray& bytes) {
  std::u16string digits;
  Wrapper::BytesToHexString(bytes, digits);
  return std::string(digits.begin(), digits.end());  // hex digits are ASCII
}

// Writes fresh key material and points the process at it; false when that fails.
bool UseOwnKeyMaterial(const std::filesystem::path& folder) {
  ByteArray publicKey, privateKey, entityKey, iv;
  if (!Wrapper::CreateRSAKeyPair(publicKey, privateKey) || !Wrapper::RandomKey32(entityKey) ||
      !Wrapper::RandomBytes(16, iv)) {
    return false;
  }
  const std::filesystem::path file = folder / "keys";
  std::ofstream out(file, std::ios::trunc);
  out << "server-public-key = " << Hex(publicKey) << "\n"
      << "server-private-key = " << Hex(privateKey) << "\n"
      << "internal-client-identity = {01234567-89AB-CDEF-0123-456789ABCDEF}\n"
      << "entity-file-key = " << Hex(entityKey) << "\n"
      << "cbc-iv = " << Hex(iv) << "\n";
  out.close();
  if (!out) return false;
  ::setenv("KEST_KEY_FILE", file.c_str(), 1);
  return Kest::Crypto::CbcIv() != nullptr;
}

const ByteArray& SessionKey() {
  static const ByteArray key = [] {
    ByteArray k;
    Wrapper::RandomKey32(k);
    return k;
  }();
  return key;
}

std::string BareCompressAndEncrypt(const ByteArray& key, const ByteArray& iv, const ByteArray& data) {
  CryptoPP::CBC_Mode<CryptoPP::Twofish>::Encryption cipher(key.data(), key.size(), iv.data());
  std::string result;
  CryptoPP::ArraySource source(
      data.data(), data.size(), true,
      new CryptoPP::Gzip(new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(result)), 6, 15));
  return result;
}

std::string BareDecryptAndDecompress(const ByteArray& key, const ByteArray& iv, const ByteArray& data) {
  CryptoPP::CBC_Mode<CryptoPP::Twofish>::Decryption cipher(key.data(), key.size(), iv.data());
  std::string result;
  CryptoPP::ArraySource source(
      data.data(), data.size(), true,
      new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::Gunzip(new CryptoPP::StringSink(result))));
  return result;
}

void BM_CompressAndEncrypt(benchmark::State& state) {
  const ByteArray data = MessageLikeBytes(static_cast<std::size_t>(state.range(0)));
  ByteArray out;
  for (auto _ : state) {
    if (!Wrapper::CompressAndEncrypt(SessionKey(), data, out)) state.SkipWithError("CompressAndEncrypt failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_BareCompressAndEncrypt(benchmark::State& state) {
  const ByteArray data = MessageLikeBytes(static_cast<std::size_t>(state.range(0)));
  const ByteArray& iv = *Kest::Crypto::CbcIv();
  for (auto _ : state) {
    std::string out = BareCompressAndEncrypt(SessionKey(), iv, data);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_DecryptAndDecompress(benchmark::State& state) {
  const ByteArray data = MessageLikeBytes(static_cast<std::size_t>(state.range(0)));
  ByteArray cipher;
  Wrapper::CompressAndEncrypt(SessionKey(), data, cipher);
  ByteArray out;
  for (auto _ : state) {
    if (!Wrapper::DecryptAndDecompress(SessionKey(), cipher, out)) state.SkipWithError("DecryptAndDecompress failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_BareDecryptAndDecompress(benchmark::State& state) {
  const ByteArray data = MessageLikeBytes(static_cast<std::size_t>(state.range(0)));
  ByteArray cipher;
  Wrapper::CompressAndEncrypt(SessionKey(), data, cipher);
  const ByteArray& iv = *Kest::Crypto::CbcIv();
  for (auto _ : state) {
    std::string out = BareDecryptAndDecompress(SessionKey(), iv, cipher);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_ComputeSHA1(benchmark::State& state) {
  const ByteArray data = MessageLikeBytes(static_cast<std::size_t>(state.range(0)));
  ByteArray out;
  for (auto _ : state) {
    Wrapper::ComputeSHA1(data, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_ComputeCRC32(benchmark::State& state) {
  const ByteArray data = MessageLikeBytes(static_cast<std::size_t>(state.range(0)));
  ByteArray out;
  for (auto _ : state) {
    Wrapper::ComputeCRC32(data, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

constexpr std::int64_t kKiB = 1024;

BENCHMARK(BM_CompressAndEncrypt)->Arg(kKiB)->Arg(64 * kKiB)->Arg(1024 * kKiB);
BENCHMARK(BM_BareCompressAndEncrypt)->Arg(kKiB)->Arg(64 * kKiB)->Arg(1024 * kKiB);
BENCHMARK(BM_DecryptAndDecompress)->Arg(kKiB)->Arg(64 * kKiB)->Arg(1024 * kKiB);
BENCHMARK(BM_BareDecryptAndDecompress)->Arg(kKiB)->Arg(64 * kKiB)->Arg(1024 * kKiB);
BENCHMARK(BM_ComputeSHA1)->Arg(64)->Arg(64 * kKiB)->Arg(1024 * kKiB);
BENCHMARK(BM_ComputeCRC32)->Arg(64)->Arg(64 * kKiB)->Arg(1024 * kKiB);

}  // namespace

int main(int argc, char** argv) {
  std::error_code error;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kest-crypto-benchmark-" + std::to_string(Wrapper::RandomUInt32()));
  std::filesystem::create_directory(folder, error);
  const bool ready = !error && UseOwnKeyMaterial(folder);
  std::filesystem::remove_all(folder, error);  // read once and kept; the file is no longer needed
  if (!ready) return 1;
  // The compressor allocates large tables per call. glibc serves those by mmap until the first
  // such block is freed and then raises its threshold, so without one warm-up call whichever
  // benchmark runs first would pay page faults that the later ones do not.
  ByteArray warmUp;
  Wrapper::CompressAndEncrypt(SessionKey(), MessageLikeBytes(1024 * 1024), warmUp);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
