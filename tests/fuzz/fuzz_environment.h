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
#include <vector>

namespace Kest::Fuzzing {

// Makes the setting on the first call; every call returns the temporary folder of the process.
// Aborts when the folder cannot be made.
const std::filesystem::path& PrepareFuzzEnvironment();

// Gives every timer of the settings its smallest value (one or two seconds) in the registry root,
// so that a target whose peer falls silent waits a second rather than the defaults. Call it
// after PrepareFuzzEnvironment and before the library first reads a setting; aborts on failure.
void UseShortTimers();

// The fixture key-material file that the process reads, for oracles that read it without the
// library's loader.
std::string FixtureKeyFile();

// The registry root inside the temporary folder, as KEST_REGISTRY_ROOT names it.
std::filesystem::path FuzzRegistryRoot();

// A byte-exact copy of data as a string (the fuzz input as text).
std::string AsText(const unsigned char* data, std::size_t size);

// The pieces of data between 0x0A bytes, each read as UTF-16LE (an odd last byte is dropped);
// at least minimum of them, the missing ones empty.
std::vector<std::u16string> Utf16Pieces(const unsigned char* data, std::size_t size,
                                        std::size_t minimum = 1);

// A pipe name that no earlier call of the process gave: prefix and a running number.
std::u16string NextPipeName(std::string_view prefix);

// Replaces the file at path by exactly content; aborts when it cannot be written.
void WriteWholeFile(const std::filesystem::path& path, std::string_view content);

}  // namespace Kest::Fuzzing

#endif  // KEST_TESTS_FUZZ_FUZZ_ENVIRONMENT_H_
