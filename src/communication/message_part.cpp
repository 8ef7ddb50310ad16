#include "communication/message_part.h"

#include <algorithm>
#include <utility>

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

// Destroys each part of the list in list order, then empties it.
void DestroyInOrder(PartList& parts) {
  for (auto& part : parts) part.reset();
  parts.clear();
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
  copies.reserve(source.data_->subParts.size());
  for (const auto& subPart : source.data_->subParts) {
    copies.push_back(std::make_unique<MessagePart>(*subPart));
  }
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

void MessagePart::DeleteSubParts() { DestroyInOrder(data_->subParts); }

std::uint32_t MessagePart::GetSerializedSize() const {
  std::uint32_t size = static_cast<std::uint32_t>(data_->encodedNameSize) +
                       static_cast<std::uint32_t>(data_->value.size()) + 20u;
  for (const auto& subPart : data_->subParts) size += subPart->GetSerializedSize();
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
