// The message-type exports: one id function per public type, and the lookups and the list over
// the MessageTypeRegistry. They only read the registry, which is complete once the library is
// loaded.

#include <cstdint>
#include <vector>

#include "api/export_guard.h"
#include "communication/message_type_registry.h"
#include "kest/communication.h"
#include "platform/ole_automation.h"

using Kest::Communication::GetMessageTypeRegistry;
using Kest::Communication::MessageTypeEntry;
namespace MessageTypes = Kest::Communication::MessageTypes;

extern "C" {

uint32_t messageTypeNone(void) { return MessageTypes::None; }
uint32_t messageTypeServerTime(void) { return MessageTypes::ServerTime; }
uint32_t messageTypeHello(void) { return MessageTypes::Hello; }
uint32_t messageTypeWelcome(void) { return MessageTypes::Welcome; }
uint32_t messageTypeReject(void) { return MessageTypes::Reject; }
uint32_t messageTypeAlive(void) { return MessageTypes::Alive; }
uint32_t messageTypeClientExit(void) { return MessageTypes::ClientExit; }
uint32_t messageTypeServerExit(void) { return MessageTypes::ServerExit; }
uint32_t messageTypeFeatureRequestAll(void) { return MessageTypes::FeatureRequestAll; }
uint32_t messageTypeFeatureRequestAny(void) { return MessageTypes::FeatureRequestAny; }
uint32_t messageTypeFeatureReply(void) { return MessageTypes::FeatureReply; }
uint32_t messageTypeInformationRequest(void) { return MessageTypes::InformationRequest; }
uint32_t messageTypeInformationReply(void) { return MessageTypes::InformationReply; }
uint32_t messageTypeAcknowledgment(void) { return MessageTypes::Acknowledgment; }
uint32_t messageTypeNewMember(void) { return MessageTypes::NewMember; }
uint32_t messageTypeMemberLeft(void) { return MessageTypes::MemberLeft; }
uint32_t messageTypeBroadcast(void) { return MessageTypes::Broadcast; }
uint32_t messageTypeExitCommand(void) { return MessageTypes::ExitCommand; }
uint32_t messageTypeUnknownData(void) { return MessageTypes::UnknownData; }
uint32_t messageTypeLampData(void) { return MessageTypes::LampData; }
uint32_t messageTypeModuleData(void) { return MessageTypes::ModuleData; }
uint32_t messageTypeLuminaireData(void) { return MessageTypes::LuminaireData; }
uint32_t messageTypePXRData(void) { return MessageTypes::PXRData; }
uint32_t messageTypeLDTData(void) { return MessageTypes::LDTData; }
uint32_t messageTypeIESData(void) { return MessageTypes::IESData; }
uint32_t messageTypeTKVData(void) { return MessageTypes::TKVData; }
uint32_t messageTypeLightShapingData(void) { return MessageTypes::LightShapingData; }
uint32_t messageTypeLampSelectionData(void) { return MessageTypes::LampSelectionData; }
uint32_t messageTypeLampSelectionRequest(void) { return MessageTypes::LampSelectionRequest; }
uint32_t messageTypePrintData(void) { return MessageTypes::PrintData; }
uint32_t messageTypePrintDataStatus(void) { return MessageTypes::PrintDataStatus; }
uint32_t messageTypeCalculationRequest(void) { return MessageTypes::CalculationRequest; }
uint32_t messageTypeCalculationStatus(void) { return MessageTypes::CalculationStatus; }
uint32_t messageTypeFacadeElementData(void) { return MessageTypes::FacadeElementData; }

bool messageTypeHasReply(int32_t id) {
  const MessageTypeEntry* entry = GetMessageTypeRegistry().Find(id);
  return entry != nullptr && entry->hasReply;
}

BSTR messageTypeName(int32_t id) {
  const MessageTypeEntry* entry = GetMessageTypeRegistry().Find(id);
  const std::u16string& name = entry != nullptr ? entry->name : Kest::Communication::EmptyTypeName;
  return Kest::Platform::MakeBstr(name).release();
}

SAFEARRAY* messageTypeAll(void) {
  return Kest::Communication::ReturnOnThrow<SAFEARRAY*>(nullptr, [] {
    std::vector<std::int32_t> ids;
    for (const auto& [id, entry] : GetMessageTypeRegistry().GetEntries()) ids.push_back(id);
    return Kest::Platform::MakeInt32SafeArray(ids).release();
  });
}

}  // extern "C"
