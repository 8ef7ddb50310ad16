#ifndef KEST_COMMUNICATION_BASE_FRAME_H_
#define KEST_COMMUNICATION_BASE_FRAME_H_

// The frame that carries one message on a pipe (all integers little-endian):
//
//   offset size field
//      0    4  sync word 1      0x55555555
//      4    4  sync word 2      0x55555555
//      8    4  sync word 3      0x55555555
//     12    4  marker           0xFFFFFFFF
//     16    4  encrypted flag   1 = compressed and encrypted, 0 = plain; readers take non-zero as 1
//     20    4  payload length N at least 1 and at most kMaxPayloadLength
//     24   20  payload digest   SHA-1 of the N payload bytes as they travel
//     44    4  header check     CRC-32 of bytes 0 to 43, least significant byte first
//     48    N  payload          the message's binary form, or CompressAndEncrypt of it
//
// Bytes 0 to 43 are the frame header. A reader finds a header again in a damaged stream word by
// word (never at other byte offsets) and checks it before it reserves room for the payload.

#include <cstddef>
#include <cstdint>

#include "communication/byte_array.h"

namespace Kest::Communication::Base {

inline constexpr std::uint32_t kFrameSyncWord = 0x55555555;
inline constexpr std::uint32_t kFrameMarker = 0xFFFFFFFF;
inline constexpr std::size_t kFrameHeaderSize = 44;
inline constexpr std::size_t kFrameDigestSize = 20;
inline constexpr std::size_t kFrameCheckSize = 4;

// The largest payload a frame may carry: 32 MiB. The largest messages are entity data (photometry
// with geometry and images) and the icons and logos of information replies, which run to a few
// megabytes at most; 32 MiB leaves them a wide margin while bounding what one frame from any
// local process costs a reader: the payload, what it restores to (no more than
// Crypto::CryptoWrapper::kMaxRestoredLength, the same figure) and the decoded message (no more
// than kMaxDecodedMessageCost), together some 100 MiB at the worst.
inline constexpr std::uint32_t kMaxPayloadLength = 32u * 1024u * 1024u;

// Appends the 44 header bytes for payload to header: three sync words, the marker, the flag (1 or
// 0), the payload size and its SHA-1. False, with header unchanged, for an empty payload, one
// above kMaxPayloadLength, or a digest that cannot be computed. A refused write into header
// raises Utilities::IO::BinaryWriterException.
bool BuildFrameHeader(const ByteArray& payload, bool encrypted, ByteArray& header);

}  // namespace Kest::Communication::Base

#endif  // KEST_COMMUNICATION_BASE_FRAME_H_
