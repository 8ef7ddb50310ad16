/*
 * Gives the whole test process its own temporary folder and registry root, and removes them at the
 * end. Static initialization registers the environment with GoogleTest, which runs SetUp before
 * the first test and TearDown after the last. SetUp fills the globals and sets the environment
 * variables before it opens the registry key and writes the timer values. The accessors return
 * references to paths that stay empty until then.
 */
#include "base/base_test_environment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>

#include "communication/base/timer_settings.h"
#include "platform/environment.h"
#include "platform/registry.h"
#include "support/key_material_fixture.h"

namespace Kest::Communication::Testing {
namespace {

std::filesystem::path g_folder;
std::filesystem::path g_registryRoot;
std::string g_processTag;

class BaseTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::random_device device;
    // Process ids come round again, so a random number follows to keep clear of a leftover folder.
    g_processTag = "kest-base-" + std::to_string(Platform::CurrentProcessId()) + "-" +
                   std::to_string(device());
    g_folder = std::filesystem::temp_directory_path() / g_processTag;
    g_registryRoot = g_folder / "registry";
    std::filesystem::create_directories(g_registryRoot);

    ASSERT_EQ(::setenv("KEST_REGISTRY_ROOT", g_registryRoot.c_str(), 1), 0);
    ASSERT_EQ(::setenv("KEST_PIPE_NAMESPACE", (g_processTag + "/").c_str(), 1), 0);
    Kest::Testing::UseFixtureKeyMaterial(KEST_TEST_DATA_DIR);

    auto key = Platform::RegistryKey::OpenOrCreate(Platform::RegistryHive::kCurrentUser,
                                                   u"Software\\KEST GmbH\\QVR\\Profile");
    ASSERT_TRUE(key.has_value());
    ASSERT_TRUE(key->SetDword(u"AliveTimer", kTestAliveTimer));
    ASSERT_TRUE(key->SetDword(u"ConnectTimer", kTestConnectTimer));
    ASSERT_TRUE(key->SetDword(u"IOTimeout", kTestIOTimeout));
    ASSERT_TRUE(key->SetDword(u"AliveTimeout", kTestAliveTimeout));
    ASSERT_TRUE(key->SetDword(u"ConnectionTimeout", kTestConnectionTimeout));
    // The settings are read once per process: this first use fixes them for every test.
    ASSERT_EQ(Base::TimerSettings::Instance().IOTimeout(), kTestIOTimeout);
  }

  void TearDown() override {
    // With an error_code remove_all reports failure without throwing, so a failed cleanup does not
    // fail the run.
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
  }
};

// GoogleTest takes ownership of the object and deletes it.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new BaseTestEnvironment);

}  // namespace

const std::filesystem::path& TestFolder() { return g_folder; }

const std::filesystem::path& TestRegistryRoot() { return g_registryRoot; }

std::u16string UniquePipeName() {
  // Atomic, so concurrent callers get different names: base-test-0, then base-test-1.
  static std::atomic<int> counter{0};
  const std::string name = "base-test-" + std::to_string(counter++);
  return std::u16string(name.begin(), name.end());
}

}  // namespace Kest::Communication::Testing
