// Runs the checks written in C (c_caller.c), compiled as C11 against the public header.

#include <gtest/gtest.h>

#include <unistd.h>

#include "api/api_world.h"
#include "api/c_caller.h"

namespace {

TEST(CInterfaceTest, BuildsAndReadsAMessageFromC) { EXPECT_EQ(CCallerBuildAndReadMessage(), 0); }

TEST(CInterfaceTest, ReadsTypesAndFlagsFromC) { EXPECT_EQ(CCallerReadTypesAndFlags(), 0); }

TEST(CInterfaceTest, UsesTheCryptoAndEntityFileExportsFromC) {
  EXPECT_EQ(CCallerUseCryptoAndEntityFiles(), 0);
}

TEST(CInterfaceTest, DrivesCommunicatorsAndAFrameworkFromC) {
  Kest::ApiTesting::ApiWorld world(true);
  EXPECT_EQ(CCallerDriveCommunicators(static_cast<uint32_t>(::getpid())), 0);
}

}  // namespace
