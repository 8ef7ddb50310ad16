/*
 * Kest.Communication: the flat C interface.
 *
 * (The rules every function follows are written here as the interface grows.)
 */
#ifndef KEST_COMMUNICATION_H_
#define KEST_COMMUNICATION_H_

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define KEST_API __attribute__((visibility("default")))
#else
#define KEST_API
#endif

#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- OLE Automation strings and arrays ------------------------------------------------------
 * Strings leave the library as BSTRs and lists as one-dimensional SAFEARRAYs, laid out as OLE
 * Automation lays them out, so that callers in any language that knows those types can use them.
 * Whatever the library hands out belongs to the caller, who frees it with SysFreeString or
 * SafeArrayDestroy below.
 */
typedef char16_t OLECHAR;

/* A BSTR points at the first UTF-16 unit of the text; the 32-bit byte length of the text stands
 * in the four bytes before it, and one NUL unit follows it. Embedded NUL units are allowed. */
typedef OLECHAR* BSTR;

typedef uint16_t VARTYPE;
enum {
  VT_I4 = 3,   /* 32-bit signed integers */
  VT_R8 = 5,   /* IEEE-754 doubles */
  VT_BSTR = 8, /* BSTRs, owned by the array and freed with it */
  VT_UI1 = 17  /* bytes */
};

/* fFeatures bits */
enum {
  FADF_HAVEVARTYPE = 0x0080, /* the element VARTYPE is stored with the array */
  FADF_BSTR = 0x0100         /* the elements are BSTRs */
};

typedef struct SAFEARRAYBOUND {
  uint32_t cElements; /* number of elements in this dimension */
  int32_t lLbound;    /* index of the first element */
} SAFEARRAYBOUND;

typedef struct SAFEARRAY {
  uint16_t cDims;               /* number of dimensions; 1 for every array of this library */
  uint16_t fFeatures;           /* FADF_* bits */
  uint32_t cbElements;          /* size of one element in bytes */
  uint32_t cLocks;              /* lock count; an array with locks is not destroyed */
  void* pvData;                 /* the elements, cbElements bytes each, in index order */
  SAFEARRAYBOUND rgsabound[1];  /* one bound per dimension */
} SAFEARRAY;

/* A new BSTR holding the first `length` units of `text` (all of them, embedded NULs included),
 * or `length` zero-filled units when `text` is NULL; NULL when memory runs out. */
KEST_API BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length);

/* The length of `text` in UTF-16 units; 0 for NULL. */
KEST_API uint32_t SysStringLen(BSTR text);

/* Frees a BSTR made by this library; NULL is ignored. */
KEST_API void SysFreeString(BSTR text);

/* A new array of element type `vt` (VT_I4, VT_R8, VT_BSTR or VT_UI1) with `dims` dimensions
 * bounded by `bounds`, its elements zeroed (NULL BSTRs); NULL on bad arguments or no memory. */
KEST_API SAFEARRAY* SafeArrayCreate(VARTYPE vt, uint32_t dims, const SAFEARRAYBOUND* bounds);

/* Frees an array and, for VT_BSTR, every BSTR in it. 0 on success (also for NULL), a negative
 * value when the array is locked or was not made by this library. */
KEST_API int32_t SafeArrayDestroy(SAFEARRAY* array);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* KEST_COMMUNICATION_H_ */
