#ifndef KEST_BENCHMARKS_FRAME_COSTS_H_
#define KEST_BENCHMARKS_FRAME_COSTS_H_

// What the benchmarks that measure against the bare cost of frames share: messages of a given
// size, a connected pair of pipe ends, a writer thread, a frame's bytes, the computing steps of
// one frame on both sides.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <utility>

#include "communication/base/frame.h"
#include "communication/base/pipe_path.h"
#include "communication/byte_array.h"
#include "communication/message.h"
#include "communication/message_encoding.h"
#include "communication/message_type_registry.h"
#include "crypto/compression.h"
#include "crypto/digests.h"
#include "platform/pipe.h"

namespace Kest::Benchmarks {

using Communication::ByteArray;
using Communication::Message;

inline const ByteArray kSessionKey(32, 0x5A);

// A message of type whose encoded form is about `size` bytes: one byte part of data with six bits
// of entropy per byte, so that gzip has something, but not everything, to gain.
inline std::shared_ptr<Message> MessageOfSize(
    std::size_t size, std::uint32_t type = Communication::MessageTypes::AsyncMessage) {
  auto message = Communication::MakeMessage(type, 1);
  ByteArray data(size > 64 ? size - 64 : 1);
  std::uint32_t state = 12345;
  for (auto& byte : data) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>((state >> 16) & 0x3F);
  }
  message->AddByteArrayPart(u"Data", std::move(data), 0);
  return message;
}

struct PipeEnds {
  std::unique_ptr<Platform::PipeStream> client;
  std::unique_ptr<Platform::PipeStream> server;
};

// Two connected ends of a new pipe; both empty when it cannot be made.
inline PipeEnds ConnectedPipe() {
  static std::atomic<int> count{0};
  const std::string name = "benchmark-pipe-" + std::to_string(count++);
  const std::u16string path =
      Communication::Base::MakePipePath(std::u16string(name.begin(), name.end()));
  auto listener = Platform::PipeListener::Listen(path);
  if (!listener) return {};
  PipeEnds ends;
  ends.client = Platform::ConnectPipe(path);
  int steps = 0;
  if (ends.client) ends.server = listener->Accept([&steps] { return ++steps > 10; });
  return ends;
}

// A thread that runs one job each time it is told to, while the measuring thread receives.
class Writer {
 public:
  explicit Writer(std::function<void()> job) : job_(std::move(job)), thread_([this] { Run(); }) {}
  ~Writer() {
    stop_ = true;
    go_.release();
    thread_.join();
  }
  void Go() { go_.release(); }

 private:
  void Run() {
    for (;;) {
      go_.acquire();
      if (stop_) return;
      job_();
    }
  }
  std::function<void()> job_;
  std::counting_semaphore<> go_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The bytes of one frame of message, as SendFrame puts them on the pipe; empty on a failure.
inline ByteArray FrameBytes(const std::shared_ptr<Message>& message) {
  namespace CryptoWrapper = Crypto::CryptoWrapper;
  ByteArray plain;
  ByteArray sealed;
  ByteArray header;
  ByteArray check;
  if (!Communication::SerializeMessage(message, plain) ||
      !CryptoWrapper::CompressAndEncrypt(kSessionKey, plain, sealed) ||
      !Communication::Base::BuildFrameHeader(sealed, true, header) ||
      !CryptoWrapper::ComputeCRC32(header, check)) {
    return {};
  }
  ByteArray frame = header;
  frame.insert(frame.end(), check.begin(), check.end());
  frame.insert(frame.end(), sealed.begin(), sealed.end());
  return frame;
}

// The computing steps of one frame of message on both sides, on one thread: what the sender does
// (encode, compress and encrypt, SHA-1 of the payload, CRC-32 of the header) and what the receiver
// does (CRC-32 of the header, SHA-1 of the payload, decrypt and decompress, decode); frame is
// FrameBytes(message). False when a step failed.
inline bool RunFrameSteps(const std::shared_ptr<Message>& message, const ByteArray& frame) {
  namespace CryptoWrapper = Crypto::CryptoWrapper;
  const ByteArray headerBytes(frame.begin(), frame.begin() + 44);
  const ByteArray sealed(frame.begin() + 48, frame.end());
  ByteArray encoded;
  ByteArray encrypted;
  ByteArray digest;
  ByteArray crc;
  ByteArray checkCrc;
  ByteArray checkDigest;
  ByteArray decrypted;
  std::shared_ptr<Message> decoded;
  const bool ok = Communication::SerializeMessage(message, encoded) &&
                  CryptoWrapper::CompressAndEncrypt(kSessionKey, encoded, encrypted) &&
                  CryptoWrapper::ComputeSHA1(encrypted, digest) &&
                  CryptoWrapper::ComputeCRC32(headerBytes, crc) &&
                  CryptoWrapper::ComputeCRC32(headerBytes, checkCrc) &&
                  CryptoWrapper::ComputeSHA1(sealed, checkDigest) &&
                  CryptoWrapper::DecryptAndDecompress(kSessionKey, sealed, decrypted) &&
                  Communication::DeserializeMessage(decrypted, decoded);
  benchmark::DoNotOptimize(decoded);
  return ok;
}

}  // namespace Kest::Benchmarks

#endif  // KEST_BENCHMARKS_FRAME_COSTS_H_
