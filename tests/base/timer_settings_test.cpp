#include "communication/base/timer_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/base_test_environment.h"
#include "base/case_name.h"
#include "platform/registry.h"

namespace Kest::Communication::Base {
namespace {

using Platform::RegistryHive;
using Platform::RegistryKey;
using Platform::RegistryValue;
using Platform::RegistryValueType;

RegistryValue Dword(std::uint32_t value) {
  return {RegistryValueType::kDword,
          {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
           static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)}};
}

struct PrecedenceCase {
  const char* name;
  std::optional<RegistryValue> defaultUser;
  std::optional<RegistryValue> perUser;
  std::uint32_t expected;  // with a built-in default of 15
};

class TimerPrecedenceTest : public ::testing::TestWithParam<PrecedenceCase> {};

TEST_P(TimerPrecedenceTest, PerUserOverDefaultUserOverBuiltIn) {
  const PrecedenceCase& c = GetParam();
  EXPECT_EQ(ResolveProfileDword(15, c.defaultUser, c.perUser), c.expected);
}

const RegistryValue kText{RegistryValueType::kString, {u'2', 0, u'0', 0, 0, 0}};
const RegistryValue kQword{RegistryValueType::kQword, {20, 0, 0, 0, 0, 0, 0, 0}};
const RegistryValue kShortDword{RegistryValueType::kDword, {20, 0}};
const RegistryValue kBinary{RegistryValueType::kBinary, {20, 0, 0, 0}};

INSTANTIATE_TEST_SUITE_P(
    Table, TimerPrecedenceTest,
    ::testing::Values(PrecedenceCase{"NeitherKey", std::nullopt, std::nullopt, 15},
                      PrecedenceCase{"DefaultUserValue", Dword(8), std::nullopt, 8},
                      PrecedenceCase{"DefaultUserZeroMeansNone", Dword(0), std::nullopt, 15},
                      PrecedenceCase{"PerUserWins", Dword(8), Dword(2), 2},
                      PrecedenceCase{"PerUserZeroWins", Dword(20), Dword(0), 0},
                      PrecedenceCase{"PerUserAlone", std::nullopt, Dword(0xFFFFFFFF), 0xFFFFFFFF},
                      PrecedenceCase{"TextIgnoredInDefaultUser", kText, std::nullopt, 15},
                      PrecedenceCase{"TextIgnoredInPerUser", Dword(8), kText, 8},
                      PrecedenceCase{"QwordIgnored", kQword, kQword, 15},
                      PrecedenceCase{"BinaryOfFourBytesIgnored", kBinary, kBinary, 15},
                      PrecedenceCase{"DwordOfWrongSizeIgnored", kShortDword, kShortDword, 15}),
    Testing::CaseName());

// Points the registry at a fresh empty root for one test, and back at the suite's afterwards.
class ScratchRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = Testing::TestFolder() / ("scratch-registry-" + std::to_string(++count_));
    std::filesystem::create_directories(root_);
    ASSERT_EQ(::setenv("KEST_REGISTRY_ROOT", root_.c_str(), 1), 0);
  }
  void TearDown() override {
    ::setenv("KEST_REGISTRY_ROOT", Testing::TestRegistryRoot().c_str(), 1);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  static RegistryKey MakeKey(RegistryHive hive, std::u16string_view path) {
    auto key = RegistryKey::OpenOrCreate(hive, path);
    EXPECT_TRUE(key.has_value());
    return std::move(*key);
  }

  std::filesystem::path root_;
  static inline int count_ = 0;
};

constexpr std::u16string_view kDefaultUserPath = u".Default\\Software\\KEST GmbH\\QVR\\Profile";
constexpr std::u16string_view kPerUserPath = u"Software\\KEST GmbH\\QVR\\Profile";

TEST_F(ScratchRegistryTest, EmptyRegistryGivesDefaultsAndLeavesAnEmptyPerUserKey) {
  const TimerValues values = ReadTimerValues();
  EXPECT_EQ(values.AliveTimer, 15u);
  EXPECT_EQ(values.ConnectTimer, 3u);
  EXPECT_EQ(values.IOTimeout, 5u);
  EXPECT_EQ(values.AliveTimeout, 30u);
  EXPECT_EQ(values.ConnectionTimeout, 15u);

  auto perUser = RegistryKey::Open(RegistryHive::kCurrentUser, kPerUserPath);
  ASSERT_TRUE(perUser.has_value());
  EXPECT_FALSE(perUser->Query(u"AliveTimer").has_value());
  EXPECT_FALSE(RegistryKey::Open(RegistryHive::kUsers, kDefaultUserPath).has_value());
}

TEST_F(ScratchRegistryTest, ReadsEachValueFromBothKeys) {
  RegistryKey defaultUser = MakeKey(RegistryHive::kUsers, kDefaultUserPath);
  RegistryKey perUser = MakeKey(RegistryHive::kCurrentUser, kPerUserPath);
  ASSERT_TRUE(defaultUser.SetDword(u"AliveTimer", 20));
  ASSERT_TRUE(perUser.SetDword(u"AliveTimer", 0));
  ASSERT_TRUE(defaultUser.SetDword(u"IOTimeout", 8));
  ASSERT_TRUE(defaultUser.SetDword(u"AliveTimeout", 0));
  ASSERT_TRUE(perUser.SetString(u"ConnectTimer", u"20"));
  const std::uint8_t qword[8] = {40, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(perUser.Set(u"ConnectionTimeout", RegistryValueType::kQword, qword));
  // Value names are exact: this one is not IOTimeout.
  ASSERT_TRUE(perUser.SetDword(u"iotimeout", 1));

  const TimerValues values = ReadTimerValues();
  EXPECT_EQ(values.AliveTimer, 0u);
  EXPECT_EQ(values.ConnectTimer, 3u);
  EXPECT_EQ(values.IOTimeout, 8u);
  EXPECT_EQ(values.AliveTimeout, 30u);
  EXPECT_EQ(values.ConnectionTimeout, 15u);
}

TEST_F(ScratchRegistryTest, UnwritablePerUserKeyLeavesTheDefaultUserKeyToDecide) {
  RegistryKey defaultUser = MakeKey(RegistryHive::kUsers, kDefaultUserPath);
  ASSERT_TRUE(defaultUser.SetDword(u"IOTimeout", 8));
  // A file where the per-user hive folder would be: the key can be neither opened nor created.
  { std::ofstream blocker(root_ / "HKEY_CURRENT_USER"); }
  EXPECT_FALSE(OpenUserProfileKey(ProfileKeyName).has_value());
  EXPECT_EQ(ReadProfileDword(ProfileKeyName, u"IOTimeout", 5), 8u);
  EXPECT_EQ(ReadProfileDword(ProfileKeyName, u"AliveTimer", 15), 15u);
}

TEST(TimerSettingsTest, InstanceKeepsTheValuesOfItsFirstUse) {
  const TimerSettings& settings = TimerSettings::Instance();
  EXPECT_EQ(&settings, &TimerSettings::Instance());
  EXPECT_EQ(settings.AliveTimer(), Testing::kTestAliveTimer);
  EXPECT_EQ(settings.ConnectTimer(), Testing::kTestConnectTimer);
  EXPECT_EQ(settings.IOTimeout(), Testing::kTestIOTimeout);
  EXPECT_EQ(settings.AliveTimeout(), Testing::kTestAliveTimeout);
  EXPECT_EQ(settings.ConnectionTimeout(), Testing::kTestConnectionTimeout);

  // A change in the registry after the first use has no effect.
  auto key = RegistryKey::OpenOrCreate(RegistryHive::kCurrentUser, kPerUserPath);
  ASSERT_TRUE(key.has_value());
  ASSERT_TRUE(key->SetDword(u"AliveTimeout", 99));
  EXPECT_EQ(ReadProfileDword(ProfileKeyName, u"AliveTimeout", 30), 99u);
  EXPECT_EQ(TimerSettings::Instance().AliveTimeout(), Testing::kTestAliveTimeout);
  ASSERT_TRUE(key->SetDword(u"AliveTimeout", Testing::kTestAliveTimeout));
}

}  // namespace
}  // namespace Kest::Communication::Base
