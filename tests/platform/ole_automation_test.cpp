/*
 * Checks the platform's BSTR and SAFEARRAY functions for what callers see: values, memory layout,
 * ownership and refusals. The BSTR tests compare the length prefix, the units and the terminator
 * with the source text. The array tests create descriptors, look at the fields and the raw data,
 * then destroy them, either through the owning wrappers or by hand where the result of the destroy
 * matters. Two small readers fetch what is stored just before the pointers, which no public field
 * shows.
 */
#include "platform/ole_automation.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace Kest::Platform {
namespace {

// Reads the four bytes just before the first unit, where a BSTR keeps its length in bytes without
// the terminator: u"a" gives 2. The text must be a non-null BSTR, since an ordinary string has no
// such prefix.
std::uint32_t BytePrefix(BSTR text) {
  std::uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<const char*>(text) - 4, sizeof(bytes));
  return bytes;
}

// The element type lies in front of the descriptor, not in a field of it, so this works only on
// arrays from SafeArrayCreate or the Make helpers. A SAFEARRAY declared as a plain variable has
// nothing readable there.
VARTYPE StoredVartype(const SAFEARRAY* array) {
  VARTYPE vt;
  std::memcpy(&vt, reinterpret_cast<const char*>(array) - 4, sizeof(vt));
  return vt;
}

TEST(BstrTest, KeepsEveryUnitWithItsByteLengthBeforeAndANulAfter) {
  // The third text ends in a surrogate pair, so it counts 13 units and 26 bytes. The last is built
  // with an explicit length of 4 to keep its NULs, which a scan for a terminator would cut to 1.
  const std::u16string texts[] = {u"", u"a", u"Luminaire \u00E9\U0001F4A1",
                                  std::u16string(u"a\0b\0", 4)};
  for (const std::u16string& text : texts) {
    UniqueBstr bstr(SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size())));
    ASSERT_NE(bstr, nullptr);
    EXPECT_EQ(SysStringLen(bstr.get()), text.size());
    EXPECT_EQ(BytePrefix(bstr.get()), text.size() * 2);
    EXPECT_EQ(bstr.get()[text.size()], u'\0');
    EXPECT_EQ(BstrToString(bstr.get()), text);
    // The temporary BSTR lives until the end of the full expression, long enough for BstrToString
    // to copy its units.
    EXPECT_EQ(BstrToString(MakeBstr(text).get()), text);
  }
}

TEST(BstrTest, NullTextGivesZeroedUnitsAndNullIsHarmless) {
  UniqueBstr zeros(SysAllocStringLen(nullptr, 3));
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(BstrToString(zeros.get()), std::u16string(3, u'\0'));

  EXPECT_EQ(SysStringLen(nullptr), 0U);
  EXPECT_EQ(BstrToString(nullptr), u"");
  SysFreeString(nullptr);
  // The source holds a single character, so the length has to be refused before anything is copied
  // from it.
  EXPECT_EQ(SysAllocStringLen(u"x", kMaxBstrLength + 1), nullptr);
}

// Callers in other languages read the descriptor by the offsets of OLE Automation on 64-bit
// systems; a reordered or repacked field would hand them garbage.
static_assert(sizeof(SAFEARRAYBOUND) == 8 && offsetof(SAFEARRAYBOUND, lLbound) == 4);
// The four bytes after cLocks, at 12 to 15, are padding that aligns the 8-byte pvData at 16. One
// 8-byte bound at 24 then ends the descriptor at 32.
static_assert(offsetof(SAFEARRAY, fFeatures) == 2 && offsetof(SAFEARRAY, cbElements) == 4 &&
              offsetof(SAFEARRAY, cLocks) == 8 && offsetof(SAFEARRAY, pvData) == 16 &&
              offsetof(SAFEARRAY, rgsabound) == 24 && sizeof(SAFEARRAY) == 32);

TEST(SafeArrayTest, CreatesOneDimensionWithTheDocumentedLayout) {
  const struct {
    VARTYPE vt;
    std::uint32_t element_size;
    std::uint16_t features;
  } kinds[] = {
      {VT_I4, 4, FADF_HAVEVARTYPE},
      {VT_R8, 8, FADF_HAVEVARTYPE},
      {VT_BSTR, sizeof(BSTR), FADF_HAVEVARTYPE | FADF_BSTR},
      {VT_UI1, 1, FADF_HAVEVARTYPE},
  };
  for (const auto& kind : kinds) {
    // The lower bound only shifts the indices and must not change the count: 5 elements from -3
    // run to index 1, 3 elements from 5 run to 7.
    for (const SAFEARRAYBOUND bound : {SAFEARRAYBOUND{0, 0}, SAFEARRAYBOUND{5, -3},
                                       SAFEARRAYBOUND{3, 5}}) {
      SCOPED_TRACE(testing::Message() << "vt " << kind.vt << ", " << bound.cElements
                                      << " elements from " << bound.lLbound);
      UniqueSafeArray array(SafeArrayCreate(kind.vt, 1, &bound));
      ASSERT_NE(array, nullptr);
      EXPECT_EQ(array->cDims, 1);
      EXPECT_EQ(array->fFeatures, kind.features);
      EXPECT_EQ(array->cbElements, kind.element_size);
      EXPECT_EQ(array->cLocks, 0U);
      EXPECT_EQ(array->rgsabound[0].cElements, bound.cElements);
      EXPECT_EQ(array->rgsabound[0].lLbound, bound.lLbound);
      EXPECT_EQ(StoredVartype(array.get()), kind.vt);
      // Even an empty array has a data pointer, so that memcpy of 0 bytes is well defined.
      ASSERT_NE(array->pvData, nullptr);
      // For five BSTR elements this is 40 bytes. All of them zero means that each element starts
      // as NULL, so an array can be destroyed before it is filled.
      const std::vector<std::uint8_t> zeros(bound.cElements * kind.element_size);
      if (!zeros.empty()) {
        EXPECT_EQ(std::memcmp(array->pvData, zeros.data(), zeros.size()), 0);
      }
      EXPECT_EQ(SafeArrayElementCount(array.get()), bound.cElements);
    }
  }
}

TEST(SafeArrayTest, RefusesWhatItCannotMake) {
  // Two real bounds back the call with two dimensions, so its refusal comes from the dimension
  // count and not from a missing bound.
  const SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, bounds), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 2, bounds), nullptr);
  // None of these is one of the four element types that the test above creates.
  for (VARTYPE vt : std::initializer_list<VARTYPE>{0, 1, 2, 12, 16, 18}) {
    SCOPED_TRACE(vt);
    EXPECT_EQ(SafeArrayCreate(vt, 1, bounds), nullptr);
  }
}

TEST(SafeArrayTest, DestroyFreesBstrElementsAndRefusesForeignOrLockedArrays) {
  // Run under AddressSanitizer: a BSTR left behind is a leak, one freed twice a crash.
  SAFEARRAYBOUND bound{3, 0};
  SAFEARRAY* array = SafeArrayCreate(VT_BSTR, 1, &bound);
  ASSERT_NE(array, nullptr);
  auto* elements = static_cast<BSTR*>(array->pvData);
  // Release hands the string to the array, whose destroy then frees it; keeping the wrapper as
  // owner would free it twice.
  elements[0] = MakeBstr(u"a").release();
  elements[2] = MakeBstr(u"b c").release();  // element 1 stays NULL

  // A locked array must be refused before any element is freed, or the read of element 0 below
  // would touch freed memory.
  array->cLocks = 1;
  EXPECT_EQ(SafeArrayDestroy(array), kArrayIsLocked);
  EXPECT_EQ(BstrToString(elements[0]), u"a");  // still alive
  array->cLocks = 0;
  EXPECT_EQ(SafeArrayDestroy(array), 0);
  EXPECT_EQ(SafeArrayDestroy(array), kInvalidArgument);  // a second destroy frees nothing

  // This descriptor lives on the stack and did not come from SafeArrayCreate, so an attempt to
  // free it would corrupt the heap. NULL, in contrast, counts as success.
  SAFEARRAY foreign{};
  EXPECT_EQ(SafeArrayDestroy(&foreign), kInvalidArgument);
  EXPECT_EQ(SafeArrayDestroy(nullptr), 0);
}

TEST(SafeArrayTest, HelpersFillArraysInOrder) {
  const std::vector<std::uint8_t> bytes = {0, 1, 255};
  const std::vector<std::int32_t> ints = {-1, 0, 13000};
  const std::vector<double> doubles = {0.5, -2.25};
  const std::vector<std::u16string> strings = {u"a", u"", std::u16string(u"x\0y", 3)};

  UniqueSafeArray byte_array = MakeByteSafeArray(bytes);
  ASSERT_NE(byte_array, nullptr);
  EXPECT_EQ(StoredVartype(byte_array.get()), VT_UI1);
  EXPECT_EQ(std::memcmp(byte_array->pvData, bytes.data(), bytes.size()), 0);

  UniqueSafeArray int_array = MakeInt32SafeArray(ints);
  ASSERT_NE(int_array, nullptr);
  EXPECT_EQ(StoredVartype(int_array.get()), VT_I4);
  EXPECT_EQ(std::memcmp(int_array->pvData, ints.data(), ints.size() * 4), 0);

  UniqueSafeArray double_array = MakeDoubleSafeArray(doubles);
  ASSERT_NE(double_array, nullptr);
  EXPECT_EQ(StoredVartype(double_array.get()), VT_R8);
  EXPECT_EQ(std::memcmp(double_array->pvData, doubles.data(), doubles.size() * 8), 0);

  UniqueSafeArray string_array = MakeBstrSafeArray(strings);
  ASSERT_NE(string_array, nullptr);
  ASSERT_EQ(SafeArrayElementCount(string_array.get()), strings.size());
  auto* elements = static_cast<BSTR*>(string_array->pvData);
  for (std::size_t i = 0; i < strings.size(); ++i) {
    ASSERT_NE(elements[i], nullptr);  // the empty string too is a BSTR, not NULL
    EXPECT_EQ(BstrToString(elements[i]), strings[i]);
  }

  // Empty input gives a real array of 0 elements, so a null result is left to mean failure.
  UniqueSafeArray empties[] = {MakeByteSafeArray({}), MakeInt32SafeArray({}),
                               MakeDoubleSafeArray({}), MakeBstrSafeArray({})};
  for (const UniqueSafeArray& empty : empties) {
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SafeArrayElementCount(empty.get()), 0U);
  }
}

TEST(SafeArrayTest, ThreadsCreateAndDestroyAtOnce) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread makes and destroys 500 arrays of its own, 2000 in all, so whatever the threads
    // share lies inside the library. A failed ASSERT leaves only its own lambda, and the other
    // threads run on.
    threads.emplace_back([] {
      const std::vector<std::u16string> strings = {u"one", u"two"};
      for (int i = 0; i < 500; ++i) {
        // Released from its wrapper so that the result of the destroy can be checked.
        SAFEARRAY* array = MakeBstrSafeArray(strings).release();
        ASSERT_NE(array, nullptr);
        ASSERT_EQ(SafeArrayDestroy(array), 0);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
}  // namespace Kest::Platform
