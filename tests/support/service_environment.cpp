#include "support/service_environment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "platform/environment.h"
#include "platform/platform_fixtures.h"
#include "platform/registry.h"
#include "platform/service_table.h"
#include "support/key_material_fixture.h"

namespace Kest::Testing {
namespace {

constexpr char16_t kServiceName[] = u"KestComService";

void Require(bool done, const char* what) {
  if (!done) throw std::runtime_error(std::string("service environment: ") + what);
}

void SetVariable(const std::string& name, const std::string& value) {
  Require(Platform::SetEnvironmentVariable(name, value), "cannot set an environment variable");
}

std::optional<Platform::ServiceState> QueryServiceState() {
  auto table = Platform::ServiceManager::Open();
  if (!table) return std::nullopt;
  auto service = table->OpenService(kServiceName);
  if (!service) return std::nullopt;
  return service->QueryState();
}

constexpr std::chrono::seconds kStateBound{30};

}  // namespace

ServiceEnvironment::ServiceEnvironment(Timers timers, std::vector<std::string> serviceArguments)
    : folder_(std::make_unique<Platform::Testing::TempFolder>()),
      folderName_(folder_->path().string()) {
  const std::filesystem::path& folder = folder_->path();
  pidFile_ = (folder / "service.pid").string();
  std::random_device random;
  pipeNamespace_ =
      "kest-service-" + std::to_string(::getpid()) + "-" + std::to_string(random()) + "/";

  const auto keys = folder / "keys";
  std::filesystem::copy_file(FixtureKeyFilePath(KEST_TEST_DATA_DIR), keys);
  for (const char* sub : {"registry", "run", "services"}) {
    std::filesystem::create_directories(folder / sub);
  }
  SetVariable("KEST_KEY_FILE", keys.string());
  SetVariable("KEST_REGISTRY_ROOT", (folder / "registry").string());
  SetVariable("KEST_PIPE_NAMESPACE", pipeNamespace_);
  SetVariable("KEST_RUNTIME_DIR", (folder / "run").string());
  SetVariable("KEST_SERVICE_DIR", (folder / "services").string());

  auto profile = Platform::RegistryKey::OpenOrCreate(Platform::RegistryHive::kCurrentUser,
                                                     u"Software\\KEST GmbH\\QVR\\Profile");
  Require(profile.has_value(), "cannot make the registry key");
  Require(profile->SetDword(u"IOTimeout", timers.ioTimeout) &&
              profile->SetDword(u"ConnectTimer", timers.connectTimer) &&
              profile->SetDword(u"AliveTimer", timers.aliveTimer) &&
              profile->SetDword(u"AliveTimeout", timers.aliveTimeout) &&
              profile->SetDword(u"ConnectionTimeout", timers.connectionTimeout),
          "cannot write the timer values");

  // Only the service process reads these from now on: this process read its own at its start.
  const std::string reports = "log_path=" + (folder / "sanitizer").string();
  for (const char* variable : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const auto options = Platform::GetEnvironmentVariable(variable);
    SetVariable(variable, options && !options->empty() ? *options + ":" + reports : reports);
  }
  SetServiceArguments(serviceArguments);
}

void ServiceEnvironment::SetServiceArguments(const std::vector<std::string>& serviceArguments) {
  std::ofstream table(folder_->path() / "services" / "KestComService.service");
  // Tied to this process: a test that crashes takes its service with it.
  table << "program=" << KEST_TEST_SERVICE_MAIN << "\n"
        << "argument=--pid-file\n"
        << "argument=" << pidFile_ << "\n"
        << "argument=--tied-to\n"
        << "argument=" << ::getpid() << "\n";
  for (const std::string& argument : serviceArguments) table << "argument=" << argument << "\n";
  table.close();
  Require(table.good(), "cannot write the service table");
}

ServiceEnvironment::ServiceEnvironment() : ServiceEnvironment(Timers{}) {}

ServiceEnvironment::~ServiceEnvironment() {
  // A service left running is asked to stop, and killed when it does not.
  if (!WaitServiceStopped(std::chrono::milliseconds(0)) && !StopServiceProcess()) {
    KillServiceProcess();
  }
  const std::string reports = SanitizerReports();
  if (!reports.empty()) ADD_FAILURE() << "the service process reported:\n" << reports;
}

bool ServiceEnvironment::StartServiceProcess() {
  auto table = Platform::ServiceManager::Open();
  if (!table) return false;
  auto service = table->OpenService(kServiceName);
  return service && service->Start() && WaitServiceRunning(kStateBound);
}

bool ServiceEnvironment::KillServiceProcess() { return Signal(SIGKILL); }

bool ServiceEnvironment::StopServiceProcess() { return Signal(SIGTERM); }

bool ServiceEnvironment::WaitServiceRunning(std::chrono::milliseconds bound) const {
  return Platform::Testing::WaitUntil(
      [] { return QueryServiceState() == Platform::ServiceState::kRunning; }, bound);
}

bool ServiceEnvironment::WaitServiceStopped(std::chrono::milliseconds bound) const {
  return Platform::Testing::WaitUntil(
      [] { return QueryServiceState() == Platform::ServiceState::kStopped; }, bound);
}

const std::string& ServiceEnvironment::Folder() const { return folderName_; }

const std::string& ServiceEnvironment::PipeNamespace() const { return pipeNamespace_; }

std::string ServiceEnvironment::SanitizerReports() const {
  std::string reports;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder_->path(), error)) {
    if (entry.path().filename().string().rfind("sanitizer", 0) != 0) continue;
    std::ifstream file(entry.path());
    reports.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return reports;
}

long ServiceEnvironment::ServiceProcessId() const {
  std::ifstream file(pidFile_);
  long id = 0;
  return (file >> id) ? id : 0;
}

bool ServiceEnvironment::Signal(int signal) {
  // The file may name a process that has ended; only a service that the table sees alive is
  // signalled, so a recycled process id is never hit.
  if (QueryServiceState().value_or(Platform::ServiceState::kStopped) ==
      Platform::ServiceState::kStopped) {
    return false;
  }
  // A service started anew holds its lock a moment before it replaces the file of the one
  // stopped before it: that one's id is never signalled again.
  long id = 0;
  if (!Platform::Testing::WaitUntil(
          [&] {
            id = ServiceProcessId();
            return id > 0 && id != stoppedId_;
          },
          kStateBound)) {
    return false;
  }
  // Communicators that try again may start the next service at once: one that runs under
  // another id shows that this one has gone as well as the table's stopped state does.
  const bool gone =
      ::kill(static_cast<pid_t>(id), signal) == 0 &&
      Platform::Testing::WaitUntil(
          [&] {
            const long now = ServiceProcessId();
            return QueryServiceState() == Platform::ServiceState::kStopped ||
                   (now > 0 && now != id);
          },
          kStateBound);
  if (!gone) return false;
  stoppedId_ = id;
  return true;
}

}  // namespace Kest::Testing
