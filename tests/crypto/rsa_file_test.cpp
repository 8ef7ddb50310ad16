#include <string>

#include <gtest/gtest.h>

#include "crypto/rsa.h"
#include "crypto_test_support.h"

namespace Kest::CryptoTesting {
namespace {

using Crypto::CryptoWrapper::SignBytesRSA;
using Crypto::CryptoWrapper::SignFileRSA;
using Crypto::CryptoWrapper::VerifyBytesRSA;
using Crypto::CryptoWrapper::VerifyFileRSA;

class RsaFileTest : public testing::Test {
 protected:
  std::u16string Write(const std::string& name, const std::string& content) {
    const auto path = dir_.path() / name;
    WriteFile(path, Bytes(content));
    return PathText(path);
  }

  const ByteArray& privateKey() const { return Fixture().privateKey; }
  const ByteArray& publicKey() const { return Fixture().publicKey; }

  TempDirectory dir_;
};

TEST_F(RsaFileTest, FileIsSignedAsTextModeReadsIt) {
  struct Case {
    const char* what;
    std::string file;
    std::string message;
  };
  const Case cases[] = {
      {"CR LF signs like LF", "A\r\nB", "A\nB"},
      {"a lone CR stays", "A\rB", "A\rB"},
      {"0x1A ends the content", std::string("A\x1A" "B", 3), "A"},
      {"plain text", "Luminaire data\n", "Luminaire data\n"},
  };
  for (const Case& c : cases) {
    const std::u16string path = Write("signed.txt", c.file);
    ByteArray fromFile = kUntouched;
    ByteArray fromBytes;
    ASSERT_TRUE(SignFileRSA(privateKey(), path, fromFile)) << c.what;
    ASSERT_TRUE(SignBytesRSA(privateKey(), Bytes(c.message), fromBytes)) << c.what;
    EXPECT_EQ(fromFile, fromBytes) << c.what;
    EXPECT_TRUE(VerifyFileRSA(publicKey(), path, fromBytes)) << c.what;
    EXPECT_TRUE(VerifyBytesRSA(publicKey(), Bytes(c.message), fromFile)) << c.what;
  }
}

TEST_F(RsaFileTest, FileWithCrLfDoesNotVerifyAgainstItsRawBytes) {
  const std::u16string path = Write("raw.txt", "A\r\nB");
  ByteArray rawSignature;
  ASSERT_TRUE(SignBytesRSA(privateKey(), Bytes("A\r\nB"), rawSignature));
  EXPECT_FALSE(VerifyFileRSA(publicKey(), path, rawSignature));
}

TEST_F(RsaFileTest, EmptyContentSignsTheEmptyMessage) {
  for (const std::string& content : {std::string(), std::string("\x1A" "after", 6)}) {
    const std::u16string path = Write("empty.txt", content);
    ByteArray signature;
    ASSERT_TRUE(SignFileRSA(privateKey(), path, signature));
    EXPECT_EQ(signature, BotanSignRsa(privateKey(), {}));
    EXPECT_TRUE(VerifyFileRSA(publicKey(), path, signature));
  }
}

TEST_F(RsaFileTest, FailuresLeaveSignatureUntouched) {
  const std::u16string present = Write("present.txt", "content");
  const std::u16string missing = PathText(dir_.path() / "missing.txt");
  struct Case {
    const char* what;
    ByteArray key;
    std::u16string path;
  };
  const Case cases[] = {
      {"empty key", {}, present},
      {"empty path", privateKey(), u""},
      {"missing file", privateKey(), missing},
      {"a directory", privateKey(), PathText(dir_.path())},
      {"a public key", publicKey(), present},
  };
  for (const Case& c : cases) {
    ByteArray signature = kUntouched;
    EXPECT_FALSE(SignFileRSA(c.key, c.path, signature)) << c.what;
    EXPECT_EQ(signature, kUntouched) << c.what;
  }
}

TEST_F(RsaFileTest, VerifyFileRefusals) {
  const std::u16string path = Write("present.txt", "content");
  ByteArray signature;
  ASSERT_TRUE(SignFileRSA(privateKey(), path, signature));
  EXPECT_FALSE(VerifyFileRSA({}, path, signature));
  EXPECT_FALSE(VerifyFileRSA(publicKey(), u"", signature));
  EXPECT_FALSE(VerifyFileRSA(publicKey(), path, {}));
  EXPECT_FALSE(VerifyFileRSA(publicKey(), PathText(dir_.path() / "missing.txt"), signature));
  EXPECT_FALSE(VerifyFileRSA(publicKey(), Write("other.txt", "contenT"), signature));
}

}  // namespace
}  // namespace Kest::CryptoTesting
