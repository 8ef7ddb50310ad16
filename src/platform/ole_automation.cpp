#include "platform/ole_automation.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <unordered_set>

namespace {

using Kest::Platform::kArrayIsLocked;
using Kest::Platform::kInvalidArgument;
using Kest::Platform::kMaxBstrLength;

// A BSTR block: the 32-bit byte length, the units, one NUL unit. The BSTR points at the units.
constexpr std::size_t kBstrPrefix = sizeof(std::uint32_t);

char* BstrBlock(BSTR text) { return reinterpret_cast<char*>(text) - kBstrPrefix; }

// An array block: kArrayPrefix bytes whose last four hold the VARTYPE, the descriptor, then the
// elements at the next 16-byte boundary.
constexpr std::size_t kArrayPrefix = 16;
constexpr std::size_t kDescriptorSpace = (sizeof(SAFEARRAY) + 15) / 16 * 16;

char* ArrayBlock(SAFEARRAY* array) { return reinterpret_cast<char*>(array) - kArrayPrefix; }

std::uint32_t ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I4: return std::uint32_t{sizeof(std::int32_t)};
    case VT_R8: return std::uint32_t{sizeof(double)};
    case VT_BSTR: return std::uint32_t{sizeof(BSTR)};
    case VT_UI1: return std::uint32_t{sizeof(std::uint8_t)};
    default: return 0;
  }
}

// The arrays this library made and has not destroyed yet, so that SafeArrayDestroy can refuse a
// pointer it never handed out (or one destroyed before) instead of freeing it. Callers may
// destroy arrays at any time, also from their own static destructors, so the set is never
// destroyed.
struct LiveArrays {
  std::mutex mutex;
  std::unordered_set<const SAFEARRAY*> arrays;
};

LiveArrays& Live() {
  static LiveArrays* live = new LiveArrays();
  return *live;
}

}  // namespace

extern "C" {

BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length) {
  if (length > kMaxBstrLength) return nullptr;
  const std::size_t units = length;
  auto* block = static_cast<char*>(std::malloc(kBstrPrefix + (units + 1) * sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  const auto bytes = static_cast<std::uint32_t>(units * sizeof(OLECHAR));
  std::memcpy(block, &bytes, sizeof(bytes));
  auto* result = reinterpret_cast<OLECHAR*>(block + kBstrPrefix);
  if (text != nullptr && units != 0) {
    std::memcpy(result, text, units * sizeof(OLECHAR));
  } else {
    std::memset(result, 0, units * sizeof(OLECHAR));
  }
  result[units] = u'\0';
  return result;
}

uint32_t SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  std::uint32_t bytes;
  std::memcpy(&bytes, BstrBlock(text), sizeof(bytes));
  return bytes / std::uint32_t{sizeof(OLECHAR)};
}

void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(BstrBlock(text));
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, uint32_t dims, const SAFEARRAYBOUND* bounds) {
  // The library hands out one-dimensional arrays only; the descriptor has room for one bound.
  if (dims != 1 || bounds == nullptr) return nullptr;
  const std::uint32_t element_size = ElementSize(vt);
  if (element_size == 0) return nullptr;
  const std::size_t data_bytes = std::size_t{bounds[0].cElements} * element_size;
  auto* block = static_cast<char*>(std::calloc(1, kArrayPrefix + kDescriptorSpace + data_bytes));
  if (block == nullptr) return nullptr;
  std::memcpy(block + kArrayPrefix - sizeof(std::uint32_t), &vt, sizeof(vt));
  auto* array = reinterpret_cast<SAFEARRAY*>(block + kArrayPrefix);
  array->cDims = 1;
  array->fFeatures = static_cast<std::uint16_t>(FADF_HAVEVARTYPE | (vt == VT_BSTR ? FADF_BSTR : 0));
  array->cbElements = element_size;
  array->cLocks = 0;
  array->pvData = block + kArrayPrefix + kDescriptorSpace;
  array->rgsabound[0] = bounds[0];
  try {
    LiveArrays& live = Live();
    std::lock_guard lock(live.mutex);
    live.arrays.insert(array);
  } catch (...) {  // no memory for the bookkeeping: no array either
    std::free(block);
    return nullptr;
  }
  return array;
}

int32_t SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return 0;
  {
    LiveArrays& live = Live();
    std::lock_guard lock(live.mutex);
    auto found = live.arrays.find(array);
    if (found == live.arrays.end()) return kInvalidArgument;
    if (array->cLocks != 0) return kArrayIsLocked;
    live.arrays.erase(found);
  }
  if ((array->fFeatures & FADF_BSTR) != 0) {
    auto* elements = static_cast<BSTR*>(array->pvData);
    for (std::uint32_t i = 0; i < array->rgsabound[0].cElements; ++i) SysFreeString(elements[i]);
  }
  std::free(ArrayBlock(array));
  return 0;
}

}  // extern "C"

namespace Kest::Platform {

namespace {

template <typename T>
UniqueSafeArray MakeValueArray(VARTYPE vt, std::span<const T> values) {
  if (values.size() > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  const SAFEARRAYBOUND bound{static_cast<std::uint32_t>(values.size()), 0};
  UniqueSafeArray array(SafeArrayCreate(vt, 1, &bound));
  if (array && !values.empty()) std::memcpy(array->pvData, values.data(), values.size_bytes());
  return array;
}

}  // namespace

UniqueBstr MakeBstr(std::u16string_view text) {
  if (text.size() > kMaxBstrLength) return nullptr;
  return UniqueBstr(SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size())));
}

std::u16string BstrToString(BSTR text) {
  if (text == nullptr) return std::u16string();
  return std::u16string(text, SysStringLen(text));
}

std::uint32_t SafeArrayElementCount(const SAFEARRAY* array) {
  if (array == nullptr || array->cDims == 0) return 0;
  return array->rgsabound[0].cElements;
}

UniqueSafeArray MakeByteSafeArray(std::span<const std::uint8_t> values) {
  return MakeValueArray(VT_UI1, values);
}

UniqueSafeArray MakeInt32SafeArray(std::span<const std::int32_t> values) {
  return MakeValueArray(VT_I4, values);
}

UniqueSafeArray MakeDoubleSafeArray(std::span<const double> values) {
  return MakeValueArray(VT_R8, values);
}

UniqueSafeArray MakeBstrSafeArray(std::span<const std::u16string> values) {
  if (values.size() > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  const SAFEARRAYBOUND bound{static_cast<std::uint32_t>(values.size()), 0};
  UniqueSafeArray array(SafeArrayCreate(VT_BSTR, 1, &bound));
  if (!array) return nullptr;
  auto* elements = static_cast<BSTR*>(array->pvData);
  for (std::size_t i = 0; i < values.size(); ++i) {
    UniqueBstr element = MakeBstr(values[i]);
    if (!element) return nullptr;  // the array frees the elements made so far
    elements[i] = element.release();
  }
  return array;
}

}  // namespace Kest::Platform
