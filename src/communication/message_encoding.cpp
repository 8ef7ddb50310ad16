#include "communication/message_encoding.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "communication/message_type_registry.h"
#include "communication/part_walk.h"
#include "communication/value_encodings.h"
#include "utilities/io/binary_fields.h"
#include "utilities/io/binary_stream_reader.h"
#include "utilities/io/binary_stream_writer.h"
#include "utilities/io/byte_array_in_stream.h"
#include "utilities/io/byte_array_stream.h"

namespace Kest::Communication {
namespace {

namespace io = Utilities::IO;

// The header (typeId, hasReply, version, partCount) takes 13 bytes; the size figure counts 16 for
// it, which only errs on the side of room.
constexpr std::uint64_t kHeaderSizeFigure = 16;
// The largest form SerializeMessage produces: its size must stay a positive signed 32-bit number.
constexpr std::uint64_t kMaxFormSize = 0x7FFFFFFF;

// The fields of one part up to its sub-part count.
struct PartFields {
  std::u16string name;
  std::uint32_t dataType = 0;
  std::uint32_t number = 0;
  ByteArray value;
};

// The charge of one decoded part (see DecodedMessageCost).
std::uint64_t PartCost(std::size_t nameUnits, std::size_t valueBytes) {
  return kDecodedPartOverhead + 2 * std::uint64_t{nameUnits} + valueBytes;
}

// What the parts decoded so far may still cost; a part that overdraws it ends the decoding, so a
// message that would outgrow kMaxDecodedMessageCost is refused when it reaches it, not after.
class DecodeBudget {
 public:
  void Charge(const PartFields& fields) {
    const std::uint64_t cost = PartCost(fields.name.size(), fields.value.size());
    if (cost > left_) throw io::BinaryReaderException();
    left_ -= cost;
  }

 private:
  std::uint64_t left_ = kMaxDecodedMessageCost;
};

// Measures the form of msg into size and tells whether its nesting stays within the decoder's
// bound, in one walk that spends no stack per level. It runs before the writer's recursive walk,
// which may then rely on the bound, and it refuses a tree that no peer would decode. Unlike
// MessagePart::GetSerializedSize the size does not wrap, so that a form too large for its 32-bit
// size fields is refused instead of being written with sizes and lengths cut short.
bool MeasureForm(const Message& msg, std::uint64_t& size) {
  size = kHeaderSizeFigure;
  std::uint64_t cost = 0;
  return ForEachPart(msg.GetParts(),
                     [&size, &cost](const MessagePart& part, std::size_t depth) {
                       size += 24 + 2 * std::uint64_t{part.GetName().size()} +
                               part.GetValue().size();
                       cost += PartCost(part.GetName().size(), part.GetValue().size());
                       return depth <= static_cast<std::size_t>(kMaxPartNestingDepth) &&
                              cost <= kMaxDecodedMessageCost;
                     });
}

void WritePart(io::BinaryWriter& writer, const MessagePart& part);

void WriteParts(io::BinaryWriter& writer, const PartList& parts) {
  io::WriteUInt32(writer, static_cast<std::uint32_t>(parts.size()));
  for (const auto& part : parts) WritePart(writer, *part);
}

void WritePart(io::BinaryWriter& writer, const MessagePart& part) {
  io::WriteUInt32(writer, part.GetSerializedSize());
  io::WriteUInt32(writer, static_cast<std::uint32_t>(part.GetName().size()));
  io::WriteRun(writer, part.GetName());
  io::WriteUInt32(writer, part.GetDataType());
  io::WriteUInt32(writer, part.GetNumber());
  io::WriteUInt32(writer, static_cast<std::uint32_t>(part.GetValue().size()));
  io::WriteRun(writer, part.GetValue());
  WriteParts(writer, part.GetSubParts());
}

void WriteMessage(io::BinaryWriter& writer, const std::shared_ptr<Message>& msg) {
  io::WriteUInt32(writer, msg->GetTypeId());
  io::WriteUInt8(writer, HasReply(msg->GetTypeId()) ? 1 : 0);
  io::WriteUInt32(writer, msg->GetVersion());
  WriteParts(writer, msg->GetParts());
}

PartFields ReadPartFields(io::BinaryReader& reader) {
  PartFields fields;
  io::ReadUInt32(reader);  // partSize: nothing depends on it
  ReadString(reader, fields.name);
  fields.dataType = io::ReadUInt32(reader);
  fields.number = io::ReadUInt32(reader);
  const std::uint32_t valueLength = io::ReadUInt32(reader);
  io::ReadRun(reader, valueLength, fields.value);
  return fields;
}

// Reads the sub-parts of a part at depth - 1 into parent. A null parent is a part that was
// dropped for its empty name: its subtree is still read, so that the position stays right, and
// discarded.
void ReadSubParts(io::BinaryReader& reader, MessagePart* parent, int depth,
                  DecodeBudget& budget) {
  const std::int32_t count = io::ReadInt32(reader);
  if (count <= 0) return;
  if (depth > kMaxPartNestingDepth) throw io::BinaryReaderException();
  for (std::int32_t i = 0; i < count; ++i) {
    PartFields fields = ReadPartFields(reader);
    MessagePart* added = nullptr;
    if (parent != nullptr && !fields.name.empty()) {
      budget.Charge(fields);
      added = parent->AddPart(fields.name, fields.dataType, std::move(fields.value), fields.number);
    }
    ReadSubParts(reader, added, depth + 1, budget);
  }
}

void ReadParts(io::BinaryReader& reader, const std::shared_ptr<Message>& msg,
               DecodeBudget& budget) {
  const std::int32_t count = io::ReadInt32(reader);
  for (std::int32_t i = 0; i < count; ++i) {
    PartFields fields = ReadPartFields(reader);
    if (!fields.name.empty()) budget.Charge(fields);
    MessagePart* added =
        msg->AddPart(fields.name, fields.dataType, std::move(fields.value), fields.number);
    ReadSubParts(reader, added, 2, budget);
  }
}

void ReadMessage(io::BinaryReader& reader, std::shared_ptr<Message>& out) {
  const std::uint32_t typeId = io::ReadUInt32(reader);
  io::ReadUInt8(reader);  // hasReply: the receiver asks its own registry
  const std::uint32_t version = io::ReadUInt32(reader);
  out = MakeMessage(typeId, version);
  DecodeBudget budget;
  ReadParts(reader, out, budget);
}

}  // namespace

bool SerializeMessage(const std::shared_ptr<Message>& msg, ByteArray& out) {
  if (!msg) return false;
  try {
    std::uint64_t total = 0;
    if (!MeasureForm(*msg, total) || total > kMaxFormSize) throw io::BinaryWriterException();

    // One reservation with a tenth to spare; the writer's buffer takes the same room, so neither
    // grows while the form is written.
    out.clear();
    const auto room = static_cast<std::size_t>(static_cast<double>(total) * 1.1);
    if (out.capacity() < room) out.reserve(room);

    io::ByteArrayStream stream(out);
    if (stream.Open()) {
      io::BinaryStreamWriter<io::ByteArrayStream> writer(stream);
      WriteMessage(writer, msg);
      stream.Close();
    }
    return !out.empty();
  } catch (...) {
    out.clear();
    return false;
  }
}

bool DeserializeMessage(const ByteArray& bytes, std::shared_ptr<Message>& out) {
  out.reset();
  try {
    io::ByteArrayInStream in{&bytes, 0};
    io::BinaryStreamReader<io::ByteArrayInStream> reader(in);
    ReadMessage(reader, out);
    return true;
  } catch (...) {
    out.reset();
    return false;
  }
}

std::uint64_t DecodedMessageCost(const Message& msg) {
  std::uint64_t cost = 0;
  ForEachPart(msg.GetParts(), [&cost](const MessagePart& part, std::size_t) {
    cost += PartCost(part.GetName().size(), part.GetValue().size());
    return true;
  });
  return cost;
}

bool HasReply(std::uint32_t typeId) {
  const MessageTypeEntry* entry =
      GetMessageTypeRegistry().Find(static_cast<std::int32_t>(typeId));
  return entry != nullptr && entry->hasReply;
}

}  // namespace Kest::Communication
