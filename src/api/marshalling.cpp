#include "api/marshalling.h"

#include "platform/ole_automation.h"

namespace Kest::Communication {

std::u16string TextArgument(const char16_t* text) {
  return text != nullptr ? std::u16string(text) : std::u16string();
}

std::vector<std::u16string> StringsFromSafeArray(const SAFEARRAY* array) {
  std::vector<std::u16string> strings;
  if (array == nullptr) return strings;
  const std::uint32_t count = array->rgsabound[0].cElements;
  const auto* elements = static_cast<const BSTR*>(array->pvData);
  strings.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) strings.push_back(Platform::BstrToString(elements[i]));
  return strings;
}

}  // namespace Kest::Communication
