/*
 * Kest.Communication: the flat C interface.
 *
 * Every function here is a plain C function with an unmangled name; no C++ type crosses this
 * boundary, so callers in any language that can call C and handle the OLE Automation strings and
 * arrays below can bind to the functions directly. Each function follows these rules unless its
 * own comment says otherwise.
 *
 * Handles
 *  - CommunicatorHandle, FrameworkHandle, MessageHandle and PartHandle are opaque pointers.
 *    NULL never denotes a live object.
 *  - A MessageHandle is one reference to a message. Every MessageHandle that the library hands
 *    out (as a result, through an out-parameter or to a callback) is a new one, which its
 *    receiver releases exactly once with messageDestroy. Several handles may refer to one
 *    message; destroying one leaves the others valid, and the message goes when its last
 *    reference goes.
 *  - A PartHandle is borrowed from its message: it is never released, and it stays valid as long
 *    as its message exists (no function here removes or moves a part).
 *  - A function that takes a handle only uses it; it never takes it over.
 *
 * Who frees what
 *  - Text comes out as a new BSTR: free it with SysFreeString.
 *  - Lists and byte buffers come out as new one-dimensional SAFEARRAYs with lower bound 0: free
 *    each with SafeArrayDestroy, which also frees the BSTRs inside a list of strings. A list with
 *    nothing in it is an array of zero elements, never NULL. An array holds at most 2^32 - 1
 *    elements; a longer result makes the call fail.
 *  - Text goes in as NUL-terminated UTF-16, byte buffers as a pointer and a 64-bit length, lists
 *    of strings as one-dimensional VT_BSTR SAFEARRAYs. The library copies what it needs before
 *    the call returns and keeps nothing of the caller's memory.
 *  - Out-parameters that receive a handle, a BSTR or an array are written on every path: NULL
 *    unless the call succeeded and has something to give.
 *  - bool is one byte. A bool that reports an operation is true on success.
 *
 * NULL arguments
 *  - A NULL handle, or a NULL out-pointer that the function must write, gives the failure result
 *    (false, NULL, or 0 for numbers) and nothing else happens: nothing is sent, computed or
 *    allocated, and the call's other out-parameters are set as on failure. Destroy functions
 *    ignore NULL.
 *  - A NULL string reads as the empty string, a NULL list of strings as the empty list.
 *  - A NULL byte pointer with length 0 is an empty buffer; with any other length the call fails.
 *  - A NULL CommunicatorCallbacks pointer counts as a block of ten NULL entries.
 *
 * Errors
 *  - Every failure is reported through the result, with one exception: messageCreate throws a
 *    C++ standard exception whose what() is "Invalid id for message type!" when the type id is
 *    not registered. C and other non-C++ callers cannot catch it, so they pass only ids that the
 *    messageType* functions return (or that messageTypeAll lists).
 *
 * Threads
 *  - Any function may be called from any thread, also from inside callbacks.
 *  - Messages carry no lock: change a message from one thread at a time, and do not read it while
 *    another thread changes it. Do not destroy a handle while another call is using it.
 *
 * Key material
 *  - Communicators (also a framework's), the entity-file saves and load need this machine's key
 *    material: the file named by the environment variable KEST_KEY_FILE, by default
 *    $XDG_CONFIG_HOME/kest/keys (~/.config/kest/keys); the README tells its form and how to make
 *    one. It is read once per process, on first use, and kept: a mended file takes effect when
 *    the program starts again.
 *  - When it is missing or invalid, those calls fail at once: communicatorCreate returns NULL,
 *    frameworkCommunicate returns false without calling its function, frameworkGetClientIDsForFlag
 *    returns NULL, the saves and load return false; no callback runs and the service is not
 *    contacted. The first such call in the process writes one line to standard error that names
 *    the file and what is wrong with it (never a value of it); it is the only text this library
 *    ever writes. Everything else, loadSummary and the crypto utilities included, needs no key
 *    material.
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
#include <stdbool.h> /* bool: one byte, as C++ has it */
#include <uchar.h>   /* char16_t */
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

/* A new one-dimensional array of element type `vt` (VT_I4, VT_R8, VT_BSTR or VT_UI1) bounded by
 * `bounds[0]`, its elements zeroed (NULL BSTRs); NULL when `dims` is not 1, on any other bad
 * argument, or when memory runs out. */
KEST_API SAFEARRAY* SafeArrayCreate(VARTYPE vt, uint32_t dims, const SAFEARRAYBOUND* bounds);

/* Frees an array and, for VT_BSTR, every BSTR in it. 0 on success (also for NULL), a negative
 * value when the array is locked or was not made by this library. */
KEST_API int32_t SafeArrayDestroy(SAFEARRAY* array);

/* ---- Handles ----------------------------------------------------------------------------------
 * Opaque to the caller; the structs are never defined for it. */

/* A communicator: made by communicatorCreate and released with communicatorDestroy. A handle that
 * a framework passes to the function given to frameworkCommunicate belongs to that framework. */
typedef struct KestCommunicator* CommunicatorHandle;

/* A framework object: made by frameworkCreate and released with frameworkDestroy. */
typedef struct KestFramework* FrameworkHandle;

/* One reference to a message, released with messageDestroy. */
typedef struct KestMessage* MessageHandle;

/* A part inside a message's part tree, borrowed from the message; never released. */
typedef struct KestMessagePart* PartHandle;

/* ---- Callbacks --------------------------------------------------------------------------------
 * The block of functions through which a communicator reports to its owner. The create functions
 * copy the block, so the caller's copy may go as soon as they return. A NULL entry means that the
 * caller does not handle that report: nothing is called and nothing is allocated for it, an
 * information request gets no value and a request is answered with a Reject message. The entries
 * run on the library's threads, several at a time, and must allow that; the outcome of the first
 * connection is reported on the thread that creates the communicator (for a framework, the thread
 * of the call that creates it), and the final disconnection on the thread that destroys it.
 * Requests, asynchronous messages and information queries come on the thread of the link that
 * brought them, which takes nothing else until the entry returns; notifications on other
 * library threads, several at once and in any order; reconnections and lost links on a library
 * thread too, except a link lost because a reply did not come, which is reported on the thread
 * that waited for it before its send returns. An entry may call any function of this header, also
 * on its own communicator, and may destroy a communicator that communicatorCreate made; one that
 * waits there for another thread sending on the same communicator can deadlock.
 *
 * What the library passes in (BSTRs, arrays, message handles) belongs to the callee, who frees it.
 * What the information entries return passes to the library, which frees it; they return a new
 * BSTR or array that nothing else uses, or NULL when they have no value. */
typedef struct CommunicatorCallbacks {
  /* This client's name in the given language, or NULL. */
  BSTR (*GetInformationName)(uint32_t languageId);
  /* This client's description in the given language, or NULL. */
  BSTR (*GetInformationDescription)(uint32_t languageId);
  /* This client's icon image as a VT_UI1 array, or NULL. */
  SAFEARRAY* (*GetInformationIcon)(uint32_t languageId);
  /* This client's logo image as a VT_UI1 array, or NULL. */
  SAFEARRAY* (*GetInformationLogo)(uint32_t languageId);
  /* Connected to the service: the flags it granted (a VT_BSTR array, possibly of zero elements),
   * the service's version, and a last argument that is always 0. */
  void (*OnConnected)(SAFEARRAY* grantedFlags, int32_t major, int32_t minor, int32_t build,
                      int32_t reserved);
  /* The link to the service is gone. */
  void (*OnDisconnected)(void);
  /* The service refused this client. */
  void (*OnRejected)(void);
  /* A notification from `sender`. At most 8 of them run at the same time per communicator; the
   * others wait in the order they came, so an entry that waits for a later notification may wait
   * for ever. */
  void (*OnMessage)(BSTR sender, MessageHandle message);
  /* A request from `sender`. Storing a handle in *reply (NULL on entry) makes its message the
   * reply; the stored handle stays the callee's to destroy. The library takes its own reference
   * to that message as the entry returns, so the callee may destroy the handle at any time after
   * it has returned (not before), and should, or the handles of a long-running program grow
   * without bound; it must not change that message afterwards. Storing nothing answers Reject. */
  void (*OnRequest)(BSTR sender, MessageHandle request, MessageHandle* reply);
  /* A message sent asynchronously by `sender`, with the sender's id for it. */
  void (*OnAsyncMessage)(BSTR sender, MessageHandle message, uint64_t asyncId);
} CommunicatorCallbacks;

/* ---- Communicators ----------------------------------------------------------------------------
 * A communicator is this process's link to the central message service: it connects on its own,
 * keeps the link alive and reconnects when it drops, for as long as it lives. Clients are named
 * by the name they gave their communicator. Every send waits its turn behind the other sends of
 * the same communicator; one whose message type expects a reply waits for that reply too (up to
 * the configured I/O timeout). A send fails while the link is down.
 *
 * A reply is whatever came back, and a request that nobody can answer still succeeds: the service
 * answers a request for a client that is not connected with a Reject message, and so does a client
 * that has no OnRequest entry or stores no reply. Check the reply's type (messageGetTypeId against
 * messageTypeReject) before reading its parts.
 *
 * A communicator needs this machine's key material (see the rules at the top): without it
 * communicatorCreate returns NULL. */

/* A new communicator named `name` that presents `secureCustomerKey` and asks for the flags in
 * `requestedFlags` (a VT_BSTR array, or NULL for none), reporting through a copy of `callbacks`
 * (NULL for none). Blocks until the first connection attempt has ended; its outcome, OnConnected
 * or OnRejected, is reported on this thread before the call returns, so that callback cannot use
 * the handle yet. A communicator whose first attempt failed or was rejected is still returned:
 * it keeps trying. NULL, with no callback called, for an empty (or NULL) name or key, and when
 * this process has no valid key material (one line on standard error tells why; see the rules at
 * the top); NULL also when the communicator cannot start (after OnConnected and OnDisconnected
 * when it had connected). Release it with communicatorDestroy. */
KEST_API CommunicatorHandle communicatorCreate(const char16_t* name,
                                               const char16_t* secureCustomerKey,
                                               const SAFEARRAY* requestedFlags,
                                               const CommunicatorCallbacks* callbacks);

/* Shuts the communicator down and frees it: the service is told, and the final OnDisconnected runs
 * on this thread when the link was up. Once this has begun, no other callback of it begins on any
 * thread (one that another thread was entering at that very moment is waited for), and none runs
 * after it returns. Blocks until its threads are done. NULL is ignored, and so is a handle that
 * communicatorCreate did not make, such as one received from frameworkCommunicate. */
KEST_API void communicatorDestroy(CommunicatorHandle communicator);

/* Sends `message` to the service as it is. True when it was written and, for a type that expects
 * a reply, a reply came: *reply then receives a new handle of it (destroy it with messageDestroy).
 * *reply is NULL in every other case, a type without reply included. A NULL `reply` fails at once
 * and sends nothing. */
KEST_API bool communicatorSend(CommunicatorHandle communicator, MessageHandle message,
                               MessageHandle* reply);

/* Sends a copy of `message` to the client `destination` (its "Destination" parts replaced by one
 * naming it); `reply` as for communicatorSend. An empty destination fails. A destination that is
 * not connected gives true with a Reject reply (see above). */
KEST_API bool communicatorSendTo(CommunicatorHandle communicator, const char16_t* destination,
                                 MessageHandle message, MessageHandle* reply);

/* Sends a copy of `message` to every non-empty name of `destinations` (a VT_BSTR array) at once,
 * without waiting for anything. Fails for an empty (or NULL) list and for a message whose type
 * expects a reply. */
KEST_API bool communicatorSendToMany(CommunicatorHandle communicator,
                                     const SAFEARRAY* destinations, MessageHandle message);

/* Sends `message` to `destination` inside an AsyncMessage. On success *asyncId receives the id it
 * travels under, which the receiver's OnAsyncMessage gets too (ids of one communicator count up
 * from 1); on failure *asyncId is left as it was. A NULL `asyncId` fails at once. */
KEST_API bool communicatorSendAsyncTo(CommunicatorHandle communicator, const char16_t* destination,
                                      MessageHandle message, uint64_t* asyncId);

/* Sends `message` inside a Broadcast, which the service delivers to the holders of its flags:
 * without flags; with the one `flag`; with each flag of `flags` (a VT_BSTR array, NULL for none). */
KEST_API bool communicatorSendBroadcast(CommunicatorHandle communicator, MessageHandle message);
KEST_API bool communicatorSendBroadcastWithFlag(CommunicatorHandle communicator,
                                                MessageHandle message, const char16_t* flag);
KEST_API bool communicatorSendBroadcastWithFlags(CommunicatorHandle communicator,
                                                 MessageHandle message, const SAFEARRAY* flags);

/* The ids of the clients of process `processId`, as the service names them, in a new VT_BSTR
 * array (zero elements when there are none); NULL when the request failed. */
KEST_API SAFEARRAY* communicatorGetClientsFromProcessId(CommunicatorHandle communicator,
                                                        uint32_t processId);

/* Asks the client `client` for its information in the language `languageId`: *reply receives the
 * InformationReply its callbacks made ("Name", "Description", "Icon", "Logo" parts, each only when
 * given), or NULL on failure. An empty client fails. A NULL `reply` fails at once. */
KEST_API bool communicatorGetClientInformation(CommunicatorHandle communicator,
                                               const char16_t* client, uint32_t languageId,
                                               MessageHandle* reply);

/* Whether the service granted `flag` (compared exactly) on the current link; false while the link
 * is down. */
KEST_API bool communicatorIsSet(CommunicatorHandle communicator, const char16_t* flag);

/* ---- Frameworks -------------------------------------------------------------------------------
 * A framework holds one communicator that it creates on demand and uses only once it is
 * connected. Calls on one framework run one after another. */

/* A new framework for a communicator made as communicatorCreate makes one. With `connectNow` the
 * communicator is created at once, blocking as communicatorCreate does (its OnConnected or
 * OnRejected runs on this thread); otherwise nothing is connected until the first
 * frameworkCommunicate or frameworkGetClientIDsForFlag. A failed creation is tried again by each
 * of those. NULL only when memory runs out: a framework with an empty name or key is returned,
 * and every later call on it fails. Release it with frameworkDestroy. */
KEST_API FrameworkHandle frameworkCreate(const char16_t* name, const char16_t* secureCustomerKey,
                                         const SAFEARRAY* requestedFlags,
                                         const CommunicatorCallbacks* callbacks, bool connectNow);

/* Destroys the framework and its communicator; the final OnDisconnected runs on this thread when
 * the link was up. Must not run while another call on the framework is in progress. NULL is
 * ignored, and so is a handle that frameworkCreate did not make. */
KEST_API void frameworkDestroy(FrameworkHandle framework);

/* Creates the communicator unless it exists, waits up to 3000 ms for its connection and then
 * calls `function` once, on this thread, with the communicator's handle. That handle works with
 * every communicator function but communicatorDestroy: it belongs to the framework and stays valid
 * until frameworkDestroy. `function` may call this framework again; a callback that runs on a
 * library thread while the link goes up or down must not. True when `function` was called; false
 * without calling it when the connection did not come in time or the communicator cannot be
 * created, which without valid key material is at once (see the rules at the top). */
KEST_API bool frameworkCommunicate(FrameworkHandle framework,
                                   void (*function)(CommunicatorHandle communicator));

/* The ids of the clients that hold `flag`, as the service names them, in a new VT_BSTR array,
 * once the communicator is connected (within 3000 ms as for frameworkCommunicate). A request that
 * fails or gets no reply after the connection was seen gives zero elements; NULL when the
 * connection did not come in time or the communicator cannot be created. */
KEST_API SAFEARRAY* frameworkGetClientIDsForFlag(FrameworkHandle framework, const char16_t* flag);

/* The library's version as text, "3.0.367", in a new BSTR. */
KEST_API BSTR frameworkGetVersionString(void);

/* Writes the library's version, 3, 0 and 367, through the pointers; a NULL pointer is skipped. */
KEST_API void frameworkGetVersion(uint32_t* major, uint32_t* minor, uint32_t* build);

/* ---- The service ------------------------------------------------------------------------------ */

/* Whether the central message service "KestComService" is registered in this machine's service
 * table and running. */
KEST_API bool serviceHelperIsRunning(void);

/* ---- Messages ---------------------------------------------------------------------------------
 * A message is a type id, a version and an ordered tree of parts. Each part has a name (never
 * empty), a number chosen by whoever adds it, a data type code and a value held as bytes:
 *
 *   code  type         value bytes
 *    0    Empty        none
 *    1    Boolean      1 byte, as given (0 false, anything else true)
 *    4    ByteArray    the bytes, any length
 *    5    Int32        4 bytes little-endian      7   UInt32   4 bytes little-endian
 *    9    Int64        8 bytes little-endian     11   UInt64   8 bytes little-endian
 *   15    Double       8 bytes IEEE-754 binary64 little-endian
 *   16    DoubleArray  32-bit count, then the doubles
 *   17    String       32-bit count of UTF-16 units, then the units, no terminator
 *
 * Names are compared exactly (same UTF-16 units, case-sensitive). Names and numbers may repeat;
 * parts keep the order in which they were added, and a search finds the first match. */

/* A new message of the registered type `typeId`, version 1, without parts.
 * Throws std::invalid_argument (a std::exception) with what() "Invalid id for message type!"
 * when `typeId` is not registered: the one exception that leaves this library (see the rules at
 * the top). NULL only when memory runs out. */
KEST_API MessageHandle messageCreate(int32_t typeId);

/* A new PXRData message (type 13100), version 1, without parts. */
KEST_API MessageHandle createPXRData(void);

/* A new handle to a deep copy of the message: same type id, version and part tree, sharing
 * nothing with the source (its part handles do not point into the copy). */
KEST_API MessageHandle messageClone(MessageHandle message);

/* Releases the handle's reference and frees the handle. NULL is ignored. */
KEST_API void messageDestroy(MessageHandle message);

/* The message's type id. */
KEST_API uint32_t messageGetTypeId(MessageHandle message);

/* Adding parts. messageAdd*Part appends to the message's top-level parts, messagePartAdd*Part to
 * the sub-parts of `part`; each returns the new part, or NULL when nothing was added: an empty
 * (or NULL) name, a NULL data pointer with a count above 0, or a value too large for the 32-bit
 * value length of the encoding (more than 4,294,967,295 bytes once encoded). */

KEST_API PartHandle messageAddEmptyPart(MessageHandle message, const char16_t* name,
                                        uint32_t number);
/* Stores the byte as given: 2 reads back as 2. */
KEST_API PartHandle messageAddBooleanPart(MessageHandle message, const char16_t* name,
                                          uint8_t value, uint32_t number);
/* A NULL value adds the empty string. */
KEST_API PartHandle messageAddStringPart(MessageHandle message, const char16_t* name,
                                         const char16_t* value, uint32_t number);
KEST_API PartHandle messageAddInt32Part(MessageHandle message, const char16_t* name,
                                        int32_t value, uint32_t number);
KEST_API PartHandle messageAddUInt32Part(MessageHandle message, const char16_t* name,
                                         uint32_t value, uint32_t number);
KEST_API PartHandle messageAddInt64Part(MessageHandle message, const char16_t* name,
                                        int64_t value, uint32_t number);
KEST_API PartHandle messageAddUInt64Part(MessageHandle message, const char16_t* name,
                                         uint64_t value, uint32_t number);
KEST_API PartHandle messageAddDoublePart(MessageHandle message, const char16_t* name,
                                         double value, uint32_t number);
/* Copies `count` doubles; with count 0 `values` is not read (NULL is fine). */
KEST_API PartHandle messageAddDoubleArrayPart(MessageHandle message, const char16_t* name,
                                              const double* values, uint64_t count,
                                              uint32_t number);
/* Copies `length` bytes; with length 0 `data` is not read (NULL is fine). */
KEST_API PartHandle messageAddByteArrayPart(MessageHandle message, const char16_t* name,
                                            const uint8_t* data, uint64_t length,
                                            uint32_t number);

KEST_API PartHandle messagePartAddEmptyPart(PartHandle part, const char16_t* name,
                                            uint32_t number);
KEST_API PartHandle messagePartAddBooleanPart(PartHandle part, const char16_t* name,
                                              uint8_t value, uint32_t number);
KEST_API PartHandle messagePartAddStringPart(PartHandle part, const char16_t* name,
                                             const char16_t* value, uint32_t number);
KEST_API PartHandle messagePartAddInt32Part(PartHandle part, const char16_t* name, int32_t value,
                                            uint32_t number);
KEST_API PartHandle messagePartAddUInt32Part(PartHandle part, const char16_t* name,
                                             uint32_t value, uint32_t number);
KEST_API PartHandle messagePartAddInt64Part(PartHandle part, const char16_t* name, int64_t value,
                                            uint32_t number);
KEST_API PartHandle messagePartAddUInt64Part(PartHandle part, const char16_t* name,
                                             uint64_t value, uint32_t number);
KEST_API PartHandle messagePartAddDoublePart(PartHandle part, const char16_t* name, double value,
                                             uint32_t number);
KEST_API PartHandle messagePartAddDoubleArrayPart(PartHandle part, const char16_t* name,
                                                  const double* values, uint64_t count,
                                                  uint32_t number);
KEST_API PartHandle messagePartAddByteArrayPart(PartHandle part, const char16_t* name,
                                                const uint8_t* data, uint64_t length,
                                                uint32_t number);

/* Walking and searching. The message forms see only the top-level parts, the part forms only the
 * direct sub-parts of `part`; nothing looks deeper. A NULL name finds nothing. */

/* The number of top-level parts. */
KEST_API uint64_t messageGetPartCount(MessageHandle message);
/* The top-level part at `index` (from 0, in the order added); NULL when index is negative or not
 * below the count. */
KEST_API PartHandle messageGetPart(MessageHandle message, int32_t index);
/* Whether a top-level part has exactly this name; this number; this name and this number. */
KEST_API bool messageHasPartByName(MessageHandle message, const char16_t* name);
KEST_API bool messageHasPartByNumber(MessageHandle message, uint32_t number);
KEST_API bool messageHasPartByNameAndNumber(MessageHandle message, const char16_t* name,
                                            uint32_t number);

/* The number of sub-parts. */
KEST_API uint64_t messagePartGetPartCount(PartHandle part);
/* The sub-part at `index`; NULL when index is negative or not below the count. */
KEST_API PartHandle messagePartGetPart(PartHandle part, int32_t index);
/* Whether a sub-part has exactly this name; this number; this name and this number. */
KEST_API bool messagePartHasPartByName(PartHandle part, const char16_t* name);
KEST_API bool messagePartHasPartByNumber(PartHandle part, uint32_t number);
KEST_API bool messagePartHasPartByNameAndNumber(PartHandle part, const char16_t* name,
                                                uint32_t number);

/* Reading a part. */

/* The whole name as a new BSTR. */
KEST_API BSTR messagePartGetName(PartHandle part);
/* The number given when the part was added. */
KEST_API uint32_t messagePartGetNumber(PartHandle part);
/* The number of value bytes. */
KEST_API uint32_t messagePartGetSize(PartHandle part);
/* The data type code as stored, also a code that the table above does not list. */
KEST_API uint32_t messagePartGetDataType(PartHandle part);

/* The typed getters decide by the number of value bytes alone, never by the data type code: an
 * 8-byte part of any type reads as Int64 and as Double alike. A value of another size is no
 * failure; it reads as 0. */

/* The value byte, unchanged, when the value is exactly 1 byte; otherwise 0. */
KEST_API uint8_t messagePartGetAsBoolean(PartHandle part);
/* The value read little-endian when it is exactly 4 bytes; otherwise 0. messagePartGetAsUInt32 is
 * the same function under a second name: the declared type decides how the bits are read. */
KEST_API int32_t messagePartGetAsInt32(PartHandle part);
KEST_API uint32_t messagePartGetAsUInt32(PartHandle part);
/* The value read little-endian when it is exactly 8 bytes; otherwise 0. messagePartGetAsUInt64 is
 * the same function under a second name. */
KEST_API int64_t messagePartGetAsInt64(PartHandle part);
KEST_API uint64_t messagePartGetAsUInt64(PartHandle part);
/* The value read as IEEE-754 binary64 when it is exactly 8 bytes; otherwise 0.0. */
KEST_API double messagePartGetAsDouble(PartHandle part);
/* A VT_UI1 array with a copy of every value byte (zero elements for an empty value). */
KEST_API SAFEARRAY* messagePartGetAsByteArray(PartHandle part);
/* A VT_R8 array with the doubles of a DoubleArray value; zero elements when the value does not
 * hold a complete one. */
KEST_API SAFEARRAY* messagePartGetAsDoubleArray(PartHandle part);
/* The text of a String value as a new BSTR of its full length (U+0000 units included); the text
 * "Not a string!" when the value does not hold a complete one. Bytes after it are ignored. */
KEST_API BSTR messagePartGetAsString(PartHandle part);

/* ---- Message types ----------------------------------------------------------------------------
 * The registered type ids, one function each, so that bindings need not copy constants. Types
 * that only the library itself sends have no function; messageTypeAll lists them too. */

KEST_API uint32_t messageTypeNone(void);                 /* 0 */
KEST_API uint32_t messageTypeServerTime(void);           /* 15 */
KEST_API uint32_t messageTypeHello(void);                /* 100 */
KEST_API uint32_t messageTypeWelcome(void);              /* 200 */
KEST_API uint32_t messageTypeReject(void);               /* 300 */
KEST_API uint32_t messageTypeAlive(void);                /* 400 */
KEST_API uint32_t messageTypeClientExit(void);           /* 800 */
KEST_API uint32_t messageTypeServerExit(void);           /* 900 */
KEST_API uint32_t messageTypeFeatureRequestAll(void);    /* 1000 */
KEST_API uint32_t messageTypeFeatureRequestAny(void);    /* 1100 */
KEST_API uint32_t messageTypeFeatureReply(void);         /* 1300 */
KEST_API uint32_t messageTypeInformationRequest(void);   /* 1400 */
KEST_API uint32_t messageTypeInformationReply(void);     /* 1500 */
KEST_API uint32_t messageTypeAcknowledgment(void);       /* 1800 */
KEST_API uint32_t messageTypeNewMember(void);            /* 1900 */
KEST_API uint32_t messageTypeMemberLeft(void);           /* 1910 */
KEST_API uint32_t messageTypeBroadcast(void);            /* 2000 */
KEST_API uint32_t messageTypeExitCommand(void);          /* 2001 */
KEST_API uint32_t messageTypeUnknownData(void);          /* 10000 */
KEST_API uint32_t messageTypeLampData(void);             /* 11000 */
KEST_API uint32_t messageTypeModuleData(void);           /* 12000 */
KEST_API uint32_t messageTypeLuminaireData(void);        /* 13000 */
KEST_API uint32_t messageTypePXRData(void);              /* 13100 */
KEST_API uint32_t messageTypeLDTData(void);              /* 13200 */
KEST_API uint32_t messageTypeIESData(void);              /* 13300 */
KEST_API uint32_t messageTypeTKVData(void);              /* 14100 */
KEST_API uint32_t messageTypeLightShapingData(void);     /* 15000 */
KEST_API uint32_t messageTypeLampSelectionData(void);    /* 16000 */
KEST_API uint32_t messageTypeLampSelectionRequest(void); /* 16001 */
KEST_API uint32_t messageTypePrintData(void);            /* 17000 */
KEST_API uint32_t messageTypePrintDataStatus(void);      /* 17001 */
KEST_API uint32_t messageTypeCalculationRequest(void);   /* 18000 */
KEST_API uint32_t messageTypeCalculationStatus(void);    /* 18001 */
KEST_API uint32_t messageTypeFacadeElementData(void);    /* 19000 */

/* Whether a message of type `id` expects a reply; false for an id that is not registered. */
KEST_API bool messageTypeHasReply(int32_t id);

/* The name of type `id` as a new BSTR; for an id that is not registered an empty BSTR (length 0,
 * not NULL). */
KEST_API BSTR messageTypeName(int32_t id);

/* A VT_I4 array of every registered type id, ascending. */
KEST_API SAFEARRAY* messageTypeAll(void);

/* ---- Flags ------------------------------------------------------------------------------------
 * A flag is a capability that a client asks the service for, named by a string. Each function
 * returns a new BSTR with the flag's name. */

KEST_API BSTR flagTypeAcceptLuminaire(void);
KEST_API BSTR flagTypeOfferLuminaire(void);
KEST_API BSTR flagTypeAcceptLightShapingPart(void);
KEST_API BSTR flagTypeOfferLightShapingPart(void);
KEST_API BSTR flagTypeAcceptLamp(void);
KEST_API BSTR flagTypeOfferLamp(void);
KEST_API BSTR flagTypeAcceptModule(void);
KEST_API BSTR flagTypeOfferModule(void);
KEST_API BSTR flagTypeAcceptTKV(void);
KEST_API BSTR flagTypeOfferTKV(void);
KEST_API BSTR flagTypeAcceptTKW(void);
KEST_API BSTR flagTypeOfferTKW(void);
KEST_API BSTR flagTypeAcceptPXR(void);
KEST_API BSTR flagTypeOfferPXR(void);
KEST_API BSTR flagTypeAcceptLDT(void);
KEST_API BSTR flagTypeOfferLDT(void);
KEST_API BSTR flagTypeAcceptIES(void);
KEST_API BSTR flagTypeOfferIES(void);
KEST_API BSTR flagTypeAcceptPrintData(void);
KEST_API BSTR flagTypeOfferPrintData(void);
KEST_API BSTR flagTypeAcceptFacadeElement(void);
KEST_API BSTR flagTypeOfferFacadeElement(void);
KEST_API BSTR flagTypeSaveLuminaire(void);
KEST_API BSTR flagTypeSaveLightShapingPart(void);
KEST_API BSTR flagTypeSaveLamp(void);
KEST_API BSTR flagTypeSaveModule(void);
KEST_API BSTR flagTypeSendCalculationStatus(void);
KEST_API BSTR flagTypeAcceptCalculationStatus(void);
KEST_API BSTR flagTypeSendCalculationRequest(void);
KEST_API BSTR flagTypeAcceptCalculationRequest(void);
KEST_API BSTR flagTypeBroadcast(void);
KEST_API BSTR flagTypeSetServerTime(void);
KEST_API BSTR flagTypeSendExitCommand(void);

/* A VT_BSTR array of every flag name, in registration order (the order of the list above). */
KEST_API SAFEARRAY* flagTypeGetAll(void);

/* ---- Crypto utilities -------------------------------------------------------------------------
 * RSA-1024 key pairs (public keys as DER X.509 SubjectPublicKeyInfo, private keys as DER PKCS #8),
 * RSAES-OAEP with SHA-1, RSASSA-PKCS1-v1_5 signatures with SHA-1 over bytes or files, SHA-1, the
 * customer-key digest and single-block IDEA. Each returns true on success. Byte buffers go in as
 * a pointer and a 64-bit length; results come out through SAFEARRAY** out-parameters as new
 * VT_UI1 arrays, which the caller frees with SafeArrayDestroy. On failure every out-parameter is
 * set to NULL. Nothing is kept between calls; any thread may call them at any time. */

/* A new key pair with a 1024-bit modulus and public exponent 17: *publicKey receives its 160-byte
 * public key, *privateKey its private key. */
KEST_API bool cryptoWrapperCreateRSAKeyPair(SAFEARRAY** publicKey, SAFEARRAY** privateKey);
/* *encrypted = the 128-byte OAEP ciphertext of 1 to 86 data bytes under publicKey. */
KEST_API bool cryptoWrapperEncryptRSA(const uint8_t* publicKey, uint64_t publicKeyLength,
                                      const uint8_t* data, uint64_t dataLength,
                                      SAFEARRAY** encrypted);
/* *decrypted = the plaintext of an OAEP ciphertext under privateKey. */
KEST_API bool cryptoWrapperDecryptRSA(const uint8_t* privateKey, uint64_t privateKeyLength,
                                      const uint8_t* data, uint64_t dataLength,
                                      SAFEARRAY** decrypted);
/* *digest = the 20-byte SHA-1 digest of data; false for empty data. */
KEST_API bool cryptoWrapperSHA1(const uint8_t* data, uint64_t length, SAFEARRAY** digest);
/* *signature = the signature of data (not empty) under privateKey. */
KEST_API bool cryptoWrapperSignBytesRSA(const uint8_t* privateKey, uint64_t privateKeyLength,
                                        const uint8_t* data, uint64_t dataLength,
                                        SAFEARRAY** signature);
/* *signature = the signature of the file at `path` read as text: CR LF counts as LF and the
 * content ends at the first 0x1A byte; an empty file signs the empty message. */
KEST_API bool cryptoWrapperSignFileRSA(const uint8_t* privateKey, uint64_t privateKeyLength,
                                       const char16_t* path, SAFEARRAY** signature);
/* True exactly when signature is valid for data under publicKey. */
KEST_API bool cryptoWrapperVerifyBytesRSA(const uint8_t* publicKey, uint64_t publicKeyLength,
                                          const uint8_t* data, uint64_t dataLength,
                                          const uint8_t* signature, uint64_t signatureLength);
/* True exactly when signature is valid for the file at `path`, read as cryptoWrapperSignFileRSA
 * reads it. */
KEST_API bool cryptoWrapperVerifyFileRSA(const uint8_t* publicKey, uint64_t publicKeyLength,
                                         const char16_t* path, const uint8_t* signature,
                                         uint64_t signatureLength);
/* *digest = the 20-byte customer-key digest of a non-empty key. */
KEST_API bool cryptoWrapperComputeCustomerKeyHashBytes(const char16_t* customerKey,
                                                       SAFEARRAY** digest);
/* *digest = the same digest as a new BSTR of 40 upper-case hexadecimal digits (free it with
 * SysFreeString). */
KEST_API bool cryptoWrapperComputeCustomerKeyHashString(const char16_t* customerKey, BSTR* digest);
/* *encrypted = as many bytes as data (at least 8): the first 8 encrypted as one IDEA block under
 * a 16-byte key, then zero bytes. */
KEST_API bool cryptoWrapperEncryptIDEA(const uint8_t* key, uint64_t keyLength, const uint8_t* data,
                                       uint64_t dataLength, SAFEARRAY** encrypted);

/* ---- Entity files -----------------------------------------------------------------------------
 * A luminaire, lamp, module or light-shaping part saved to a file of its own, with protected
 * content and a summary that can be read without the key. A save needs a communicator that the
 * service granted the save flag of the entity's kind; loading needs none. A save replaces an
 * existing file only by a complete new one: when it fails, the file at the path stays as it was.
 * While a save or load has a file open, another save of it fails, and a load fails while it is
 * being saved. The path is used as given (no extension is added, no folder created); the
 * message's top-level "Sender", "Target" and "Destination" parts are not saved. The saves and load
 * need the entity-file key of this machine's key material (see the rules at the top); without it
 * they return false. */

/* Saves a LuminaireData message whose first "Entity" part is the string "Luminaire", when
 * `communicator` was granted "SaveLuminaire"; true when the file was written completely. */
KEST_API bool saveLuminaire(const char16_t* path, MessageHandle message,
                            CommunicatorHandle communicator);
/* The same for a LampData message, "Entity" "Lamp" and the flag "SaveLamp". */
KEST_API bool saveLamp(const char16_t* path, MessageHandle message, CommunicatorHandle communicator);
/* The same for a ModuleData message, "Entity" "Module" and the flag "SaveModule". */
KEST_API bool saveModule(const char16_t* path, MessageHandle message,
                         CommunicatorHandle communicator);
/* Saves a LightShapingData message (its parts are not looked at) under "SaveLightShapingPart". */
KEST_API bool saveLightShapingPart(const char16_t* path, MessageHandle message,
                                   CommunicatorHandle communicator);
/* Loads the entity message saved at `path` into a new handle in *message (NULL on failure: a
 * missing, busy or damaged file, or one saved under another entity-file key). */
KEST_API bool load(const char16_t* path, MessageHandle* message);
/* Loads the summary of the file at `path` into a new handle in *message: a message of type 0
 * holding the file's "SUMMARY" part. The saves above write no summary, so for a file that this
 * library wrote that part is empty (data type 0, no value, no sub-parts); a file of another writer
 * may carry one. Needs no key; NULL on failure. */
KEST_API bool loadSummary(const char16_t* path, MessageHandle* message);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* KEST_COMMUNICATION_H_ */
