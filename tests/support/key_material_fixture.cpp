#include "key_material_fixture.h"

#include <cstdlib>
#include <utility>

namespace Kest::Testing {

std::string FixtureKeyFilePath(const std::string& testDataDir) { return testDataDir + "/keys"; }

void UseFixtureKeyMaterial(const std::string& testDataDir) {
  ::setenv("KEST_KEY_FILE", FixtureKeyFilePath(testDataDir).c_str(), 1);
}

FixtureKeyMaterialEnvironment::FixtureKeyMaterialEnvironment(std::string testDataDir)
    : testDataDir_(std::move(testDataDir)) {}

void FixtureKeyMaterialEnvironment::SetUp() { UseFixtureKeyMaterial(testDataDir_); }

}  // namespace Kest::Testing
