#ifndef KEST_EXAMPLES_DEMO_TEXT_H_
#define KEST_EXAMPLES_DEMO_TEXT_H_

// What both programs of the demonstration need to hold the library's strings, lists and messages
// the way a C++ caller would (each released exactly once), and to print them.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kest/communication.h"

namespace KestDemo {

struct BstrFree {
  void operator()(OLECHAR* text) const { SysFreeString(text); }
};
struct ArrayFree {
  void operator()(SAFEARRAY* array) const { SafeArrayDestroy(array); }
};
struct MessageFree {
  void operator()(KestMessage* message) const { messageDestroy(message); }
};
using OwnedBstr = std::unique_ptr<OLECHAR, BstrFree>;
using OwnedArray = std::unique_ptr<SAFEARRAY, ArrayFree>;
using OwnedMessage = std::unique_ptr<KestMessage, MessageFree>;

std::string Utf8(std::u16string_view text);
std::u16string Utf16(std::string_view text);
// The text of a BSTR, which may be NULL.
std::string Utf8(BSTR text);

// A VT_BSTR list for the functions that take one.
OwnedArray MakeStringList(const std::vector<std::u16string>& texts);
// The texts of a VT_BSTR list; empty for NULL.
std::vector<std::string> StringsOf(const SAFEARRAY* list);
std::string Join(const std::vector<std::string>& texts);

// One line for a message: its type name, then its parts, sub-parts in braces. The routing parts
// "Sender" and "Destination" are left out: the transcript names the two ends itself.
std::string Describe(MessageHandle message);
std::string TypeName(std::uint32_t typeId);
// What OnConnected reports: the service's version and the flags it granted.
std::string ConnectedLine(const SAFEARRAY* granted, std::int32_t major, std::int32_t minor,
                          std::int32_t build);

// Writes one transcript line, "who" in a column of its own, with a single write so that the lines
// of both programs never mix on a shared terminal.
void Say(std::string_view who, std::string_view line);
// A line of the transcript that nobody in particular says.
void Narrate(std::string_view line);
// A heading between the acts of the transcript.
void Heading(std::string_view title);

}  // namespace KestDemo

#endif  // KEST_EXAMPLES_DEMO_TEXT_H_
