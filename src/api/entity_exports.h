#ifndef KEST_API_ENTITY_EXPORTS_H_
#define KEST_API_ENTITY_EXPORTS_H_

// The save gates: an entity is saved only through a communicator that the central service granted
// the save flag of its kind, only as a message of that kind's type whose first "Entity" part says
// the kind's word, and only to a path that is not empty. A gate that refuses touches nothing on
// disk. Each returns WriteEntityFile's result when every gate passes, false otherwise; none
// throws.

#include <memory>
#include <string>

#include "communication/base/communicator.h"
#include "communication/message.h"

namespace Kest::Communication {

// Flag "SaveLuminaire", type LuminaireData, "Entity" = "Luminaire".
bool SaveLuminaireEntity(const std::u16string& path, const std::shared_ptr<Message>& msg,
                         Communicator* comm);

// Flag "SaveLamp", type LampData, "Entity" = "Lamp".
bool SaveLampEntity(const std::u16string& path, const std::shared_ptr<Message>& msg,
                    Communicator* comm);

// Flag "SaveModule", type ModuleData, "Entity" = "Module".
bool SaveModuleEntity(const std::u16string& path, const std::shared_ptr<Message>& msg,
                      Communicator* comm);

}  // namespace Kest::Communication

#endif  // KEST_API_ENTITY_EXPORTS_H_
