#include "communication/base/pipe_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/case_name.h"
#include "base/fake_connection.h"
#include "base/pipe_pair.h"
#include "base/wait_for.h"
#include "communication/base/frame.h"
#include "communication/base/pipe_incoming_connection.h"
#include "communication/message.h"
#include "communication/message_encoding.h"
#include "communication/message_type_registry.h"
#include "communication/value_encodings.h"
#include "crypto/compression.h"
#include "crypto/digests.h"
#include "support/message_forms.h"

namespace Kest::Communication::Base {
namespace {

using Clock = std::chrono::steady_clock;
using Crypto::CryptoWrapper::CompressAndEncrypt;
using Crypto::CryptoWrapper::ComputeCRC32;
using Testing::kTestIOTimeout;
using Testing::RecordingManager;
using Testing::WaitFor;

const ByteArray kSessionKey = [] {
  ByteArray key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xA0 + i);
  return key;
}();

// A message of the given type with a text part and a byte part of dataSize bytes.
std::shared_ptr<Message> TestMessage(std::uint32_t type, std::size_t dataSize = 16,
                                     std::uint8_t seed = 1) {
  auto message = MakeMessage(type, 1);
  message->AddPart(u"Name", PartDataType::String, EncodeString(u"peer"), 0);
  ByteArray data(dataSize);
  for (std::size_t i = 0; i < dataSize; ++i) data[i] = static_cast<std::uint8_t>(seed + i * 7);
  message->AddByteArrayPart(u"Data", std::move(data), 3);
  return message;
}

ByteArray Encode(const std::shared_ptr<Message>& message) {
  ByteArray bytes;
  EXPECT_TRUE(SerializeMessage(message, bytes));
  return bytes;
}

// TestMessage with its byte part sized so that its frame is a whole number of words: a reader
// that loses such a frame is still in step for the one after it.
std::shared_ptr<Message> WordAlignedMessage(std::uint32_t type, std::uint8_t seed) {
  for (std::size_t size = 16;; ++size) {
    auto message = TestMessage(type, size, seed);
    if (Encode(message).size() % 4 == 0) return message;
  }
}

void PutWord(ByteArray& bytes, std::size_t offset, std::uint32_t word) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(word >> (8 * i));
}

ByteArray Crc(const ByteArray& header) {
  ByteArray check;
  EXPECT_TRUE(ComputeCRC32(header, check));
  return check;
}

// What a writer puts on the pipe for payload, with the flag word as given; the damage flags break
// the header check or the digest (the check then still matches the damaged header).
struct FrameDamage {
  bool headerCheck = false;
  bool digest = false;
};
ByteArray Frame(const ByteArray& payload, std::uint32_t flag, FrameDamage damage = {}) {
  ByteArray header;
  EXPECT_TRUE(BuildFrameHeader(payload, flag != 0, header));
  PutWord(header, 16, flag);
  if (damage.digest) header[30] ^= 0x01;
  ByteArray check = Crc(header);
  if (damage.headerCheck) check[0] ^= 0x01;
  ByteArray frame = header;
  frame.insert(frame.end(), check.begin(), check.end());
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

ByteArray PlainFrame(const std::shared_ptr<Message>& message) { return Frame(Encode(message), 0); }

ByteArray Sealed(const ByteArray& plain) {
  ByteArray sealed;
  EXPECT_TRUE(CompressAndEncrypt(kSessionKey, plain, sealed));
  return sealed;
}

ByteArray Concat(std::initializer_list<ByteArray> pieces) {
  ByteArray all;
  for (const ByteArray& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

ByteArray Words(std::initializer_list<std::uint32_t> words) {
  ByteArray bytes(4 * words.size());
  std::size_t offset = 0;
  for (std::uint32_t word : words) {
    PutWord(bytes, offset, word);
    offset += 4;
  }
  return bytes;
}

// A pipe connection on the server end of a fresh pipe; the client end is either kept raw (for
// crafted bytes) or made a connection too.
class PipeConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Testing::PipePair pair = Testing::MakePipePair();
    ASSERT_NE(pair.server, nullptr);
    manager_ = std::make_shared<RecordingManager>();
    receiver_ = std::make_unique<CPipeConnection>(manager_, std::move(pair.server),
                                                  ConnectionKind::Incoming);
    receiver_->SetSessionKey(kSessionKey);
    peer_ = std::move(pair.client);
  }

  // Makes the client end a connection of its own, with the same session key when keyed.
  std::unique_ptr<CPipeConnection> PeerConnection(bool keyed = true) {
    auto connection =
        std::make_unique<CPipeConnection>(manager_, std::move(peer_), ConnectionKind::Outgoing);
    if (keyed) connection->SetSessionKey(kSessionKey);
    return connection;
  }

  void WriteRaw(const ByteArray& bytes) {
    ASSERT_TRUE(peer_->WriteExact(bytes, Platform::WaitBudget::Steps(20)));
  }

  // The next message on the receiver (with deadline), or null.
  std::shared_ptr<Message> Next() {
    std::shared_ptr<Message> message;
    const bool received = receiver_->Receive(message, true);
    EXPECT_EQ(received, message != nullptr);
    return message;
  }

  // The types of the messages received without deadline until a receive fails (the peer must
  // have gone, or this would wait for ever).
  std::vector<std::uint32_t> TypesUntilTheEnd() {
    std::vector<std::uint32_t> types;
    std::shared_ptr<Message> message;
    while (receiver_->Receive(message, false)) types.push_back(message->GetTypeId());
    return types;
  }

  std::shared_ptr<RecordingManager> manager_;
  std::unique_ptr<CPipeConnection> receiver_;
  std::unique_ptr<Platform::PipeStream> peer_;
};

struct RoundTripCase {
  const char* name;
  bool encrypt;
  std::size_t dataSize;
};

class FrameRoundTripTest : public PipeConnectionTest,
                           public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(FrameRoundTripTest, ReceivesAnEqualMessage) {
  const RoundTripCase& c = GetParam();
  auto sender = PeerConnection();
  const auto sent = TestMessage(MessageTypes::Hello, c.dataSize);
  const std::int64_t before = receiver_->LastActivity();
  // The sender runs on its own thread: a large frame fills the pipe before the reader drains it.
  auto sending = std::async(std::launch::async, [&] { return sender->SendFrame(sent, c.encrypt); });

  const auto received = Next();
  EXPECT_TRUE(sending.get());
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(Encode(received), Encode(sent));
  EXPECT_GT(receiver_->LastActivity(), before);
  EXPECT_FALSE(receiver_->IsClosed());
}

INSTANTIATE_TEST_SUITE_P(Table, FrameRoundTripTest,
                         ::testing::Values(RoundTripCase{"PlainSmall", false, 16},
                                           RoundTripCase{"EncryptedSmall", true, 16},
                                           RoundTripCase{"PlainEmptyData", false, 0},
                                           RoundTripCase{"PlainLarge", false, 3 << 20},
                                           RoundTripCase{"EncryptedLarge", true, 3 << 20}),
                         Testing::CaseName());

// A message whose encoding is the maximum payload length and extra bytes more, sent plain.
struct FrameBoundCase {
  const char* name;
  std::size_t extra;
  bool sent;
};

class FrameBoundTest : public PipeConnectionTest,
                       public ::testing::WithParamInterface<FrameBoundCase> {};

TEST_P(FrameBoundTest, SendFrameTakesPayloadsUpToTheMaximum) {
  const FrameBoundCase& c = GetParam();
  const std::size_t overhead = Encode(TestMessage(MessageTypes::LuminaireData, 0)).size();
  const auto big =
      TestMessage(MessageTypes::LuminaireData, std::size_t{kMaxPayloadLength} + c.extra - overhead);
  const ByteArray bigForm = Encode(big);
  ASSERT_EQ(bigForm.size(), std::size_t{kMaxPayloadLength} + c.extra);
  auto sender = PeerConnection();
  // A small frame follows: what the reader gets first shows whether the big one went out.
  const auto after = TestMessage(MessageTypes::Welcome);
  auto sending = std::async(std::launch::async, [&] {
    const bool bigSent = sender->SendFrame(big, false);
    const bool afterSent = sender->SendFrame(after, false);
    sender->Close();  // a reader left waiting ends
    return bigSent == c.sent && afterSent;
  });

  // Without deadline: a frame this large may take a while under a sanitizer.
  std::shared_ptr<Message> received;
  if (c.sent) {
    ASSERT_TRUE(receiver_->Receive(received, false));
    EXPECT_TRUE(Encode(received) == bigForm);
  }
  ASSERT_TRUE(receiver_->Receive(received, false));
  EXPECT_EQ(received->GetTypeId(), MessageTypes::Welcome);
  EXPECT_TRUE(sending.get());
}

INSTANTIATE_TEST_SUITE_P(Table, FrameBoundTest,
                         ::testing::Values(FrameBoundCase{"AtTheMaximum", 0, true},
                                           FrameBoundCase{"OneByteAbove", 1, false}),
                         Testing::CaseName());

TEST_F(PipeConnectionTest, BuildFrameHeaderLaysOutTheHeader) {
  ByteArray header{0xEE};  // appended to, not replaced
  ASSERT_TRUE(BuildFrameHeader({1, 2, 3}, true, header));
  const ByteArray expected =
      Concat({{0xEE},
              Words({kFrameSyncWord, kFrameSyncWord, kFrameSyncWord, kFrameMarker, 1, 3}),
              // SHA-1 of 01 02 03
              {0x70, 0x37, 0x80, 0x71, 0x98, 0xc2, 0x2a, 0x7d, 0x2b, 0x08,
               0x07, 0x37, 0x1d, 0x76, 0x37, 0x79, 0xa8, 0x4f, 0xdf, 0xcf}});
  EXPECT_EQ(header, expected);

  ByteArray untouched{0xEE};
  EXPECT_FALSE(BuildFrameHeader({}, false, untouched));
  EXPECT_FALSE(BuildFrameHeader(ByteArray(std::size_t{kMaxPayloadLength} + 1), false, untouched));
  EXPECT_EQ(untouched, ByteArray{0xEE});
}

// What stands before a frame M1, which a frame M2 follows: the first message received tells
// whether M1 was found.
struct PrefixCase {
  const char* name;
  ByteArray prefix;
  bool firstFound;
};

class FrameResyncTest : public PipeConnectionTest,
                        public ::testing::WithParamInterface<PrefixCase> {};

TEST_P(FrameResyncTest, FindsHeadersOnlyAtWordBoundariesAfterSyncRunsOfFourWords) {
  const PrefixCase& c = GetParam();
  const auto first = WordAlignedMessage(MessageTypes::Alive, 1);
  const auto second = TestMessage(MessageTypes::Welcome, 16, 2);
  WriteRaw(Concat({c.prefix, PlainFrame(first), PlainFrame(second)}));

  const auto received = Next();
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->GetTypeId(), c.firstFound ? MessageTypes::Alive : MessageTypes::Welcome);
}

ByteArray SyncWords(int count) { return ByteArray(4 * static_cast<std::size_t>(count), 0x55); }

INSTANTIATE_TEST_SUITE_P(
    Table, FrameResyncTest,
    ::testing::Values(PrefixCase{"FourGarbageBytes", {0xDE, 0xAD, 0xBE, 0xEF}, true},
                      PrefixCase{"GarbageWords", Words({0, kFrameMarker, 0x12345678, 1}), true},
                      PrefixCase{"OneExtraSyncWord", SyncWords(1), false},
                      PrefixCase{"TwoExtraSyncWords", SyncWords(2), false},
                      PrefixCase{"ThreeExtraSyncWords", SyncWords(3), false},
                      PrefixCase{"FourExtraSyncWords", SyncWords(4), true},
                      PrefixCase{"EightExtraSyncWords", SyncWords(8), true},
                      // A header cut short by a bad marker: scanning goes on with the next word.
                      PrefixCase{"HeaderWithBadMarker",
                                 Words({kFrameSyncWord, kFrameSyncWord, kFrameSyncWord, 7}), true}),
    Testing::CaseName());

// Stray bytes of every length before two frames, written at once and followed by the end of the
// pipe: the reader keeps to the word grid it started on, so both frames are found when the bytes
// make whole words, and neither otherwise, every later word being out of step.
class StrayBytesTest : public PipeConnectionTest, public ::testing::WithParamInterface<int> {};

TEST_P(StrayBytesTest, FramesAreFoundOnlyAfterWholeWords) {
  const auto stray = static_cast<std::size_t>(GetParam());
  ByteArray garbage(stray);
  for (std::size_t i = 0; i < stray; ++i) garbage[i] = static_cast<std::uint8_t>(0xA1 + 3 * i);
  const auto first = WordAlignedMessage(MessageTypes::Alive, 1);
  const auto second = TestMessage(MessageTypes::Welcome, 16, 2);
  WriteRaw(Concat({garbage, PlainFrame(first), PlainFrame(second)}));
  peer_.reset();

  const std::vector<std::uint32_t> inStep = {MessageTypes::Alive, MessageTypes::Welcome};
  EXPECT_EQ(TypesUntilTheEnd(), stray % 4 == 0 ? inStep : std::vector<std::uint32_t>{});
  EXPECT_TRUE(receiver_->IsClosed());
}

INSTANTIATE_TEST_SUITE_P(Lengths, StrayBytesTest, ::testing::Range(0, 10));

// One write that puts a refill boundary of the read-ahead at every offset of a frame: a damaged
// frame (dropped in step, its payload consumed) fills the first refill up to the cut, the frame
// and another one follow. Wherever the cut falls, header word, digest, check or payload, both
// messages arrive.
TEST_F(PipeConnectionTest, FramesCutByARefillAtAnyOffsetArriveWhole) {
  const auto first = TestMessage(MessageTypes::Alive, 16, 1);
  const auto second = TestMessage(MessageTypes::Welcome, 16, 2);
  const ByteArray frame = PlainFrame(first);
  for (std::size_t cut = 0; cut <= frame.size(); ++cut) {
    SCOPED_TRACE(cut);
    const ByteArray fillerPayload(
        Platform::kPipeReadAhead - kFrameHeaderSize - kFrameCheckSize - cut, 0xC3);
    // All of it is on the pipe before the receiver looks, so its first refill takes exactly one
    // read-ahead's worth; the previous round left nothing behind.
    WriteRaw(Concat({Frame(fillerPayload, 0, {.digest = true}), frame, PlainFrame(second)}));
    const auto received = Next();
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(Encode(received), Encode(first));
    const auto after = Next();
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(Encode(after), Encode(second));
  }
}

// A damaged frame whose payload is itself a whole frame of M1, followed by a frame of M2. A reader
// that drops the damaged frame without reading its payload finds M1 inside it; one that consumed
// the payload goes on in step with M2.
struct DamageCase {
  const char* name;
  std::uint32_t flag;
  FrameDamage damage;
  bool payloadScanned;
};

class FrameDamageTest : public PipeConnectionTest,
                        public ::testing::WithParamInterface<DamageCase> {};

TEST_P(FrameDamageTest, DropsTheFrameAndStaysInStepOrRescans) {
  const DamageCase& c = GetParam();
  const auto inner = TestMessage(MessageTypes::Alive, 16, 1);
  const auto next = TestMessage(MessageTypes::Welcome, 16, 2);
  WriteRaw(Concat({Frame(PlainFrame(inner), c.flag, c.damage), PlainFrame(next)}));

  const auto received = Next();
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->GetTypeId(), c.payloadScanned ? MessageTypes::Alive : MessageTypes::Welcome);
  EXPECT_FALSE(receiver_->IsClosed());
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameDamageTest,
    ::testing::Values(DamageCase{"WrongHeaderCheck", 0, {.headerCheck = true}, true},
                      DamageCase{"WrongDigest", 0, {.digest = true}, false},
                      DamageCase{"WrongDigestOfEncryptedFrame", 1, {.digest = true}, false},
                      // Flagged as encrypted, but the payload is no ciphertext of the session key.
                      DamageCase{"Undecryptable", 1, {}, false}),
    Testing::CaseName());

TEST_F(PipeConnectionTest, UndecodablePayloadIsDroppedInStep) {
  const auto next = TestMessage(MessageTypes::Welcome);
  WriteRaw(Concat(
      {Frame(ByteArray(12, 0x01), 0), Frame(Sealed(ByteArray(5, 0x02)), 1), PlainFrame(next)}));
  const auto received = Next();
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->GetTypeId(), MessageTypes::Welcome);
}

TEST_F(PipeConnectionTest, AnyNonZeroFlagReadsAsEncrypted) {
  const auto sent = TestMessage(MessageTypes::Hello);
  WriteRaw(Concat({Frame(Sealed(Encode(sent)), 2), Frame(Sealed(Encode(sent)), 0xFFFFFFFF)}));
  for (int i = 0; i < 2; ++i) {
    const auto received = Next();
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(Encode(received), Encode(sent));
  }
}

// The six header words and the digest, with the check of those 44 bytes, read by one attempt.
struct HeaderCase {
  const char* name;
  std::uint32_t flag;
  std::uint32_t length;
  bool accepted;
};

class FrameHeaderTest : public PipeConnectionTest,
                        public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(FrameHeaderTest, AcceptsFlagsFreelyAndLengthsFromOneToTheMaximum) {
  const HeaderCase& c = GetParam();
  ByteArray digest(kFrameDigestSize);
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(i);
  const ByteArray header = Concat(
      {Words({kFrameSyncWord, kFrameSyncWord, kFrameSyncWord, kFrameMarker, c.flag, c.length}),
       digest});
  WriteRaw(header);

  bool encrypted = false;
  std::uint32_t length = 0;
  ByteArray readDigest;
  ByteArray check;
  ASSERT_EQ(receiver_->ReadFrameHeader(encrypted, length, readDigest, check), c.accepted);
  if (!c.accepted) return;
  EXPECT_EQ(encrypted, c.flag != 0);
  EXPECT_EQ(length, c.length);
  EXPECT_EQ(readDigest, digest);
  EXPECT_EQ(check, Crc(header));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameHeaderTest,
    ::testing::Values(HeaderCase{"LengthOne", 0, 1, true},
                      HeaderCase{"LengthAtMaximum", 1, kMaxPayloadLength, true},
                      HeaderCase{"FlagTwo", 2, 10, true},
                      HeaderCase{"FlagAllOnes", 0xFFFFFFFF, 10, true},
                      HeaderCase{"LengthZero", 0, 0, false},
                      HeaderCase{"LengthTopBitSet", 0, 0x80000010, false},
                      HeaderCase{"LengthAllOnes", 0, 0xFFFFFFFF, false},
                      HeaderCase{"LengthAboveMaximum", 0, kMaxPayloadLength + 1, false}),
    Testing::CaseName());

TEST_F(PipeConnectionTest, RefusedLengthReservesAndReadsNoPayload) {
  // A header that checks out but declares more than the maximum; had the reader believed it, it
  // would have taken the next frame as that payload.
  const ByteArray header = Concat({Words({kFrameSyncWord, kFrameSyncWord, kFrameSyncWord,
                                          kFrameMarker, 0, kMaxPayloadLength + 1}),
                                   ByteArray(kFrameDigestSize, 0x11)});
  const auto next = TestMessage(MessageTypes::Welcome);
  WriteRaw(Concat({header, Crc(header), PlainFrame(next)}));
  const auto received = Next();
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->GetTypeId(), MessageTypes::Welcome);
}

TEST_F(PipeConnectionTest, ConnectionClosingIsReturnedAndClosesTheConnection) {
  auto sender = PeerConnection();
  ASSERT_TRUE(sender->Send(MakeMessage(MessageTypes::ConnectionClosing, 1)));
  const auto received = Next();
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->GetTypeId(), MessageTypes::ConnectionClosing);
  EXPECT_TRUE(receiver_->IsClosed());

  sender->Send(TestMessage(MessageTypes::Alive));  // would be there to read, were it still open
  const auto start = Clock::now();
  std::shared_ptr<Message> more = MakeMessage();
  EXPECT_FALSE(receiver_->Receive(more, false));
  EXPECT_EQ(more, nullptr);
  EXPECT_FALSE(receiver_->Send(TestMessage(MessageTypes::Alive)));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(400));
}

TEST_F(PipeConnectionTest, ClosedConnectionFailsEveryOperationAtOnce) {
  EXPECT_TRUE(receiver_->Close());
  EXPECT_TRUE(receiver_->Close());
  EXPECT_TRUE(receiver_->IsClosed());
  const auto start = Clock::now();
  std::shared_ptr<Message> message;
  EXPECT_FALSE(receiver_->Receive(message, false));
  EXPECT_FALSE(receiver_->Receive(message, true));
  EXPECT_FALSE(receiver_->SendFrame(TestMessage(MessageTypes::Alive), false));
  ByteArray bytes;
  EXPECT_FALSE(receiver_->ReadBytes(bytes, 4));
  const std::uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_FALSE(receiver_->WriteBytes(data, 4));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(400));
}

TEST_F(PipeConnectionTest, ByteOperationsRefuseEmptyRequests) {
  ByteArray bytes;
  EXPECT_FALSE(receiver_->ReadBytes(bytes, 0));
  EXPECT_FALSE(receiver_->ReadBytes(bytes, -1));
  const std::uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_FALSE(receiver_->WriteBytes(data, 0));
  EXPECT_FALSE(receiver_->WriteBytes(nullptr, 4));
  EXPECT_FALSE(receiver_->IsClosed());

  WriteRaw({9, 8, 7});
  ASSERT_TRUE(receiver_->ReadBytes(bytes, 3));
  EXPECT_EQ(bytes, (ByteArray{9, 8, 7}));
}

TEST_F(PipeConnectionTest, FailedPreparationWritesNothing) {
  auto keyless = PeerConnection(/*keyed=*/false);
  EXPECT_FALSE(keyless->HasSessionKey());
  EXPECT_FALSE(keyless->Send(TestMessage(MessageTypes::Alive)));  // no key to encrypt with
  EXPECT_FALSE(keyless->SendFrame(nullptr, false));
  const auto plain = TestMessage(MessageTypes::Welcome);
  ASSERT_TRUE(keyless->SendFrame(plain, false));
  // Nothing of the failed frames reached the pipe: the plain frame is the first thing on it.
  ByteArray start;
  ASSERT_TRUE(receiver_->ReadBytes(start, 4));
  EXPECT_EQ(start, Words({kFrameSyncWord}));
}

// Dropping the last reference to the sending end: whether the peer hears ConnectionClosing.
struct DropCase {
  const char* name;
  bool keyed;
  bool closedFirst;
  bool tellsPeer;
};

class ConnectionDropTest : public PipeConnectionTest,
                           public ::testing::WithParamInterface<DropCase> {};

TEST_P(ConnectionDropTest, OpenKeyedConnectionSaysGoodbye) {
  const DropCase& c = GetParam();
  auto sender = PeerConnection(c.keyed);
  if (c.closedFirst) sender->Close();
  sender.reset();

  // The pipe has ended: without a deadline the receive returns at once either way.
  std::shared_ptr<Message> message;
  EXPECT_EQ(receiver_->Receive(message, false), c.tellsPeer);
  if (c.tellsPeer) {
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->GetTypeId(), MessageTypes::ConnectionClosing);
  }
  EXPECT_TRUE(receiver_->IsClosed());
}

INSTANTIATE_TEST_SUITE_P(Table, ConnectionDropTest,
                         ::testing::Values(DropCase{"OpenAndKeyed", true, false, true},
                                           DropCase{"OpenWithoutKey", false, false, false},
                                           DropCase{"ClosedFirst", true, true, false}),
                         Testing::CaseName());

TEST_F(PipeConnectionTest, CloseFromAnotherThreadEndsAReceiveWithoutDeadline) {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool finished = false;
  bool result = true;
  Clock::time_point returnedAt;
  std::thread reader([&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      started = true;
    }
    changed.notify_all();
    std::shared_ptr<Message> message;
    const bool received = receiver_->Receive(message, false);
    std::lock_guard<std::mutex> lock(mutex);
    result = received;
    returnedAt = Clock::now();
    finished = true;
    changed.notify_all();
  });

  std::unique_lock<std::mutex> lock(mutex);
  changed.wait(lock, [&] { return started; });
  // Without a deadline the receive outlasts the I/O time-out of the silent pipe...
  EXPECT_FALSE(changed.wait_for(lock, std::chrono::milliseconds(1200 * kTestIOTimeout),
                                [&] { return finished; }));
  // ...and ends soon after a close.
  const auto closedAt = Clock::now();
  receiver_->Close();
  EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return finished; }));
  lock.unlock();
  reader.join();
  EXPECT_FALSE(result);
  EXPECT_LT(returnedAt - closedAt, std::chrono::milliseconds(600));
}

TEST_F(PipeConnectionTest, ReceiveWithDeadlineOnASilentPipeEndsAfterTheIOTimeout) {
  // A few stray words keep the pipe from being quite silent, without ever making a frame.
  WriteRaw(Words({1, 2, 3}));
  const auto start = Clock::now();
  std::shared_ptr<Message> message;
  EXPECT_FALSE(receiver_->Receive(message, true));
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(900 * kTestIOTimeout));
  EXPECT_LT(elapsed, std::chrono::milliseconds(2500 * kTestIOTimeout));
  EXPECT_FALSE(receiver_->IsClosed());
}

// A peer that never stops sending: frames whose headers check out but that never yield a message,
// or a payload trickling in a byte at a time. Each byte operation on its own would stay within its
// budget; the receive's deadline must hold over all of them together.
struct EndlessPeerCase {
  const char* name;
  std::function<ByteArray()> opening;  // sent once
  std::function<ByteArray()> chunk;    // then sent over and over
  std::chrono::milliseconds pause;     // between two chunks
  std::chrono::milliseconds late{0};   // from the receive's start to the opening
};

class EndlessPeerTest : public PipeConnectionTest,
                        public ::testing::WithParamInterface<EndlessPeerCase> {};

TEST_P(EndlessPeerTest, ReceiveWithDeadlineEndsAfterTheIOTimeoutWhateverArrives) {
  const EndlessPeerCase& c = GetParam();
  const ByteArray opening = c.opening();
  const ByteArray chunk = c.chunk();
  std::atomic<bool> stop{false};
  const auto start = Clock::now();
  std::thread sender([&] {
    std::this_thread::sleep_for(c.late);
    if (!opening.empty() && !peer_->WriteExact(opening, Platform::WaitBudget::Steps(20))) return;
    while (!stop) {
      if (!peer_->WriteExact(chunk, Platform::WaitBudget::Steps(1)) && peer_->IsClosed()) return;
      if (c.pause.count() > 0) std::this_thread::sleep_for(c.pause);
    }
  });
  std::shared_ptr<Message> message;
  const bool received = receiver_->Receive(message, true);
  const auto elapsed = Clock::now() - start;
  stop = true;
  receiver_->Close();
  sender.join();
  EXPECT_FALSE(received);
  EXPECT_GE(elapsed, std::chrono::milliseconds(900 * kTestIOTimeout));
  // The peer would keep the receive busy for as long as it likes; about IOTimeout it is. A
  // payload read on a budget of its own after a header 0.8 x IOTimeout late would take it to
  // 1.8 x IOTimeout.
  EXPECT_LT(elapsed, std::chrono::milliseconds(1000 * kTestIOTimeout + 700));
}

ByteArray Nothing() { return {}; }

// The header and check of a plain frame of a megabyte, without its payload.
ByteArray MegabyteFrameHeader() {
  const ByteArray frame = Frame(ByteArray(1 << 20, 0x01), 0);
  return ByteArray(frame.begin(), frame.begin() + kFrameHeaderSize + kFrameCheckSize);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EndlessPeerTest,
    ::testing::Values(
        EndlessPeerCase{"WrongDigest", Nothing,
                        [] {
                          return Frame(Encode(WordAlignedMessage(MessageTypes::Alive, 1)), 0,
                                       {.digest = true});
                        },
                        std::chrono::milliseconds(0)},
        // Before the key exchange every encrypted frame is of this kind.
        EndlessPeerCase{"Undecryptable", Nothing, [] { return Frame(ByteArray(64, 0x42), 1); },
                        std::chrono::milliseconds(0)},
        // A header that checks out for a payload of a megabyte, which then comes a byte at a time.
        EndlessPeerCase{"TricklingPayload", MegabyteFrameHeader, [] { return ByteArray{0x01}; },
                        std::chrono::milliseconds(20)},
        // The same when the header itself comes late: the payload gets what is left.
        EndlessPeerCase{"TricklingPayloadAfterALateHeader", MegabyteFrameHeader,
                        [] { return ByteArray{0x01}; }, std::chrono::milliseconds(20),
                        std::chrono::milliseconds(800 * kTestIOTimeout)}),
    Testing::CaseName());

// A frame of a few hundred kilobytes that restores to a message of tiny parts: decoded in full it
// would cost about six times what it restores to. It is dropped once its parts reach the budget,
// and the stream stays in step.
TEST_F(PipeConnectionTest, SmallFrameOfTinyPartsIsDroppedAtTheBudget) {
  const std::size_t parts = (Crypto::CryptoWrapper::kMaxRestoredLength - 13) / 26;
  const ByteArray bomb = Sealed(Kest::Testing::TinyPartsForm(MessageTypes::Alive, parts));
  EXPECT_LT(bomb.size(), std::size_t{1} << 20);
  const auto next = TestMessage(MessageTypes::Welcome);
  auto writing = std::async(std::launch::async, [&] {
    return peer_->WriteExact(Concat({Frame(bomb, 1), Frame(Sealed(Encode(next)), 1)}),
                             Platform::WaitBudget::Steps(20));
  });
  // Without deadline: restoring and decoding that much may take a while under a sanitizer.
  std::shared_ptr<Message> received;
  EXPECT_TRUE(receiver_->Receive(received, false));
  EXPECT_TRUE(writing.get());
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->GetTypeId(), MessageTypes::Welcome);
}

TEST_F(PipeConnectionTest, ByteOperationGivesUpAfterTwoIOTimeoutStepsAndLeavesThePipeUsable) {
  ByteArray bytes;
  const ByteArray flood(16 << 20, 0x55);  // far more than the pipe holds
  const std::pair<const char*, std::function<bool()>> operations[] = {
      {"read on a silent pipe", [&] { return receiver_->ReadBytes(bytes, 4); }},
      {"write that the peer never drains",
       [&] {
         return receiver_->WriteBytes(flood.data(), static_cast<std::uint32_t>(flood.size()));
       }},
  };
  for (const auto& [what, operation] : operations) {
    // 2 x IOTimeout waits of 500 ms: neither one wait nor 2 x IOTimeout seconds.
    const auto start = Clock::now();
    EXPECT_FALSE(operation()) << what;
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(900 * kTestIOTimeout)) << what;
    EXPECT_LT(elapsed, std::chrono::milliseconds(1800 * kTestIOTimeout)) << what;
    EXPECT_FALSE(receiver_->IsClosed()) << what;
  }

  // The failures left the pipe readable.
  WriteRaw({9, 8, 7, 6});
  ASSERT_TRUE(receiver_->ReadBytes(bytes, 4));
  EXPECT_EQ(bytes, (ByteArray{9, 8, 7, 6}));
}

TEST_F(PipeConnectionTest, VanishedPeerClosesTheConnection) {
  WriteRaw(SyncWords(2));  // half a header, then the peer is gone
  peer_.reset();
  std::shared_ptr<Message> message;
  EXPECT_FALSE(receiver_->Receive(message, false));
  EXPECT_TRUE(receiver_->IsClosed());
}

// A frame of which only a part (or all) has been read ahead behind a whole one when the
// connection ends.
struct EndingCase {
  const char* name;
  std::size_t arrived;  // bytes of the second frame on the pipe; more than it has = all of it
  bool peerLeaves;      // the peer goes away; otherwise this end is closed
  bool secondArrives;
};

class BufferedFrameEndingTest : public PipeConnectionTest,
                                public ::testing::WithParamInterface<EndingCase> {};

TEST_P(BufferedFrameEndingTest, FailsCleanlyUnlessTheFrameIsWholeAndStillOpen) {
  const EndingCase& c = GetParam();
  const ByteArray next = PlainFrame(TestMessage(MessageTypes::Welcome, 16, 2));
  const std::size_t arrived = std::min(c.arrived, next.size());
  WriteRaw(Concat({PlainFrame(TestMessage(MessageTypes::Alive, 16, 1)),
                   ByteArray(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(arrived))}));
  // The first receive takes the whole write off the pipe: the second frame waits in the
  // read-ahead.
  const auto received = Next();
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->GetTypeId(), MessageTypes::Alive);

  if (c.peerLeaves) {
    peer_.reset();
  } else {
    receiver_->Close();
  }
  const auto start = Clock::now();
  const std::vector<std::uint32_t> expected =
      c.secondArrives ? std::vector<std::uint32_t>{MessageTypes::Welcome}
                      : std::vector<std::uint32_t>{};
  EXPECT_EQ(TypesUntilTheEnd(), expected);
  EXPECT_TRUE(receiver_->IsClosed());
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(400));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BufferedFrameEndingTest,
    ::testing::Values(EndingCase{"SyncWordsThenPeerLeaves", 6, true, false},
                      EndingCase{"DigestThenPeerLeaves", 30, true, false},
                      EndingCase{"HeaderCheckThenPeerLeaves", 46, true, false},
                      EndingCase{"PayloadThenPeerLeaves", 60, true, false},
                      EndingCase{"WholeFrameThenPeerLeaves", SIZE_MAX, true, true},
                      EndingCase{"PayloadThenClosedHere", 60, false, false},
                      EndingCase{"WholeFrameThenClosedHere", SIZE_MAX, false, false}),
    Testing::CaseName());

TEST_F(PipeConnectionTest, ConcurrentSendersAndReceiversKeepFramesWhole) {
  auto sender = PeerConnection();
  constexpr int kSenders = 4;
  constexpr int kReceivers = 2;
  constexpr int kEach = 25;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i) {
        // Big enough that one frame takes several writes of the pipe.
        EXPECT_TRUE(sender->Send(
            TestMessage(MessageTypes::AsyncMessage, 70000, static_cast<std::uint8_t>(s))));
      }
    });
  }
  std::mutex mutex;
  std::map<std::uint8_t, int> perSender;
  int total = 0;
  std::vector<std::thread> receivers;
  for (int r = 0; r < kReceivers; ++r) {
    receivers.emplace_back([&] {
      for (int idle = 0; idle < 5;) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (total == kSenders * kEach) return;
        }
        std::shared_ptr<Message> message;
        if (!receiver_->Receive(message, true)) {
          ++idle;  // the other receiver may have taken the last one meanwhile
          continue;
        }
        MessagePart* data = nullptr;
        ASSERT_TRUE(message->GetPartByName(u"Data", data, 0));
        const std::uint8_t seed = data->GetValue()[0];
        EXPECT_EQ(Encode(message), Encode(TestMessage(MessageTypes::AsyncMessage, 70000, seed)));
        std::lock_guard<std::mutex> lock(mutex);
        ++perSender[seed];
        ++total;
      }
    });
  }
  for (auto& t : senders) t.join();
  for (auto& t : receivers) t.join();
  EXPECT_EQ(perSender.size(), std::size_t{kSenders});
  for (const auto& [seed, count] : perSender) EXPECT_EQ(count, kEach) << int{seed};
}

// A listed pipe connection that tells how a walk should treat it and what has happened to it.
class TrackedConnection : public PipeIncomingConnection {
 public:
  enum class Fate {
    kDroppedByItsOwnerAfterTheWalk,  // destroyed on the owner's thread: goodbye, then unlisting
    kDroppedDuringTheVisit,          // the walk holds the last reference: goodbye inside the walk
    kClosedAndDroppedDuringTheVisit  // destroyed inside the walk, silently
  };
  TrackedConnection(std::shared_ptr<ConnectionManager> manager,
                    std::unique_ptr<Platform::PipeStream> pipe, Fate chosenFate)
      : PipeIncomingConnection(std::move(manager), std::move(pipe), ConnectionKind::Incoming),
        fate(chosenFate) {}
  const Fate fate;
  std::atomic<bool> visited{false};
  std::atomic<bool> dropped{false};
};

// Listed pipe connections destroyed on their owners' threads and inside a walk that treats them
// the way the idle check and the shutdown notice do (reading the activity time, sending, closing
// under the manager mutex). A destructor sends ConnectionClosing under the connection's write
// mutex and releases it before it takes the manager mutex, so the walk's order (manager mutex,
// then the connection's) is never inverted; ThreadSanitizer reports an inversion as a potential
// deadlock.
TEST(PipeConnectionLockOrderTest, DestructionOnEitherSideOfAWalkKeepsTheLockOrder) {
  using Fate = TrackedConnection::Fate;
  auto manager = std::make_shared<RecordingManager>();
  constexpr int kWorkers = 3;
  constexpr int kRounds = 12;
  std::atomic<bool> done{false};
  std::thread walker([&] {
    while (!done.load()) {
      manager->ForEach([&](std::shared_ptr<Connection> connection) {
        auto& tracked = static_cast<TrackedConnection&>(*connection);
        if (tracked.visited) return;  // one visit each, so that no pipe fills up
        EXPECT_GT(tracked.LastActivity(), 0);
        if (tracked.fate == Fate::kClosedAndDroppedDuringTheVisit) {
          tracked.Close();
        } else {
          EXPECT_TRUE(tracked.Send(TestMessage(MessageTypes::Alive)));
        }
        tracked.visited = true;
        if (tracked.fate != Fate::kDroppedByItsOwnerAfterTheWalk) {
          EXPECT_TRUE(WaitFor([&] { return tracked.dropped.load(); }));
        }
      });
      std::this_thread::yield();  // let registrations and destructors have the mutex too
    }
  });
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        Testing::PipePair pair = Testing::MakePipePair();
        if (!pair.server) return;
        const auto fate = static_cast<Fate>(round % 3);
        auto fresh = std::make_unique<TrackedConnection>(manager, std::move(pair.server), fate);
        fresh->SetSessionKey(kSessionKey);
        TrackedConnection& tracked = *fresh;
        std::unique_ptr<Connection> owned = std::move(fresh);
        std::vector<std::u16string> accepted;
        std::shared_ptr<Connection> listed = manager->Register(owned, u"customer", {}, accepted);
        ASSERT_NE(listed, nullptr);
        ASSERT_TRUE(WaitFor([&] { return tracked.visited.load(); }));
        // The walk holds the manager mutex to its end: once this returns, its reference is gone.
        if (fate == Fate::kDroppedByItsOwnerAfterTheWalk) manager->ListedCount();
        listed.reset();
        if (fate != Fate::kDroppedByItsOwnerAfterTheWalk) tracked.dropped = true;
      }
    });
  }
  for (auto& worker : workers) worker.join();
  done = true;
  walker.join();

  EXPECT_EQ(manager->ListedCount(), 0u);
  EXPECT_EQ(manager->Unregistered().size(), std::size_t{kWorkers * kRounds});
}

}  // namespace
}  // namespace Kest::Communication::Base
