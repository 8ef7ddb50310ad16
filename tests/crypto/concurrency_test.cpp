// The reader threads of the pipe core and the handshakes of several connections run the crypto
// operations at the same time, and any of them may be the first in the process to use one. What
// the operations share underneath (objects the dependency builds once, on first use) must stand
// that: under ThreadSanitizer a race shows here, under any build a result that depends on another
// thread. Only a fresh process makes first uses, so the test earns its keep under ctest, which
// runs every test in a process of its own.

#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/compression.h"
#include "crypto/digests.h"
#include "crypto/rsa.h"
#include "crypto_test_support.h"

namespace Kest::CryptoTesting {
namespace {

using namespace Crypto::CryptoWrapper;

struct ThreadResults {
  int failures = 0;
  KeyPair pair;
  ByteArray cipher;
  ByteArray signature;
  ByteArray sha1;
  ByteArray crc;
};

// One thread's work, everything the handshakes and the frames do; failures counts the calls that
// fail and the round trips that do not restore their input.
void Exercise(const ByteArray& key, const ByteArray& data, ThreadResults& results) {
  auto check = [&results](bool ok) { results.failures += ok ? 0 : 1; };
  check(CreateRSAKeyPair(results.pair.publicKey, results.pair.privateKey));
  for (int round = 0; round < 3; ++round) {
    ByteArray restored;
    ByteArray sealed;
    ByteArray opened;
    check(CompressAndEncrypt(key, data, results.cipher));
    check(DecryptAndDecompress(key, results.cipher, restored) && restored == data);
    check(SignBytesRSA(results.pair.privateKey, data, results.signature));
    check(VerifyBytesRSA(results.pair.publicKey, data, results.signature));
    check(EncryptRSA(results.pair.publicKey, key, sealed));
    check(DecryptRSA(results.pair.privateKey, sealed, opened) && opened == key);
    check(ComputeSHA1(data, results.sha1) && ComputeCRC32(data, results.crc));
  }
}

TEST(ConcurrencyTest, OperationsRunOnManyThreadsAtOnceFromTheirFirstUse) {
  const ByteArray key = NoiseBytes(32, 8);
  const ByteArray data = MessageLikeBytes(20000);
  constexpr int kThreads = 6;
  std::vector<ThreadResults> results(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (ThreadResults& mine : results) {
    threads.emplace_back([&key, &data, &start, &mine] {
      start.arrive_and_wait();
      Exercise(key, data, mine);
    });
  }
  for (auto& thread : threads) thread.join();

  const std::uint32_t crc = ZlibCrc32(data);
  const ByteArray expectedCrc = {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8),
                                 static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 24)};
  const auto plain = BotanDecryptTwofishCbc(key, Fixture().cbcIv, results[0].cipher);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(ZlibGunzip(*plain), data);
  for (std::size_t t = 0; t < results.size(); ++t) {
    SCOPED_TRACE(testing::Message() << "thread " << t);
    EXPECT_EQ(results[t].failures, 0);
    EXPECT_EQ(results[t].cipher, results[0].cipher);
    EXPECT_TRUE(BotanVerifyRsa(results[t].pair.publicKey, data, results[t].signature));
    EXPECT_EQ(results[t].sha1, BotanSha1(data));
    EXPECT_EQ(results[t].crc, expectedCrc);
  }
}

}  // namespace
}  // namespace Kest::CryptoTesting
