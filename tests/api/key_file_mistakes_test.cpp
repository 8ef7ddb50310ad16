// A machine set up with a faulty key-material file, as a caller of the shared library meets it:
// nothing that needs the keys pretends to work. No communicator is made and no framework calls its
// function, saves and content loads fail, and one line on standard error names the file and the
// fault. The process reads its key material once, so each case runs in a fresh process of its own
// (a death test in "threadsafe" style re-runs the test there, where the statement is the first use).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include "api/api_test_support.h"
#include "api/api_world.h"
#include "api/recording_client.h"
#include "kest/communication.h"
#include "platform/platform_fixtures.h"
#include "reference/reference_entity_file.h"

namespace Kest::ApiTesting {
namespace {

const std::string kFixtureKeys = std::string(KEST_TEST_DATA_DIR) + "/keys";

std::string FixtureText() {
  std::ifstream in(kFixtureKeys, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fixture's text with the line of `name` replaced by `line` (dropped when empty).
std::string WithLine(const std::string& name, const std::string& line) {
  const std::string text = FixtureText();
  const std::size_t start = text.find("\n" + name + " ") + 1;
  const std::size_t end = text.find('\n', start) + 1;
  return text.substr(0, start) + (line.empty() ? "" : line + "\n") + text.substr(end);
}

// The fixture's line number of `name`, counted from 1.
int LineOf(const std::string& name) {
  const std::string text = FixtureText();
  const std::size_t at = text.find("\n" + name + " ");
  int line = 1;
  for (std::size_t i = 0; i <= at; ++i) line += text[i] == '\n';
  return line;
}

// A private key of a fresh pair, as hex digits: one that does not belong to the fixture's public key.
std::string AnotherPrivateKey() {
  SAFEARRAY* publicKey = nullptr;
  SAFEARRAY* privateKey = nullptr;
  if (!cryptoWrapperCreateRSAKeyPair(&publicKey, &privateKey)) return {};
  OwnedArray ownedPublic(publicKey), ownedPrivate(privateKey);
  std::ostringstream hex;
  hex << std::hex;
  for (std::uint8_t byte : Elements<std::uint8_t>(privateKey)) hex << (byte >> 4) << (byte & 0x0F);
  return hex.str();
}

struct Mistake {
  const char* name;  // the test's name
  const char* file;  // the key file's name in a fresh folder
  // The file's text; not called for a file that is not written.
  std::function<std::string()> text;
  std::function<std::string()> told;  // the fault as the line tells it (a pattern)
};

void PrintTo(const Mistake& mistake, std::ostream* out) { *out << mistake.name; }

// The function given to frameworkCommunicate, which must never run here.
bool g_communicated = false;
void Communicate(CommunicatorHandle) { g_communicated = true; }

class KeyFileMistakeTest : public ::testing::TestWithParam<Mistake> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // Runs in the fresh process: true when every export that needs the keys fails, nothing reaches
  // the callbacks, the service is never started, and what needs no key still works.
  static bool EverythingThatNeedsTheKeysFails(const Mistake& mistake) {
    // A file saved under the fixture's key by an independent writer.
    Platform::Testing::TempFolder files;
    const Reference::ByteArray content = Reference::ProtectContent(
        Reference::KeyFileValue(kFixtureKeys, "entity-file-key"), Reference::KeyFileValue(kFixtureKeys, "cbc-iv"),
        Reference::EncodeMessage(15000, 0, 1, {}));
    const Reference::ByteArray entity = Reference::EntityFile(Reference::EntityPayload(content));
    std::ofstream(files / "part.ent", std::ios::binary)
        .write(reinterpret_cast<const char*>(entity.data()), static_cast<std::streamsize>(entity.size()));
    const std::u16string entityPath = std::filesystem::path(files / "part.ent").u16string();

    ApiWorld world(true);  // "KestComService" registered, so that a start would show
    const std::string keys = files / mistake.file;
    if (mistake.text) std::ofstream(keys, std::ios::binary) << mistake.text();
    ::setenv("KEST_KEY_FILE", keys.c_str(), 1);

    RecordingClient client;
    PlaceInSlot(0, client);
    bool ok = communicatorCreate(u"A", u"customer key", nullptr, client.Callbacks()) == nullptr &&
              communicatorCreate(u"A", u"customer key", nullptr, client.Callbacks()) == nullptr;

    FrameworkHandle framework = frameworkCreate(u"B", u"customer key", nullptr, client.Callbacks(), true);
    ok = ok && framework != nullptr && !frameworkCommunicate(framework, Communicate) && !g_communicated;
    SAFEARRAY* ids = frameworkGetClientIDsForFlag(framework, u"SaveLightShapingPart");
    ok = ok && ids == nullptr;
    SafeArrayDestroy(ids);
    frameworkDestroy(framework);

    OwnedMessage part(messageCreate(static_cast<std::int32_t>(messageTypeLightShapingData())));
    const std::u16string savePath = std::filesystem::path(files / "saved.ent").u16string();
    ok = ok && !saveLightShapingPart(savePath.c_str(), part.get(), nullptr);
    MessageHandle loaded = nullptr;
    ok = ok && !load(entityPath.c_str(), &loaded) && loaded == nullptr;
    // The summary is read without any key.
    ok = ok && loadSummary(entityPath.c_str(), &loaded) && loaded != nullptr;
    messageDestroy(loaded);

    return ok && client.Kinds().empty() && !serviceHelperIsRunning();
  }
};

TEST_P(KeyFileMistakeTest, FailsAndTellsTheFileAndTheFaultOnce) {
  const Mistake& mistake = GetParam();
  EXPECT_EXIT(std::_Exit(EverythingThatNeedsTheKeysFails(mistake) ? 0 : 1), ::testing::ExitedWithCode(0),
              ::testing::MatchesRegex(std::string("Kest\\.Communication: key-material file /[^\n]*/") +
                                      mistake.file + ": " + mistake.told() + "; [^\n]*\n"));
}

// A program that only saves or loads entity files hears of the fault from the first of those.
TEST(KeyFileMistakeEntityTest, ASaveOrALoadAloneTellsTheFault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::function<bool(const std::u16string&)> firstCalls[] = {
      [](const std::u16string& path) {
        OwnedMessage part(messageCreate(static_cast<std::int32_t>(messageTypeLightShapingData())));
        return !saveLightShapingPart(path.c_str(), part.get(), nullptr);
      },
      [](const std::u16string& path) {
        MessageHandle loaded = nullptr;
        return !load(path.c_str(), &loaded) && loaded == nullptr;
      },
  };
  for (const auto& firstCall : firstCalls) {
    EXPECT_EXIT(
        {
          bool ok;
          {
            Platform::Testing::TempFolder files;
            ::setenv("KEST_KEY_FILE", (files / "keys-not-there").c_str(), 1);
            ok = firstCall(std::filesystem::path(files / "part.ent").u16string());
          }
          std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        ::testing::MatchesRegex("Kest\\.Communication: key-material file /[^\n]*/keys-not-there: the file does not "
                                "exist; [^\n]*\n"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, KeyFileMistakeTest,
    ::testing::Values(
        Mistake{"MissingFile", "keys-not-there", nullptr, [] { return std::string("the file does not exist"); }},
        Mistake{"MissingField", "keys-without-iv", [] { return WithLine("cbc-iv", ""); },
                [] { return std::string("no line for cbc-iv"); }},
        Mistake{"DamagedValue", "keys-short-entity-key",
                [] { return WithLine("entity-file-key", "entity-file-key = 00112233"); },
                [] {
                  return "line " + std::to_string(LineOf("entity-file-key")) +
                         ": entity-file-key is not 64 hex digits \\(32 bytes\\)";
                }},
        Mistake{"KeysOfTwoPairs", "keys-of-two-pairs",
                [] { return WithLine("server-private-key", "server-private-key = " + AnotherPrivateKey()); },
                [] { return std::string("server-private-key is not the private key of server-public-key"); }}),
    [](const ::testing::TestParamInfo<Mistake>& instance) { return std::string(instance.param.name); });

}  // namespace
}  // namespace Kest::ApiTesting
