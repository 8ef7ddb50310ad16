#include "demo_world.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "kest/communication.h"
#include "machine_files.h"

namespace KestDemo {
namespace {

// The test service's arguments: where it writes its process id, and the flags it grants.
std::vector<std::string> ServiceArguments(const std::filesystem::path& pidFile,
                                          const std::vector<std::string>& grantedFlags) {
  std::vector<std::string> arguments{"--pid-file", pidFile.string()};
  for (const auto& flag : grantedFlags) arguments.insert(arguments.end(), {"--grant", flag});
  return arguments;
}

template <typename Condition>
bool PollUntil(Condition condition, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

constexpr std::chrono::seconds kServiceBound{30};

}  // namespace

std::unique_ptr<PrivateWorld> PrivateWorld::Make(const std::filesystem::path& serviceProgram,
                                                 const std::vector<std::string>& grantedFlags,
                                                 const Timers& timers, std::string& error) {
  std::unique_ptr<PrivateWorld> world(new PrivateWorld);
  std::string pattern = (std::filesystem::temp_directory_path() / "kest-demo-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    error = "cannot make a temporary folder";
    return nullptr;
  }
  world->folder_ = pattern;
  const auto& folder = world->folder_;
  world->pipeNamespace_ = "kest-demo-" + std::to_string(::getpid()) + "-" + RandomHex(4) + "/";
  std::error_code failed;
  for (const char* sub : {"run", "services"}) {
    if (!failed) std::filesystem::create_directory(folder / sub, failed);
  }
  if (failed) {
    error = "cannot make the runtime folder and the service table";
  } else if (WriteKeyMaterial(folder / "keys") != Written::kNew) {
    error = "cannot write the key material";
  } else if (WriteTimers(folder / "registry", timers) != Written::kNew) {
    error = "cannot write the timer values";
  } else if (WriteServiceEntry(folder / "services", std::filesystem::absolute(serviceProgram),
                               ServiceArguments(folder / "service.pid", grantedFlags)) != Written::kNew) {
    error = "cannot write the service table";
  }
  const std::pair<const char*, std::string> settings[] = {
      {"KEST_KEY_FILE", (folder / "keys").string()},
      {"KEST_REGISTRY_ROOT", (folder / "registry").string()},
      {"KEST_SERVICE_DIR", (folder / "services").string()},
      {"KEST_RUNTIME_DIR", (folder / "run").string()},
      {"KEST_PIPE_NAMESPACE", world->pipeNamespace_},
  };
  for (const auto& [name, value] : settings) {
    if (error.empty() && ::setenv(name, value.c_str(), 1) != 0) error = "cannot set " + std::string(name);
  }
  // The service runs without standard streams: when this is a sanitizer build, the reports of
  // every process started from here on go to files in the folder, which the end of the run reads.
  const std::string reports = "log_path=" + (folder / "sanitizer").string();
  for (const char* variable : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* options = ::getenv(variable);
    const std::string value = options && *options ? std::string(options) + ":" + reports : reports;
    if (error.empty() && ::setenv(variable, value.c_str(), 1) != 0) error = "cannot set " + std::string(variable);
  }
  if (!error.empty()) return nullptr;
  return world;
}

PrivateWorld::~PrivateWorld() {
  if (serviceHelperIsRunning() && !StopService()) KillService();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

long PrivateWorld::ServiceProcessId() const {
  std::ifstream in(folder_ / "service.pid");
  long id = 0;
  return in >> id ? id : 0;
}

bool PrivateWorld::Signal(int signal) {
  const long id = ServiceProcessId();
  if (id <= 0 || ::kill(static_cast<pid_t>(id), signal) != 0) return false;
  return PollUntil([] { return !serviceHelperIsRunning(); }, kServiceBound);
}

bool PrivateWorld::KillService() { return Signal(SIGKILL); }

bool PrivateWorld::StopService() { return Signal(SIGTERM); }

bool PrivateWorld::WaitServiceRunning(std::chrono::seconds bound) const {
  return PollUntil([] { return serviceHelperIsRunning(); }, bound);
}

std::string PrivateWorld::SanitizerReports() const {
  std::string reports;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
    if (entry.path().filename().string().rfind("sanitizer", 0) != 0) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    reports += text.str();
  }
  return reports;
}

}  // namespace KestDemo
