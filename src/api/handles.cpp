#include "api/handles.h"

#include <utility>

namespace Kest::Communication {

MessageHandle NewMessageHandle(std::shared_ptr<Message> message) {
  if (!message) return nullptr;
  return new KestMessage{std::move(message)};
}

Message* MessageOf(MessageHandle handle) {
  return handle != nullptr ? handle->message.get() : nullptr;
}

// KestMessagePart is never defined: a part handle is the part's own address under an opaque type.
PartHandle PartHandleOf(MessagePart* part) { return reinterpret_cast<PartHandle>(part); }

MessagePart* PartOf(PartHandle handle) { return reinterpret_cast<MessagePart*>(handle); }

// KestCommunicator is never defined either.
CommunicatorHandle CommunicatorHandleOf(Communicator* communicator) {
  return reinterpret_cast<CommunicatorHandle>(communicator);
}

Communicator* CommunicatorOf(CommunicatorHandle handle) {
  return reinterpret_cast<Communicator*>(handle);
}

}  // namespace Kest::Communication
