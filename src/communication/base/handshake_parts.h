#ifndef KEST_COMMUNICATION_BASE_HANDSHAKE_PARTS_H_
#define KEST_COMMUNICATION_BASE_HANDSHAKE_PARTS_H_

// What both sides of the handshake do with the messages they exchange.

#include <cstdint>
#include <memory>
#include <string>

#include "communication/byte_array.h"

namespace Kest::Communication {
class Message;
}

namespace Kest::Communication::Base {

class CPipeConnection;

// The value of the first top-level part called name, or null when there is none.
const ByteArray* FirstPartValue(const Message& message, const std::u16string& name);

// The next message that arrives intact on connection within about IOTimeout seconds, when it is of
// type typeId; null when none arrives in time or it is of another type.
std::shared_ptr<Message> ReceiveOfType(CPipeConnection& connection, std::uint32_t typeId);

// A new message of type typeId, version 1, with one ByteArray part name = value (number 0).
std::shared_ptr<Message> MakeKeyMessage(std::uint32_t typeId, const std::u16string& name,
                                        ByteArray value);

}  // namespace Kest::Communication::Base

#endif  // KEST_COMMUNICATION_BASE_HANDSHAKE_PARTS_H_
