/*
 * Ties one ServiceEnvironment to a global gtest environment registered during static
 * initialization; SuiteEnvironment() dereferences the pointer, so it may be called only between
 * the global SetUp and TearDown.
 */
#include "service/service_suite_environment.h"

#include <gtest/gtest.h>

#include <memory>

namespace Kest::Testing {
namespace {

std::unique_ptr<ServiceEnvironment> g_environment;

class SuiteSetting : public ::testing::Environment {
 public:
  void SetUp() override { g_environment = std::make_unique<ServiceEnvironment>(); }
  void TearDown() override { g_environment.reset(); }
};

[[maybe_unused]] ::testing::Environment* const g_setting =
    ::testing::AddGlobalTestEnvironment(new SuiteSetting);

}  // namespace

ServiceEnvironment& SuiteEnvironment() { return *g_environment; }

}  // namespace Kest::Testing
