// A request and its reply through the test service (requester -> service -> responder -> service
// -> requester) for a 100-byte and a 64 KiB message, next to the bare cost of the same work in the
// same run: the computing steps of the four frames it takes, on one thread, plus four raw
// transfers of such a frame over a pipe of the same kind. The program prints, for each size, the
// round trip over that sum. Beside it: notifications per second from one sender to one receiver.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "communication/base/communication_handlers.h"
#include "communication/base/communicator.h"
#include "communication/base/communicator_factory.h"
#include "frame_costs.h"
#include "times_reporter.h"
#include "platform/environment.h"
#include "support/service_environment.h"
#include "support/test_service.h"

namespace {

using Kest::Benchmarks::ByteArray;
using Kest::Benchmarks::MessageOfSize;
using Kest::Communication::Communicator;
using Kest::Communication::Message;
namespace MessageTypes = Kest::Communication::MessageTypes;

// Sends every request back as its own reply and counts the notifications.
class Responder final : public Kest::Communication::EmptyCommunicationHandler {
 public:
  void OnRequest(const std::u16string&, const std::shared_ptr<Message>& request,
                 std::shared_ptr<Message>& reply) override {
    reply = request;
  }
  void OnMessage(const std::u16string&, const std::shared_ptr<Message>&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++notifications_;
    arrived_.notify_all();
  }
  // Waits until count notifications have arrived in all, for at most a minute.
  bool WaitForNotifications(long count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::minutes(1),
                             [&] { return notifications_ >= count; });
  }
  long Notifications() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notifications_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  long notifications_ = 0;
};

// The service in this process and two communicators linked through it.
struct World {
  Responder responder;
  Kest::Communication::EmptyCommunicationHandler quiet;
  Kest::Testing::TestService service;
  Communicator* requester = nullptr;
  Communicator* receiver = nullptr;

  bool Start() {
    if (!service.Start()) return false;
    receiver = Kest::Communication::CreateCommunicator(u"Responder", &responder, u"key", {});
    requester = Kest::Communication::CreateCommunicator(u"Requester", &quiet, u"key", {});
    return receiver != nullptr && requester != nullptr && receiver->IsConnected() &&
           requester->IsConnected();
  }
  ~World() {
    Kest::Communication::DestroyCommunicator(requester);
    Kest::Communication::DestroyCommunicator(receiver);
  }
};

World* g_world = nullptr;

void BM_RequestReply(benchmark::State& state) {
  const auto request =
      MessageOfSize(static_cast<std::size_t>(state.range(0)), MessageTypes::LuminaireData);
  for (auto _ : state) {
    std::shared_ptr<Message> reply;
    if (!g_world->requester->SendTo(u"Responder", request, reply)) {
      return state.SkipWithError("no reply");
    }
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Four frames' computing steps and four raw transfers of a frame of the same size, one after the
// other, with the hand-over between a writer thread and the measuring thread of each transfer.
void BM_BareRequestCost(benchmark::State& state) {
  const auto message =
      MessageOfSize(static_cast<std::size_t>(state.range(0)), MessageTypes::LuminaireData);
  const ByteArray frame = Kest::Benchmarks::FrameBytes(message);
  if (frame.empty()) return state.SkipWithError("frame could not be built");
  Kest::Benchmarks::PipeEnds ends = Kest::Benchmarks::ConnectedPipe();
  if (!ends.server) return state.SkipWithError("no pipe");
  const Kest::Platform::WaitBudget budget = Kest::Platform::WaitBudget::Steps(10);
  std::atomic<bool> written{true};
  Kest::Benchmarks::Writer writer(
      [&] { written = ends.client->WriteExact(frame, budget) && written; });
  ByteArray arrived(frame.size());

  for (auto _ : state) {
    for (int hop = 0; hop < 4; ++hop) {
      if (!Kest::Benchmarks::RunFrameSteps(message, frame)) {
        return state.SkipWithError("a step failed");
      }
      writer.Go();
      if (!ends.server->ReadExact(arrived, budget)) return state.SkipWithError("raw read failed");
      benchmark::DoNotOptimize(arrived.data());
    }
  }
  if (!written) state.SkipWithError("raw write failed");
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Notifications from the requester to the responder, counted once all have been delivered.
void BM_Notifications(benchmark::State& state) {
  const auto note = MessageOfSize(100, MessageTypes::PrintData);
  const long before = g_world->responder.Notifications();
  for (auto _ : state) {
    std::shared_ptr<Message> unused;
    if (!g_world->requester->SendTo(u"Responder", note, unused)) {
      return state.SkipWithError("not sent");
    }
  }
  if (!g_world->responder.WaitForNotifications(before + static_cast<long>(state.iterations()))) {
    return state.SkipWithError("notifications lost");
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_RequestReply)->Arg(100)->Arg(64 << 10)->UseRealTime();
BENCHMARK(BM_BareRequestCost)->Arg(100)->Arg(64 << 10)->UseRealTime();
BENCHMARK(BM_Notifications)->UseRealTime();

// The request and its reply over the bare cost of its four frames, for each size.
void PrintRatios(const Kest::Benchmarks::TimesReporter& reporter) {
  for (const char* size : {"100", "65536"}) {
    const auto request = reporter.Time(std::string("BM_RequestReply/") + size + "/real_time");
    const auto bare = reporter.Time(std::string("BM_BareRequestCost/") + size + "/real_time");
    if (!request || !bare) continue;
    std::printf("%s-byte message: request and reply %.1f us, four frames' bare cost %.1f us; "
                "ratio %.3f\n",
                size, *request / 1e3, *bare / 1e3, *request / *bare);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything reads its settings: the tests' private world, with the service in this
  // process rather than one started through the service table.
  Kest::Testing::ServiceEnvironment environment;
  Kest::Platform::SetEnvironmentVariable("KEST_SERVICE_DIR", environment.Folder() + "/none");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  int result = 0;
  {
    World world;
    g_world = &world;
    if (world.Start()) {
      Kest::Benchmarks::TimesReporter reporter;
      benchmark::RunSpecifiedBenchmarks(&reporter);
      PrintRatios(reporter);
    } else {
      std::fprintf(stderr, "the communicators did not connect through the test service\n");
      result = 1;
    }
    g_world = nullptr;
  }
  benchmark::Shutdown();
  return result;
}
