// One frame from SendFrame on one end of a pipe to Receive on the other, for messages of 1 KiB and
// 1 MiB, next to the bare cost of the same work, measured in the same run: the computing steps of
// both sides on one thread (encoding, compress-and-encrypt, SHA-1 and CRC-32 on each side,
// decrypt-and-decompress, decoding), plus one raw transfer of the frame's bytes over a pipe of the
// same kind. The program prints, for each size, the round trip over the sum of the two.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "benchmark_environment.h"
#include "frame_costs.h"
#include "times_reporter.h"
#include "communication/base/pipe_connection.h"
#include "communication/base/simple_connection_manager.h"

namespace {

using Kest::Benchmarks::ByteArray;
using Kest::Benchmarks::ConnectedPipe;
using Kest::Benchmarks::FrameBytes;
using Kest::Benchmarks::MessageOfSize;
using Kest::Benchmarks::PipeEnds;
using Kest::Benchmarks::Writer;
using Kest::Communication::ConnectionKind;
using Kest::Communication::Message;
using Kest::Communication::Base::CPipeConnection;
namespace Platform = Kest::Platform;
const ByteArray& kSessionKey = Kest::Benchmarks::kSessionKey;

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

// The computing steps of one frame on both sides, on one thread: what the sender does (encode,
// compress and encrypt, SHA-1 of the payload, CRC-32 of the header) and what the receiver does
// (CRC-32 of the header, SHA-1 of the payload, decrypt and decompress, decode).
void BM_Steps(benchmark::State& state) {
  const auto message = MessageOfSize(static_cast<std::size_t>(state.range(0)));
  const ByteArray frame = FrameBytes(message);
  if (frame.empty()) return state.SkipWithError("frame could not be built");
  for (auto _ : state) {
    if (!Kest::Benchmarks::RunFrameSteps(message, frame)) {
      return state.SkipWithError("a step failed");
    }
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
