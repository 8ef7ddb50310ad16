#include "api/api_world.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "platform/platform_fixtures.h"

namespace Kest::ApiTesting {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

void SetVariable(const char* name, const std::string& value) {
  if (::setenv(name, value.c_str(), 1) != 0) throw std::runtime_error(name);
}

// A registry value line as the file store reads it.
std::string Dword(const char* name, unsigned value) {
  char digits[9];
  std::snprintf(digits, sizeof(digits), "%08x", value);
  return std::string("\"") + name + "\"=dword:" + digits + "\n";
}

// Whether process pid still runs; a zombie has ended.
bool Runs(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  const std::string stat =
      Platform::Testing::ReadTextFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

}  // namespace

ApiWorld::ApiWorld(bool withService, std::vector<std::string> serviceArguments) {
  const fs::path& folder = folder_.path();

  WriteFile(folder / "registry/HKEY_CURRENT_USER/Software/KEST GmbH/QVR/Profile/values",
            Dword("IOTimeout", 2) + Dword("ConnectTimer", 1) + Dword("AliveTimer", 1) +
                Dword("AliveTimeout", 4) + Dword("ConnectionTimeout", 15));
  fs::create_directories(folder / "services");
  if (withService) {
    std::string table = std::string("program=") + KEST_TEST_SERVICE_PROGRAM + "\n";
    // The service tells its process id, so that the world can end it, and ends with this process,
    // so that a test that crashes leaves no service behind.
    table += "argument=--pid-file\nargument=" + (folder / "service.pid").string() + "\n";
    table += "argument=--tied-to\nargument=" + std::to_string(::getpid()) + "\n";
    for (const std::string& argument : serviceArguments) table += "argument=" + argument + "\n";
    WriteFile(folder / "services/KestComService.service", table);
  }
  fs::create_directories(folder / "run");
  fs::permissions(folder / "run", fs::perms::owner_all);

  SetVariable("KEST_REGISTRY_ROOT", (folder / "registry").string());
  SetVariable("KEST_SERVICE_DIR", (folder / "services").string());
  SetVariable("KEST_RUNTIME_DIR", (folder / "run").string());
  SetVariable("KEST_PIPE_NAMESPACE", folder.filename().string() + "/");
  SetVariable("KEST_KEY_FILE", std::string(KEST_TEST_DATA_DIR) + "/keys");
}

ApiWorld::~ApiWorld() { StopService(); }

// The service answers SIGTERM with ServerExit to its clients and exits; SIGKILL if it hangs.
bool ApiWorld::StopService() { return EndService({SIGTERM, SIGKILL}); }

bool ApiWorld::KillService() { return EndService({SIGKILL}); }

bool ApiWorld::EndService(std::initializer_list<int> signals) {
  const std::optional<pid_t> written = Platform::Testing::ReadProcessIdFile(folder_ / "service.pid");
  if (!written) return true;
  const pid_t pid = *written;
  for (int signal : signals) {
    ::kill(pid, signal);
    if (Platform::Testing::WaitUntil([pid] { return !Runs(pid); }, std::chrono::seconds(15))) {
      fs::remove(folder_ / "service.pid");
      return true;
    }
  }
  return false;
}

}  // namespace Kest::ApiTesting
