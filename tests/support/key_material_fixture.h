#ifndef KEST_TESTS_SUPPORT_KEY_MATERIAL_FIXTURE_H_
#define KEST_TESTS_SUPPORT_KEY_MATERIAL_FIXTURE_H_

// The key material of the test suites: the fixture key set tests/data/keys, made once for the
// tests (it protects nothing). A process reads its key material once, on first use, so a suite
// must point KEST_KEY_FILE at the fixture before anything in it encrypts, decrypts, signs with
// the server key or asks for the internal identity:
//
//   int main(int argc, char** argv) {
//     Kest::Testing::UseFixtureKeyMaterial(KEST_TEST_DATA_DIR);
//     ...
//   }
//
// or, with gtest_main, at namespace scope in one test file:
//
//   const auto* const kKeys = ::testing::AddGlobalTestEnvironment(
//       new Kest::Testing::FixtureKeyMaterialEnvironment(KEST_TEST_DATA_DIR));

#include <string>

#include <gtest/gtest.h>

namespace Kest::Testing {

// The path of the fixture key set below testDataDir (the suite's KEST_TEST_DATA_DIR).
std::string FixtureKeyFilePath(const std::string& testDataDir);

// Sets KEST_KEY_FILE to FixtureKeyFilePath(testDataDir). Call while the process has one thread
// and before its key material is first used; a later call has no effect on a process that has
// already read its material.
void UseFixtureKeyMaterial(const std::string& testDataDir);

// A gtest environment whose SetUp calls UseFixtureKeyMaterial.
class FixtureKeyMaterialEnvironment : public ::testing::Environment {
 public:
  explicit FixtureKeyMaterialEnvironment(std::string testDataDir);
  void SetUp() override;

 private:
  std::string testDataDir_;
};

}  // namespace Kest::Testing

#endif  // KEST_TESTS_SUPPORT_KEY_MATERIAL_FIXTURE_H_
