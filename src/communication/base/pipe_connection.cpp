#include "communication/base/pipe_connection.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "communication/base/frame.h"
#include "communication/base/system_ticks.h"
#include "communication/base/timer_settings.h"
#include "communication/message.h"
#include "communication/message_encoding.h"
#include "communication/message_type_registry.h"
#include "crypto/compression.h"
#include "crypto/digests.h"
#include "platform/pipe.h"
#include "utilities/io/little_endian.h"

namespace Kest::Communication::Base {
namespace {

using Crypto::CryptoWrapper::CompressAndEncrypt;
using Crypto::CryptoWrapper::ComputeCRC32;
using Crypto::CryptoWrapper::ComputeSHA1;
using Crypto::CryptoWrapper::DecryptAndDecompress;

// Payload bytes are read, and room for them made, at most this many at a time.
constexpr std::size_t kReadPiece = std::size_t{1} << 20;

using Clock = std::chrono::steady_clock;

// The moment by which one byte operation that starts now must be done: 2 x IOTimeout steps of
// 500 ms (at least one), and never later than the deadline of the receive it serves, so that no
// run of frames, however well-formed their headers, makes a receive with deadline outlast it.
Clock::time_point TransferDeadline(std::optional<Clock::time_point> receiveDeadline) {
  const std::uint64_t steps = 2 * std::uint64_t{TimerSettings::Instance().IOTimeout()};
  const Clock::time_point own =
      Platform::WaitBudget::Steps(static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                      steps, std::numeric_limits<std::uint32_t>::max())))
          .DeadlineFrom(Clock::now());
  return receiveDeadline ? std::min(own, *receiveDeadline) : own;
}

std::uint32_t WordAt(const std::uint8_t* bytes) {
  return Utilities::IO::LoadLittleEndian<std::uint32_t>(bytes);
}

// Whether a header word at a given position is acceptable there.
bool IsAcceptableHeaderWord(std::size_t position, std::uint32_t word) {
  switch (position) {
    case 0:
    case 1:
    case 2:
      return word == kFrameSyncWord;
    case 3:
      return word == kFrameMarker;
    case 4:
      return true;  // the flag: any value, non-zero meaning encrypted
    default:
      // The length: at least 1 as a signed number, and never more than a reader will reserve.
      return static_cast<std::int32_t>(word) >= 1 && word <= kMaxPayloadLength;
  }
}

}  // namespace

struct CPipeConnection::CPipeConnectionData {
  explicit CPipeConnectionData(std::unique_ptr<Platform::PipeStream> stream)
      : pipe(std::move(stream)), closed(pipe == nullptr) {}

  std::int64_t lastActivity = 0;
  mutable std::recursive_mutex closedTimeMutex;  // closed, lastActivity, sessionKey
  ByteArray sessionKey;
  std::recursive_mutex readMutex;
  std::recursive_mutex writeMutex;
  std::unique_ptr<Platform::PipeStream> pipe;
  bool closed;
};

CPipeConnection::CPipeConnection(std::shared_ptr<ConnectionManager> manager,
                                 std::unique_ptr<Platform::PipeStream> pipe, ConnectionKind kind)
    : Connection(std::move(manager), kind),
      pipeData_(std::make_unique<CPipeConnectionData>(std::move(pipe))) {
  std::lock_guard<std::recursive_mutex> lock(pipeData_->closedTimeMutex);
  pipeData_->lastActivity = SystemTicksNow();
}

CPipeConnection::~CPipeConnection() {
  if (!IsClosed()) {
    try {
      SendFrame(MakeMessage(MessageTypes::ConnectionClosing, 1), true);
    } catch (...) {
      // Only making the message can throw (memory); the peer then learns of the end by the pipe.
    }
  }
  // The pipe goes now, before Connection::~Connection takes the manager mutex.
  pipeData_.reset();
}

bool CPipeConnection::Receive(std::shared_ptr<Message>& out, bool withDeadline) {
  out.reset();
  std::lock_guard<std::recursive_mutex> readLock(pipeData_->readMutex);

  try {
    // A monotonic clock, so that a change of the system time neither cuts a wait short nor makes
    // it last for the size of the change. Inside the guard, as the first use of the settings
    // allocates them. The one deadline caps every byte operation below and is looked at after
    // every frame, so the receive ends about IOTimeout seconds after its start whatever arrives:
    // damaged frames, frames it cannot decrypt, or a payload trickling in. Like a byte operation's
    // budget it is at least one wait step, so that with an IOTimeout of 0 a receive still waits.
    std::optional<Clock::time_point> deadline;
    if (withDeadline) {
      deadline = Clock::now() +
                 std::max<Clock::duration>(
                     std::chrono::seconds(TimerSettings::Instance().IOTimeout()),
                     Platform::kPipeWaitStep);
    }
    const auto pastDeadline = [&] { return deadline && Clock::now() >= *deadline; };
    // The first attempt always runs; each `continue` below drops a frame and goes on to the check.
    do {
      bool encrypted = false;
      std::uint32_t length = 0;
      ByteArray digest;
      ByteArray expectedCheck;
      if (!ReadFrameHeaderBefore(encrypted, length, digest, expectedCheck, deadline)) continue;

      // A damaged header costs no payload-sized room: its check is compared first, and on a
      // mismatch the bytes that follow are searched for the next header.
      ByteArray check;
      if (!ReadBytesBefore(check, static_cast<std::int32_t>(kFrameCheckSize), deadline) ||
          check != expectedCheck) {
        continue;
      }
      // From here on the whole frame is consumed whatever happens, so the stream stays in step.
      ByteArray payload;
      if (!ReadBytesBefore(payload, static_cast<std::int32_t>(length), deadline)) continue;
      ByteArray actualDigest;
      if (!ComputeSHA1(payload, actualDigest) || actualDigest != digest) continue;
      if (encrypted) {
        ByteArray plain;
        if (!DecryptAndDecompress(SessionKey(), payload, plain)) continue;
        payload.swap(plain);
      }
      std::shared_ptr<Message> message;
      if (DeserializeMessage(payload, message)) out = std::move(message);
    } while (!out && !IsClosed() && !pastDeadline());
  } catch (...) {
    // Memory ran out somewhere. No transfer outlives its byte operation here, so nothing is left
    // pending on the pipe that would need cancelling.
    out.reset();
  }
  if (!out) return false;

  {
    std::lock_guard<std::recursive_mutex> lock(pipeData_->closedTimeMutex);
    pipeData_->lastActivity = SystemTicksNow();
  }
  if (out->GetTypeId() == MessageTypes::ConnectionClosing) Close();
  return true;
}

bool CPipeConnection::Send(const std::shared_ptr<Message>& message) {
  return SendFrame(message, true);
}

bool CPipeConnection::Close() {
  std::lock_guard<std::recursive_mutex> lock(pipeData_->closedTimeMutex);
  pipeData_->closed = true;
  // Wakes a transfer in progress on another thread; the descriptor itself stays until the
  // destructor, so no transfer can meet a reused descriptor number.
  if (pipeData_->pipe) pipeData_->pipe->Close();
  return pipeData_->closed;
}

bool CPipeConnection::IsClosed() const {
  std::lock_guard<std::recursive_mutex> lock(pipeData_->closedTimeMutex);
  // A peer that has gone away closes the pipe for good; the connection then counts as closed too,
  // so that a receive without deadline ends instead of failing over and over.
  if (!pipeData_->closed && pipeData_->pipe->IsClosed()) pipeData_->closed = true;
  return pipeData_->closed;
}

bool CPipeConnection::SendFrame(const std::shared_ptr<Message>& message, bool encrypt) {
  try {
    ByteArray payload;
    if (!SerializeMessage(message, payload)) return false;
    if (encrypt) {
      ByteArray sealed;
      if (!CompressAndEncrypt(SessionKey(), payload, sealed)) return false;
      payload.swap(sealed);
    }
    if (payload.size() > kMaxPayloadLength) return false;
    ByteArray header;
    if (!BuildFrameHeader(payload, encrypt, header)) return false;
    ByteArray check;
    if (!ComputeCRC32(header, check) || check.size() != kFrameCheckSize) return false;

    std::lock_guard<std::recursive_mutex> writeLock(pipeData_->writeMutex);
    // The whole frame in one transfer: one system call instead of one a field, and a reader that
    // wakes for it finds all of it.
    const std::span<const std::uint8_t> pieces[] = {header, check, payload};
    return WritePieces(pieces);
  } catch (...) {
    // Building the frame ran out of memory; nothing was written.
    return false;
  }
}

bool CPipeConnection::ReadFrameHeader(bool& encrypted, std::uint32_t& length, ByteArray& digest,
                                      ByteArray& headerCheck) {
  std::lock_guard<std::recursive_mutex> readLock(pipeData_->readMutex);
  return ReadFrameHeaderBefore(encrypted, length, digest, headerCheck, std::nullopt);
}

bool CPipeConnection::ReadFrameHeaderBefore(bool& encrypted, std::uint32_t& length,
                                            ByteArray& digest, ByteArray& headerCheck,
                                            std::optional<Clock::time_point> deadline) {
  std::array<std::uint8_t, kFrameHeaderSize> header;
  constexpr std::size_t kWords = 6;
  for (std::size_t position = 0; position < kWords; ++position) {
    std::uint8_t* word = header.data() + 4 * position;
    if (!ReadExactly(word, 4, deadline) || !IsAcceptableHeaderWord(position, WordAt(word))) {
      return false;
    }
  }
  if (!ReadExactly(header.data() + 4 * kWords, kFrameDigestSize, deadline)) return false;

  ByteArray check;
  if (!ComputeCRC32(ByteArray(header.begin(), header.end()), check)) return false;
  encrypted = WordAt(header.data() + 16) != 0;
  length = WordAt(header.data() + 20);
  digest.assign(header.begin() + 4 * kWords, header.end());
  headerCheck = std::move(check);
  return true;
}

bool CPipeConnection::WriteBytes(const std::uint8_t* data, std::uint32_t count) {
  if (count == 0 || data == nullptr) return false;
  const std::span<const std::uint8_t> bytes(data, count);
  return WritePieces(std::span(&bytes, 1));
}

bool CPipeConnection::WritePieces(std::span<const std::span<const std::uint8_t>> pieces) {
  if (IsClosed()) return false;
  return pipeData_->pipe->WriteGathered(
      pieces, Platform::WaitBudget::Until(TransferDeadline(std::nullopt)));
}

bool CPipeConnection::ReadBytes(ByteArray& out, std::int32_t count) {
  std::lock_guard<std::recursive_mutex> readLock(pipeData_->readMutex);
  return ReadBytesBefore(out, count, std::nullopt);
}

bool CPipeConnection::ReadBytesBefore(ByteArray& out, std::int32_t count,
                                      std::optional<Clock::time_point> receiveDeadline) {
  if (IsClosed() || count < 1) return false;
  // The room grows with the bytes that actually arrive, a piece at a time, within the one budget
  // of the whole operation: a header alone, which any local process can send, then costs a reader
  // one piece rather than the length it declares.
  const Platform::WaitBudget budget = Platform::WaitBudget::Until(TransferDeadline(receiveDeadline));
  const auto total = static_cast<std::size_t>(count);
  try {
    out.clear();
    while (out.size() < total) {
      const std::size_t done = out.size();
      const std::size_t piece = std::min(total - done, kReadPiece);
      out.resize(done + piece);
      if (!pipeData_->pipe->ReadExact(std::span<std::uint8_t>(out.data() + done, piece), budget)) {
        return false;
      }
    }
  } catch (...) {
    return false;
  }
  return true;
}

bool CPipeConnection::ReadExactly(std::uint8_t* data, std::size_t count,
                                  std::optional<Clock::time_point> receiveDeadline) {
  if (IsClosed() || count == 0) return false;
  return pipeData_->pipe->ReadExact(std::span<std::uint8_t>(data, count),
                                    Platform::WaitBudget::Until(TransferDeadline(receiveDeadline)));
}

void CPipeConnection::SetSessionKey(ByteArray key) {
  std::lock_guard<std::recursive_mutex> lock(pipeData_->closedTimeMutex);
  pipeData_->sessionKey = std::move(key);
}

bool CPipeConnection::HasSessionKey() const {
  std::lock_guard<std::recursive_mutex> lock(pipeData_->closedTimeMutex);
  return !pipeData_->sessionKey.empty();
}

ByteArray CPipeConnection::SessionKey() const {
  std::lock_guard<std::recursive_mutex> lock(pipeData_->closedTimeMutex);
  return pipeData_->sessionKey;
}

std::int64_t CPipeConnection::LastActivity() const {
  std::lock_guard<std::recursive_mutex> lock(pipeData_->closedTimeMutex);
  return pipeData_->lastActivity;
}

}  // namespace Kest::Communication::Base
