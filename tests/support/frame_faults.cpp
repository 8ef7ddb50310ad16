#include "support/frame_faults.h"

#include "communication/base/frame.h"
#include "communication/base/pipe_connection.h"
#include "communication/message.h"
#include "communication/message_encoding.h"
#include "crypto/digests.h"

namespace Kest::Testing {
namespace {

using Communication::ByteArray;
using Communication::Base::CPipeConnection;

// The plain frame of message, its digest spoilt when asked: header and check, then payload.
bool BuildPlainFrame(const std::shared_ptr<Communication::Message>& message, bool spoilDigest,
                     ByteArray& headerAndCheck, ByteArray& payload) {
  if (!Communication::SerializeMessage(message, payload)) return false;
  ByteArray header;
  if (!Communication::Base::BuildFrameHeader(payload, false, header)) return false;
  if (spoilDigest) header[Communication::Base::kFrameHeaderSize - 1] ^= 0xFF;
  ByteArray check;
  if (!Crypto::CryptoWrapper::ComputeCRC32(header, check)) return false;
  headerAndCheck = std::move(header);
  headerAndCheck.insert(headerAndCheck.end(), check.begin(), check.end());
  return true;
}

bool Write(CPipeConnection& connection, const ByteArray& bytes, std::size_t count) {
  return connection.WriteBytes(bytes.data(), static_cast<std::uint32_t>(count));
}

}  // namespace

bool WriteFrameWithBadDigest(CPipeConnection& connection,
                             const std::shared_ptr<Communication::Message>& message) {
  ByteArray headerAndCheck;
  ByteArray payload;
  return BuildPlainFrame(message, true, headerAndCheck, payload) &&
         Write(connection, headerAndCheck, headerAndCheck.size()) &&
         Write(connection, payload, payload.size());
}

bool WriteHalfFrameAndClose(CPipeConnection& connection,
                            const std::shared_ptr<Communication::Message>& message) {
  ByteArray headerAndCheck;
  ByteArray payload;
  const bool written = BuildPlainFrame(message, false, headerAndCheck, payload) &&
                       Write(connection, headerAndCheck, headerAndCheck.size()) &&
                       (payload.size() < 2 || Write(connection, payload, payload.size() / 2));
  connection.Close();
  return written;
}

}  // namespace Kest::Testing
