// The flag exports: one function per flag, each handing out a new copy of its name, and the list
// of every flag in registration order.

#include <vector>

#include "api/export_guard.h"
#include "communication/flag_registry.h"
#include "kest/communication.h"
#include "platform/ole_automation.h"

namespace {

namespace Flags = Kest::Communication::Flags;

// Gives C callers the flag names as BSTRs, singly or as one array. NewBstr copies a registry
// constant into a new BSTR and gives up ownership, so the caller frees the result with
// SysFreeString. The single-flag exports differ just in the constant they pass, while
// flagTypeGetAll reads the registry's own list.
BSTR NewBstr(const std::u16string& name) { return Kest::Platform::MakeBstr(name).release(); }

}  // namespace

extern "C" {

// Callers can pass these strings back as flag names, for instance in the requestedFlags of
// frameworkCreate, without spelling them out themselves.
BSTR flagTypeAcceptLuminaire(void) { return NewBstr(Flags::AcceptLuminaire); }
BSTR flagTypeOfferLuminaire(void) { return NewBstr(Flags::OfferLuminaire); }
BSTR flagTypeAcceptLightShapingPart(void) { return NewBstr(Flags::AcceptLightShapingPart); }
BSTR flagTypeOfferLightShapingPart(void) { return NewBstr(Flags::OfferLightShapingPart); }
BSTR flagTypeAcceptLamp(void) { return NewBstr(Flags::AcceptLamp); }
BSTR flagTypeOfferLamp(void) { return NewBstr(Flags::OfferLamp); }
BSTR flagTypeAcceptModule(void) { return NewBstr(Flags::AcceptModule); }
BSTR flagTypeOfferModule(void) { return NewBstr(Flags::OfferModule); }
BSTR flagTypeAcceptTKV(void) { return NewBstr(Flags::AcceptTKV); }
BSTR flagTypeOfferTKV(void) { return NewBstr(Flags::OfferTKV); }
BSTR flagTypeAcceptTKW(void) { return NewBstr(Flags::AcceptTKW); }
BSTR flagTypeOfferTKW(void) { return NewBstr(Flags::OfferTKW); }
BSTR flagTypeAcceptPXR(void) { return NewBstr(Flags::AcceptPXR); }
BSTR flagTypeOfferPXR(void) { return NewBstr(Flags::OfferPXR); }
BSTR flagTypeAcceptLDT(void) { return NewBstr(Flags::AcceptLDT); }
BSTR flagTypeOfferLDT(void) { return NewBstr(Flags::OfferLDT); }
BSTR flagTypeAcceptIES(void) { return NewBstr(Flags::AcceptIES); }
BSTR flagTypeOfferIES(void) { return NewBstr(Flags::OfferIES); }
BSTR flagTypeAcceptPrintData(void) { return NewBstr(Flags::AcceptPrintData); }
BSTR flagTypeOfferPrintData(void) { return NewBstr(Flags::OfferPrintData); }
BSTR flagTypeAcceptFacadeElement(void) { return NewBstr(Flags::AcceptFacadeElement); }
BSTR flagTypeOfferFacadeElement(void) { return NewBstr(Flags::OfferFacadeElement); }
// The four save flags are the constants that the save gates test with IsSet: saveLuminaire, for
// one, is refused when its communicator lacks SaveLuminaire.
BSTR flagTypeSaveLuminaire(void) { return NewBstr(Flags::SaveLuminaire); }
BSTR flagTypeSaveLightShapingPart(void) { return NewBstr(Flags::SaveLightShapingPart); }
BSTR flagTypeSaveLamp(void) { return NewBstr(Flags::SaveLamp); }
BSTR flagTypeSaveModule(void) { return NewBstr(Flags::SaveModule); }
BSTR flagTypeSendCalculationStatus(void) { return NewBstr(Flags::SendCalculationStatus); }
BSTR flagTypeAcceptCalculationStatus(void) { return NewBstr(Flags::AcceptCalculationStatus); }
BSTR flagTypeSendCalculationRequest(void) { return NewBstr(Flags::SendCalculationRequest); }
BSTR flagTypeAcceptCalculationRequest(void) { return NewBstr(Flags::AcceptCalculationRequest); }
BSTR flagTypeBroadcast(void) { return NewBstr(Flags::Broadcast); }
BSTR flagTypeSetServerTime(void) { return NewBstr(Flags::SetServerTime); }
BSTR flagTypeSendExitCommand(void) { return NewBstr(Flags::SendExitCommand); }

// A string that cannot be had fails the whole list rather than leaving a NULL element in it,
// which a caller would take for a flag with an empty name.
SAFEARRAY* flagTypeGetAll(void) {
  // The result type is spelled out because a bare nullptr would make it std::nullptr_t, to which
  // the body's SAFEARRAY* cannot convert.
  return Kest::Communication::ReturnOnThrow<SAFEARRAY*>(nullptr, [] {
    const auto& names = Kest::Communication::GetFlagRegistry().GetNames();
    // The copy keeps the order in which the registry iterates, so the array's elements follow it
    // too. It also provides the vector of strings that MakeBstrSafeArray is given.
    const std::vector<std::u16string> list(names.begin(), names.end());
    // The caller owns the array. Destroying it with SafeArrayDestroy also frees the strings in it,
    // so they must not be freed one by one as well.
    return Kest::Platform::MakeBstrSafeArray(list).release();
  });
}

}  // extern "C"
