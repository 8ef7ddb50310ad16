#include "communication/message_type_registry.h"

#include <new>

namespace Kest::Communication {
namespace {

struct MessageTypeRow {
  std::uint32_t id;
  bool hasReply;
  const char16_t* name;
};

namespace T = MessageTypes;

constexpr MessageTypeRow kMessageTypeTable[] = {
    {T::None, false, u"None"},
    {T::AsyncMessage, false, u"AsyncMessage"},
    {T::AsyncMessageReply, false, u"AsyncMessageReply"},
    {T::ConnectionRequest, true, u"ConnectionRequest"},
    {T::ServerTime, true, u"ServerTime"},
    {T::ServerPass, true, u"ServerPass"},
    {T::ClientPass, true, u"ClientPass"},
    {T::Hello, true, u"Hello"},
    {T::Welcome, false, u"Welcome"},
    {T::Reject, false, u"Reject"},
    {T::ClientFromProcessIdRequest, true, u"ClientFromProcessIdRequest"},
    {T::ClientFromHashRequest, true, u"ClientFromHashRequest"},
    {T::ClientListReply, false, u"ClientListReply"},
    {T::Alive, false, u"Alive"},
    {T::ConnectionClosing, false, u"ConnectionClosing"},
    {T::ClientExit, false, u"ClientExit"},
    {T::ServerExit, false, u"ServerExit"},
    {T::FeatureRequestAll, true, u"FeatureRequestAll"},
    {T::FeatureRequestAny, true, u"FeatureRequestAny"},
    {T::FeatureReply, false, u"FeatureReply"},
    {T::InformationRequest, true, u"InformationRequest"},
    {T::InformationReply, false, u"InformationReply"},
    {T::Acknowledgment, false, u"Acknowledgment"},
    {T::NewMember, false, u"NewMember"},
    {T::MemberLeft, false, u"MemberLeft"},
    {T::Broadcast, false, u"Broadcast"},
    {T::ExitCommand, false, u"ExitCommand"},
    {T::UnknownData, false, u"UnknownData"},
    {T::LampData, true, u"LampData"},
    {T::ModuleData, true, u"ModuleData"},
    {T::LuminaireData, true, u"LuminaireData"},
    {T::PXRData, true, u"PXRData"},
    {T::LDTData, true, u"LDTData"},
    {T::IESData, true, u"IESData"},
    {T::TKVData, true, u"TKVData"},
    {T::LightShapingData, true, u"LightShapingData"},
    {T::LampSelectionData, false, u"LampSelectionData"},
    {T::LampSelectionRequest, false, u"LampSelectionRequest"},
    {T::PrintData, false, u"PrintData"},
    {T::PrintDataStatus, false, u"PrintDataStatus"},
    {T::CalculationRequest, true, u"CalculationRequest"},
    {T::CalculationStatus, true, u"CalculationStatus"},
    {T::FacadeElementData, true, u"FacadeElementData"},
};

void RegisterMessageTypeTable(MessageTypeRegistry& registry) {
  for (const MessageTypeRow& row : kMessageTypeTable) {
    RegisterMessageType(registry, static_cast<std::int32_t>(row.id), row.hasReply, row.name);
  }
}

// Makes sure the table is in before main, and before any exported function can run, even when no
// other code of the library asks for the registry during static initialisation.
[[maybe_unused]] const MessageTypeRegistry& kRegisteredAtLoad = GetMessageTypeRegistry();

}  // namespace

const std::u16string EmptyTypeName;

const MessageTypeEntry* MessageTypeRegistry::Find(std::int32_t id) const {
  const auto found = entries_.find(id);
  return found == entries_.end() ? nullptr : &found->second;
}

const MessageTypeRegistry::Entries& MessageTypeRegistry::GetEntries() const { return entries_; }

MessageTypeRegistry& GetMessageTypeRegistry() {
  // Built in static storage and never destroyed, so that it outlives every static object that
  // might still read it while the library unloads. The table is registered by the first caller,
  // so that no reader, however early in static initialisation, finds it half filled.
  alignas(MessageTypeRegistry) static unsigned char storage[sizeof(MessageTypeRegistry)];
  static MessageTypeRegistry* const registry = [] {
    auto* created = ::new (static_cast<void*>(storage)) MessageTypeRegistry();
    RegisterMessageTypeTable(*created);
    return created;
  }();
  return *registry;
}

const MessageTypeEntry& RegisterMessageType(MessageTypeRegistry& registry, std::int32_t id,
                                            bool hasReply, const std::u16string& name) {
  const auto position = registry.entries_.try_emplace(
      id, MessageTypeEntry{static_cast<std::uint32_t>(id), hasReply, name});
  return position.first->second;
}

}  // namespace Kest::Communication
