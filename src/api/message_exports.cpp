// The message handle exports: create, clone, destroy and the type id.

#include <stdexcept>

#include "api/export_guard.h"
#include "api/handles.h"
#include "communication/message.h"
#include "communication/message_type_registry.h"
#include "kest/communication.h"

using Kest::Communication::CloneMessage;
using Kest::Communication::GetMessageTypeRegistry;
using Kest::Communication::MakeMessage;
using Kest::Communication::MessageOf;
using Kest::Communication::NewMessageHandle;
using Kest::Communication::ReturnOnThrow;
namespace MessageTypes = Kest::Communication::MessageTypes;

extern "C" {

MessageHandle messageCreate(int32_t typeId) {
  const Kest::Communication::MessageTypeEntry* entry = GetMessageTypeRegistry().Find(typeId);
  // The one exception that leaves the library: thrown before anything is allocated.
  if (entry == nullptr) throw std::invalid_argument("Invalid id for message type!");
  return ReturnOnThrow<MessageHandle>(nullptr,
                                      [&] { return NewMessageHandle(MakeMessage(entry->id, 1)); });
}

MessageHandle createPXRData(void) {
  return ReturnOnThrow<MessageHandle>(
      nullptr, [] { return NewMessageHandle(MakeMessage(MessageTypes::PXRData, 1)); });
}

MessageHandle messageClone(MessageHandle message) {
  if (message == nullptr) return nullptr;
  return ReturnOnThrow<MessageHandle>(
      nullptr, [&] { return NewMessageHandle(CloneMessage(message->message)); });
}

void messageDestroy(MessageHandle message) { delete message; }

uint32_t messageGetTypeId(MessageHandle message) {
  const auto* target = MessageOf(message);
  return target != nullptr ? target->GetTypeId() : 0;
}

}  // extern "C"
