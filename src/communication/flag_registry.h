#ifndef KEST_COMMUNICATION_FLAG_REGISTRY_H_
#define KEST_COMMUNICATION_FLAG_REGISTRY_H_

#include <deque>
#include <string>

namespace Kest::Communication {

// The process-wide list of flag names, the capabilities that communicators ask the central
// service for. A flag has no number: it is its name. The names are distinct and stay in the order
// of their first registration; entries never move, so references to them stay valid. Filled only
// during static initialisation and read without a lock afterwards.
class FlagRegistry {
 public:
  using Names = std::deque<std::u16string>;

  // Every name in registration order.
  const Names& GetNames() const;

 private:
  friend const std::u16string& InternFlagName(FlagRegistry& registry, const char16_t* name);
  Names names_;
};

// The one flag list of the process, holding the whole table of flags from the library's static
// initialisation on, whichever code asks first; never destroyed.
FlagRegistry& GetFlagRegistry();

// The entry of the list equal to the NUL-terminated name (same length in code units, every unit
// equal, no case folding), appended at the end when there is none. Only static initialisation
// calls it; it takes no lock.
const std::u16string& InternFlagName(FlagRegistry& registry, const char16_t* name);

// The names of the table of flags, in registration order; each is a copy of the registered name.
namespace Flags {
extern const std::u16string AcceptLuminaire;
extern const std::u16string OfferLuminaire;
extern const std::u16string AcceptLightShapingPart;
extern const std::u16string OfferLightShapingPart;
extern const std::u16string AcceptLamp;
extern const std::u16string OfferLamp;
extern const std::u16string AcceptModule;
extern const std::u16string OfferModule;
extern const std::u16string AcceptTKV;
extern const std::u16string OfferTKV;
extern const std::u16string AcceptTKW;
extern const std::u16string OfferTKW;
extern const std::u16string AcceptPXR;
extern const std::u16string OfferPXR;
extern const std::u16string AcceptLDT;
extern const std::u16string OfferLDT;
extern const std::u16string AcceptIES;
extern const std::u16string OfferIES;
extern const std::u16string AcceptPrintData;
extern const std::u16string OfferPrintData;
extern const std::u16string AcceptFacadeElement;
extern const std::u16string OfferFacadeElement;
extern const std::u16string SaveLuminaire;
extern const std::u16string SaveLightShapingPart;
extern const std::u16string SaveLamp;
extern const std::u16string SaveModule;
extern const std::u16string SendCalculationStatus;
extern const std::u16string AcceptCalculationStatus;
extern const std::u16string SendCalculationRequest;
extern const std::u16string AcceptCalculationRequest;
extern const std::u16string Broadcast;
extern const std::u16string SetServerTime;
extern const std::u16string SendExitCommand;
}  // namespace Flags

}  // namespace Kest::Communication

#endif  // KEST_COMMUNICATION_FLAG_REGISTRY_H_
