#ifndef KEST_COMMUNICATION_MESSAGE_ENCODING_H_
#define KEST_COMMUNICATION_MESSAGE_ENCODING_H_

#include <cstdint>
#include <memory>

#include "communication/byte_array.h"
#include "communication/message.h"

namespace Kest::Communication {

// The deepest nesting that DeserializeMessage accepts and SerializeMessage writes: top-level parts
// are at depth 1, their sub-parts at depth 2, and so on. Each level costs only 24 bytes of input,
// so without a bound a crafted message of a few megabytes could drive the recursive decoder into a
// stack overflow. The encoder refuses deeper trees (which callers can build) so that it never
// sends what no peer would decode. The messages the library builds nest at most two levels deep,
// so 64 leaves ample room for callers' own trees while keeping the codec's recursion to a few
// kilobytes of stack, on any thread.
inline constexpr int kMaxPartNestingDepth = 64;

// Writes the binary form of msg into out, replacing what it held (its capacity stays): a 13-byte
// header (type id, has-reply byte, version, part count) and the parts depth-first, each with the
// size of its subtree, all little-endian. False for an empty msg, with out untouched; false with
// out emptied on any failure, including a form of 2^31 bytes or more and a tree nested deeper
// than kMaxPartNestingDepth. Never throws.
bool SerializeMessage(const std::shared_ptr<Message>& msg, ByteArray& out);

// Reads one message form from the start of bytes (bytes after it are ignored) into a new message
// in out. False, with out empty, when the input ends early, a length runs past it, the nesting
// exceeds kMaxPartNestingDepth or memory runs out. A part with an empty name is dropped with its
// whole subtree. What out held before is released either way. Never throws.
bool DeserializeMessage(const ByteArray& bytes, std::shared_ptr<Message>& out);

// The has-reply flag of the registered message type typeId; false for an id not registered.
bool HasReply(std::uint32_t typeId);

}  // namespace Kest::Communication

#endif  // KEST_COMMUNICATION_MESSAGE_ENCODING_H_
