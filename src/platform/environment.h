#ifndef KEST_PLATFORM_ENVIRONMENT_H_
#define KEST_PLATFORM_ENVIRONMENT_H_

#include <optional>
#include <string>

namespace Kest::Platform {

// The value of an environment variable (UTF-8 bytes as the process received them), or nothing
// when it is not set. An empty value counts as set.
std::optional<std::string> GetEnvironmentVariable(const std::string& name);

// Sets an environment variable of this process (replacing its value); false when the name is
// empty or holds '=' or the system refuses. Not safe while other threads read the environment:
// programs and tests set what they need before they start threads.
bool SetEnvironmentVariable(const std::string& name, const std::string& value);

// The folder for per-user configuration: $XDG_CONFIG_HOME when it is set and not empty,
// otherwise $HOME/.config; nothing when neither can be found.
std::optional<std::string> ConfigurationHome();

// The operating system's id of the calling process.
unsigned long CurrentProcessId();

}  // namespace Kest::Platform

#endif  // KEST_PLATFORM_ENVIRONMENT_H_
