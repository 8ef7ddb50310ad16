#include "demo_world.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "demo_text.h"
#include "kest/communication.h"

namespace KestDemo {
namespace {

std::string Hex(const std::uint8_t* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (std::size_t i = 0; i < length; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 0x0F];
  }
  return hex;
}

std::string HexOf(const SAFEARRAY& bytes) {
  return Hex(static_cast<const std::uint8_t*>(bytes.pvData), bytes.rgsabound[0].cElements);
}

std::string RandomHex(std::size_t length) {
  std::random_device random;  // the kernel's generator on this platform
  std::vector<std::uint8_t> bytes(length);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return Hex(bytes.data(), bytes.size());
}

// Fresh key material in the form every peer reads: the service's key pair comes from the
// library's own key generator, so no key is built into the demonstration.
bool WriteKeyMaterial(const std::filesystem::path& file) {
  SAFEARRAY* publicKey = nullptr;
  SAFEARRAY* privateKey = nullptr;
  const bool made = cryptoWrapperCreateRSAKeyPair(&publicKey, &privateKey);
  OwnedArray ownedPublic(publicKey), ownedPrivate(privateKey);
  if (!made) return false;
  const std::string g = RandomHex(16);
  std::ofstream out(file);
  out << "# made by the demonstration for one run; it protects nothing\n"
      << "server-public-key        = " << HexOf(*publicKey) << "\n"
      << "server-private-key       = " << HexOf(*privateKey) << "\n"
      << "internal-client-identity = {" << g.substr(0, 8) << "-" << g.substr(8, 4) << "-"
      << g.substr(12, 4) << "-" << g.substr(16, 4) << "-" << g.substr(20, 12) << "}\n"
      << "entity-file-key          = " << RandomHex(32) << "\n"
      << "cbc-iv                   = " << RandomHex(16) << "\n";
  out.close();
  return out.good();
}

// The per-user timer values, in the registry's file form.
bool WriteTimers(const std::filesystem::path& registry, const Timers& timers) {
  const auto key = registry / "HKEY_CURRENT_USER" / "Software" / "KEST GmbH" / "QVR" / "Profile";
  std::error_code error;
  std::filesystem::create_directories(key, error);
  if (error) return false;
  auto dword = [](const char* name, unsigned value) {
    char line[64];
    std::snprintf(line, sizeof line, "\"%s\"=dword:%08x\n", name, value);
    return std::string(line);
  };
  std::ofstream out(key / "values");
  out << dword("IOTimeout", timers.ioTimeout) << dword("ConnectTimer", timers.connectTimer)
      << dword("AliveTimer", timers.aliveTimer) << dword("AliveTimeout", timers.aliveTimeout);
  out.close();
  return out.good();
}

bool WriteServiceTable(const std::filesystem::path& services, const std::filesystem::path& program,
                       const std::filesystem::path& pidFile,
                       const std::vector<std::string>& grantedFlags) {
  std::ofstream out(services / "KestComService.service");
  out << "program=" << program.string() << "\n"
      << "argument=--pid-file\n"
      << "argument=" << pidFile.string() << "\n";
  for (const auto& flag : grantedFlags) out << "argument=--grant\nargument=" << flag << "\n";
  out.close();
  return out.good();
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
  } else if (!WriteKeyMaterial(folder / "keys")) {
    error = "cannot write the key material";
  } else if (!WriteTimers(folder / "registry", timers)) {
    error = "cannot write the timer values";
  } else if (!WriteServiceTable(folder / "services", std::filesystem::absolute(serviceProgram),
                                folder / "service.pid", grantedFlags)) {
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
