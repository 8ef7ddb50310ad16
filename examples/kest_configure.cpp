// kest_configure: sets up this machine, or the private world that the environment names, for the
// library. It writes fresh key material, the timer values with their defaults, and, when given a
// program, the service table's entry that registers it as "KestComService":
//
//   kest_configure [--service PROGRAM [ARGUMENT...]]
//
// Each file goes where the library looks for it: the key material to $KEST_KEY_FILE, else
// $XDG_CONFIG_HOME/kest/keys, else ~/.config/kest/keys; the timer values below $KEST_REGISTRY_ROOT,
// else the same configuration folder's kest/registry; the entry to $KEST_SERVICE_DIR, else
// /etc/kest/services. A file that exists is left as it is: new keys would make every entity file
// saved under the old ones unreadable, and every peer must share the same keys. Exits 0 when each
// file is there afterwards, 1 when one could not be written, 2 for a wrong command line.

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "machine_files.h"

namespace {

using KestDemo::Written;

// The value of a variable that is set and not empty.
std::optional<std::string> Setting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The per-user configuration folder, as the library finds it.
std::optional<std::filesystem::path> ConfigurationHome() {
  if (auto home = Setting("XDG_CONFIG_HOME")) return *home;
  if (auto home = Setting("HOME")) return std::filesystem::path(*home) / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> SettingOr(const char* variable, const char* belowHome) {
  if (auto named = Setting(variable)) return *named;
  if (auto home = ConfigurationHome()) return *home / belowHome;
  return std::nullopt;
}

// Reports one file; true when it is there.
bool Report(const char* what, const std::optional<std::filesystem::path>& path, Written written) {
  if (!path) {
    std::cerr << what << ": no place for it (set HOME or the variable that names it)\n";
    return false;
  }
  switch (written) {
    case Written::kNew:
      std::cout << what << ": written to " << path->string() << "\n";
      return true;
    case Written::kKept:
      std::cout << what << ": " << path->string() << " exists and is left as it is\n";
      return true;
    case Written::kFailed:
      break;
  }
  std::cerr << what << ": cannot write " << path->string() << "\n";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<std::filesystem::path> program;
  std::vector<std::string> arguments;
  if (!args.empty()) {
    if (args[0] != "--service" || args.size() < 2 || !std::filesystem::path(args[1]).is_absolute()) {
      std::cerr << "usage: kest_configure [--service /ABSOLUTE/PROGRAM [ARGUMENT...]]\n";
      return 2;
    }
    program = args[1];
    arguments.assign(args.begin() + 2, args.end());
  }

  bool ok = true;
  const auto keys = SettingOr("KEST_KEY_FILE", "kest/keys");
  ok = Report("key material", keys, keys ? KestDemo::WriteKeyMaterial(*keys) : Written::kFailed) && ok;

  const auto registry = SettingOr("KEST_REGISTRY_ROOT", "kest/registry");
  // The library's own defaults, written out so that they can be changed in place.
  const KestDemo::Timers defaults{5, 3, 15, 30};
  ok = Report("timer values", registry ? std::optional(KestDemo::TimersFile(*registry)) : std::nullopt,
              registry ? KestDemo::WriteTimers(*registry, defaults) : Written::kFailed) &&
       ok;

  if (program) {
    const std::filesystem::path services = Setting("KEST_SERVICE_DIR").value_or("/etc/kest/services");
    ok = Report("service entry", services / "KestComService.service",
                KestDemo::WriteServiceEntry(services, *program, arguments)) &&
         ok;
  }
  return ok ? 0 : 1;
}
