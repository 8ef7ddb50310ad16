#ifndef KEST_TESTS_API_API_MESSAGES_H_
#define KEST_TESTS_API_API_MESSAGES_H_

// Messages as the communicator tests send them, and readers for what arrives, through the public
// header alone.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/api_test_support.h"
#include "kest/communication.h"

namespace Kest::ApiTesting {

// A new message of typeId with one String part "Text".
inline OwnedMessage TextMessage(std::uint32_t typeId, const std::u16string& text) {
  OwnedMessage message(messageCreate(static_cast<std::int32_t>(typeId)));
  messageAddStringPart(message.get(), u"Text", text.c_str(), 0);
  return message;
}

// A notification (its type expects no reply) and a request (its type expects one).
inline OwnedMessage Notification(const std::u16string& text) {
  return TextMessage(messageTypePrintData(), text);
}
inline OwnedMessage Request(const std::u16string& text) {
  return TextMessage(messageTypeLuminaireData(), text);
}

// The first top-level part of that name, or NULL.
inline PartHandle PartNamed(MessageHandle message, const std::u16string& name) {
  for (std::uint64_t i = 0; i < messageGetPartCount(message); ++i) {
    PartHandle part = messageGetPart(message, static_cast<std::int32_t>(i));
    if (TakeText(messagePartGetName(part)) == name) return part;
  }
  return nullptr;
}

// The text of the first top-level part of that name; nothing without one.
inline std::optional<std::u16string> TextPart(MessageHandle message, const std::u16string& name) {
  PartHandle part = PartNamed(message, name);
  if (part == nullptr) return std::nullopt;
  return TakeText(messagePartGetAsString(part));
}

// The names of the top-level parts, in order.
inline std::vector<std::u16string> PartNames(MessageHandle message) {
  std::vector<std::u16string> names;
  for (std::uint64_t i = 0; i < messageGetPartCount(message); ++i) {
    names.push_back(TakeText(messagePartGetName(messageGetPart(message, static_cast<std::int32_t>(i)))));
  }
  return names;
}

// Takes a VT_BSTR array over and returns its texts; nothing for NULL.
inline std::optional<std::vector<std::u16string>> TakeTexts(SAFEARRAY* array) {
  if (array == nullptr) return std::nullopt;
  OwnedArray owned(array);
  return Texts(owned.get());
}

}  // namespace Kest::ApiTesting

#endif  // KEST_TESTS_API_API_MESSAGES_H_
