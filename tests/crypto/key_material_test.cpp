#include "crypto/key_material.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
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

// The number of the fixture's line for name, counted from 1.
int LineOf(const std::string& name) {
  const std::string text = FixtureKeyFileText();
  const std::string before = text.substr(0, text.find("\n" + name + " ") + 1);
  return static_cast<int>(std::count(before.begin(), before.end(), '\n')) + 1;
}

// True when problem shows nothing of what text holds: no eight characters in a row of any value,
// nor of an unknown name (where a secret pasted in the wrong place would stand) unless they are
// part of a known name.
bool ShowsNothingOf(const std::string& text, const std::string& problem) {
  const auto inKnownName = [](const std::string& piece) {
    return std::any_of(std::begin(kNames), std::end(kNames),
                       [&](const char* name) { return std::string(name).find(piece) != std::string::npos; });
  };
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const std::string shown = line.find('=') == std::string::npos ? line : line.substr(line.find('=') + 1);
    const std::string name = line.substr(0, line.find_first_of(" =\t"));
    const bool knownName = std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
    for (const std::string& piece : {shown, knownName ? std::string() : name}) {
      for (std::size_t i = 0; i + 8 <= piece.size(); ++i) {
        const std::string window = piece.substr(i, 8);
        if (problem.find(window) != std::string::npos && !inKnownName(window)) return false;
      }
    }
  }
  return true;
}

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
      {"a key pasted in place of a name", FixtureKeyFileText() + "FEDCBA9876543210FEDCBA98 = 00\n"},
  };
  for (const char* name : kNames) {
    cases.push_back({std::string(name) + " missing", WithLine(name, "")});
    cases.push_back({std::string(name) + " twice", FixtureKeyFileText() + name + " = " + ValueOf(name) + "\n"});
  }
  for (const Case& c : cases) {
    std::string problem;
    EXPECT_FALSE(ParseKeyMaterial(c.text, &problem).has_value()) << c.what;
    EXPECT_FALSE(problem.empty()) << c.what;
    EXPECT_TRUE(ShowsNothingOf(c.text, problem)) << c.what << ": " << problem;
  }
}

// What a person reads for a faulty file: the line and the field at fault, and what was expected.
TEST(KeyMaterialTest, EachFaultIsToldByItsLineAndField) {
  ByteArray otherPublic;
  ByteArray otherPrivate;
  ASSERT_TRUE(Crypto::CryptoWrapper::CreateRSAKeyPair(otherPublic, otherPrivate));
  const std::string after = "line " + std::to_string(LineOf("cbc-iv") + 1) + ": ";
  const std::string identity = ValueOf("internal-client-identity");
  struct Case {
    std::string what;
    std::string text;
    std::string problem;
  };
  const Case cases[] = {
      {"empty", "",
       "no line for server-public-key, server-private-key, internal-client-identity, entity-file-key, cbc-iv"},
      {"a field missing", WithLine("cbc-iv", ""), "no line for cbc-iv"},
      {"two fields missing", Replaced(WithLine("cbc-iv", ""), "server-private-key ", "# server-private-key "),
       "no line for server-private-key, cbc-iv"},
      {"entity-file key of 31 bytes", WithValue("entity-file-key", DropLast(ValueOf("entity-file-key"), 2)),
       "line " + std::to_string(LineOf("entity-file-key")) + ": entity-file-key is not 64 hex digits (32 bytes)"},
      {"IV with a non-hex digit", WithValue("cbc-iv", "X" + ValueOf("cbc-iv").substr(1)),
       "line " + std::to_string(LineOf("cbc-iv")) + ": cbc-iv is not 32 hex digits (16 bytes)"},
      {"public key cut short", WithValue("server-public-key", DropLast(ValueOf("server-public-key"), 2)),
       "line " + std::to_string(LineOf("server-public-key")) +
           ": server-public-key is not 320 hex digits (160 bytes)"},
      {"private key with an odd digit count", WithValue("server-private-key", DropLast(ValueOf("server-private-key"), 1)),
       "line " + std::to_string(LineOf("server-private-key")) +
           ": server-private-key is not hex digits, two for each byte"},
      {"identity without braces", WithValue("internal-client-identity", identity.substr(1, 36)),
       "line " + std::to_string(LineOf("internal-client-identity")) +
           ": internal-client-identity is not a braced GUID like {0123ABCD-0123-ABCD-0123-0123456789AB}"},
      {"line without =", FixtureKeyFileText() + "cbc-iv\n", after + "no '=' between a name and a value"},
      {"unknown name", FixtureKeyFileText() + "entity-file-key-2 = 00\n",
       after + "the name is none of server-public-key, server-private-key, internal-client-identity, "
               "entity-file-key, cbc-iv"},
      {"a field twice", FixtureKeyFileText() + "cbc-iv = " + ValueOf("cbc-iv") + "\n",
       after + "cbc-iv appears a second time"},
      {"blank lines and comments count", "\n# note\n" + WithValue("cbc-iv", ""),
       "line " + std::to_string(LineOf("cbc-iv") + 2) + ": cbc-iv is not 32 hex digits (16 bytes)"},
      {"public key that does not parse", WithValue("server-public-key", std::string(320, '0')),
       "server-public-key does not hold an RSA public key"},
      {"private key that is the public key", WithValue("server-private-key", ValueOf("server-public-key")),
       "server-private-key does not hold an RSA private key"},
      {"private key of another pair", WithValue("server-private-key", ToHex(otherPrivate)),
       "server-private-key is not the private key of server-public-key"},
  };
  for (const Case& c : cases) {
    std::string problem = "stale";
    EXPECT_FALSE(ParseKeyMaterial(c.text, &problem).has_value()) << c.what;
    EXPECT_EQ(problem, c.problem) << c.what;
  }
  std::string problem = "stale";
  EXPECT_TRUE(ParseKeyMaterial(FixtureKeyFileText(), &problem).has_value());
  EXPECT_EQ(problem, "");
}

TEST(KeyMaterialTest, MissingFileLoadsNothing) {
  TempDirectory dir;
  std::string problem;
  EXPECT_FALSE(Crypto::LoadKeyMaterialFile((dir.path() / "keys").string(), &problem).has_value());
  EXPECT_EQ(problem, "the file does not exist");
  EXPECT_FALSE(Crypto::LoadKeyMaterialFile(dir.path().string(), &problem).has_value());
  EXPECT_EQ(problem, "this is a folder, not a file");
  WriteFile(dir.path() / "keys", Bytes(WithLine("cbc-iv", "")));
  EXPECT_FALSE(Crypto::LoadKeyMaterialFile((dir.path() / "keys").string(), &problem).has_value());
  EXPECT_EQ(problem, "no line for cbc-iv");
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

// An operation that needs the material tells a person why it is missing: one line on standard
// error, written by the first such call only, naming the file and the fault; the plain accessors
// stay silent. The marker line shows that the accessors wrote nothing before it.
TEST_F(KeyMaterialProcessTest, RequiredMaterialThatIsMissingIsToldOnceOnOneLine) {
  struct Case {
    const char* what;
    const char* file;  // its name in a fresh folder
    bool written;
    std::string told;  // what follows the file's name, up to the semicolon (a pattern)
  };
  const Case cases[] = {
      {"a damaged value", "keys-damaged", true,
       "line " + std::to_string(LineOf("cbc-iv")) + ": cbc-iv is not 32 hex digits \\(16 bytes\\)"},
      {"no file, with a line break in its name", "keys\nmissing", false, "the file does not exist"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          bool ok;
          {
            TempDirectory dir;
            if (c.written) WriteFile(dir.path() / c.file, Bytes(WithValue("cbc-iv", "00")));
            ::setenv("KEST_KEY_FILE", (dir.path() / c.file).c_str(), 1);
            ok = Crypto::ProcessKeyMaterial() == nullptr && Crypto::EntityFileKey() == nullptr;
            std::fputs("accessors done\n", stderr);
            for (int i = 0; i < 3; ++i) ok = ok && Crypto::RequireProcessKeyMaterial() == nullptr;
          }
          std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        testing::MatchesRegex(std::string("accessors done\nKest\\.Communication: key-material file /[^\n]*/") +
                              Replaced(c.file, "\n", "\\?") + ": " + c.told + "; [^\n]*restarted\n"))
        << c.what;
  }
}

TEST_F(KeyMaterialProcessTest, RequiredMaterialThatIsThereIsSilent) {
  EXPECT_EXIT(
      {
        const KeyMaterial* material = Crypto::RequireProcessKeyMaterial();
        std::_Exit(material != nullptr && material == Crypto::ProcessKeyMaterial() ? 0 : 1);
      },
      testing::ExitedWithCode(0), testing::IsEmpty());
}

}  // namespace
}  // namespace Kest::CryptoTesting
