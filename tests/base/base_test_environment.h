#ifndef KEST_TESTS_BASE_BASE_TEST_ENVIRONMENT_H_
#define KEST_TESTS_BASE_BASE_TEST_ENVIRONMENT_H_

// The process-wide setting of the base suite, made before the first test runs: a registry of its
// own under a temporary folder holding small timer values (read once per process, so they hold for
// every test), a pipe namespace of its own so that parallel test processes never meet, and the
// fixture key material.

#include <cstdint>
#include <filesystem>
#include <string>

namespace Kest::Communication::Testing {

// The timer values every test of this suite runs with, in seconds.
inline constexpr std::uint32_t kTestAliveTimer = 1;
inline constexpr std::uint32_t kTestConnectTimer = 1;
inline constexpr std::uint32_t kTestIOTimeout = 1;
inline constexpr std::uint32_t kTestAliveTimeout = 2;
inline constexpr std::uint32_t kTestConnectionTimeout = 2;

// The temporary folder of this test process; removed when the suite ends.
const std::filesystem::path& TestFolder();

// The registry root that holds the suite's timer values.
const std::filesystem::path& TestRegistryRoot();

// A pipe name (without the pipe prefix) that no other test of this process has used.
std::u16string UniquePipeName();

}  // namespace Kest::Communication::Testing

#endif  // KEST_TESTS_BASE_BASE_TEST_ENVIRONMENT_H_
