/* A caller written in C11: proves that the public header compiles as C and that the exports can
 * be used without any C++. Each function returns 0 when everything went as expected, otherwise
 * the number of the first check that failed. */

#include "api/c_caller.h"

#include <stdatomic.h>
#include <stddef.h>
#include <string.h>

#include "kest/communication.h"

/* The block that later create functions take: ten function pointers, in a fixed order. */
_Static_assert(sizeof(CommunicatorCallbacks) == 10 * sizeof(void (*)(void)),
               "the callbacks block is ten function pointers");
/* Together with the size above this leaves no room for an entry after it. The callback tables
   further down are filled by position, so a moved or inserted entry would put functions in the
   wrong slots. */
_Static_assert(offsetof(CommunicatorCallbacks, OnAsyncMessage) == 9 * sizeof(void (*)(void)),
               "OnAsyncMessage is the tenth entry");
_Static_assert(sizeof(bool) == 1, "booleans cross the boundary as one byte");

/* Lengths are in 16-bit units, and memcmp gets twice that in bytes. The length is compared first,
   so the memory comparison never runs past a shorter text; a NULL text counts as different. */
static int SameText(BSTR text, const char16_t* expected, uint32_t length) {
  return text != NULL && SysStringLen(text) == length &&
         memcmp(text, expected, length * sizeof(char16_t)) == 0;
}

/* Builds two levels, a text part with a double array under it, then reads both levels back and
   reads them again from a clone. */
int CCallerBuildAndReadMessage(void) {
  static const double values[] = {0.5, 2.0};
  MessageHandle message = messageCreate((int32_t)messageTypeLampData());
  if (message == NULL) return 1;
  PartHandle name = messageAddStringPart(message, u"Name", u"Lamp", 0);
  PartHandle flux = messagePartAddDoubleArrayPart(name, u"Flux", values, 2, 7);
  if (name == NULL || flux == NULL) return 2;
  if (messageGetPartCount(message) != 1 || messagePartGetPartCount(name) != 1) return 3;
  /* Only direct parts count: "Flux" sits under "Name", so the message itself must not report it. */
  if (!messageHasPartByName(message, u"Name") || messageHasPartByName(message, u"Flux")) return 4;

  BSTR text = messagePartGetAsString(messageGetPart(message, 0));
  /* The result is kept in a variable so that the string is freed whether or not the comparison
     succeeds. */
  int textOk = SameText(text, u"Lamp", 4);
  SysFreeString(text);
  if (!textOk) return 5;

  SAFEARRAY* read = messagePartGetAsDoubleArray(messagePartGetPart(name, 0));
  /* Exact comparison works because 0.5 and 2.0 have exact binary forms and the values are only
     stored and copied. */
  int arrayOk = read != NULL && read->rgsabound[0].cElements == 2 &&
                ((const double*)read->pvData)[0] == 0.5 && ((const double*)read->pvData)[1] == 2.0;
  SafeArrayDestroy(read);
  if (!arrayOk) return 6;

  MessageHandle clone = messageClone(message);
  /* The original goes before the clone is read, so the clone has to own its parts at both levels.
     The 7 checked below is the number given to "Flux". */
  messageDestroy(message);
  int cloneOk = clone != NULL && messageGetTypeId(clone) == 11000 &&
                messagePartGetNumber(messagePartGetPart(messageGetPart(clone, 0), 0)) == 7;
  messageDestroy(clone);
  return cloneOk ? 0 : 7;
}

int CCallerReadTypesAndFlags(void) {
  BSTR name = messageTypeName(13100);
  int nameOk = SameText(name, u"PXRData", 7);
  SysFreeString(name);
  if (!nameOk) return 1;
  if (!messageTypeHasReply(100) || messageTypeHasReply(200)) return 2;

  SAFEARRAY* flags = flagTypeGetAll();
  if (flags == NULL || flags->rgsabound[0].cElements != 33) return 3;
  /* Borrowed from the array, which frees its strings when it is destroyed. The comparison
     therefore comes first, and the string is not freed on its own. */
  BSTR last = ((BSTR*)flags->pvData)[32];
  int lastOk = SameText(last, u"SendExitCommand", 15);
  SafeArrayDestroy(flags);
  if (!lastOk) return 4;

  messageDestroy(NULL);
  return messageClone(NULL) == NULL ? 0 : 5;
}

/* Checks for one dimension and one-byte elements before comparing, so that the element count is
   also the number of bytes. */
static int Bytes(const SAFEARRAY* array, const uint8_t* expected, uint32_t length) {
  return array != NULL && array->cDims == 1 && array->cbElements == 1 &&
         array->rgsabound[0].cElements == length && memcmp(array->pvData, expected, length) == 0;
}

int CCallerUseCryptoAndEntityFiles(void) {
  static const uint8_t abc[] = {'a', 'b', 'c'};
  /* Serves twice: as the expected hash, and later as plain input for the IDEA step, with its first
     16 bytes as the key and its first 12 as the data. */
  static const uint8_t abcDigest[] = {0xA9, 0x99, 0x3E, 0x36, 0x47, 0x06, 0x81, 0x6A, 0xBA, 0x3E,
                                      0x25, 0x71, 0x78, 0x50, 0xC2, 0x6C, 0x9C, 0xD0, 0xD8, 0x9D};
  SAFEARRAY* publicKey = NULL;
  SAFEARRAY* privateKey = NULL;
  if (!cryptoWrapperCreateRSAKeyPair(&publicKey, &privateKey)) return 1;
  /* These pointers look into the key arrays, which is why both arrays are kept until the cleanup
     at the end. */
  const uint8_t* pub = (const uint8_t*)publicKey->pvData;
  const uint32_t pubLength = publicKey->rgsabound[0].cElements;
  const uint8_t* priv = (const uint8_t*)privateKey->pvData;
  const uint32_t privLength = privateKey->rgsabound[0].cElements;

  /* The steps form one else-if chain: the first that fails sets its number and the rest are
     skipped. Every output starts as NULL, so the cleanup below can run over all of them wherever
     the chain stopped. Inside a condition, an output is read only after the call that fills it
     returned true. */
  int failed = 0;
  SAFEARRAY* cipher = NULL;
  SAFEARRAY* plain = NULL;
  SAFEARRAY* signature = NULL;
  SAFEARRAY* digest = NULL;
  SAFEARRAY* idea = NULL;
  BSTR hex = NULL;
  if (!cryptoWrapperEncryptRSA(pub, pubLength, abc, 3, &cipher) ||
      !cryptoWrapperDecryptRSA(priv, privLength, (const uint8_t*)cipher->pvData,
                               cipher->rgsabound[0].cElements, &plain) ||
      !Bytes(plain, abc, 3)) {
    failed = 2;
  } else if (!cryptoWrapperSignBytesRSA(priv, privLength, abc, 3, &signature) ||
             !cryptoWrapperVerifyBytesRSA(pub, pubLength, abc, 3,
                                          (const uint8_t*)signature->pvData,
                                          signature->rgsabound[0].cElements)) {
    failed = 3;
  } else if (!cryptoWrapperSHA1(abc, 3, &digest) || !Bytes(digest, abcDigest, 20)) {
    failed = 4;
  } else if (!cryptoWrapperComputeCustomerKeyHashString(u"K", &hex) || SysStringLen(hex) != 40) {
    /* Only the length is checked: 40 characters, two hex digits for each of 20 bytes. */
    failed = 5;
  } else if (!cryptoWrapperEncryptIDEA(abcDigest, 16, abcDigest, 12, &idea) ||
             idea->rgsabound[0].cElements != 12 || ((const uint8_t*)idea->pvData)[11] != 0) {
    /* Twelve bytes are one whole 8-byte IDEA block and 4 left over. The result keeps the length of
       12 and ends in 0, while the last input byte is 0x71, so a copied tail would fail. */
    failed = 6;
  } else if (cryptoWrapperSHA1(abc, 3, NULL) || cryptoWrapperSHA1(NULL, 3, &digest) ||
             digest != NULL) {
    /* A missing out-pointer and a missing input with a length above 0 must both give false, and
       the second must also leave NULL in the output. */
    failed = 7;
  }
  SafeArrayDestroy(publicKey);
  SafeArrayDestroy(privateKey);
  SafeArrayDestroy(cipher);
  SafeArrayDestroy(plain);
  SafeArrayDestroy(signature);
  SafeArrayDestroy(digest);
  SafeArrayDestroy(idea);
  SysFreeString(hex);
  if (failed) return failed;

  MessageHandle loaded = NULL;
  /* The conditions run from left to right, so the load also catches a refused save that wrote a
     loadable file of that name. As loaded must still be NULL afterwards, there is no message to
     destroy. */
  if (saveLamp(u"never-written.ent", NULL, NULL) || load(u"never-written.ent", &loaded) ||
      loadSummary(NULL, &loaded) || loaded != NULL) {
    return 8;
  }
  return 0;
}

/* ---- Communicators and frameworks, through every export of theirs ----------------------------
 * The callbacks count what reaches them; those that run on the calling thread (the outcome of
 * creation, the final disconnection, the information answers asked for synchronously) are
 * checked right away, the others are only freed. */

static atomic_int g_connected, g_disconnected, g_requests, g_notifications, g_communicated;

/* Makes a list of one string, or of none when text is NULL. The array owns the string, so
   destroying the list is enough. */
static SAFEARRAY* NewList(const char16_t* text, uint32_t length) {
  SAFEARRAYBOUND bound = {text != NULL ? 1u : 0u, 0};
  SAFEARRAY* list = SafeArrayCreate(VT_BSTR, 1, &bound);
  if (list != NULL && text != NULL) ((BSTR*)list->pvData)[0] = SysAllocStringLen(text, length);
  return list;
}

static void CountConnected(SAFEARRAY* flags, int32_t major, int32_t minor, int32_t build,
                           int32_t reserved) {
  (void)major, (void)minor, (void)build;
  /* A report without a flag list, or with a reserved value other than 0, is not counted and shows
     up later as a total below 2. The list belongs to the callback and is freed either way. */
  if (flags != NULL && reserved == 0) atomic_fetch_add(&g_connected, 1);
  SafeArrayDestroy(flags);
}

static void CountDisconnected(void) { atomic_fetch_add(&g_disconnected, 1); }

/* The callback owns both the sender name and the message and has to free them. */
static void FreeNotification(BSTR sender, MessageHandle message) {
  atomic_fetch_add(&g_notifications, 1);
  SysFreeString(sender);
  messageDestroy(message);
}

static void FreeAsync(BSTR sender, MessageHandle message, uint64_t asyncId) {
  (void)asyncId;
  FreeNotification(sender, message);
}

/* Replies to every request with an Acknowledgment; the stored handle is freed on the next
 * request or at the end, as the contract allows. */
static MessageHandle g_lastReply;

static void Acknowledge(BSTR sender, MessageHandle request, MessageHandle* reply) {
  atomic_fetch_add(&g_requests, 1);
  SysFreeString(sender);
  messageDestroy(request);
  /* On the first request this passes NULL, which messageDestroy accepts. */
  messageDestroy(g_lastReply);
  g_lastReply = messageCreate((int32_t)messageTypeAcknowledgment());
  *reply = g_lastReply;
}

/* Answers in language 9 only, so the query below must pass its language through to get the name.
   The caller takes over the string. */
static BSTR GiveName(uint32_t languageId) {
  return languageId == 9 ? SysAllocStringLen(u"C caller", 8) : NULL;
}

/* Counts only if the flag is set on the handle it is given, so a call without the flag leaves the
   counter at 0. */
static void CheckFlag(CommunicatorHandle communicator) {
  if (communicatorIsSet(communicator, u"AcceptLuminaire")) atomic_fetch_add(&g_communicated, 1);
}

/* A NULL list counts as an empty one, so a query that failed reads as "not found". The strings
   stay with the list. */
static int HasText(SAFEARRAY* list, const char16_t* text, uint32_t length) {
  for (uint32_t i = 0; list != NULL && i < list->rgsabound[0].cElements; ++i) {
    if (SameText(((BSTR*)list->pvData)[i], text, length)) return 1;
  }
  return 0;
}

/* The variable failed keeps the number of the first step that went wrong. Later steps test it
   before using the communicators, while the cleanup between them runs in every case, so nothing
   returns early. */
int CCallerDriveCommunicators(uint32_t processId) {
  /* Both tables count connections, but only this one counts disconnections. That gives the totals
     checked below: 2 connected, 1 disconnected. */
  static const CommunicatorCallbacks sender = {
      NULL, NULL, NULL, NULL, CountConnected, CountDisconnected, NULL, NULL, NULL, NULL};
  static const CommunicatorCallbacks receiver = {
      GiveName, NULL, NULL, NULL, CountConnected, NULL, NULL, FreeNotification, Acknowledge,
      FreeAsync};
  int failed = 0;

  SAFEARRAY* flags = NewList(u"AcceptLuminaire", 15);
  CommunicatorHandle a = communicatorCreate(u"CA", u"key", flags, &sender);
  CommunicatorHandle b = communicatorCreate(u"CB", u"key", NULL, &receiver);
  SafeArrayDestroy(flags);
  /* The counters are never reset, so the exact totals hold only for the first run of this function
     in a process. */
  if (a == NULL || b == NULL || atomic_load(&g_connected) != 2) failed = 1;
  if (!failed && (!serviceHelperIsRunning() || !communicatorIsSet(a, u"AcceptLuminaire"))) failed = 2;

  /* The two types are chosen for their reply behaviour: the first waits for an answer, the second
     gets none. */
  MessageHandle request = messageCreate((int32_t)messageTypeLuminaireData());
  MessageHandle notification = messageCreate((int32_t)messageTypePrintData());
  MessageHandle reply = NULL;
  if (!failed && (!communicatorSendTo(a, u"CB", request, &reply) || reply == NULL ||
                  messageGetTypeId(reply) != messageTypeAcknowledgment())) {
    failed = 3;
  }
  messageDestroy(reply);
  reply = request; /* must come back NULL */
  if (!failed && (!communicatorSend(a, notification, &reply) || reply != NULL)) failed = 4;

  SAFEARRAY* toB = NewList(u"CB", 2);
  uint64_t asyncId = 0;
  /* The ids of a communicator start at 1, and this is the first asynchronous message that this one
     sends. */
  if (!failed && (!communicatorSendToMany(a, toB, notification) ||
                  !communicatorSendAsyncTo(a, u"CB", notification, &asyncId) || asyncId != 1)) {
    failed = 5;
  }
  SafeArrayDestroy(toB);
  SAFEARRAY* broadcastFlags = NewList(u"AcceptLuminaire", 15);
  if (!failed && (!communicatorSendBroadcast(a, notification) ||
                  !communicatorSendBroadcastWithFlag(a, notification, u"AcceptLuminaire") ||
                  !communicatorSendBroadcastWithFlags(a, notification, broadcastFlags))) {
    failed = 6;
  }
  SafeArrayDestroy(broadcastFlags);

  /* After a failure the query is skipped, as the communicator may be NULL. The list includes the
     client that asks, so both names are expected. */
  SAFEARRAY* clients = failed ? NULL : communicatorGetClientsFromProcessId(a, processId);
  if (!failed && (!HasText(clients, u"CA", 2) || !HasText(clients, u"CB", 2))) failed = 7;
  SafeArrayDestroy(clients);

  /* If the earlier check failed, reply may still equal request. Without this reset the same
     message would be destroyed twice below. */
  reply = NULL;
  if (!failed && !communicatorGetClientInformation(a, u"CB", 9, &reply)) failed = 8;
  if (!failed) {
    /* The receiver has callbacks for neither description, icon nor logo, so the name is the only
       part and sits at index 0. */
    PartHandle name = messageGetPart(reply, 0);
    BSTR text = name != NULL ? messagePartGetAsString(name) : NULL;
    if (messageGetPartCount(reply) != 1 || !SameText(text, u"C caller", 8)) failed = 9;
    SysFreeString(text);
  }
  messageDestroy(reply);
  messageDestroy(request);
  messageDestroy(notification);

  FrameworkHandle framework = frameworkCreate(u"CF", u"key", NULL, NULL, false);
  /* Only the first communicator was created with this flag; the second got no flag list and must
     not appear. */
  SAFEARRAY* holders = frameworkGetClientIDsForFlag(framework, u"AcceptLuminaire");
  if (!failed && (!HasText(holders, u"CA", 2) || HasText(holders, u"CB", 2))) failed = 10;
  SafeArrayDestroy(holders);
  if (!failed && (!frameworkCommunicate(framework, CheckFlag) ||
                  atomic_load(&g_communicated) != 0)) {
    failed = 11; /* the framework asked for no flag */
  }
  frameworkDestroy(framework);

  BSTR version = frameworkGetVersionString();
  uint32_t major = 0, minor = 0, build = 0;
  frameworkGetVersion(&major, &minor, &build);
  /* The text and the three numbers must tell the same version: "3.0.367" is seven characters, and
     its fields are 3, 0 and 367. */
  if (!failed && (!SameText(version, u"3.0.367", 7) || major != 3 || minor != 0 || build != 367)) {
    failed = 12;
  }
  SysFreeString(version);

  /* The receiver has no disconnection callback, so only the second destroy raises the counter. It
     does so on this thread before returning, and the total can be read without waiting. */
  communicatorDestroy(b);
  communicatorDestroy(a);
  if (!failed && atomic_load(&g_disconnected) != 1) failed = 13;
  /* Freed only after both communicators are gone, because until then another request could make
     the callback use it. */
  messageDestroy(g_lastReply);
  g_lastReply = NULL;
  return failed;
}
