#ifndef KEST_BENCHMARKS_BENCHMARK_ENVIRONMENT_H_
#define KEST_BENCHMARKS_BENCHMARK_ENVIRONMENT_H_

// The setting of a benchmark program: a registry and pipe namespace of its own and the fixture key
// material of the tests, so that nothing of the user's configuration is read or created.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/environment.h"

namespace Kest::Benchmarks {

// The temporary folder of this program run, named after program.
inline std::filesystem::path BenchmarkFolder(const std::string& program) {
  return std::filesystem::temp_directory_path() /
         ("kest-" + program + "-" + std::to_string(Platform::CurrentProcessId()));
}

// Points the registry, the pipe namespace and the key material at the program's own.
inline void PrepareEnvironment(const std::string& program) {
  const auto folder = BenchmarkFolder(program);
  std::filesystem::create_directories(folder);
  ::setenv("KEST_REGISTRY_ROOT", folder.c_str(), 1);
  ::setenv("KEST_PIPE_NAMESPACE", (folder.filename().string() + "/").c_str(), 1);
  const auto keys =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "data" / "keys";
  ::setenv("KEST_KEY_FILE", keys.c_str(), 0);
}

// Removes what PrepareEnvironment made.
inline void CleanEnvironment(const std::string& program) {
  std::error_code ignored;
  std::filesystem::remove_all(BenchmarkFolder(program), ignored);
}

}  // namespace Kest::Benchmarks

#endif  // KEST_BENCHMARKS_BENCHMARK_ENVIRONMENT_H_
