#include "crypto/key_material.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/compression.h"
#include "crypto/rsa.h"
#include "crypto_test_support.h"
#include "support/key_material_fixture.h"

namespace Kest::CryptoTesting {
namespace {

using Crypto::KeyMaterial;
using Crypto::ParseKeyMaterial;

// The fixture text with the line of name replaced by line (removed when line is empty).
std::string WithLine(const std::string& name, const std::string& line) {
  const std::string text = FixtureKeyFileText();
  const std::size_t start = text.find("\n" + name + " ") + 1;
  const std::size_t end = text.find('\n', start) + 1;
  return text.substr(0, start) + (line.empty() ? "" : line + "\n") + text.substr(end);
}

// The value of name in the fixture text.
std::string ValueOf(const std::string& name) {
  const std::string text = FixtureKeyFileText();
  const std::size_t start = text.find('=', text.find("\n" + name + " ")) + 1;
  std::string value = text.substr(start, text.find('\n', start) - start);
  value.erase(0, value.find_first_not_of(' '));
  return value;
}

std::string WithValue(const std::string& name, const std::string& value) { return WithLine(name, name + " = " + value); }

std::string DropLast(std::string text, std::size_t count) { return text.substr(0, text.size() - count); }

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

const char* const kNames[] = {"server-public-key", "server-private-key", "internal-client-identity", "entity-file-key",
                              "cbc-iv"};

TEST(KeyMaterialTest, FixtureLoadsWithEveryValue) {
  const auto material = Crypto::LoadKeyMaterialFile(Testing::FixtureKeyFilePath(KEST_TEST_DATA_DIR));
  ASSERT_TRUE(material.has_value());
  EXPECT_EQ(material->serverPublicKey.size(), 160u);
  EXPECT_TRUE(BotanPrivateKeyMatches(material->serverPrivateKey, material->serverPublicKey));
  const std::string identity = ValueOf("internal-client-identity");
  EXPECT_EQ(material->internalClientIdentity, std::u16string(identity.begin(), identity.end()));
  EXPECT_EQ(material->internalClientIdentity.size(), 38u);
  EXPECT_EQ(ToHex(material->entityFileKey), ValueOf("entity-file-key"));
  EXPECT_EQ(ToHex(material->cbcIv), ValueOf("cbc-iv"));
}

TEST(KeyMaterialTest, AcceptsTheFormInAllItsAllowedVariations) {
  std::string lower = FixtureKeyFileText();
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string reversed;
  {
    const std::string text = FixtureKeyFileText();
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) reversed += *line + "\n";
  }
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"as written", FixtureKeyFileText()},
      {"lower-case hex", lower},
      {"CR LF line ends", Replaced(FixtureKeyFileText(), "\n", "\r\n")},
      {"no line end at the end", DropLast(FixtureKeyFileText(), 1)},
      {"blank lines, comments, tabs, no spaces",
       "\n# a comment\n\t\n" + Replaced(Replaced(FixtureKeyFileText(), " = ", "="), "\n", "\n\t  \n   # more\n")},
      {"other order", reversed},
  };
  const auto fixture = ParseKeyMaterial(FixtureKeyFileText());
  ASSERT_TRUE(fixture.has_value());
  for (const Case& c : cases) {
    const auto material = ParseKeyMaterial(c.text);
    ASSERT_TRUE(material.has_value()) << c.what;
    EXPECT_EQ(material->serverPrivateKey, fixture->serverPrivateKey) << c.what;
    EXPECT_EQ(material->cbcIv, fixture->cbcIv) << c.what;
  }
}

TEST(KeyMaterialTest, AnyFaultMakesTheWholeFileInvalid) {
  ByteArray otherPublic;
  ByteArray otherPrivate;
  ASSERT_TRUE(Crypto::CryptoWrapper::CreateRSAKeyPair(otherPublic, otherPrivate));
  const std::string identity = ValueOf("internal-client-identity");
  struct Case {
    std::string what;
    std::string text;
  };
  std::vector<Case> cases = {
      {"empty", ""},
      {"comments only", "# nothing\n\n"},
      {"unknown name", FixtureKeyFileText() + "entity-file-key-2 = 00\n"},
      {"name in other case", Replaced(FixtureKeyFileText(), "cbc-iv", "CBC-IV")},
      {"line without =", FixtureKeyFileText() + "server-public-key\n"},
      {"public key of 159 bytes", WithValue("server-public-key", DropLast(ValueOf("server-public-key"), 2))},
      {"public key with an odd digit count", WithValue("server-public-key", DropLast(ValueOf("server-public-key"), 1))},
      {"public key with a non-hex digit", WithValue("server-public-key", "G" + ValueOf("server-public-key").substr(1))},
      {"public key of another pair", WithValue("server-public-key", ToHex(otherPublic))},
      {"private key of another pair", WithValue("server-private-key", ToHex(otherPrivate))},
      {"private key cut short", WithValue("server-private-key", DropLast(ValueOf("server-private-key"), 2))},
      {"private key with a byte after it", WithValue("server-private-key", ValueOf("server-private-key") + "00")},
      {"private key that is the public key", WithValue("server-private-key", ValueOf("server-public-key"))},
      {"entity-file key of 31 bytes", WithValue("entity-file-key", DropLast(ValueOf("entity-file-key"), 2))},
      {"entity-file key of 33 bytes", WithValue("entity-file-key", ValueOf("entity-file-key") + "AB")},
      {"IV of 15 bytes", WithValue("cbc-iv", DropLast(ValueOf("cbc-iv"), 2))},
      {"IV of 17 bytes", WithValue("cbc-iv", ValueOf("cbc-iv") + "AB")},
      {"empty IV", WithValue("cbc-iv", "")},
      {"identity without braces", WithValue("internal-client-identity", identity.substr(1, 36))},
      {"identity one digit short", WithValue("internal-client-identity", identity.substr(0, 36) + "}")},
      {"identity with a hyphen moved",
       WithValue("internal-client-identity", "{" + identity.substr(2, 8) + "-" + identity.substr(10))},
      {"identity with a non-hex digit", WithValue("internal-client-identity", "{G" + identity.substr(2))},
  };
  for (const char* name : kNames) {
    cases.push_back({std::string(name) + " missing", WithLine(name, "")});
    cases.push_back({std::string(name) + " twice", FixtureKeyFileText() + name + " = " + ValueOf(name) + "\n"});
  }
  for (const Case& c : cases) EXPECT_FALSE(ParseKeyMaterial(c.text).has_value()) << c.what;
}

TEST(KeyMaterialTest, MissingFileLoadsNothing) {
  TempDirectory dir;
  EXPECT_FALSE(Crypto::LoadKeyMaterialFile((dir.path() / "keys").string()).has_value());
  EXPECT_FALSE(Crypto::LoadKeyMaterialFile(dir.path().string()).has_value());  // a directory
}

TEST(KeyMaterialTest, ProcessMaterialIsTheFixtureAndOneObjectForAllThreads) {
  // With the suite's environment the process reads the fixture; under ctest this is its first use.
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<const KeyMaterial*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = Crypto::ProcessKeyMaterial();
    });
  }
  for (auto& t : threads) t.join();
  const KeyMaterial* material = seen[0];
  ASSERT_NE(material, nullptr);
  for (const KeyMaterial* m : seen) EXPECT_EQ(m, material);
  EXPECT_EQ(material->serverPrivateKey, Fixture().privateKey);
  EXPECT_EQ(Crypto::ServerPublicKey(), &material->serverPublicKey);
  EXPECT_EQ(Crypto::ServerPrivateKey(), &material->serverPrivateKey);
  EXPECT_EQ(Crypto::InternalClientIdentity(), &material->internalClientIdentity);
  EXPECT_EQ(Crypto::EntityFileKey(), &material->entityFileKey);
  EXPECT_EQ(Crypto::CbcIv(), &material->cbcIv);
}

// The process reads its material once, so the cases that need another file run in a fresh
// process: a death test in "threadsafe" style re-runs this test alone in a new process, where the
// statement below is the first use.
class KeyMaterialProcessTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // True when nothing in the process has key material and the cipher operations refuse to work.
  static bool HasNoMaterialAndCannotEncrypt() {
    const ByteArray key(32, 1);
    ByteArray out;
    return Crypto::ProcessKeyMaterial() == nullptr && Crypto::ServerPublicKey() == nullptr &&
           Crypto::ServerPrivateKey() == nullptr && Crypto::InternalClientIdentity() == nullptr &&
           Crypto::EntityFileKey() == nullptr && Crypto::CbcIv() == nullptr &&
           !Crypto::CryptoWrapper::CompressAndEncrypt(key, Bytes("data"), out) &&
           !Crypto::CryptoWrapper::DecryptAndDecompress(key, ByteArray(32, 2), out) && out.empty();
  }
};

TEST_F(KeyMaterialProcessTest, MissingFileLeavesTheProcessWithoutMaterial) {
  EXPECT_EXIT(
      {
        ::setenv("KEST_KEY_FILE", "/nonexistent/kest/keys", 1);
        std::_Exit(HasNoMaterialAndCannotEncrypt() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The statements make their files themselves: only the new process runs them, and each removes
// what it made before it ends.
TEST_F(KeyMaterialProcessTest, InvalidFileLeavesTheProcessWithoutMaterial) {
  EXPECT_EXIT(
      {
        bool ok;
        {
          TempDirectory dir;
          WriteFile(dir.path() / "keys", Bytes(WithValue("cbc-iv", "00")));
          ::setenv("KEST_KEY_FILE", (dir.path() / "keys").c_str(), 1);
          ok = HasNoMaterialAndCannotEncrypt();
        }
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(KeyMaterialProcessTest, DefaultFileIsUnderTheConfigurationHome) {
  for (const bool emptyVariable : {false, true}) {
    EXPECT_EXIT(
        {
          bool ok;
          {
            TempDirectory dir;
            std::filesystem::create_directories(dir.path() / "kest");
            WriteFile(dir.path() / "kest" / "keys", Bytes(FixtureKeyFileText()));
            if (emptyVariable) {
              ::setenv("KEST_KEY_FILE", "", 1);
            } else {
              ::unsetenv("KEST_KEY_FILE");
            }
            ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
            ok = Crypto::KeyMaterialPath() == dir.path().string() + "/kest/keys" &&
                 Crypto::ProcessKeyMaterial() != nullptr && *Crypto::EntityFileKey() == Fixture().entityFileKey;
          }
          std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

TEST_F(KeyMaterialProcessTest, MaterialIsReadOnlyOnce) {
  EXPECT_EXIT(
      {
        const KeyMaterial* first = Crypto::ProcessKeyMaterial();
        ::setenv("KEST_KEY_FILE", "/nonexistent/kest/keys", 1);
        std::_Exit(first != nullptr && Crypto::ProcessKeyMaterial() == first ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace Kest::CryptoTesting
