#ifndef KEST_COMMUNICATION_MESSAGE_H_
#define KEST_COMMUNICATION_MESSAGE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "communication/byte_array.h"
#include "communication/message_part.h"

namespace Kest::Communication {

class Message;
struct MessageData;

// A new message with type id 0 (None), version 0 and no parts.
std::shared_ptr<Message> MakeMessage();

// A new message with that type id and version and no parts. The id is not checked against the
// registry. Messages built to be sent carry version 1.
std::shared_ptr<Message> MakeMessage(std::uint32_t typeId, std::uint32_t version);

// A deep copy of source that shares nothing with it; an empty pointer for an empty source.
std::shared_ptr<Message> CloneMessage(const std::shared_ptr<Message>& source);

// What the library exchanges with the service, with peers and with entity files: a type id, a
// version and an ordered list of top-level parts, each the root of a tree. Always on the heap and
// held through a shared pointer; the factories above are the only way to make one. Holds no lock:
// a message must not be changed while another thread uses it.
class Message {
  // Lets only the factories construct, while std::make_shared can still reach the constructor.
  struct FactoryKey {
    explicit FactoryKey() = default;
  };
  friend std::shared_ptr<Message> MakeMessage(std::uint32_t typeId, std::uint32_t version);

 public:
  Message(FactoryKey, std::uint32_t typeId, std::uint32_t version);
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  // Destroys every part, in list order.
  virtual ~Message();

  // Makes this message a deep copy of source: its type id, version and copies of its parts in
  // their order, none of this message's old ones. When memory runs out this message is left as it
  // was.
  void CopyFrom(const Message& source);

  // Destroys every top-level part in list order and empties the list.
  void ClearParts();

  // Every top-level part whose name equals name exactly, in list order. Sub-parts are not searched.
  std::vector<MessagePart*> GetPartsByName(const std::u16string& name) const;

  // Stores in out the index-th (from 0) top-level part whose name equals name and returns true;
  // returns false and leaves out untouched when fewer parts match.
  bool GetPartByName(const std::u16string& name, MessagePart*& out, std::uint32_t index) const;

  // Appends a new top-level part (the value moved in, no sub-parts) and returns it. An empty name
  // adds nothing and returns null; the value is consumed either way.
  MessagePart* AddPart(const std::u16string& name, std::uint32_t dataType, ByteArray value,
                       std::uint32_t number);

  // AddPart with the data type ByteArray.
  MessagePart* AddByteArrayPart(const std::u16string& name, ByteArray value, std::uint32_t number);

  // Removes every top-level part whose name equals name and destroys it; the others keep their
  // order.
  void RemovePartsByName(const std::u16string& name);

  // Read access to the fields; the top-level parts in insertion order, for counting and indexing.
  std::uint32_t GetTypeId() const;
  std::uint32_t GetVersion() const;
  const PartList& GetParts() const;

 private:
  std::unique_ptr<MessageData> data_;
};

}  // namespace Kest::Communication

#endif  // KEST_COMMUNICATION_MESSAGE_H_
