#include "communication/message_part.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <new>
#include <utility>

#include "communication/part_walk.h"

namespace Kest::Communication {

struct MessagePartData {
  std::u16string name;
  // The size of the name's string form: the 32-bit count and two bytes per code unit.
  std::uint64_t encodedNameSize = 0;
  ByteArray value;
  std::uint32_t number = 0;
  PartList subParts;
  std::uint32_t dataType = 0;
};

namespace {

std::uint64_t EncodedNameSize(const std::u16string& name) { return 4 + 2 * std::uint64_t{name.size()}; }

// What one part adds to the size of its form, without its sub-parts: the five 32-bit fields, the
// name's string form and the value, in the wrapping 32-bit arithmetic of the size field.
std::uint32_t OwnSerializedSize(const MessagePartData& data) {
  return static_cast<std::uint32_t>(data.encodedNameSize) +
         static_cast<std::uint32_t>(data.value.size()) + 20u;
}

}  // namespace

MessagePart::MessagePart(const std::u16string& name, std::uint32_t dataType, ByteArray value,
                         std::uint32_t number)
    : data_(std::make_unique<MessagePartData>()) {
  data_->name = name;
  data_->encodedNameSize = EncodedNameSize(name);
  data_->value = std::move(value);
  data_->number = number;
  data_->dataType = dataType;
}

MessagePart::MessagePart(const MessagePart& source) : data_(std::make_unique<MessagePartData>()) {
  CopyFrom(source);
}

MessagePart::~MessagePart() { DeleteSubParts(); }

void MessagePart::CopyFrom(const MessagePart& source) {
  PartList copies;
  // While the walk runs, copyInto[d - 1] is the list that takes the copy of a part at depth d: the
  // walk visits every part after its parent, so the parent's new list is always in place.
  std::vector<PartList*> copyInto{&copies};
  ForEachPart(source.data_->subParts, [&](const MessagePart& part, std::size_t depth) {
    const MessagePartData& from = *part.data_;
    copyInto.resize(depth);
    PartList& into = *copyInto.back();
    into.push_back(std::make_unique<MessagePart>(from.name, from.dataType, from.value, from.number));
    PartList& copiedSubParts = into.back()->data_->subParts;
    copiedSubParts.reserve(from.subParts.size());
    copyInto.push_back(&copiedSubParts);
    return true;
  });
  std::u16string name = source.data_->name;
  ByteArray value = source.data_->value;
  const std::uint32_t dataType = source.data_->dataType;
  const std::uint32_t number = source.data_->number;

  DeleteSubParts();
  data_->name = std::move(name);
  data_->encodedNameSize = EncodedNameSize(data_->name);
  data_->value = std::move(value);
  data_->dataType = dataType;
  data_->number = number;
  data_->subParts = std::move(copies);
}

void MessagePart::DeleteSubParts() {
  // Each part hands its sub-parts to the work list before it is destroyed, so no destructor finds
  // a subtree to recurse into, however deep the tree. The list is kept in reverse, so that the
  // parts go in list order, each before its own sub-parts.
  PartList pending;
  pending.swap(data_->subParts);
  std::reverse(pending.begin(), pending.end());
  while (!pending.empty()) {
    const std::unique_ptr<MessagePart> part = std::move(pending.back());
    pending.pop_back();
    PartList& subParts = part->data_->subParts;
    try {
      pending.insert(pending.end(), std::make_move_iterator(subParts.rbegin()),
                     std::make_move_iterator(subParts.rend()));
      subParts.clear();
    } catch (const std::bad_alloc&) {
      // No room to grow the work list (which then stays as it was): the part takes its own
      // subtree down, one level deeper, rather than the process failing in a destructor.
    }
  }
}

std::uint32_t MessagePart::GetSerializedSize() const {
  std::uint32_t size = OwnSerializedSize(*data_);
  ForEachPart(data_->subParts, [&size](const MessagePart& part, std::size_t) {
    size += OwnSerializedSize(*part.data_);
    return true;
  });
  return size;
}

MessagePart* MessagePart::AddPart(const std::u16string& name, std::uint32_t dataType,
                                  ByteArray value, std::uint32_t number) {
  if (name.empty()) return nullptr;
  auto part = std::make_unique<MessagePart>(name, dataType, std::move(value), number);
  MessagePart* added = part.get();
  data_->subParts.push_back(std::move(part));
  return added;
}

const std::u16string& MessagePart::GetName() const { return data_->name; }
std::uint32_t MessagePart::GetNumber() const { return data_->number; }
std::uint32_t MessagePart::GetDataType() const { return data_->dataType; }
const ByteArray& MessagePart::GetValue() const { return data_->value; }
const PartList& MessagePart::GetSubParts() const { return data_->subParts; }

PartList::const_iterator FindPartByName(const PartList& parts, const std::u16string& name) {
  return std::find_if(parts.begin(), parts.end(),
                      [&](const auto& part) { return part->GetName() == name; });
}

PartList::const_iterator FindPartByNameAndNumber(const PartList& parts, std::uint32_t number,
                                                 const std::u16string& name) {
  return std::find_if(parts.begin(), parts.end(), [&](const auto& part) {
    return part->GetNumber() == number && part->GetName() == name;
  });
}

}  // namespace Kest::Communication
