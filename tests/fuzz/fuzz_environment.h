#ifndef KEST_TESTS_FUZZ_FUZZ_ENVIRONMENT_H_
#define KEST_TESTS_FUZZ_FUZZ_ENVIRONMENT_H_

// The process-wide setting of every fuzz target, made in LLVMFuzzerInitialize, before the library
// reads any setting: a temporary folder of this process, with a registry root in it that holds no
// value (so the timer defaults apply), a pipe namespace of its own (so that parallel fuzz
// processes never meet) and the fixture key material. The folder is removed at a normal exit; a
// crash leaves it behind in the temporary directory.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace Kest::Fuzzing {

// Makes the setting on the first call; every call returns the temporary folder of the process.
// Aborts when the folder cannot be made.
const std::filesystem::path& PrepareFuzzEnvironment();

// The registry root inside the temporary folder, as KEST_REGISTRY_ROOT names it.
std::filesystem::path FuzzRegistryRoot();

// A byte-exact copy of data as a string (the fuzz input as text).
std::string AsText(const unsigned char* data, std::size_t size);

// Replaces the file at path by exactly content; aborts when it cannot be written.
void WriteWholeFile(const std::filesystem::path& path, std::string_view content);

}  // namespace Kest::Fuzzing

#endif  // KEST_TESTS_FUZZ_FUZZ_ENVIRONMENT_H_
