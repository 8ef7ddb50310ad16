#ifndef KEST_API_MARSHALLING_H_
#define KEST_API_MARSHALLING_H_

// The forms in which values cross the exported boundary, turned into the library's own types.
// Results go out through the OLE Automation helpers of platform/ole_automation.h.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kest/communication.h"

namespace Kest::Communication {

// The units of a NUL-terminated text argument, up to the terminator; empty for NULL.
std::u16string TextArgument(const char16_t* text);

// A copy of the count elements at data. Count 0 gives an empty list without reading data (NULL
// included); NULL with a count above 0 gives nothing, the failure of the export that asked.
template <typename T>
std::optional<std::vector<T>> BufferArgument(const T* data, std::uint64_t count) {
  if (count == 0) return std::vector<T>();
  if (data == nullptr) return std::nullopt;
  return std::vector<T>(data, data + count);
}

// The strings of a string-list argument, in index order: the count of the first dimension's
// bound, read from index 0 of the data block whatever the lower bound. A NULL array is the empty
// list; a NULL element is an empty string; U+0000 units stay. The element type and the number of
// dimensions are not examined, and the array is neither locked nor changed.
std::vector<std::u16string> StringsFromSafeArray(const SAFEARRAY* array);

}  // namespace Kest::Communication

#endif  // KEST_API_MARSHALLING_H_
