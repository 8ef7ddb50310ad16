// Feeds arbitrary bytes to the service table as the state file (NAME.state) of a service, and
// queries the service's state. The first byte chooses: bit 0 set, the service's lock is held (a
// publisher of this process holds it throughout); clear, a service whose lock file exists but is
// not held. The rest is the content of the state file.
//
// Oracles, besides the sanitizers: without the lock the service reads as stopped, whatever the
// file says; under the lock the state is what an independent reading of the word gives (trailing
// LF and CR bytes dropped; "running" and "stop-pending" as they say, anything else start
// pending); and publishing that state writes its word and a LF, which reads back as that state.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_environment.h"
#include "platform/service_table.h"

namespace {

using Kest::Platform::Service;
using Kest::Platform::ServiceManager;
using Kest::Platform::ServiceState;
using Kest::Platform::ServiceStatePublisher;

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct Setting {
  std::filesystem::path runtime;
  std::unique_ptr<ServiceStatePublisher> publisher;  // holds the lock of "Held"
  std::optional<Service> held;
  std::optional<Service> idle;
};

Setting& TheSetting() {
  static Setting setting = [] {
    Setting made;
    const std::filesystem::path& folder = Kest::Fuzzing::PrepareFuzzEnvironment();
    const std::filesystem::path services = folder / "services";
    made.runtime = folder / "run";
    std::filesystem::create_directories(services);
    std::filesystem::create_directories(made.runtime);
    if (::setenv("KEST_SERVICE_DIR", services.c_str(), 1) != 0 ||
        ::setenv("KEST_RUNTIME_DIR", made.runtime.c_str(), 1) != 0) {
      std::abort();
    }
    Kest::Fuzzing::WriteWholeFile(services / "Held.service", "program=/bin/true\n");
    Kest::Fuzzing::WriteWholeFile(services / "Idle.service", "program=/bin/true\n");
    Kest::Fuzzing::WriteWholeFile(made.runtime / "Idle.lock", "");
    std::optional<ServiceManager> manager = ServiceManager::Open();
    Check(manager.has_value());
    made.held = manager->OpenService(u"Held");
    made.idle = manager->OpenService(u"Idle");
    made.publisher = ServiceStatePublisher::Claim(u"Held", ServiceState::kRunning);
    Check(made.held && made.idle && made.publisher != nullptr);
    return made;
  }();
  return setting;
}

ServiceState WordState(std::string_view content) {
  while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.remove_suffix(1);
  if (content == "running") return ServiceState::kRunning;
  if (content == "stop-pending") return ServiceState::kStopPending;
  return ServiceState::kStartPending;
}

const char* WordOf(ServiceState state) {
  switch (state) {
    case ServiceState::kRunning: return "running\n";
    case ServiceState::kStopPending: return "stop-pending\n";
    default: return "start-pending\n";
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TheSetting();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Setting& setting = TheSetting();
  const bool locked = (data[0] & 1) != 0;
  const std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
  Kest::Fuzzing::WriteWholeFile(setting.runtime / (locked ? "Held.state" : "Idle.state"), content);
  if (!locked) {
    Check(setting.idle->QueryState() == ServiceState::kStopped);
    return 0;
  }
  const ServiceState state = WordState(content);
  Check(setting.held->QueryState() == state);
  Check(setting.publisher->Publish(state));
  Check(ReadFile(setting.runtime / "Held.state") == WordOf(state));
  Check(setting.held->QueryState() == state);
  return 0;
}
