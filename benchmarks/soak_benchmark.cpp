// Soak: 10,000 creations and destructions of a communicator and 100,000 requests through the test
// service, with the process's resident memory, threads and descriptors sampled along the way. Each
// curve is printed, and its first and last samples become counters: they must stay flat.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/process_counts.h"
#include "communication/base/communication_handlers.h"
#include "communication/base/communicator.h"
#include "communication/base/communicator_factory.h"
#include "communication/message.h"
#include "communication/message_type_registry.h"
#include "platform/environment.h"
#include "support/service_environment.h"
#include "support/test_service.h"

namespace {

using Kest::Communication::Communicator;
using Kest::Communication::Message;
namespace MessageTypes = Kest::Communication::MessageTypes;

struct Sample {
  long step;
  long residentKiB;
  std::size_t threads;
  std::size_t descriptors;
};

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

Sample Take(long step) {
  return {step, ResidentKiB(), Kest::Communication::Testing::ThreadCount(),
          Kest::Communication::Testing::DescriptorCount()};
}

// Prints the curve and puts its ends into the counters.
void Report(benchmark::State& state, const char* what, const std::vector<Sample>& curve) {
  std::printf("%s: step, resident KiB, threads, descriptors\n", what);
  for (const Sample& sample : curve) {
    std::printf("  %7ld %8ld %4zu %4zu\n", sample.step, sample.residentKiB, sample.threads,
                sample.descriptors);
  }
  const Sample& first = curve.front();
  const Sample& last = curve.back();
  state.counters["rss_start_KiB"] = static_cast<double>(first.residentKiB);
  state.counters["rss_end_KiB"] = static_cast<double>(last.residentKiB);
  state.counters["threads_start"] = static_cast<double>(first.threads);
  state.counters["threads_end"] = static_cast<double>(last.threads);
  state.counters["fds_start"] = static_cast<double>(first.descriptors);
  state.counters["fds_end"] = static_cast<double>(last.descriptors);
}

class Echo final : public Kest::Communication::EmptyCommunicationHandler {
 public:
  void OnRequest(const std::u16string&, const std::shared_ptr<Message>& request,
                 std::shared_ptr<Message>& reply) override {
    reply = request;
  }
};


// A destroy waits for the communicator's listener to notice the stop, up to one wait step of its
// own, so the cycles run on several owners at once; each tenth of them ends with every owner
// joined, and the sample is taken then, when no communicator is alive.
void BM_CreateDestroyCycles(benchmark::State& state) {
  constexpr long kOwners = 20;
  constexpr long kRounds = 10;
  const long perOwnerAndRound = std::max(1L, state.range(0) / (kOwners * kRounds));
  Kest::Communication::EmptyCommunicationHandler quiet;
  // The service's listener runs a bounded number of handshakes at once and refuses the rest once
  // its queue of one is full, so with many owners some first attempts may fail; those
  // communicators are destroyed unconnected, which is a cycle of its own kind, and counted.
  std::atomic<long> failures{0};
  std::atomic<long> unconnected{0};
  auto cycle = [&] {
    Communicator* communicator =
        Kest::Communication::CreateCommunicator(u"Cycling", &quiet, u"key", {});
    if (communicator == nullptr) ++failures;
    else if (!communicator->IsConnected()) ++unconnected;
    Kest::Communication::DestroyCommunicator(communicator);
  };
  for (auto _ : state) {
    // The first cycle sets up what lives for good (key material, registries): sampled after it.
    cycle();
    std::vector<Sample> curve{Take(1)};
    long done = 1;
    for (long round = 0; round < kRounds && failures.load() == 0; ++round) {
      std::vector<std::thread> owners;
      for (long owner = 0; owner < kOwners; ++owner) {
        owners.emplace_back([&] {
          for (long i = 0; i < perOwnerAndRound; ++i) cycle();
        });
      }
      for (std::thread& owner : owners) owner.join();
      done += kOwners * perOwnerAndRound;
      curve.push_back(Take(done));
    }
    if (failures.load() != 0) return state.SkipWithError("a communicator could not be created");
    Report(state, "create/destroy", curve);
    state.counters["unconnected"] = static_cast<double>(unconnected.load());
    state.SetItemsProcessed(done);
  }
}

void BM_Requests(benchmark::State& state) {
  const long requests = state.range(0);
  Echo echo;
  Kest::Communication::EmptyCommunicationHandler quiet;
  Communicator* responder = Kest::Communication::CreateCommunicator(u"Responder", &echo, u"key", {});
  Communicator* requester =
      Kest::Communication::CreateCommunicator(u"Requester", &quiet, u"key", {});
  auto request = Kest::Communication::MakeMessage(MessageTypes::LuminaireData, 1);
  for (auto _ : state) {
    std::vector<Sample> curve;
    for (long i = 0; i < requests; ++i) {
      std::shared_ptr<Message> reply;
      if (requester == nullptr || !requester->SendTo(u"Responder", request, reply)) {
        state.SkipWithError("a request failed");
        break;
      }
      if (i == 0 || (i + 1) % (requests / 10) == 0) curve.push_back(Take(i + 1));
    }
    if (!curve.empty()) Report(state, "requests", curve);
  }
  Kest::Communication::DestroyCommunicator(requester);
  Kest::Communication::DestroyCommunicator(responder);
  state.SetItemsProcessed(state.iterations() * requests);
}

BENCHMARK(BM_CreateDestroyCycles)->Arg(10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Requests)->Arg(100000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  // Before anything reads its settings: the tests' private world, with the service in this
  // process rather than one started through the service table.
  Kest::Testing::ServiceEnvironment environment;
  Kest::Platform::SetEnvironmentVariable("KEST_SERVICE_DIR", environment.Folder() + "/none");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Kest::Testing::TestService service;
  if (!service.Start()) {
    std::fprintf(stderr, "the test service did not start\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  service.Stop();
  benchmark::Shutdown();
  return 0;
}
