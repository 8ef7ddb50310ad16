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

// The most memory one decoded message may cost, counted as DecodedMessageCost does: 64 MiB. A
// decoded part costs several times its encoded size (a part of a one-letter name and no value
// takes 26 bytes on the wire but about 190 bytes of heap), so bounding the input alone would let
// a frame or file of a few hundred kilobytes, compressed, make a reader hold most of a gigabyte.
// The largest real messages (entity data, icons and logos) cost a few megabytes; the bound also
// covers a message that fills the largest frame with a single value.
inline constexpr std::uint64_t kMaxDecodedMessageCost = 64u * 1024u * 1024u;

// What one decoded part is charged besides its name and value: the part object, its private
// state, its place in its parent's list and the heap's own bookkeeping of those and of its value,
// rounded up.
inline constexpr std::uint64_t kDecodedPartOverhead = 192;

// The memory figure of a message as the decoder charges it: for each part of the tree,
// kDecodedPartOverhead plus two bytes per name code unit plus its value bytes. Walks the tree
// without recursion; the work list grows with the tree, so memory exhaustion throws.
std::uint64_t DecodedMessageCost(const Message& msg);

// Writes the binary form of msg into out, replacing what it held (its capacity stays): a 13-byte
// header (type id, has-reply byte, version, part count) and the parts depth-first, each with the
// size of its subtree, all little-endian. False for an empty msg, with out untouched; false with
// out emptied on any failure, including a form of 2^31 bytes or more, a tree nested deeper than
// kMaxPartNestingDepth and one that costs more than kMaxDecodedMessageCost (no peer would decode
// either). Never throws.
bool SerializeMessage(const std::shared_ptr<Message>& msg, ByteArray& out);

// Reads one message form from the start of bytes (bytes after it are ignored) into a new message
// in out. False, with out empty, when the input ends early, a length runs past it, the nesting
// exceeds kMaxPartNestingDepth, the parts kept so far cost more than kMaxDecodedMessageCost (the
// decoding stops there) or memory runs out. A part with an empty name is dropped with its whole
// subtree and costs nothing. What out held before is released either way. Never throws.
bool DeserializeMessage(const ByteArray& bytes, std::shared_ptr<Message>& out);

// The has-reply flag of the registered message type typeId; false for an id not registered.
bool HasReply(std::uint32_t typeId);

}  // namespace Kest::Communication

#endif  // KEST_COMMUNICATION_MESSAGE_ENCODING_H_
