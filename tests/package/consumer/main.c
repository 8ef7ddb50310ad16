/* A caller outside the project: built against the installed header and library only, it makes a
 * message, reads a part back and frees everything it was handed. Exits 0 when all held. */
#include <stdio.h>

#include <kest/communication.h>

int main(void) {
  static const char16_t kName[] = u"Name";
  static const char16_t kValue[] = u"Lamp";
  int failures = 0;

  MessageHandle message = createPXRData();
  if (message == NULL || messageGetTypeId(message) != 13100) ++failures;
  PartHandle part = messageAddStringPart(message, kName, kValue, 7);
  BSTR text = messagePartGetAsString(part);
  if (text == NULL || SysStringLen(text) != 4 || text[0] != u'L' || text[3] != u'p') ++failures;
  if (messagePartGetSize(part) != 12 || messagePartGetNumber(part) != 7) ++failures;
  SysFreeString(text);

  SAFEARRAY* types = messageTypeAll();
  if (types == NULL || types->rgsabound[0].cElements == 0) ++failures;
  if (SafeArrayDestroy(types) != 0) ++failures;
  messageDestroy(message);

  printf("%s\n", failures == 0 ? "installed library works" : "installed library fails");
  return failures == 0 ? 0 : 1;
}
