/*
 * Wraps the process environment and process id, and derives the per-user configuration folder from
 * two variables, treating an empty one like a missing one.
 */
#include "platform/environment.h"

#include <cstdlib>

#include <unistd.h>

namespace Kest::Platform {

std::optional<std::string> GetEnvironmentVariable(const std::string& name) {
  // getenv is not safe against a concurrent setenv; the library itself never sets variables.
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // Copied because a later setenv may invalidate the pointer that getenv returned.
  return std::string(value);
}

bool SetEnvironmentVariable(const std::string& name, const std::string& value) {
  if (name.empty() || name.find('=') != std::string::npos) return false;
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

std::optional<std::string> ConfigurationHome() {
  if (auto xdg = GetEnvironmentVariable("XDG_CONFIG_HOME"); xdg && !xdg->empty()) return xdg;
  // With HOME=/home/u this gives /home/u/.config; whether the folder exists is not checked.
  if (auto home = GetEnvironmentVariable("HOME"); home && !home->empty()) return *home + "/.config";
  return std::nullopt;
}

unsigned long CurrentProcessId() { return static_cast<unsigned long>(::getpid()); }

}  // namespace Kest::Platform
