#ifndef KEST_COMMUNICATION_BASE_COMMUNICATOR_MESSAGES_H_
#define KEST_COMMUNICATION_BASE_COMMUNICATOR_MESSAGES_H_

// The messages a communicator builds around what its owner sends, and the parts it reads from
// what arrives. Every message built here has version 1 and parts numbered 0.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "communication/byte_array.h"

namespace Kest::Communication {
class Message;
}

namespace Kest::Communication::Base {

// A deep copy of message without its top-level "Destination" parts, then one "Destination"
// (String) per non-empty destination, in order. Empty for a null message; throws
// std::bad_alloc when the copy cannot be made.
std::shared_ptr<Message> BuildAddressedCopy(const std::shared_ptr<Message>& message,
                                            const std::vector<std::u16string>& destinations);

// AsyncMessage: "AsyncID" (Int64), "Destination" (String), "Message" (ByteArray: the encoded
// message).
std::shared_ptr<Message> BuildAsyncMessage(std::uint64_t asyncId, const std::u16string& destination,
                                           ByteArray encodedMessage);

// Broadcast: one "Flag" (String) per flag, empty ones included, then "Message" (ByteArray).
std::shared_ptr<Message> BuildBroadcast(const std::vector<std::u16string>& flags,
                                        ByteArray encodedMessage);

// InformationRequest: "Client" (String), "LangID" (Int32).
std::shared_ptr<Message> BuildInformationRequest(const std::u16string& client,
                                                 std::uint32_t languageId);

// ClientFromProcessIdRequest: "ProcessID" (Int32).
std::shared_ptr<Message> BuildClientFromProcessIdRequest(std::uint32_t processId);

// ClientFromHashRequest: "HashKey" (String), sent as it is, empty too.
std::shared_ptr<Message> BuildClientFromHashRequest(const std::u16string& hashKey);

// The clients a client-list reply names, whatever its type: for each top-level "Client" part in
// order, the value of its first sub-part named "ID", decoded as a string whatever its data type
// (so a value that is no string reads as "Not a string!"). A "Client" without "ID" names nobody.
std::vector<std::u16string> ClientIdsOfReply(const Message& reply);

// The value of the first top-level part called name as an unsigned little-endian number of
// exactly sizeof(T) bytes: nothing when there is no such part, 0 when its value has any other
// length.
std::optional<std::uint32_t> ReadUInt32Part(const Message& message, const std::u16string& name);
std::optional<std::uint64_t> ReadUInt64Part(const Message& message, const std::u16string& name);

// The decoded string value of the first top-level part called name; nothing when there is none.
std::optional<std::u16string> ReadStringPart(const Message& message, const std::u16string& name);

}  // namespace Kest::Communication::Base

#endif  // KEST_COMMUNICATION_BASE_COMMUNICATOR_MESSAGES_H_
