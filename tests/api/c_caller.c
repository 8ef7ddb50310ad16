/* A caller written in C11: proves that the public header compiles as C and that the exports can
 * be used without any C++. Each function returns 0 when everything went as expected, otherwise
 * the number of the first check that failed. */

#include "api/c_caller.h"

#include <stddef.h>
#include <string.h>

#include "kest/communication.h"

/* The block that later create functions take: ten function pointers, in a fixed order. */
_Static_assert(sizeof(CommunicatorCallbacks) == 10 * sizeof(void (*)(void)),
               "the callbacks block is ten function pointers");
_Static_assert(offsetof(CommunicatorCallbacks, OnAsyncMessage) == 9 * sizeof(void (*)(void)),
               "OnAsyncMessage is the tenth entry");
_Static_assert(sizeof(bool) == 1, "booleans cross the boundary as one byte");

static int SameText(BSTR text, const char16_t* expected, uint32_t length) {
  return text != NULL && SysStringLen(text) == length &&
         memcmp(text, expected, length * sizeof(char16_t)) == 0;
}

int CCallerBuildAndReadMessage(void) {
  static const double values[] = {0.5, 2.0};
  MessageHandle message = messageCreate((int32_t)messageTypeLampData());
  if (message == NULL) return 1;
  PartHandle name = messageAddStringPart(message, u"Name", u"Lamp", 0);
  PartHandle flux = messagePartAddDoubleArrayPart(name, u"Flux", values, 2, 7);
  if (name == NULL || flux == NULL) return 2;
  if (messageGetPartCount(message) != 1 || messagePartGetPartCount(name) != 1) return 3;
  if (!messageHasPartByName(message, u"Name") || messageHasPartByName(message, u"Flux")) return 4;

  BSTR text = messagePartGetAsString(messageGetPart(message, 0));
  int textOk = SameText(text, u"Lamp", 4);
  SysFreeString(text);
  if (!textOk) return 5;

  SAFEARRAY* read = messagePartGetAsDoubleArray(messagePartGetPart(name, 0));
  int arrayOk = read != NULL && read->rgsabound[0].cElements == 2 &&
                ((const double*)read->pvData)[0] == 0.5 && ((const double*)read->pvData)[1] == 2.0;
  SafeArrayDestroy(read);
  if (!arrayOk) return 6;

  MessageHandle clone = messageClone(message);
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
  BSTR last = ((BSTR*)flags->pvData)[32];
  int lastOk = SameText(last, u"SendExitCommand", 15);
  SafeArrayDestroy(flags);
  if (!lastOk) return 4;

  messageDestroy(NULL);
  return messageClone(NULL) == NULL ? 0 : 5;
}
