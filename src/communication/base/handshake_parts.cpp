#include "communication/base/handshake_parts.h"

#include <utility>

#include "communication/base/pipe_connection.h"
#include "communication/message.h"

namespace Kest::Communication::Base {

const ByteArray* FirstPartValue(const Message& message, const std::u16string& name) {
  MessagePart* part = nullptr;
  if (!message.GetPartByName(name, part, 0)) return nullptr;
  return &part->GetValue();
}

std::shared_ptr<Message> ReceiveOfType(CPipeConnection& connection, std::uint32_t typeId) {
  std::shared_ptr<Message> message;
  if (!connection.Receive(message, true) || message->GetTypeId() != typeId) return nullptr;
  return message;
}

std::shared_ptr<Message> MakeKeyMessage(std::uint32_t typeId, const std::u16string& name,
                                        ByteArray value) {
  auto message = MakeMessage(typeId, 1);
  message->AddByteArrayPart(name, std::move(value), 0);
  return message;
}

}  // namespace Kest::Communication::Base
