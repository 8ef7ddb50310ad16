#include "fuzz/fuzz_environment.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <system_error>

#include "platform/environment.h"
#include "support/key_material_fixture.h"

namespace Kest::Fuzzing {
namespace {

std::filesystem::path MakeEnvironment() {
  std::random_device device;
  const std::string tag =
      "kest-fuzz-" + std::to_string(Platform::CurrentProcessId()) + "-" + std::to_string(device());
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / tag;
  std::error_code error;
  std::filesystem::create_directories(folder / "registry", error);
  if (error) std::abort();
  if (::setenv("KEST_REGISTRY_ROOT", (folder / "registry").c_str(), 1) != 0 ||
      ::setenv("KEST_PIPE_NAMESPACE", (tag + "/").c_str(), 1) != 0) {
    std::abort();
  }
  Testing::UseFixtureKeyMaterial(KEST_TEST_DATA_DIR);
  return folder;
}

// Removes the folder when the process ends normally (libFuzzer's -max_total_time and -runs
// leave through exit()).
struct FolderRemover {
  std::filesystem::path folder;
  ~FolderRemover() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

}  // namespace

const std::filesystem::path& PrepareFuzzEnvironment() {
  static const FolderRemover remover{MakeEnvironment()};
  return remover.folder;
}

std::filesystem::path FuzzRegistryRoot() { return PrepareFuzzEnvironment() / "registry"; }

std::string AsText(const unsigned char* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

void WriteWholeFile(const std::filesystem::path& path, std::string_view content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  file.close();
  if (file.fail()) std::abort();
}

}  // namespace Kest::Fuzzing
