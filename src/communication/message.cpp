#include "communication/message.h"

#include <algorithm>
#include <utility>

namespace Kest::Communication {

struct MessageData {
  std::uint32_t typeId = 0;
  std::uint32_t version = 0;
  PartList parts;
};

std::shared_ptr<Message> MakeMessage() { return MakeMessage(0, 0); }

std::shared_ptr<Message> MakeMessage(std::uint32_t typeId, std::uint32_t version) {
  return std::make_shared<Message>(Message::FactoryKey(), typeId, version);
}

std::shared_ptr<Message> CloneMessage(const std::shared_ptr<Message>& source) {
  if (!source) return nullptr;
  std::shared_ptr<Message> copy = MakeMessage();
  copy->CopyFrom(*source);
  return copy;
}

Message::Message(FactoryKey, std::uint32_t typeId, std::uint32_t version)
    : data_(std::make_unique<MessageData>()) {
  data_->typeId = typeId;
  data_->version = version;
}

Message::~Message() { ClearParts(); }

void Message::CopyFrom(const Message& source) {
  PartList copies;
  copies.reserve(source.data_->parts.size());
  for (const auto& part : source.data_->parts) copies.push_back(std::make_unique<MessagePart>(*part));
  ClearParts();
  data_->typeId = source.data_->typeId;
  data_->version = source.data_->version;
  data_->parts = std::move(copies);
}

void Message::ClearParts() {
  for (auto& part : data_->parts) part.reset();
  data_->parts.clear();
}

std::vector<MessagePart*> Message::GetPartsByName(const std::u16string& name) const {
  std::vector<MessagePart*> found;
  for (const auto& part : data_->parts) {
    if (part->GetName() == name) found.push_back(part.get());
  }
  return found;
}

bool Message::GetPartByName(const std::u16string& name, MessagePart*& out,
                            std::uint32_t index) const {
  std::uint32_t seen = 0;
  for (const auto& part : data_->parts) {
    if (part->GetName() != name) continue;
    if (seen == index) {
      out = part.get();
      return true;
    }
    ++seen;
  }
  return false;
}

MessagePart* Message::AddPart(const std::u16string& name, std::uint32_t dataType, ByteArray value,
                              std::uint32_t number) {
  if (name.empty()) return nullptr;
  auto part = std::make_unique<MessagePart>(name, dataType, std::move(value), number);
  MessagePart* added = part.get();
  data_->parts.push_back(std::move(part));
  return added;
}

MessagePart* Message::AddByteArrayPart(const std::u16string& name, ByteArray value,
                                       std::uint32_t number) {
  return AddPart(name, PartDataType::ByteArray, std::move(value), number);
}

void Message::RemovePartsByName(const std::u16string& name) {
  std::erase_if(data_->parts, [&](const auto& part) { return part->GetName() == name; });
}

std::uint32_t Message::GetTypeId() const { return data_->typeId; }
std::uint32_t Message::GetVersion() const { return data_->version; }
const PartList& Message::GetParts() const { return data_->parts; }

}  // namespace Kest::Communication
