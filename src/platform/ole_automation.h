#ifndef KEST_PLATFORM_OLE_AUTOMATION_H_
#define KEST_PLATFORM_OLE_AUTOMATION_H_

// C++ helpers over the OLE Automation strings and arrays of the public header, for the library's
// own use. The C functions themselves (SysAllocStringLen, SafeArrayCreate, ...) are declared in
// include/kest/communication.h and defined in ole_automation.cpp.
//
// Layout of what SafeArrayCreate makes: one heap block holding, in this order, 16 bytes of which
// the last 4 hold the element VARTYPE (so that FADF_HAVEVARTYPE holds, at the offset where OLE
// Automation keeps it), the SAFEARRAY descriptor, and the elements. pvData is never null, not
// even for zero elements, so that callers may pass it to memcpy with a count of 0.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "kest/communication.h"

namespace Kest::Platform {

// What SafeArrayDestroy returns besides 0 (the values OLE Automation uses).
inline constexpr std::int32_t kArrayIsLocked = static_cast<std::int32_t>(0x8002000DU);
inline constexpr std::int32_t kInvalidArgument = static_cast<std::int32_t>(0x80070057U);

// The most UTF-16 units one BSTR can hold: its byte length must fit the 32-bit prefix.
inline constexpr std::uint32_t kMaxBstrLength = 0x7FFFFFFFU;

struct BstrDeleter {
  void operator()(BSTR text) const noexcept { SysFreeString(text); }
};

// A BSTR that is freed with SysFreeString when it goes; release() hands it to a caller.
using UniqueBstr = std::unique_ptr<OLECHAR, BstrDeleter>;

struct SafeArrayDeleter {
  void operator()(SAFEARRAY* array) const noexcept { SafeArrayDestroy(array); }
};

// A SAFEARRAY (with its BSTR elements) that is destroyed when it goes; release() hands it over.
using UniqueSafeArray = std::unique_ptr<SAFEARRAY, SafeArrayDeleter>;

// A new BSTR holding exactly the units of text, embedded U+0000 included. Null when memory runs
// out or text is longer than kMaxBstrLength.
UniqueBstr MakeBstr(std::u16string_view text);

// The units of a BSTR, embedded U+0000 included, by its length prefix; empty for null.
std::u16string BstrToString(BSTR text);

// The element count of a one-dimensional array's first bound; 0 for null.
std::uint32_t SafeArrayElementCount(const SAFEARRAY* array);

// New one-dimensional arrays with lower bound 0 holding the given values in order: VT_UI1,
// VT_I4, VT_R8 and VT_BSTR (one new BSTR per string). An empty input gives an array of zero
// elements. Null when memory runs out or there are more than 2^32 - 1 values (or a string is too
// long); nothing is left allocated then.
UniqueSafeArray MakeByteSafeArray(std::span<const std::uint8_t> values);
UniqueSafeArray MakeInt32SafeArray(std::span<const std::int32_t> values);
UniqueSafeArray MakeDoubleSafeArray(std::span<const double> values);
UniqueSafeArray MakeBstrSafeArray(std::span<const std::u16string> values);

}  // namespace Kest::Platform

#endif  // KEST_PLATFORM_OLE_AUTOMATION_H_
