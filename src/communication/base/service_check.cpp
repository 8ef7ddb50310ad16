#include "communication/base/service_check.h"

#include <chrono>
#include <optional>
#include <thread>

#include "platform/service_table.h"

namespace Kest::Communication {
namespace {

std::optional<Platform::Service> OpenTheService() {
  std::optional<Platform::ServiceManager> manager = Platform::ServiceManager::Open();
  if (!manager) return std::nullopt;
  return manager->OpenService(kServiceName);
}

}  // namespace

bool IsServiceRunning() {
  std::optional<Platform::Service> service = OpenTheService();
  return service && service->QueryState() == Platform::ServiceState::kRunning;
}

namespace Base {

bool StartServiceIfStopped() {
  if (IsServiceRunning()) return false;
  std::optional<Platform::Service> service = OpenTheService();
  if (!service) return false;
  const std::optional<Platform::ServiceState> state = service->QueryState();
  // Between the check above and this query the service may have come up: that too earns the
  // pause, as the query finds it running.
  const bool pause = state == Platform::ServiceState::kRunning ||
                     (state == Platform::ServiceState::kStopped && service->Start());
  if (pause) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return pause;
}

}  // namespace Base
}  // namespace Kest::Communication
