// The save gates and the six entity-file exports.

#include "api/entity_exports.h"

#include <optional>

#include "api/entity_files.h"
#include "api/export_guard.h"
#include "api/handles.h"
#include "api/marshalling.h"
#include "communication/flag_registry.h"
#include "communication/message_type_registry.h"
#include "communication/value_encodings.h"
#include "crypto/key_material.h"
#include "kest/communication.h"
#include "platform/exclusive_file.h"
#include "utilities/io/binary_std_stream_reader.h"

namespace Kest::Communication {

namespace {

// What one kind of entity must be to pass its gates.
struct EntityKind {
  const std::u16string& flag;
  std::uint32_t typeId;
  // The text of the first "Entity" part; nothing for a kind whose parts are not looked at.
  std::optional<std::u16string> word;
};

bool SaveEntity(const EntityKind& kind, const std::u16string& path,
                const std::shared_ptr<Message>& msg, Communicator* comm) {
  try {
    // The grant comes first: a communicator without it learns nothing about the path or message.
    if (comm == nullptr || !comm->IsSet(kind.flag)) return false;
    if (path.empty() || !msg || msg->GetTypeId() != kind.typeId) return false;
    if (kind.word) {
      MessagePart* entity = nullptr;
      if (!msg->GetPartByName(u"Entity", entity, 0) || DecodeString(entity->GetValue()) != *kind.word) {
        return false;
      }
    }
    return WriteEntityFile(path, msg);
  } catch (...) {
    return false;
  }
}

std::shared_ptr<Message> MessageArgument(MessageHandle handle) {
  return handle != nullptr ? handle->message : nullptr;
}

// The light-shaping part has no gate function of its own: its export checks no "Entity" part.
bool SaveLightShapingPartEntity(const std::u16string& path, const std::shared_ptr<Message>& msg,
                                Communicator* comm) {
  static const EntityKind kind{Flags::SaveLightShapingPart, MessageTypes::LightShapingData,
                               std::nullopt};
  return SaveEntity(kind, path, msg, comm);
}

using Gate = bool (*)(const std::u16string&, const std::shared_ptr<Message>&, Communicator*);

// A save export: the C arguments turned into the gate's. Without the entity-file key no save can
// work, whatever the gates say, so a missing key is told first.
bool Save(Gate gate, const char16_t* path, MessageHandle message, CommunicatorHandle communicator) {
  return ReturnOnThrow(false, [&] {
    if (Crypto::RequireProcessKeyMaterial() == nullptr) return false;
    return gate(TextArgument(path), MessageArgument(message), CommunicatorOf(communicator));
  });
}

// A load export: *out is NULL unless load gives a message.
template <typename Load>
bool LoadInto(MessageHandle* out, Load&& load) {
  if (out == nullptr) return false;
  *out = nullptr;
  return ReturnOnThrow(false, [&] {
    std::shared_ptr<Message> message;
    if (!load(message) || !message) return false;
    *out = NewMessageHandle(std::move(message));
    return true;
  });
}

}  // namespace

bool SaveLuminaireEntity(const std::u16string& path, const std::shared_ptr<Message>& msg,
                         Communicator* comm) {
  static const EntityKind kind{Flags::SaveLuminaire, MessageTypes::LuminaireData, u"Luminaire"};
  return SaveEntity(kind, path, msg, comm);
}

bool SaveLampEntity(const std::u16string& path, const std::shared_ptr<Message>& msg,
                    Communicator* comm) {
  static const EntityKind kind{Flags::SaveLamp, MessageTypes::LampData, u"Lamp"};
  return SaveEntity(kind, path, msg, comm);
}

bool SaveModuleEntity(const std::u16string& path, const std::shared_ptr<Message>& msg,
                      Communicator* comm) {
  static const EntityKind kind{Flags::SaveModule, MessageTypes::ModuleData, u"Module"};
  return SaveEntity(kind, path, msg, comm);
}

}  // namespace Kest::Communication

using Kest::Communication::LoadEntityFile;
using Kest::Communication::LoadEntitySummary;
using Kest::Communication::LoadInto;
using Kest::Communication::Message;
using Kest::Communication::Save;
using Kest::Communication::SaveLampEntity;
using Kest::Communication::SaveLightShapingPartEntity;
using Kest::Communication::SaveLuminaireEntity;
using Kest::Communication::SaveModuleEntity;
using Kest::Communication::TextArgument;
namespace Platform = Kest::Platform;
namespace IO = Kest::Utilities::IO;

extern "C" {

bool saveLuminaire(const char16_t* path, MessageHandle message, CommunicatorHandle communicator) {
  return Save(SaveLuminaireEntity, path, message, communicator);
}

bool saveLamp(const char16_t* path, MessageHandle message, CommunicatorHandle communicator) {
  return Save(SaveLampEntity, path, message, communicator);
}

bool saveModule(const char16_t* path, MessageHandle message, CommunicatorHandle communicator) {
  return Save(SaveModuleEntity, path, message, communicator);
}

bool saveLightShapingPart(const char16_t* path, MessageHandle message,
                          CommunicatorHandle communicator) {
  return Save(SaveLightShapingPartEntity, path, message, communicator);
}

bool load(const char16_t* path, MessageHandle* message) {
  return LoadInto(message, [&](std::shared_ptr<Message>& loaded) {
    // The content cannot be decrypted without the entity-file key; the summary needs none.
    if (Kest::Crypto::RequireProcessKeyMaterial() == nullptr) return false;
    std::unique_ptr<Platform::SharedFileReader> file = Platform::SharedFileReader::Open(TextArgument(path));
    if (file == nullptr) return false;
    IO::BinaryStdStreamReader reader(file->Stream());
    return LoadEntityFile(reader, loaded);
  });
}

bool loadSummary(const char16_t* path, MessageHandle* message) {
  return LoadInto(message, [&](std::shared_ptr<Message>& loaded) {
    return LoadEntitySummary(TextArgument(path), loaded);
  });
}

}  // extern "C"
