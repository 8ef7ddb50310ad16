#ifndef KEST_TESTS_API_API_TEST_SUPPORT_H_
#define KEST_TESTS_API_API_TEST_SUPPORT_H_

// What a C++ caller of the public header writes for itself: owners for the handles, strings and
// arrays that the library hands out, and readers that copy them into standard types.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kest/communication.h"

namespace Kest::ApiTesting {

struct MessageDestroyer {
  void operator()(KestMessage* message) const { messageDestroy(message); }
};
using OwnedMessage = std::unique_ptr<KestMessage, MessageDestroyer>;

struct BstrFreer {
  void operator()(OLECHAR* text) const { SysFreeString(text); }
};
using OwnedBstr = std::unique_ptr<OLECHAR, BstrFreer>;

struct ArrayDestroyer {
  void operator()(SAFEARRAY* array) const { SafeArrayDestroy(array); }
};
using OwnedArray = std::unique_ptr<SAFEARRAY, ArrayDestroyer>;

// The units of a BSTR, as many as its length says (U+0000 units included).
inline std::u16string Text(BSTR text) { return std::u16string(text, SysStringLen(text)); }

// Takes a BSTR over and returns its units.
inline std::u16string TakeText(BSTR text) { return Text(OwnedBstr(text).get()); }

// True when the array has the shape every list of this library has: one dimension, lower bound 0.
inline bool IsPlainList(const SAFEARRAY* array) {
  return array != nullptr && array->cDims == 1 && array->rgsabound[0].lLbound == 0;
}

// The elements of a one-dimensional array of plain values, in index order.
template <typename T>
std::vector<T> Elements(const SAFEARRAY* array) {
  std::vector<T> elements(array->rgsabound[0].cElements);
  if (!elements.empty()) std::memcpy(elements.data(), array->pvData, elements.size() * sizeof(T));
  return elements;
}

// The texts of a one-dimensional VT_BSTR array, in index order.
inline std::vector<std::u16string> Texts(const SAFEARRAY* array) {
  std::vector<std::u16string> texts;
  for (BSTR text : Elements<BSTR>(array)) texts.push_back(Text(text));
  return texts;
}

// A new VT_BSTR list of texts, as a caller makes one for the list arguments.
inline OwnedArray TextList(const std::vector<std::u16string>& texts) {
  const SAFEARRAYBOUND bound{static_cast<std::uint32_t>(texts.size()), 0};
  OwnedArray list(SafeArrayCreate(VT_BSTR, 1, &bound));
  auto* elements = static_cast<BSTR*>(list->pvData);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    elements[i] = SysAllocStringLen(texts[i].data(), static_cast<std::uint32_t>(texts[i].size()));
  }
  return list;
}

// The value bytes of a part, through messagePartGetAsByteArray.
inline std::vector<std::uint8_t> ValueBytes(PartHandle part) {
  OwnedArray bytes(messagePartGetAsByteArray(part));
  return bytes ? Elements<std::uint8_t>(bytes.get()) : std::vector<std::uint8_t>{};
}

}  // namespace Kest::ApiTesting

#endif  // KEST_TESTS_API_API_TEST_SUPPORT_H_
