// The payload protection of the frames and entity files against the bare Crypto++ pipeline of the
// same steps (gzip at level 6, Twofish-CBC with PKCS #7 padding, into memory), so that the cost of
// the wrapper itself shows: compare BM_CompressAndEncrypt with BM_BareCompressAndEncrypt of the
// same size, and the same for the way back, over the encoding of a LuminaireData message. Also the
// throughput of the frame digests.
//
// The program writes a key-material file of its own into a temporary folder and points
// KEST_KEY_FILE at it before anything reads the key material.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <cryptopp/filters.h>
#include <cryptopp/gzip.h>
#include <cryptopp/modes.h>
#include <cryptopp/twofish.h>

#include "communication/byte_array.h"
#include "communication/message.h"
#include "communication/message_encoding.h"
#include "communication/message_part.h"
#include "communication/message_type_registry.h"
#include "communication/value_encodings.h"
#include "crypto/compression.h"
#include "crypto/digests.h"
#include "crypto/key_material.h"
#include "crypto/random.h"
#include "crypto/rsa.h"

namespace {

using Kest::Communication::ByteArray;
namespace Wrapper = Kest::Crypto::CryptoWrapper;

// The encoding of a LuminaireData message as the applications send one: addressing and naming
// parts, then the photometry as planes of 37 intensities (0 to 180 degrees in steps of 5, in
// tenths of a candela), as many planes as keep the encoding at or just below count bytes.
ByteArray LuminaireDataEncoding(std::size_t count) {
  namespace Communication = Kest::Communication;
  namespace DataType = Communication::PartDataType;
  auto message = Communication::MakeMessage(Communication::MessageTypes::LuminaireData, 1);
  const std::pair<std::u16string, std::u16string> texts[] = {
      {u"Sender", u"{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"}, {u"Destination", u"Photometry Viewer"},
      {u"Entity", u"Luminaire"}, {u"Manufacturer", u"Example Lighting"}, {u"LuminaireName", u"Downlight 2x26W"}};
  for (const auto& [name, text] : texts) message->AddPart(name, DataType::String, Communication::EncodeString(text), 0);
  std::uint32_t plane = 0;
  auto addPlane = [&message, &plane] {
    std::vector<double> intensities(37);
    for (std::size_t i = 0; i < intensities.size(); ++i) {
      const double angle = static_cast<double>(i) * 5.0 * 3.14159265358979 / 180.0;
      const double value = 850.0 * std::pow(std::max(std::cos(angle), 0.0), 1.4) * (1.0 + 0.02 * std::sin(plane));
      intensities[i] = std::round(value * 10.0) / 10.0;
    }
    message->AddPart(u"Intensity", DataType::DoubleArray, Communication::EncodeDoubleArray(intensities), plane++);
  };
  ByteArray bytes;
  Communication::SerializeMessage(message, bytes);
  const std::size_t withoutPlanes = bytes.size();
  addPlane();
  Communication::SerializeMessage(message, bytes);
  const std::size_t perPlane = bytes.size() - withoutPlanes;
  while (bytes.size() + perPlane <= count) {
    for (std::size_t more = (count - bytes.size()) / perPlane; more > 0; --more) addPlane();
    Communication::SerializeMessage(message, bytes);
  }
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
  const ByteArray data = LuminaireDataEncoding(static_cast<std::size_t>(state.range(0)));
  ByteArray out;
  for (auto _ : state) {
    if (!Wrapper::CompressAndEncrypt(SessionKey(), data, out)) state.SkipWithError("CompressAndEncrypt failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_BareCompressAndEncrypt(benchmark::State& state) {
  const ByteArray data = LuminaireDataEncoding(static_cast<std::size_t>(state.range(0)));
  const ByteArray& iv = *Kest::Crypto::CbcIv();
  for (auto _ : state) {
    std::string out = BareCompressAndEncrypt(SessionKey(), iv, data);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_DecryptAndDecompress(benchmark::State& state) {
  const ByteArray data = LuminaireDataEncoding(static_cast<std::size_t>(state.range(0)));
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
  const ByteArray data = LuminaireDataEncoding(static_cast<std::size_t>(state.range(0)));
  ByteArray cipher;
  Wrapper::CompressAndEncrypt(SessionKey(), data, cipher);
  const ByteArray& iv = *Kest::Crypto::CbcIv();
  for (auto _ : state) {
    std::string out = BareDecryptAndDecompress(SessionKey(), iv, cipher);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// A digest costs the same whatever the bytes are.
void BM_Digest(benchmark::State& state, bool (*digest)(const ByteArray&, ByteArray&)) {
  const ByteArray data(static_cast<std::size_t>(state.range(0)), 0xA5);
  ByteArray out;
  for (auto _ : state) {
    digest(data, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

constexpr std::int64_t kKiB = 1024;

BENCHMARK(BM_CompressAndEncrypt)->Arg(kKiB)->Arg(64 * kKiB)->Arg(1024 * kKiB);
BENCHMARK(BM_BareCompressAndEncrypt)->Arg(kKiB)->Arg(64 * kKiB)->Arg(1024 * kKiB);
BENCHMARK(BM_DecryptAndDecompress)->Arg(kKiB)->Arg(64 * kKiB)->Arg(1024 * kKiB);
BENCHMARK(BM_BareDecryptAndDecompress)->Arg(kKiB)->Arg(64 * kKiB)->Arg(1024 * kKiB);
BENCHMARK_CAPTURE(BM_Digest, SHA1, Wrapper::ComputeSHA1)->Arg(64)->Arg(64 * kKiB)->Arg(1024 * kKiB);
BENCHMARK_CAPTURE(BM_Digest, CRC32, Wrapper::ComputeCRC32)->Arg(64)->Arg(64 * kKiB)->Arg(1024 * kKiB);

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
  Wrapper::CompressAndEncrypt(SessionKey(), LuminaireDataEncoding(1024 * 1024), warmUp);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
