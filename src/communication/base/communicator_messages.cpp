#include "communication/base/communicator_messages.h"

#include <utility>

#include "communication/message.h"
#include "communication/message_part.h"
#include "communication/message_type_registry.h"
#include "communication/value_encodings.h"
#include "utilities/io/little_endian.h"

namespace Kest::Communication::Base {
namespace {

using Utilities::IO::LoadLittleEndian;
using Utilities::IO::StoreLittleEndian;

constexpr std::uint32_t kSentVersion = 1;

void AddString(Message& message, const std::u16string& name, const std::u16string& text) {
  message.AddPart(name, PartDataType::String, EncodeString(text), 0);
}

void AddInt32(Message& message, const std::u16string& name, std::uint32_t value) {
  message.AddPart(name, PartDataType::Int32, StoreLittleEndian(value), 0);
}

template <typename T>
std::optional<T> ReadUnsignedPart(const Message& message, const std::u16string& name) {
  MessagePart* part = nullptr;
  if (!message.GetPartByName(name, part, 0)) return std::nullopt;
  const ByteArray& value = part->GetValue();
  if (value.size() != sizeof(T)) return T{0};
  return LoadLittleEndian<T>(value.data());
}

}  // namespace

std::shared_ptr<Message> BuildAddressedCopy(const std::shared_ptr<Message>& message,
                                            const std::vector<std::u16string>& destinations) {
  std::shared_ptr<Message> copy = CloneMessage(message);
  if (!copy) return copy;
  copy->RemovePartsByName(u"Destination");
  for (const std::u16string& destination : destinations) {
    if (!destination.empty()) AddString(*copy, u"Destination", destination);
  }
  return copy;
}

std::shared_ptr<Message> BuildAsyncMessage(std::uint64_t asyncId, const std::u16string& destination,
                                           ByteArray encodedMessage) {
  std::shared_ptr<Message> wrapper = MakeMessage(MessageTypes::AsyncMessage, kSentVersion);
  wrapper->AddPart(u"AsyncID", PartDataType::Int64, StoreLittleEndian(asyncId), 0);
  AddString(*wrapper, u"Destination", destination);
  wrapper->AddByteArrayPart(u"Message", std::move(encodedMessage), 0);
  return wrapper;
}

std::shared_ptr<Message> BuildBroadcast(const std::vector<std::u16string>& flags,
                                        ByteArray encodedMessage) {
  std::shared_ptr<Message> broadcast = MakeMessage(MessageTypes::Broadcast, kSentVersion);
  for (const std::u16string& flag : flags) {
    // AddPart refuses empty names, never empty values: an empty flag still travels.
    AddString(*broadcast, u"Flag", flag);
  }
  broadcast->AddByteArrayPart(u"Message", std::move(encodedMessage), 0);
  return broadcast;
}

std::shared_ptr<Message> BuildInformationRequest(const std::u16string& client,
                                                 std::uint32_t languageId) {
  std::shared_ptr<Message> request = MakeMessage(MessageTypes::InformationRequest, kSentVersion);
  AddString(*request, u"Client", client);
  AddInt32(*request, u"LangID", languageId);
  return request;
}

std::shared_ptr<Message> BuildClientFromProcessIdRequest(std::uint32_t processId) {
  std::shared_ptr<Message> request =
      MakeMessage(MessageTypes::ClientFromProcessIdRequest, kSentVersion);
  AddInt32(*request, u"ProcessID", processId);
  return request;
}

std::shared_ptr<Message> BuildClientFromHashRequest(const std::u16string& hashKey) {
  std::shared_ptr<Message> request = MakeMessage(MessageTypes::ClientFromHashRequest, kSentVersion);
  AddString(*request, u"HashKey", hashKey);
  return request;
}

std::vector<std::u16string> ClientIdsOfReply(const Message& reply) {
  std::vector<std::u16string> ids;
  for (const MessagePart* client : reply.GetPartsByName(u"Client")) {
    const PartList& subParts = client->GetSubParts();
    const auto id = FindPartByName(subParts, u"ID");
    if (id != subParts.end()) ids.push_back(DecodeString((*id)->GetValue()));
  }
  return ids;
}

std::optional<std::uint32_t> ReadUInt32Part(const Message& message, const std::u16string& name) {
  return ReadUnsignedPart<std::uint32_t>(message, name);
}

std::optional<std::uint64_t> ReadUInt64Part(const Message& message, const std::u16string& name) {
  return ReadUnsignedPart<std::uint64_t>(message, name);
}

std::optional<std::u16string> ReadStringPart(const Message& message, const std::u16string& name) {
  MessagePart* part = nullptr;
  if (!message.GetPartByName(name, part, 0)) return std::nullopt;
  return DecodeString(part->GetValue());
}

}  // namespace Kest::Communication::Base
