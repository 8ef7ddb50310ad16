#ifndef KEST_COMMUNICATION_BASE_PIPE_CONNECTION_H_
#define KEST_COMMUNICATION_BASE_PIPE_CONNECTION_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "communication/base/connection.h"
#include "communication/byte_array.h"

namespace Kest::Platform {
class PipeStream;
}

namespace Kest::Communication::Base {

// A connection over one pipe, carrying whole messages in frames (communication/base/frame.h).
// The connecting side of the handshake makes it directly (kind Outgoing); the accepting side makes
// a PipeIncomingConnection.
//
// Every byte operation moves an exact count of bytes in 500 ms wait steps, within a budget of
// 2 x IOTimeout steps (at least one), and fails at once on a closed connection; a Close from
// another thread ends an operation in progress within one step.
//
// Three recursive mutexes of its own:
//   - the read mutex, held through a whole Receive (and a ReadBytes or ReadFrameHeader called on
//     its own), so concurrent receivers take turns and the pipe's read-ahead has one reader;
//   - the write mutex, held while one frame is written, so frames never interleave;
//   - the closed/time mutex, which guards the closed flag, the last-activity time and the session
//     key. It is held only briefly and nothing is taken under it.
// Lock order: the read or the write mutex first, then the closed/time mutex. The manager mutex
// comes before all three (the idle check reads the activity time and closes under it), and a
// connection never takes the manager mutex while it holds one of its own: its destructor sends
// ConnectionClosing, releases the write mutex, and only then unregisters.
class CPipeConnection : public Connection {
 public:
  // Owns pipe from now on; an empty pipe makes a connection that is closed from the start. Not
  // closed, no session key, last activity = now.
  CPipeConnection(std::shared_ptr<ConnectionManager> manager,
                  std::unique_ptr<Platform::PipeStream> pipe, ConnectionKind kind);

  // When the connection is still open, tells the peer with an encrypted ConnectionClosing frame
  // (nothing goes out without a session key); then closes the pipe and unregisters.
  ~CPipeConnection() override;

  // Reads frames until one yields a message: true with out set, or false with out empty once the
  // connection is closed or, withDeadline, once IOTimeout seconds (never less than one wait step)
  // have passed since the start, whatever arrives meanwhile: the deadline caps every byte
  // operation and is looked at after every frame, so the first attempt always runs. Damaged
  // frames are dropped and the stream is searched word by word for the next header. A message
  // refreshes the last-activity time; a ConnectionClosing closes the connection and is still
  // returned.
  bool Receive(std::shared_ptr<Message>& out, bool withDeadline) override;

  // SendFrame(message, encrypt = true).
  bool Send(const std::shared_ptr<Message>& message) override;

  // Marks the connection closed for good and wakes any transfer in progress; always true.
  bool Close() override;

  // Whether the connection is closed: by Close, by a received ConnectionClosing, or because the
  // peer's end of the pipe is gone for good.
  bool IsClosed() const;

  // Writes one frame of message, plain or compressed and encrypted with the session key, as one
  // byte operation (header, header check and payload gathered). False, with nothing written, when
  // the message does not encode, the encryption fails (so always without a session key), the
  // payload exceeds kMaxPayloadLength or the connection is closed; false too when the write fails,
  // which may leave a partial frame that the peer skips. Never throws.
  bool SendFrame(const std::shared_ptr<Message>& message, bool encrypt);

  // One attempt to read a frame header, word by word: three sync words, the marker, the flag and
  // the length, then the 20 digest bytes. The first word that is not what its position requires
  // (or a length below 1 or above kMaxPayloadLength) ends the attempt, consumed. On success
  // headerCheck holds the CRC-32 of the 44 bytes read, for comparison with the check that follows.
  bool ReadFrameHeader(bool& encrypted, std::uint32_t& length, ByteArray& digest,
                       ByteArray& headerCheck);

  // One byte operation: writes all count bytes at data. Fails at once when closed, for a count of
  // 0 or for null data.
  bool WriteBytes(const std::uint8_t* data, std::uint32_t count);

  // One byte operation: reads exactly count bytes into out, which grows a megabyte at a time as
  // the bytes arrive (so a declared length costs no room that the peer does not fill), all within
  // one budget of 2 x IOTimeout steps. Fails at once when closed or for a count below 1, and when
  // out cannot grow.
  bool ReadBytes(ByteArray& out, std::int32_t count);

  // The key that the handshake agreed; frames flagged as encrypted use it in both directions.
  void SetSessionKey(ByteArray key);
  bool HasSessionKey() const;

  // System-clock time of the last message received intact (the construction time until then), in
  // 100-ns ticks since 1970-01-01 UTC.
  std::int64_t LastActivity() const;

 private:
  struct CPipeConnectionData;

  using Clock = std::chrono::steady_clock;

  // The forms that Receive uses: each byte operation ends by its own budget or by the receive's
  // deadline, whichever comes first (no deadline: its own budget alone).
  bool ReadFrameHeaderBefore(bool& encrypted, std::uint32_t& length, ByteArray& digest,
                             ByteArray& headerCheck, std::optional<Clock::time_point> deadline);
  bool ReadBytesBefore(ByteArray& out, std::int32_t count,
                       std::optional<Clock::time_point> deadline);

  // The byte operation under WriteBytes and SendFrame: the pieces one after the other, in one
  // budget. Fails at once when closed.
  bool WritePieces(std::span<const std::span<const std::uint8_t>> pieces);

  // The byte operation under ReadBytes and ReadFrameHeader: count bytes straight into data.
  bool ReadExactly(std::uint8_t* data, std::size_t count,
                   std::optional<Clock::time_point> deadline);

  // A copy of the session key, taken under the closed/time mutex.
  ByteArray SessionKey() const;

  std::unique_ptr<CPipeConnectionData> pipeData_;
};

}  // namespace Kest::Communication::Base

#endif  // KEST_COMMUNICATION_BASE_PIPE_CONNECTION_H_
