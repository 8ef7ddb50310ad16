// The entity-file exports as a caller of the shared library meets them: no save without a
// communicator, and files written by an independent writer (zlib, Botan and a second encoder of
// the message form) loaded back with and without their content.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "api/api_test_support.h"
#include "kest/communication.h"
#include "platform/platform_fixtures.h"
#include "reference/reference_entity_file.h"

namespace Kest::ApiTesting {
namespace {

const std::string kKeyFile = std::string(KEST_TEST_DATA_DIR) + "/keys";

// The library reads its key material once, on first use: point it at the fixture before any test.
class FixtureKeys : public ::testing::Environment {
 public:
  void SetUp() override { ::setenv("KEST_KEY_FILE", kKeyFile.c_str(), 1); }
};
[[maybe_unused]] const ::testing::Environment* const kFixtureKeys =
    ::testing::AddGlobalTestEnvironment(new FixtureKeys);

class EntityExportsTest : public ::testing::Test {
 protected:
  void Write(const Reference::ByteArray& bytes) {
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  Platform::Testing::TempFolder folder_;
  std::string path_ = folder_ / "lamp.ent";
  std::u16string path16_ = std::filesystem::path(path_).u16string();
};

TEST_F(EntityExportsTest, NoSaveWithoutACommunicator) {
  OwnedMessage luminaire(messageCreate(static_cast<int32_t>(messageTypeLuminaireData())));
  messageAddStringPart(luminaire.get(), u"Entity", u"Luminaire", 0);
  for (auto save : {saveLuminaire, saveLamp, saveModule, saveLightShapingPart}) {
    EXPECT_FALSE(save(path16_.c_str(), luminaire.get(), nullptr));
    EXPECT_FALSE(save(path16_.c_str(), nullptr, nullptr));
    EXPECT_FALSE(save(nullptr, luminaire.get(), nullptr));
  }
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(EntityExportsTest, AFileOfAnIndependentWriterLoadsWithAndWithoutItsContent) {
  using Reference::Part;
  const Reference::ByteArray entity = Reference::EncodeMessage(
      11000, 0, 4,
      {Part{u"Entity", 17, 0, Reference::StringValue(u"Lamp"), {}},
       Part{u"Power", 5, 2, {0x2C, 0x01, 0, 0}, {Part{u"Unit", 17, 0, Reference::StringValue(u"W"), {}}}}});
  const Reference::ByteArray content = Reference::ProtectContent(
      Reference::KeyFileValue(kKeyFile, "entity-file-key"), Reference::KeyFileValue(kKeyFile, "cbc-iv"), entity);
  Write(Reference::EntityFile(Reference::EntityPayload(content)));

  MessageHandle out = nullptr;
  ASSERT_TRUE(load(path16_.c_str(), &out));
  OwnedMessage loaded(out);
  EXPECT_EQ(messageGetTypeId(loaded.get()), 11000u);
  ASSERT_EQ(messageGetPartCount(loaded.get()), 2u);
  EXPECT_EQ(TakeText(messagePartGetAsString(messageGetPart(loaded.get(), 0))), u"Lamp");
  PartHandle power = messageGetPart(loaded.get(), 1);
  EXPECT_EQ(messagePartGetAsInt32(power), 300);
  EXPECT_EQ(messagePartGetNumber(power), 2u);
  EXPECT_EQ(TakeText(messagePartGetAsString(messagePartGetPart(power, 0))), u"W");

  ASSERT_TRUE(loadSummary(path16_.c_str(), &out));
  OwnedMessage summary(out);
  EXPECT_EQ(messageGetTypeId(summary.get()), 0u);
  ASSERT_EQ(messageGetPartCount(summary.get()), 1u);
  PartHandle part = messageGetPart(summary.get(), 0);
  EXPECT_EQ(TakeText(messagePartGetName(part)), u"SUMMARY");
  EXPECT_EQ(messagePartGetDataType(part), 0u);
  EXPECT_EQ(messagePartGetSize(part), 0u);
  EXPECT_EQ(messagePartGetPartCount(part), 0u);
}

TEST_F(EntityExportsTest, LoadsOfNothingGiveFalseAndNull) {
  for (auto loader : {load, loadSummary}) {
    MessageHandle out = nullptr;
    EXPECT_FALSE(loader(path16_.c_str(), &out));  // no file there
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(loader(nullptr, &out));
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(loader(path16_.c_str(), nullptr));
  }
}

}  // namespace
}  // namespace Kest::ApiTesting
