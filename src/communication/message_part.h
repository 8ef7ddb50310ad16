#ifndef KEST_COMMUNICATION_MESSAGE_PART_H_
#define KEST_COMMUNICATION_MESSAGE_PART_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "communication/byte_array.h"

namespace Kest::Communication {

// The data type codes that the library itself writes into a part. A part keeps whatever 32-bit
// code it is given or decoded with; nothing checks a value against its code.
namespace PartDataType {
inline constexpr std::uint32_t Empty = 0;        // no value bytes
inline constexpr std::uint32_t Boolean = 1;      // 1 byte
inline constexpr std::uint32_t ByteArray = 4;    // raw bytes, any length
inline constexpr std::uint32_t Int32 = 5;        // 4 bytes, little-endian, signed
inline constexpr std::uint32_t UInt32 = 7;       // 4 bytes, little-endian
inline constexpr std::uint32_t Int64 = 9;        // 8 bytes, little-endian, signed
inline constexpr std::uint32_t UInt64 = 11;      // 8 bytes, little-endian
inline constexpr std::uint32_t Double = 15;      // IEEE-754 binary64, little-endian
inline constexpr std::uint32_t DoubleArray = 16; // the double-array value form
inline constexpr std::uint32_t String = 17;      // the string value form
}  // namespace PartDataType

class MessagePart;
struct MessagePartData;

// An ordered list of owned parts: a message's top-level parts or a part's sub-parts. Entries are
// never null, and a part never moves while it exists, so a MessagePart* taken from a list stays
// valid until that part is removed or its message destroyed. Such pointers are borrowed.
using PartList = std::vector<std::unique_ptr<MessagePart>>;

// A node of a message's tree: a name (never empty inside a message), a number that the library
// stores but gives no meaning, a data type code, the value as raw bytes and an ordered list of
// sub-parts that it owns. Names and numbers may repeat. Holds no lock.
//
// Callers can nest parts without limit through AddPart, so copying, destroying and sizing a tree
// work through it with a work list on the heap rather than one call per level: no tree can
// exhaust the stack of the thread that handles it.
class MessagePart {
 public:
  // A part with no sub-parts; the value is moved in. Only the two AddPart operations call it, and
  // they never pass an empty name.
  MessagePart(const std::u16string& name, std::uint32_t dataType, ByteArray value,
              std::uint32_t number);

  // A deep copy of source that shares no part and no buffer with it.
  MessagePart(const MessagePart& source);
  MessagePart& operator=(const MessagePart&) = delete;

  // Destroys the whole subtree, at any depth.
  virtual ~MessagePart();

  // Makes this part a deep copy of source: its name, data type, value and number, and copies of
  // source's sub-parts in their order, none of this part's old ones. The copy is made before the
  // old subtree goes, so a source inside this part's own subtree is copied intact, and when memory
  // runs out this part is left as it was.
  void CopyFrom(const MessagePart& source);

  // Destroys every sub-part in list order and empties the list.
  void DeleteSubParts();

  // The byte size of this part's binary form with its whole subtree: 20 bytes of fixed fields,
  // the name's string form and the value, plus the sizes of the sub-parts, all in unsigned 32-bit
  // arithmetic (wrapping), as the size field of the encoding records it. The walk's work list
  // grows with the tree, so running out of memory throws std::bad_alloc.
  std::uint32_t GetSerializedSize() const;

  // Appends a new part (the value moved in, no sub-parts) to the sub-part list and returns it.
  // An empty name adds nothing and returns null; the value is consumed either way.
  MessagePart* AddPart(const std::u16string& name, std::uint32_t dataType, ByteArray value,
                       std::uint32_t number);

  // Read access to the fields; the sub-parts in insertion order.
  const std::u16string& GetName() const;
  std::uint32_t GetNumber() const;
  std::uint32_t GetDataType() const;
  const ByteArray& GetValue() const;
  const PartList& GetSubParts() const;

 private:
  std::unique_ptr<MessagePartData> data_;
};

// The first part of parts, in list order, whose name equals name (same length in UTF-16 code
// units, every unit equal, no case folding); parts.end() when there is none.
PartList::const_iterator FindPartByName(const PartList& parts, const std::u16string& name);

// The first part of parts whose name equals name and whose number equals number; parts.end()
// when there is none.
PartList::const_iterator FindPartByNameAndNumber(const PartList& parts, std::uint32_t number,
                                                 const std::u16string& name);

}  // namespace Kest::Communication

#endif  // KEST_COMMUNICATION_MESSAGE_PART_H_
