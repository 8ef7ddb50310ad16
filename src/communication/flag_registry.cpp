#include "communication/flag_registry.h"

#include <algorithm>
#include <new>

namespace Kest::Communication {
namespace {

// The flags in the order in which callers see the list.
constexpr const char16_t* kFlagTable[] = {
    u"AcceptLuminaire",
    u"OfferLuminaire",
    u"AcceptLightShapingPart",
    u"OfferLightShapingPart",
    u"AcceptLamp",
    u"OfferLamp",
    u"AcceptModule",
    u"OfferModule",
    u"AcceptTKV",
    u"OfferTKV",
    u"AcceptTKW",
    u"OfferTKW",
    u"AcceptPXR",
    u"OfferPXR",
    u"AcceptLDT",
    u"OfferLDT",
    u"AcceptIES",
    u"OfferIES",
    u"AcceptPrintData",
    u"OfferPrintData",
    u"AcceptFacadeElement",
    u"OfferFacadeElement",
    u"SaveLuminaire",
    u"SaveLightShapingPart",
    u"SaveLamp",
    u"SaveModule",
    u"SendCalculationStatus",
    u"AcceptCalculationStatus",
    u"SendCalculationRequest",
    u"AcceptCalculationRequest",
    u"Broadcast",
    u"SetServerTime",
    u"SendExitCommand",
};

void RegisterFlagTable(FlagRegistry& registry) {
  for (const char16_t* name : kFlagTable) InternFlagName(registry, name);
}

}  // namespace

const FlagRegistry::Names& FlagRegistry::GetNames() const { return names_; }

FlagRegistry& GetFlagRegistry() {
  // Built in static storage and never destroyed; the first caller registers the table, so that no
  // reader, however early in static initialisation, finds it half filled.
  alignas(FlagRegistry) static unsigned char storage[sizeof(FlagRegistry)];
  static FlagRegistry* const registry = [] {
    auto* created = ::new (static_cast<void*>(storage)) FlagRegistry();
    RegisterFlagTable(*created);
    return created;
  }();
  return *registry;
}

const std::u16string& InternFlagName(FlagRegistry& registry, const char16_t* name) {
  const std::u16string_view wanted(name);
  const auto found = std::find(registry.names_.begin(), registry.names_.end(), wanted);
  if (found != registry.names_.end()) return *found;
  return registry.names_.emplace_back(wanted);
}

// Defining the constants registers the whole table at load, as their initialisers ask for the
// registry.
namespace Flags {
const std::u16string AcceptLuminaire = InternFlagName(GetFlagRegistry(), u"AcceptLuminaire");
const std::u16string OfferLuminaire = InternFlagName(GetFlagRegistry(), u"OfferLuminaire");
const std::u16string AcceptLightShapingPart = InternFlagName(GetFlagRegistry(), u"AcceptLightShapingPart");
const std::u16string OfferLightShapingPart = InternFlagName(GetFlagRegistry(), u"OfferLightShapingPart");
const std::u16string AcceptLamp = InternFlagName(GetFlagRegistry(), u"AcceptLamp");
const std::u16string OfferLamp = InternFlagName(GetFlagRegistry(), u"OfferLamp");
const std::u16string AcceptModule = InternFlagName(GetFlagRegistry(), u"AcceptModule");
const std::u16string OfferModule = InternFlagName(GetFlagRegistry(), u"OfferModule");
const std::u16string AcceptTKV = InternFlagName(GetFlagRegistry(), u"AcceptTKV");
const std::u16string OfferTKV = InternFlagName(GetFlagRegistry(), u"OfferTKV");
const std::u16string AcceptTKW = InternFlagName(GetFlagRegistry(), u"AcceptTKW");
const std::u16string OfferTKW = InternFlagName(GetFlagRegistry(), u"OfferTKW");
const std::u16string AcceptPXR = InternFlagName(GetFlagRegistry(), u"AcceptPXR");
const std::u16string OfferPXR = InternFlagName(GetFlagRegistry(), u"OfferPXR");
const std::u16string AcceptLDT = InternFlagName(GetFlagRegistry(), u"AcceptLDT");
const std::u16string OfferLDT = InternFlagName(GetFlagRegistry(), u"OfferLDT");
const std::u16string AcceptIES = InternFlagName(GetFlagRegistry(), u"AcceptIES");
const std::u16string OfferIES = InternFlagName(GetFlagRegistry(), u"OfferIES");
const std::u16string AcceptPrintData = InternFlagName(GetFlagRegistry(), u"AcceptPrintData");
const std::u16string OfferPrintData = InternFlagName(GetFlagRegistry(), u"OfferPrintData");
const std::u16string AcceptFacadeElement = InternFlagName(GetFlagRegistry(), u"AcceptFacadeElement");
const std::u16string OfferFacadeElement = InternFlagName(GetFlagRegistry(), u"OfferFacadeElement");
const std::u16string SaveLuminaire = InternFlagName(GetFlagRegistry(), u"SaveLuminaire");
const std::u16string SaveLightShapingPart = InternFlagName(GetFlagRegistry(), u"SaveLightShapingPart");
const std::u16string SaveLamp = InternFlagName(GetFlagRegistry(), u"SaveLamp");
const std::u16string SaveModule = InternFlagName(GetFlagRegistry(), u"SaveModule");
const std::u16string SendCalculationStatus = InternFlagName(GetFlagRegistry(), u"SendCalculationStatus");
const std::u16string AcceptCalculationStatus = InternFlagName(GetFlagRegistry(), u"AcceptCalculationStatus");
const std::u16string SendCalculationRequest = InternFlagName(GetFlagRegistry(), u"SendCalculationRequest");
const std::u16string AcceptCalculationRequest = InternFlagName(GetFlagRegistry(), u"AcceptCalculationRequest");
const std::u16string Broadcast = InternFlagName(GetFlagRegistry(), u"Broadcast");
const std::u16string SetServerTime = InternFlagName(GetFlagRegistry(), u"SetServerTime");
const std::u16string SendExitCommand = InternFlagName(GetFlagRegistry(), u"SendExitCommand");
}  // namespace Flags

}  // namespace Kest::Communication
