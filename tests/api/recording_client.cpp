/*
 * Connects C callbacks, which carry no context, to a client and keeps what they deliver. A
 * callback enters through the static functions of its slot, which find the client in g_slots and
 * pass it a Report, a query or a request. Reports and language ids pile up behind one mutex, and a
 * condition variable wakes waiting tests. PlaceInSlot has to run before Callbacks() is handed out,
 * because it fills both the slot and the block pointer.
 */
#include "api/recording_client.h"

#include <algorithm>
#include <utility>

namespace Kest::ApiTesting {
namespace {

RecordingClient* g_slots[kSlots] = {};

std::u16string TakeSender(BSTR sender) { return TakeText(sender); }

// The ten entries of slot N, each forwarding to the client placed there.
template <int N>
struct Slot {
  static RecordingClient& Client() { return *g_slots[N]; }

  static BSTR Name(uint32_t languageId) { return Client().GiveText(Client().name, languageId); }
  static BSTR Description(uint32_t languageId) {
    return Client().GiveText(Client().description, languageId);
  }
  static SAFEARRAY* Icon(uint32_t languageId) {
    return Client().GiveImage(Client().icon, languageId);
  }
  static SAFEARRAY* Logo(uint32_t languageId) {
    return Client().GiveImage(Client().logo, languageId);
  }
  static void Connected(SAFEARRAY* flags, int32_t major, int32_t minor, int32_t build,
                        int32_t reserved) {
    Report report("OnConnected");
    // The strings are copied into the report before the array, which the callee owns, is destroyed
    // below.
    report.flags = Texts(flags);
    report.version[0] = major;
    report.version[1] = minor;
    report.version[2] = build;
    report.reserved = reserved;
    SafeArrayDestroy(flags);
    Client().Record(std::move(report));
  }
  static void Disconnected() { Client().Record(Report("OnDisconnected")); }
  static void Rejected() { Client().Record(Report("OnRejected")); }
  static void Message(BSTR sender, MessageHandle message) {
    Client().Record(Report("OnMessage", TakeSender(sender), OwnedMessage(message)));
  }
  static void Request(BSTR sender, MessageHandle request, MessageHandle* reply) {
    Client().Request(sender, request, reply);
  }
  static void Async(BSTR sender, MessageHandle message, uint64_t asyncId) {
    Report report("OnAsyncMessage", TakeSender(sender), OwnedMessage(message));
    report.asyncId = asyncId;
    Client().Record(std::move(report));
  }

  // Filled by position, so the order has to follow the fields of CommunicatorCallbacks.
  static constexpr CommunicatorCallbacks kBlock = {Name,      Description, Icon,    Logo,
                                                   Connected, Disconnected, Rejected, Message,
                                                   Request,   Async};
};

const CommunicatorCallbacks* const kBlocks[kSlots] = {&Slot<0>::kBlock, &Slot<1>::kBlock,
                                                      &Slot<2>::kBlock, &Slot<3>::kBlock};

}  // namespace

void PlaceInSlot(int slot, RecordingClient& client) {
  g_slots[slot] = &client;
  client.Place(kBlocks[slot]);
}

std::vector<std::string> RecordingClient::Kinds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> kinds;
  for (const Report& report : reports_) kinds.push_back(report.kind);
  return kinds;
}

// A condition that already holds returns true without waiting, so an early report is not missed.
// done must not call methods that lock, since mutex_ is not recursive.
bool RecordingClient::WaitFor(const std::function<bool(const std::vector<Report>&)>& done,
                              std::chrono::milliseconds bound) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return done(reports_); });
}

// Counts from the client's first report, not from the call: with one OnMessage already recorded,
// count 1 returns at once and count 2 waits for the next.
bool RecordingClient::WaitForKind(const std::string& kind, std::size_t count,
                                  std::chrono::milliseconds bound) const {
  return WaitFor(
      [&](const std::vector<Report>& reports) {
        return static_cast<std::size_t>(std::count_if(
                   reports.begin(), reports.end(),
                   [&](const Report& report) { return report.kind == kind; })) >= count;
      },
      bound);
}

void RecordingClient::Inspect(const std::function<void(const std::vector<Report>&)>& inspect) const {
  std::lock_guard<std::mutex> lock(mutex_);
  inspect(reports_);
}

std::vector<std::uint32_t> RecordingClient::Languages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return languages_;
}

// The id is recorded even when there is no text. An unset text gives null, an empty one a BSTR of
// length 0.
BSTR RecordingClient::GiveText(const std::optional<std::u16string>& text, std::uint32_t languageId) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    languages_.push_back(languageId);
  }
  return text ? SysAllocStringLen(text->data(), static_cast<std::uint32_t>(text->size())) : nullptr;
}

SAFEARRAY* RecordingClient::GiveImage(const std::optional<std::vector<std::uint8_t>>& image,
                                      std::uint32_t languageId) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    languages_.push_back(languageId);
  }
  if (!image) return nullptr;
  // Element count first, then the lower bound: three bytes give {3, 0}, indexes 0 to 2.
  const SAFEARRAYBOUND bound{static_cast<std::uint32_t>(image->size()), 0};
  SAFEARRAY* array = SafeArrayCreate(VT_UI1, 1, &bound);
  std::copy(image->begin(), image->end(), static_cast<std::uint8_t*>(array->pvData));
  return array;
}

void RecordingClient::Record(Report report) {
  // Built before the move below empties report; it carries no message, since that handle has one
  // owner.
  Report brief(report.kind, report.sender);
  brief.thread = report.thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back(std::move(report));
    changed_.notify_all();
  }
  // Outside the lock: the hook may call the library, which may call back on another thread.
  if ((brief.kind == "OnMessage" || brief.kind == "OnRequest") && onDelivery) onDelivery(brief);
}

void RecordingClient::Request(BSTR sender, MessageHandle request, MessageHandle* reply) {
  const std::u16string from = TakeSender(sender);
  // answer runs without the lock and while the request is still alive. Recording comes last, so a
  // waiter that sees OnRequest finds the reply already stored.
  MessageHandle stored = answer ? answer(request, from) : nullptr;
  *reply = stored;
  // A request returned as its own reply is not kept here: the Report below owns that handle, and a
  // second owner would destroy it twice.
  if (stored != nullptr && stored != request) {
    std::lock_guard<std::mutex> lock(mutex_);
    storedReplies_.emplace_back(stored);
  }
  Record(Report("OnRequest", from, OwnedMessage(request)));
}

}  // namespace Kest::ApiTesting
