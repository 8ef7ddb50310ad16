#include "communication/base/frame.h"

#include "crypto/digests.h"
#include "utilities/io/binary_fields.h"
#include "utilities/io/binary_stream_writer.h"
#include "utilities/io/byte_array_stream.h"

namespace Kest::Communication::Base {

bool BuildFrameHeader(const ByteArray& payload, bool encrypted, ByteArray& header) {
  if (payload.empty() || payload.size() > kMaxPayloadLength) return false;
  ByteArray digest;
  if (!Crypto::CryptoWrapper::ComputeSHA1(payload, digest) || digest.size() != kFrameDigestSize) {
    return false;
  }
  using namespace Utilities::IO;
  ByteArrayStream stream(header);
  if (!stream.Open()) throw BinaryWriterException();
  BinaryStreamWriter<ByteArrayStream> writer(stream);
  for (int i = 0; i < 3; ++i) WriteUInt32(writer, kFrameSyncWord);
  WriteUInt32(writer, kFrameMarker);
  WriteUInt32(writer, encrypted ? 1u : 0u);
  WriteUInt32(writer, static_cast<std::uint32_t>(payload.size()));
  WriteRun(writer, digest);
  // The stream hands its bytes to header only here, so a failure leaves header as it was.
  if (!stream.Close()) throw BinaryWriterException();
  return true;
}

}  // namespace Kest::Communication::Base
