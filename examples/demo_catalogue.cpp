// "Catalogue": a luminaire catalogue that answers requests, takes notifications and tells who it
// is, all through the callbacks of the communicator that its framework holds. Each callback
// prints what it saw and tells the parent, so that the parent's transcript can wait for it.

#include <algorithm>
#include <atomic>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "demo_channel.h"
#include "demo_roles.h"
#include "demo_text.h"
#include "kest/communication.h"

namespace KestDemo {
namespace {

constexpr char kMe[] = "Catalogue";

std::atomic<bool> leaving{false};
std::atomic<int> stored{0};
// A reply handle stays the callee's, but must live until OnRequest has returned. A link's thread
// takes nothing else until its callback returns, so the reply of this thread's last request is
// freed at its next one, or when the thread ends: at most one reply per link is ever held.
thread_local OwnedMessage lastReply;

BSTR NewBstr(std::u16string_view text) {
  return SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()));
}

// The first part named `name` of `message`, or NULL.
PartHandle PartNamed(MessageHandle message, std::string_view name) {
  const auto count = static_cast<std::int32_t>(messageGetPartCount(message));
  for (std::int32_t i = 0; i < count; ++i) {
    PartHandle part = messageGetPart(message, i);
    if (Utf8(OwnedBstr(messagePartGetName(part)).get()) == name) return part;
  }
  return nullptr;
}

BSTR OnName(std::uint32_t languageId) {
  Say(kMe, "answers an information query in language " + std::to_string(languageId));
  return NewBstr(languageId == 1031 ? u"Leuchtenkatalog" : u"Luminaire catalogue");
}

BSTR OnDescription(std::uint32_t languageId) {
  return NewBstr(languageId == 1031 ? u"Leuchten, Lampen und ihre Daten"
                                    : u"Luminaires, lamps and their data");
}

SAFEARRAY* OnIcon(std::uint32_t) {
  // The eight signature bytes of a PNG file stand for an icon.
  static constexpr std::uint8_t kIcon[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const SAFEARRAYBOUND bound{sizeof kIcon, 0};
  SAFEARRAY* icon = SafeArrayCreate(VT_UI1, 1, &bound);
  if (icon) std::copy(std::begin(kIcon), std::end(kIcon), static_cast<std::uint8_t*>(icon->pvData));
  return icon;
}

SAFEARRAY* OnLogo(std::uint32_t) { return nullptr; }  // no logo: the reply carries none

void OnConnected(SAFEARRAY* granted, std::int32_t major, std::int32_t minor, std::int32_t build,
                 std::int32_t) {
  OwnedArray flags(granted);
  Say(kMe, ConnectedLine(granted, major, minor, build));
  TellParent("connected");
}

void OnDisconnected() {
  Say(kMe, leaving ? "<- disconnected: framework destroyed" : "<- lost its link to the service");
  TellParent("disconnected");
}

void OnRejected() {
  Say(kMe, "<- rejected by the service");
  TellParent("rejected");
}

void OnRequest(BSTR sender, MessageHandle request, MessageHandle* reply) {
  lastReply.reset();
  OwnedBstr from(sender);
  OwnedMessage asked(request);
  Say(kMe, "<- request from " + Utf8(sender) + ": " + Describe(request));
  OwnedMessage answer(messageCreate(static_cast<std::int32_t>(messageTypeAcknowledgment())));
  const std::string number = "CAT-" + std::to_string(1000 + ++stored);
  messageAddStringPart(answer.get(), u"CatalogueNumber", Utf16(number).c_str(), 0);
  if (PartHandle name = PartNamed(request, "Name")) {
    messageAddStringPart(answer.get(), u"Name",
                         OwnedBstr(messagePartGetAsString(name)).get(), 0);
  }
  Say(kMe, "-> reply: " + Describe(answer.get()));
  *reply = answer.get();
  lastReply = std::move(answer);
}

void OnMessage(BSTR sender, MessageHandle message) {
  OwnedBstr from(sender);
  OwnedMessage held(message);
  Say(kMe, "<- message from " + Utf8(sender) + ": " + Describe(message));
  TellParent("message " + TypeName(messageGetTypeId(message)));
}

void OnAsyncMessage(BSTR sender, MessageHandle message, std::uint64_t asyncId) {
  OwnedBstr from(sender);
  OwnedMessage held(message);
  Say(kMe, "<- asynchronous message #" + std::to_string(asyncId) + " from " + Utf8(sender) + ": " +
               Describe(message));
  TellParent("async " + std::to_string(asyncId));
}

}  // namespace

int RunCatalogue() {
  const CommunicatorCallbacks callbacks{OnName,         OnDescription, OnIcon,    OnLogo,
                                        OnConnected,    OnDisconnected, OnRejected, OnMessage,
                                        OnRequest,      OnAsyncMessage};
  const std::vector<std::u16string> asked{u"AcceptLuminaire", u"OfferLamp"};
  // A framework holds the communicator for this program; connecting at once, its creation
  // reports the first connection on this thread, as communicatorCreate does.
  Say(kMe, "(process " + std::to_string(::getpid()) + ") creates a framework that connects at " +
               "once, asking for AcceptLuminaire, OfferLamp");
  OwnedArray flags = MakeStringList(asked);
  FrameworkHandle framework =
      frameworkCreate(u"Catalogue", kCustomerKey, flags.get(), &callbacks, true);
  if (!framework) {
    Say(kMe, "could not create its framework");
    TellParent("failed");
    return 1;
  }
  OwnedArray offering(frameworkGetClientIDsForFlag(framework, u"OfferLuminaire"));
  Say(kMe, "asks its framework who holds OfferLuminaire: " + Join(StringsOf(offering.get())));
  TellParent("ready");
  // Until the parent says so; also when the parent is gone.
  AwaitParent("leave");
  leaving = true;
  frameworkDestroy(framework);
  return 0;
}

}  // namespace KestDemo
