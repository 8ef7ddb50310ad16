// One frame from SendFrame on one end of a pipe to Receive on the other, for messages of 1 KiB and
// 1 MiB, next to the bare cost of the same work, measured in the same run: the computing steps of
// both sides on one thread (encoding, compress-and-encrypt, SHA-1 and CRC-32 on each side,
// decrypt-and-decompress, decoding), plus one raw transfer of the frame's bytes over a pipe of the
// same kind. The program prints, for each size, the round trip over the sum of the two.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "benchmark_environment.h"
#include "times_reporter.h"
#include "communication/base/frame.h"
#include "communication/base/pipe_connection.h"
#include "communication/base/pipe_path.h"
#include "communication/base/simple_connection_manager.h"
#include "communication/byte_array.h"
#include "communication/message.h"
#include "communication/message_encoding.h"
#include "communication/message_type_registry.h"
#include "crypto/compression.h"
#include "crypto/digests.h"
#include "platform/environment.h"
#include "platform/pipe.h"

namespace {

using Kest::Communication::ByteArray;
using Kest::Communication::ConnectionKind;
using Kest::Communication::Message;
using Kest::Communication::Base::CPipeConnection;
namespace CryptoWrapper = Kest::Crypto::CryptoWrapper;
namespace Platform = Kest::Platform;

const ByteArray kSessionKey(32, 0x5A);

// A message whose encoded form is about `size` bytes: one byte part of data with six bits of
// entropy per byte, so that gzip has something, but not everything, to gain.
std::shared_ptr<Message> MessageOfSize(std::size_t size) {
  auto message =
      Kest::Communication::MakeMessage(Kest::Communication::MessageTypes::AsyncMessage, 1);
  ByteArray data(size > 64 ? size - 64 : 1);
  std::uint32_t state = 12345;
  for (auto& byte : data) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>((state >> 16) & 0x3F);
  }
  message->AddByteArrayPart(u"Data", std::move(data), 0);
  return message;
}

struct PipeEnds {
  std::unique_ptr<Platform::PipeStream> client;
  std::unique_ptr<Platform::PipeStream> server;
};

PipeEnds ConnectedPipe() {
  static int count = 0;
  const std::string name = "frame-benchmark-" + std::to_string(count++);
  const std::u16string path =
      Kest::Communication::Base::MakePipePath(std::u16string(name.begin(), name.end()));
  auto listener = Platform::PipeListener::Listen(path);
  if (!listener) return {};
  PipeEnds ends;
  ends.client = Platform::ConnectPipe(path);
  int steps = 0;
  if (ends.client) ends.server = listener->Accept([&steps] { return ++steps > 10; });
  return ends;
}

// A thread that runs one job each time it is told to, while the measuring thread receives.
class Writer {
 public:
  explicit Writer(std::function<void()> job) : job_(std::move(job)), thread_([this] { Run(); }) {}
  ~Writer() {
    stop_ = true;
    go_.release();
    thread_.join();
  }
  void Go() { go_.release(); }

 private:
  void Run() {
    for (;;) {
      go_.acquire();
      if (stop_) return;
      job_();
    }
  }
  std::function<void()> job_;
  std::counting_semaphore<> go_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_FrameRoundTrip(benchmark::State& state) {
  PipeEnds ends = ConnectedPipe();
  if (!ends.server) return state.SkipWithError("no pipe");
  auto manager = std::make_shared<Kest::Communication::Base::SimpleConnectionManager>();
  CPipeConnection sender(manager, std::move(ends.client), ConnectionKind::Outgoing);
  CPipeConnection receiver(manager, std::move(ends.server), ConnectionKind::Incoming);
  sender.SetSessionKey(kSessionKey);
  receiver.SetSessionKey(kSessionKey);
  const auto message = MessageOfSize(static_cast<std::size_t>(state.range(0)));
  std::atomic<bool> sent{true};
  Writer writer([&] { sent = sender.Send(message) && sent; });

  for (auto _ : state) {
    writer.Go();
    std::shared_ptr<Message> received;
    if (!receiver.Receive(received, true)) return state.SkipWithError("receive failed");
    benchmark::DoNotOptimize(received);
  }
  if (!sent) state.SkipWithError("send failed");
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The bytes of one frame of message, as SendFrame puts them on the pipe.
ByteArray FrameBytes(const std::shared_ptr<Message>& message) {
  ByteArray plain;
  ByteArray sealed;
  ByteArray header;
  ByteArray check;
  if (!Kest::Communication::SerializeMessage(message, plain) ||
      !CryptoWrapper::CompressAndEncrypt(kSessionKey, plain, sealed) ||
      !Kest::Communication::Base::BuildFrameHeader(sealed, true, header) ||
      !CryptoWrapper::ComputeCRC32(header, check)) {
    return {};
  }
  ByteArray frame = header;
  frame.insert(frame.end(), check.begin(), check.end());
  frame.insert(frame.end(), sealed.begin(), sealed.end());
  return frame;
}

// The computing steps of one frame on both sides, on one thread: what the sender does (encode,
// compress and encrypt, SHA-1 of the payload, CRC-32 of the header) and what the receiver does
// (CRC-32 of the header, SHA-1 of the payload, decrypt and decompress, decode).
void BM_Steps(benchmark::State& state) {
  const auto message = MessageOfSize(static_cast<std::size_t>(state.range(0)));
  const ByteArray frame = FrameBytes(message);
  if (frame.empty()) return state.SkipWithError("frame could not be built");
  const ByteArray headerBytes(frame.begin(), frame.begin() + 44);
  const ByteArray sealed(frame.begin() + 48, frame.end());

  for (auto _ : state) {
    ByteArray encoded;
    ByteArray encrypted;
    ByteArray digest;
    ByteArray crc;
    ByteArray checkCrc;
    ByteArray checkDigest;
    ByteArray decrypted;
    std::shared_ptr<Message> decoded;
    const bool ok = Kest::Communication::SerializeMessage(message, encoded) &&
                    CryptoWrapper::CompressAndEncrypt(kSessionKey, encoded, encrypted) &&
                    CryptoWrapper::ComputeSHA1(encrypted, digest) &&
                    CryptoWrapper::ComputeCRC32(headerBytes, crc) &&
                    CryptoWrapper::ComputeCRC32(headerBytes, checkCrc) &&
                    CryptoWrapper::ComputeSHA1(sealed, checkDigest) &&
                    CryptoWrapper::DecryptAndDecompress(kSessionKey, sealed, decrypted) &&
                    Kest::Communication::DeserializeMessage(decrypted, decoded);
    if (!ok) return state.SkipWithError("a step failed");
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The frame's bytes over the same kind of pipe, in one write and one read, with the same hand-over
// between the writer thread and the measuring thread as the round trip.
void BM_RawTransfer(benchmark::State& state) {
  PipeEnds ends = ConnectedPipe();
  if (!ends.server) return state.SkipWithError("no pipe");
  const ByteArray frame = FrameBytes(MessageOfSize(static_cast<std::size_t>(state.range(0))));
  if (frame.empty()) return state.SkipWithError("frame could not be built");
  const Platform::WaitBudget budget = Platform::WaitBudget::Steps(10);
  std::atomic<bool> written{true};
  Writer writer([&] { written = ends.client->WriteExact(frame, budget) && written; });
  ByteArray arrived(frame.size());

  for (auto _ : state) {
    writer.Go();
    if (!ends.server->ReadExact(arrived, budget)) return state.SkipWithError("raw read failed");
    benchmark::DoNotOptimize(arrived.data());
  }
  if (!written) state.SkipWithError("raw write failed");
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_FrameRoundTrip)->Arg(1 << 10)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_Steps)->Arg(1 << 10)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_RawTransfer)->Arg(1 << 10)->Arg(1 << 20)->UseRealTime();

// The round trip over the sum of its bare costs, for each size.
void PrintRatios(const Kest::Benchmarks::TimesReporter& reporter) {
  for (const char* size : {"1024", "1048576"}) {
    const auto frame = reporter.Time(std::string("BM_FrameRoundTrip/") + size + "/real_time");
    const auto steps = reporter.Time(std::string("BM_Steps/") + size + "/real_time");
    const auto raw = reporter.Time(std::string("BM_RawTransfer/") + size + "/real_time");
    if (!frame || !steps || !raw) continue;
    std::printf(
        "%s-byte message: frame round trip %.1f us, steps %.1f us + raw transfer %.1f us; ratio "
        "%.3f\n",
        size, *frame / 1e3, *steps / 1e3, *raw / 1e3, *frame / (*steps + *raw));
  }
}

}  // namespace

int main(int argc, char** argv) {
  Kest::Benchmarks::PrepareEnvironment("frame-benchmark");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Kest::Benchmarks::TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  Kest::Benchmarks::CleanEnvironment("frame-benchmark");
  return 0;
}
