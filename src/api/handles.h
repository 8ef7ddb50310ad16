#ifndef KEST_API_HANDLES_H_
#define KEST_API_HANDLES_H_

// What the opaque handles of the public header are on this side of the boundary, and the only
// place that converts between them and the message model.

#include <memory>

#include "communication/base/communicator.h"
#include "communication/message.h"
#include "communication/message_part.h"
#include "kest/communication.h"

// The cell behind a MessageHandle: one reference of a message. Each handle owns its cell, so two
// handles of one message are released independently.
struct KestMessage {
  std::shared_ptr<Kest::Communication::Message> message;
};

namespace Kest::Communication {

// A new handle holding its own reference of message, for handing to a caller who releases it with
// messageDestroy. Null for an empty message; throws std::bad_alloc when no cell can be had.
MessageHandle NewMessageHandle(std::shared_ptr<Message> message);

// The message behind a handle; null for a null handle. The reference stays the handle's.
Message* MessageOf(MessageHandle handle);

// A part as a handle: a borrowed pointer that the caller never releases.
PartHandle PartHandleOf(MessagePart* part);

// The part behind a handle; null for a null handle.
MessagePart* PartOf(PartHandle handle);

// A communicator handle is the communicator's own interface pointer, under an opaque type.
CommunicatorHandle CommunicatorHandleOf(Communicator* communicator);

// The communicator behind a handle; null for a null handle.
Communicator* CommunicatorOf(CommunicatorHandle handle);

}  // namespace Kest::Communication

#endif  // KEST_API_HANDLES_H_
