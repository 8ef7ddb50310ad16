/*
 * Gives the process one temporary folder, points the library into it through environment
 * variables, and offers small helpers to the targets. PrepareFuzzEnvironment builds the folder
 * once and keeps it in a static whose destructor deletes it; UseShortTimers and FuzzRegistryRoot
 * go through it, so the folder exists whichever is called first.
 */
#include "fuzz/fuzz_environment.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <system_error>

#include "communication/base/timer_settings.h"
#include "platform/environment.h"
#include "platform/registry.h"
#include "support/key_material_fixture.h"

namespace Kest::Fuzzing {
namespace {

std::filesystem::path MakeEnvironment() {
  std::random_device device;
  // The process id alone is not enough: a crash leaves its folder behind, ids are reused, and
  // create_directories reports no error for a folder that already exists, so old registry values
  // could slip in.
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
  // Built in place, with no temporary FolderRemover, whose destructor would delete the folder
  // while it is still needed.
  static const FolderRemover remover{MakeEnvironment()};
  return remover.folder;
}

void UseShortTimers() {
  PrepareFuzzEnvironment();
  auto key = Platform::RegistryKey::OpenOrCreate(Platform::RegistryHive::kCurrentUser,
                                                 u"Software\\KEST GmbH\\QVR\\Profile");
  if (!key || !key->SetDword(u"AliveTimer", 1) || !key->SetDword(u"ConnectTimer", 1) ||
      !key->SetDword(u"IOTimeout", 1) || !key->SetDword(u"AliveTimeout", 2) ||
      !key->SetDword(u"ConnectionTimeout", 2)) {
    std::abort();
  }
  // The settings are read once per process: this first use must see the values above.
  if (Communication::Base::TimerSettings::Instance().IOTimeout() != 1) std::abort();
}

std::string FixtureKeyFile() { return Testing::FixtureKeyFilePath(KEST_TEST_DATA_DIR); }

std::filesystem::path FuzzRegistryRoot() { return PrepareFuzzEnvironment() / "registry"; }

std::string AsText(const unsigned char* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

std::vector<std::u16string> Utf16Pieces(const unsigned char* data, std::size_t size,
                                        std::size_t minimum) {
  std::vector<std::u16string> pieces(1);
  std::size_t unitStart = 0;  // where the current piece began, for the pairing of its bytes
  for (std::size_t i = 0; i < size; ++i) {
    // A 0x0A byte splits wherever it stands, even as half of a unit, and pairing starts afresh
    // after it: 41 00 0A 42 00 43 gives "A" and "B", and 43 is dropped.
    if (data[i] == 0x0A) {
      pieces.emplace_back();
      unitStart = i + 1;
    } else if ((i - unitStart) % 2 == 1) {
      pieces.back().push_back(static_cast<char16_t>(data[i - 1] | data[i] << 8));
    }
  }
  // The check keeps resize from cutting off pieces beyond minimum.
  if (pieces.size() < minimum) pieces.resize(minimum);
  return pieces;
}

std::u16string NextPipeName(std::string_view prefix) {
  static std::atomic<unsigned> counter{0};
  const std::string name = std::string(prefix) + "-" + std::to_string(counter++);
  // Widens byte by byte, which keeps the text only for an ASCII prefix.
  return std::u16string(name.begin(), name.end());
}

void WriteWholeFile(const std::filesystem::path& path, std::string_view content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes the buffer, so a write that fails only then still shows in fail().
  file.close();
  if (file.fail()) std::abort();
}

}  // namespace Kest::Fuzzing
