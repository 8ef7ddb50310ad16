#ifndef KEST_COMMUNICATION_MESSAGE_TYPE_REGISTRY_H_
#define KEST_COMMUNICATION_MESSAGE_TYPE_REGISTRY_H_

#include <cstdint>
#include <map>
#include <string>

namespace Kest::Communication {

// The ids of the closed table of message types. Every one of them is registered, with its name
// and has-reply flag, during the library's static initialisation; the ids are compile-time
// constants so that dispatch code can switch on them.
namespace MessageTypes {
inline constexpr std::uint32_t None = 0;
inline constexpr std::uint32_t AsyncMessage = 5;
inline constexpr std::uint32_t AsyncMessageReply = 6;
inline constexpr std::uint32_t ConnectionRequest = 10;
inline constexpr std::uint32_t ServerTime = 15;
inline constexpr std::uint32_t ServerPass = 20;
inline constexpr std::uint32_t ClientPass = 30;
inline constexpr std::uint32_t Hello = 100;
inline constexpr std::uint32_t Welcome = 200;
inline constexpr std::uint32_t Reject = 300;
inline constexpr std::uint32_t ClientFromProcessIdRequest = 310;
inline constexpr std::uint32_t ClientFromHashRequest = 311;
inline constexpr std::uint32_t ClientListReply = 320;
inline constexpr std::uint32_t Alive = 400;
inline constexpr std::uint32_t ConnectionClosing = 700;
inline constexpr std::uint32_t ClientExit = 800;
inline constexpr std::uint32_t ServerExit = 900;
inline constexpr std::uint32_t FeatureRequestAll = 1000;
inline constexpr std::uint32_t FeatureRequestAny = 1100;
inline constexpr std::uint32_t FeatureReply = 1300;
inline constexpr std::uint32_t InformationRequest = 1400;
inline constexpr std::uint32_t InformationReply = 1500;
inline constexpr std::uint32_t Acknowledgment = 1800;
inline constexpr std::uint32_t NewMember = 1900;
inline constexpr std::uint32_t MemberLeft = 1910;
inline constexpr std::uint32_t Broadcast = 2000;
inline constexpr std::uint32_t ExitCommand = 2001;
inline constexpr std::uint32_t UnknownData = 10000;
inline constexpr std::uint32_t LampData = 11000;
inline constexpr std::uint32_t ModuleData = 12000;
inline constexpr std::uint32_t LuminaireData = 13000;
inline constexpr std::uint32_t PXRData = 13100;
inline constexpr std::uint32_t LDTData = 13200;
inline constexpr std::uint32_t IESData = 13300;
inline constexpr std::uint32_t TKVData = 14100;
inline constexpr std::uint32_t LightShapingData = 15000;
inline constexpr std::uint32_t LampSelectionData = 16000;
inline constexpr std::uint32_t LampSelectionRequest = 16001;
inline constexpr std::uint32_t PrintData = 17000;
inline constexpr std::uint32_t PrintDataStatus = 17001;
inline constexpr std::uint32_t CalculationRequest = 18000;
inline constexpr std::uint32_t CalculationStatus = 18001;
inline constexpr std::uint32_t FacadeElementData = 19000;
}  // namespace MessageTypes

// What the registry keeps for one message type.
struct MessageTypeEntry {
  std::uint32_t id;
  // Whether a message of this type expects a reply; a type without one is a notification.
  bool hasReply;
  std::u16string name;
};

// The process-wide table of message types, ordered by id taken as a signed 32-bit integer. An
// entry never changes and is never removed. Filled only during static initialisation and read
// without a lock afterwards.
class MessageTypeRegistry {
 public:
  using Entries = std::map<std::int32_t, MessageTypeEntry>;

  // The entry registered under id, or null when there is none.
  const MessageTypeEntry* Find(std::int32_t id) const;

  // Every entry, for enumeration in ascending id order.
  const Entries& GetEntries() const;

 private:
  friend const MessageTypeEntry& RegisterMessageType(MessageTypeRegistry& registry,
                                                     std::int32_t id, bool hasReply,
                                                     const std::u16string& name);
  Entries entries_;
};

// The one registry of the process, holding the whole table of message types from the library's
// static initialisation on, whichever code asks first; never destroyed.
MessageTypeRegistry& GetMessageTypeRegistry();

// Inserts {id, hasReply, name} unless id is registered already, and returns the entry stored
// under id: the first registration of an id wins and later ones change nothing. Only static
// initialisation calls it; it takes no lock.
const MessageTypeEntry& RegisterMessageType(MessageTypeRegistry& registry, std::int32_t id,
                                            bool hasReply, const std::u16string& name);

// The name given for an id that is not registered: the empty text.
extern const std::u16string EmptyTypeName;

}  // namespace Kest::Communication

#endif  // KEST_COMMUNICATION_MESSAGE_TYPE_REGISTRY_H_
