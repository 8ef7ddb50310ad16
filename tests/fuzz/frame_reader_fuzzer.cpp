// Feeds arbitrary bytes to the frame reader of a pipe connection, through a real pipe whose
// writing end closes after the input, so that Receive ends when the input is used up.
//
// The first byte chooses the setting: bit 0 gives the connection a session key, bit 1 receives
// with a deadline, bit 2 has the harness frame the rest itself, bit 3 has it build a stream by a
// script (bit 2 wins).
//
// Whatever the setting, the reader must return exactly the messages that a small model of its
// rule finds in the bytes on the pipe: a header is looked for one 32-bit word at a time, a word
// that does not fit its place ends the attempt and is not looked at again, a header whose check
// fails costs no payload, and a frame whose digest, decryption or decoding fails is dropped whole.
//   - Unframed, the rest goes onto the pipe as it is.
//   - Framed, the rest is a list of records: a flag byte (bits 0-1 pick the frame's flag word:
//     0, 1, 2 or 0x80000000), a 16-bit little-endian size and that many bytes, cut short by the
//     end of the input. Each record becomes one well-formed frame whose payload is its bytes,
//     encrypted with Twofish-CBC under the session key when the flag word is not 0 (so that
//     those bytes stand for the gzip member inside). The reader must then return exactly the
//     messages that those payloads decode to, in order, up to the first ConnectionClosing: a
//     well-formed frame is never lost and nothing is made up.
//   - Scripted, the rest is a list of steps, each a kind byte and what that kind takes, cut short
//     by the end of the input: junk (kind 0: a count byte and that many bytes), stray sync words
//     (kind 1: a count byte, of which the low four bits count words), a well-formed frame (kind 2)
//     or a damaged one (kind 3). A frame step takes a 16-bit little-endian size and that many
//     payload bytes, encrypted as above when bit 2 of the kind is set, under the flag word that
//     bits 4-5 pick (1, 2, 0x80000000 or 0xFFFFFFFF); a damaged one takes three more bytes: a
//     16-bit offset into the whole frame and a byte that is XORed there, or with bit 3 of the
//     kind set, the frame is cut off at that offset instead.
// The harness writes every header itself, with Botan's SHA-1 and zlib's CRC-32, so that a frame
// never depends on the writer it stands beside.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/twofish.h>

#include "communication/base/frame.h"
#include "communication/base/pipe_connection.h"
#include "communication/base/pipe_path.h"
#include "communication/base/simple_connection_manager.h"
#include "communication/byte_array.h"
#include "communication/message.h"
#include "communication/message_encoding.h"
#include "communication/message_type_registry.h"
#include "crypto/compression.h"
#include "crypto/digests.h"
#include "crypto/key_material.h"
#include "fuzz/fuzz_environment.h"
#include "platform/pipe.h"
#include "reference/reference_crypto.h"

namespace {

using Kest::Communication::ByteArray;
using Kest::Communication::Message;
using Kest::Platform::PipeStream;

constexpr std::uint8_t kWithSessionKey = 1;
constexpr std::uint8_t kWithDeadline = 2;
constexpr std::uint8_t kFramed = 4;
constexpr std::uint8_t kScripted = 8;
constexpr std::uint8_t kEncryptedStep = 4;
constexpr std::uint8_t kCutStep = 8;
constexpr int kFlagWordShift = 4;
// A reader takes every flag word but 0 as "encrypted", not only the 1 that writers write.
constexpr std::uint32_t kRecordFlagWords[] = {0, 1, 2, 0x80000000};
constexpr std::uint32_t kEncryptedFlagWords[] = {1, 2, 0x80000000, 0xFFFFFFFF};

const ByteArray kSessionKey = [] {
  ByteArray key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x5A ^ (7 * i));
  return key;
}();

struct Pipe {
  std::u16string path;
  std::unique_ptr<Kest::Platform::PipeListener> listener;
};

// The one listener of the run.
Pipe& TheListener() {
  static Pipe pipe = [] {
    Pipe made;
    made.path = Kest::Communication::Base::MakePipePath(u"frame-reader-fuzzer");
    made.listener = Kest::Platform::PipeListener::Listen(made.path);
    if (!made.listener) std::abort();
    return made;
  }();
  return pipe;
}

ByteArray Encode(const std::shared_ptr<Message>& message) {
  ByteArray form;
  if (!Kest::Communication::SerializeMessage(message, form)) std::abort();
  return form;
}

ByteArray EncryptCbc(const ByteArray& plain) {
  const ByteArray* iv = Kest::Crypto::CbcIv();
  if (iv == nullptr) std::abort();  // the fixture key material is missing
  CryptoPP::CBC_Mode<CryptoPP::Twofish>::Encryption cipher(kSessionKey.data(), kSessionKey.size(),
                                                           iv->data());
  std::string sealed;
  CryptoPP::ArraySource source(
      plain.data(), plain.size(), true,
      new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(sealed),
                                               CryptoPP::StreamTransformationFilter::PKCS_PADDING));
  return ByteArray(sealed.begin(), sealed.end());
}

void PutWord(ByteArray& out, std::uint32_t word) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
}

// One well-formed frame of payload under flagWord.
void AppendFrame(const ByteArray& payload, std::uint32_t flagWord, ByteArray& stream) {
  namespace Base = Kest::Communication::Base;
  ByteArray header;
  for (int i = 0; i < 3; ++i) PutWord(header, Base::kFrameSyncWord);
  PutWord(header, Base::kFrameMarker);
  PutWord(header, flagWord);
  PutWord(header, static_cast<std::uint32_t>(payload.size()));
  const ByteArray digest = Kest::Reference::BotanSha1(payload);
  header.insert(header.end(), digest.begin(), digest.end());
  stream.insert(stream.end(), header.begin(), header.end());
  PutWord(stream, Kest::Reference::ZlibCrc32(header));
  stream.insert(stream.end(), payload.begin(), payload.end());
}

// The message form that a reader must return for one record, if any.
bool ExpectedForm(const ByteArray& record, bool encrypted, bool withKey, ByteArray& form) {
  ByteArray plain = record;
  if (encrypted) {
    if (!withKey) return false;
    ByteArray restored;
    if (!Kest::Crypto::CryptoWrapper::Decompress(record, restored)) return false;
    plain.swap(restored);
  }
  std::shared_ptr<Message> message;
  if (!Kest::Communication::DeserializeMessage(plain, message)) return false;
  form = Encode(message);
  return true;
}

// Turns the records of a framed input into frames, and lists what the reader must return.
ByteArray FrameRecords(std::span<const std::uint8_t> rest, bool withKey,
                       std::vector<ByteArray>& expected) {
  ByteArray stream;
  bool closing = false;
  while (rest.size() >= 3) {
    const std::uint32_t flagWord = kRecordFlagWords[rest[0] & 3];
    const bool encrypted = flagWord != 0;
    const std::size_t size = std::min<std::size_t>(rest[1] | rest[2] << 8, rest.size() - 3);
    const ByteArray record(rest.begin() + 3, rest.begin() + 3 + static_cast<std::ptrdiff_t>(size));
    rest = rest.subspan(3 + size);

    const ByteArray payload = encrypted ? EncryptCbc(record) : record;
    if (payload.empty()) continue;  // no frame carries nothing
    AppendFrame(payload, flagWord, stream);
    ByteArray form;
    if (!closing && ExpectedForm(record, encrypted, withKey, form)) {
      closing = form.size() >= 4 && (form[0] | form[1] << 8 | form[2] << 16 |
                                     static_cast<std::uint32_t>(form[3]) << 24) ==
                                        Kest::Communication::MessageTypes::ConnectionClosing;
      expected.push_back(std::move(form));
    }
  }
  return stream;
}

std::uint32_t WordAt(const ByteArray& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// A stream built by the steps of a scripted input.
ByteArray ScriptedStream(std::span<const std::uint8_t> rest) {
  ByteArray stream;
  const auto take = [&rest](std::size_t count) {
    count = std::min(count, rest.size());
    const std::span<const std::uint8_t> taken = rest.first(count);
    rest = rest.subspan(count);
    return taken;
  };
  while (!rest.empty()) {
    const std::uint8_t kind = take(1)[0];
    if ((kind & 3) < 2) {
      const std::span<const std::uint8_t> count = take(1);
      if (count.empty()) break;
      if ((kind & 3) == 0) {
        const std::span<const std::uint8_t> junk = take(count[0]);
        stream.insert(stream.end(), junk.begin(), junk.end());
      } else {
        for (int i = 0; i < (count[0] & 15); ++i) {
          for (int b = 0; b < 4; ++b) stream.push_back(0x55);
        }
      }
      continue;
    }
    const std::span<const std::uint8_t> size = take(2);
    if (size.size() < 2) break;
    const std::span<const std::uint8_t> bytes = take(size[0] | size[1] << 8);
    const ByteArray record(bytes.begin(), bytes.end());
    const bool encrypted = (kind & kEncryptedStep) != 0;
    const ByteArray payload = encrypted ? EncryptCbc(record) : record;
    if (payload.empty()) continue;
    ByteArray frame;
    AppendFrame(payload, encrypted ? kEncryptedFlagWords[(kind >> kFlagWordShift) & 3] : 0, frame);
    if ((kind & 3) == 3) {
      const std::span<const std::uint8_t> damage = take(3);
      if (damage.size() < 3) break;
      const std::size_t offset = (damage[0] | damage[1] << 8) % frame.size();
      if ((kind & kCutStep) != 0) {
        frame.resize(offset);
      } else {
        frame[offset] = static_cast<std::uint8_t>(frame[offset] ^ (damage[2] | 1));
      }
    }
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  return stream;
}

// What the reader must return from stream, by the rule written out once more over a byte list
// (the end of the list stands for the writer's end closing).
std::vector<ByteArray> ReadByModel(const ByteArray& stream, bool withKey) {
  namespace Base = Kest::Communication::Base;
  std::vector<ByteArray> messages;
  std::size_t at = 0;
  const auto left = [&] { return stream.size() - at; };
  for (;;) {
    const std::size_t start = at;
    bool fits = true;
    std::uint32_t flag = 0;
    std::uint32_t length = 0;
    for (int place = 0; place < 6 && fits; ++place) {
      if (left() < 4) return messages;
      const std::uint32_t word = WordAt(stream, at);
      at += 4;
      if (place < 3) {
        fits = word == Base::kFrameSyncWord;
      } else if (place == 3) {
        fits = word == Base::kFrameMarker;
      } else if (place == 4) {
        flag = word;
      } else {
        length = word;
        fits = static_cast<std::int32_t>(word) >= 1 && word <= Base::kMaxPayloadLength;
      }
    }
    if (!fits) continue;
    if (left() < Base::kFrameDigestSize + Base::kFrameCheckSize) return messages;
    const auto from = [&stream](std::size_t begin, std::size_t count) {
      return ByteArray(stream.begin() + static_cast<std::ptrdiff_t>(begin),
                       stream.begin() + static_cast<std::ptrdiff_t>(begin + count));
    };
    const ByteArray digest = from(at, Base::kFrameDigestSize);
    const ByteArray check = from(at + Base::kFrameDigestSize, Base::kFrameCheckSize);
    at += Base::kFrameDigestSize + Base::kFrameCheckSize;
    ByteArray computed;
    if (!Kest::Crypto::CryptoWrapper::ComputeCRC32(from(start, Base::kFrameHeaderSize), computed)) {
      std::abort();
    }
    if (computed != check) continue;
    if (left() < length) return messages;
    ByteArray payload = from(at, length);
    at += length;
    ByteArray actual;
    if (!Kest::Crypto::CryptoWrapper::ComputeSHA1(payload, actual)) std::abort();
    if (actual != digest) continue;
    if (flag != 0) {
      ByteArray plain;
      if (!withKey || !Kest::Crypto::CryptoWrapper::DecryptAndDecompress(kSessionKey, payload, plain)) {
        continue;
      }
      payload.swap(plain);
    }
    std::shared_ptr<Message> message;
    if (!Kest::Communication::DeserializeMessage(payload, message)) continue;
    messages.push_back(Encode(message));
    if (message->GetTypeId() == Kest::Communication::MessageTypes::ConnectionClosing) return messages;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Kest::Fuzzing::PrepareFuzzEnvironment();
  TheListener();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const bool withKey = (mode & kWithSessionKey) != 0;
  const bool framed = (mode & kFramed) != 0;

  std::vector<ByteArray> expected;
  const ByteArray bytes = framed                     ? FrameRecords(rest, withKey, expected)
                          : (mode & kScripted) != 0 ? ScriptedStream(rest)
                                                    : ByteArray(rest.begin(), rest.end());

  Pipe& pipe = TheListener();
  std::unique_ptr<PipeStream> client = Kest::Platform::ConnectPipe(pipe.path);
  if (!client) std::abort();
  int steps = 0;
  std::unique_ptr<PipeStream> server = pipe.listener->Accept([&steps] { return ++steps > 20; });
  if (!server) std::abort();

  static const auto manager =
      std::make_shared<Kest::Communication::Base::SimpleConnectionManager>();
  Kest::Communication::Base::CPipeConnection connection(
      manager, std::move(server), Kest::Communication::ConnectionKind::Incoming);
  if (withKey) connection.SetSessionKey(kSessionKey);

  // The writer may block on a full pipe, so it runs beside the reader. It fails early when the
  // reader closes the connection on a ConnectionClosing.
  std::thread writer([&client, &bytes] {
    if (!bytes.empty()) client->WriteExact(bytes, Kest::Platform::WaitBudget::Steps(20));
    client->Close();
  });

  std::vector<ByteArray> received;
  std::shared_ptr<Message> message;
  while (connection.Receive(message, (mode & kWithDeadline) != 0)) {
    if (message == nullptr) std::abort();
    received.push_back(Encode(message));
  }
  if (message != nullptr) std::abort();  // a false receive leaves nothing behind
  writer.join();

  if (framed && received != expected) std::abort();
  if (received != ReadByModel(bytes, withKey)) std::abort();
  return 0;
}
