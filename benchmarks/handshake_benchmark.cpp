// A full handshake, from the client's side (connect, both key exchanges, Hello, Welcome) against a
// started pipe server, next to the bare cost of its computing steps measured in the same run: one
// RSA-1024 key generation, one signature and its verification, one OAEP encryption and its
// decryption, and the five frames of the handshake written and read on one thread. The program
// prints the ratio of the two and the handshakes per second.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "benchmark_environment.h"
#include "times_reporter.h"
#include "communication/base/accepting_handshake.h"
#include "communication/base/connecting_handshake.h"
#include "communication/base/connection.h"
#include "communication/base/frame.h"
#include "communication/base/pipe_server.h"
#include "communication/base/simple_connection_manager.h"
#include "communication/byte_array.h"
#include "communication/message.h"
#include "communication/message_encoding.h"
#include "communication/message_type_registry.h"
#include "crypto/compression.h"
#include "crypto/digests.h"
#include "crypto/key_material.h"
#include "crypto/random.h"
#include "crypto/rsa.h"

namespace {

using Kest::Communication::ByteArray;
using Kest::Communication::Message;
namespace Base = Kest::Communication::Base;
namespace Types = Kest::Communication::MessageTypes;
namespace CryptoWrapper = Kest::Crypto::CryptoWrapper;

void BM_Handshake(benchmark::State& state) {
  auto manager = std::make_shared<Base::SimpleConnectionManager>();
  Base::CPipeServer server(u"Benchmark Server", u"KEST/Benchmark/Handshake", manager);
  if (!server.Start()) return state.SkipWithError("server did not start");
  const auto clientManager = std::make_shared<Base::SimpleConnectionManager>();
  std::vector<std::u16string> accepted;
  Kest::Communication::VersionInfo version;
  bool rejected = false;
  for (auto _ : state) {
    auto connection =
        Base::ConnectAndHandshake(clientManager, server.GetPipeName(), u"Benchmark Client",
                                  u"KEST/Benchmark/Client", u"customer", {u"AcceptLuminaire"},
                                  accepted, version, rejected);
    if (!connection) return state.SkipWithError("handshake failed");
    state.PauseTiming();
    connection.reset();  // its goodbye ends the server's reader; not part of the handshake
    state.ResumeTiming();
  }
}

// One message's frame written and read back on one thread: encode, (compress and encrypt,) SHA-1,
// CRC-32 on the sender's side; CRC-32, SHA-1, (decrypt and decompress,) decode on the receiver's.
bool FrameSteps(const std::shared_ptr<Message>& message, const ByteArray* key) {
  ByteArray payload;
  if (!Kest::Communication::SerializeMessage(message, payload)) return false;
  if (key != nullptr) {
    ByteArray sealed;
    if (!CryptoWrapper::CompressAndEncrypt(*key, payload, sealed)) return false;
    payload.swap(sealed);
  }
  ByteArray header;
  ByteArray check;
  ByteArray checkAgain;
  ByteArray digest;
  if (!Base::BuildFrameHeader(payload, key != nullptr, header) ||
      !CryptoWrapper::ComputeCRC32(header, check) ||
      !CryptoWrapper::ComputeCRC32(header, checkAgain) ||
      !CryptoWrapper::ComputeSHA1(payload, digest)) {
    return false;
  }
  if (key != nullptr) {
    ByteArray plain;
    if (!CryptoWrapper::DecryptAndDecompress(*key, payload, plain)) return false;
    payload.swap(plain);
  }
  std::shared_ptr<Message> decoded;
  return Kest::Communication::DeserializeMessage(payload, decoded);
}

std::shared_ptr<Message> KeyMessage(std::uint32_t type, const std::u16string& name,
                                    const ByteArray& value) {
  auto message = Kest::Communication::MakeMessage(type, 1);
  message->AddByteArrayPart(name, value, 0);
  return message;
}

void BM_BareSteps(benchmark::State& state) {
  const ByteArray* serverPrivate = Kest::Crypto::ServerPrivateKey();
  const ByteArray* serverPublic = Kest::Crypto::ServerPublicKey();
  if (serverPrivate == nullptr || serverPublic == nullptr) {
    return state.SkipWithError("no key material");
  }
  for (auto _ : state) {
    ByteArray challenge;
    ByteArray signature;
    ByteArray freshPublic;
    ByteArray freshPrivate;
    ByteArray sessionKey;
    ByteArray sealedKey;
    ByteArray openedKey;
    const bool ok =
        CryptoWrapper::RandomBytes(1024, challenge) &&
        FrameSteps(KeyMessage(Types::ConnectionRequest, u"Data", challenge), nullptr) &&
        CryptoWrapper::SignBytesRSA(*serverPrivate, challenge, signature) &&
        CryptoWrapper::CreateRSAKeyPair(freshPublic, freshPrivate) && [&] {
          auto pass = KeyMessage(Types::ServerPass, u"ServerKey", freshPublic);
          pass->AddByteArrayPart(u"Data", signature, 0);
          return FrameSteps(pass, nullptr);
        }() &&
        CryptoWrapper::VerifyBytesRSA(*serverPublic, challenge, signature) &&
        CryptoWrapper::RandomKey32(sessionKey) &&
        CryptoWrapper::EncryptRSA(freshPublic, sessionKey, sealedKey) &&
        FrameSteps(KeyMessage(Types::ClientPass, u"ClientKey", sealedKey), nullptr) &&
        CryptoWrapper::DecryptRSA(freshPrivate, sealedKey, openedKey) &&
        FrameSteps(Base::BuildHello(u"Benchmark Client", u"KEST/Benchmark/Client", u"customer",
                                    {u"AcceptLuminaire"}),
                   &sessionKey) &&
        FrameSteps(Base::BuildWelcome({u"AcceptLuminaire"}), &sessionKey);
    if (!ok) return state.SkipWithError("a step failed");
    benchmark::DoNotOptimize(openedKey);
  }
}

// Key generation searches primes for a varying time, so both run long enough to average it out.
BENCHMARK(BM_Handshake)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_BareSteps)->UseRealTime()->MinTime(3.0);

// The handshake over its bare steps, and the handshakes per second.
void PrintRatio(const Kest::Benchmarks::TimesReporter& reporter) {
  const auto handshake = reporter.Time("BM_Handshake/min_time:3.000/real_time");
  const auto bare = reporter.Time("BM_BareSteps/min_time:3.000/real_time");
  if (!handshake || !bare) return;
  std::printf("handshake %.2f ms, bare steps %.2f ms; ratio %.3f; %.0f handshakes per second\n",
              *handshake / 1e6, *bare / 1e6, *handshake / *bare, 1e9 / *handshake);
}

}  // namespace

int main(int argc, char** argv) {
  Kest::Benchmarks::PrepareEnvironment("handshake-benchmark");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Kest::Benchmarks::TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatio(reporter);
  benchmark::Shutdown();
  Kest::Benchmarks::CleanEnvironment("handshake-benchmark");
  return 0;
}
