#ifndef KEST_TESTS_SERVICE_MESSAGE_HELPERS_H_
#define KEST_TESTS_SERVICE_MESSAGE_HELPERS_H_

// Building and reading the few parts that the service's tests look at.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "communication/message.h"
#include "communication/message_part.h"
#include "communication/value_encodings.h"

namespace Kest::Testing {

using Communication::Message;

// A message of type with one String part per (name, text), in order.
inline std::shared_ptr<Message> MessageWith(
    std::uint32_t type, const std::vector<std::pair<std::u16string, std::u16string>>& parts) {
  auto message = Communication::MakeMessage(type, 1);
  for (const auto& [name, text] : parts) {
    message->AddPart(name, Communication::PartDataType::String, Communication::EncodeString(text),
                     0);
  }
  return message;
}

// The texts of every top-level part called name, in order.
inline std::vector<std::u16string> Texts(const Message& message, const std::u16string& name) {
  std::vector<std::u16string> texts;
  for (const auto* part : message.GetPartsByName(name)) {
    texts.push_back(Communication::DecodeString(part->GetValue()));
  }
  return texts;
}

// The ids of a client-list reply: the "ID" sub-part of each "Client" part, in order.
inline std::vector<std::u16string> ClientIdsOf(const Message& reply) {
  std::vector<std::u16string> ids;
  for (const auto* client : reply.GetPartsByName(u"Client")) {
    auto id = Communication::FindPartByName(client->GetSubParts(), u"ID");
    if (id != client->GetSubParts().end() &&
        (*id)->GetDataType() == Communication::PartDataType::String) {
      ids.push_back(Communication::DecodeString((*id)->GetValue()));
    }
  }
  return ids;
}

}  // namespace Kest::Testing

#endif  // KEST_TESTS_SERVICE_MESSAGE_HELPERS_H_
