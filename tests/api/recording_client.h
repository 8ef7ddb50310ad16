#ifndef KEST_TESTS_API_RECORDING_CLIENT_H_
#define KEST_TESTS_API_RECORDING_CLIENT_H_

// A caller's side of a communicator for the tests: a callbacks block whose entries record what
// they receive (and on which thread), answer requests and information queries as told, and free
// everything the contract hands them. C callbacks carry no context, so each of a few slots has
// its own block of functions, forwarding to the client placed in that slot.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/api_test_support.h"
#include "kest/communication.h"

namespace Kest::ApiTesting {

// One report a callback received, on the thread that makes it.
struct Report {
  explicit Report(std::string what, std::u16string from = {}, OwnedMessage received = nullptr)
      : kind(std::move(what)),
        thread(std::this_thread::get_id()),
        sender(std::move(from)),
        message(std::move(received)) {}

  std::string kind;  // "OnConnected", "OnDisconnected", "OnRejected", "OnMessage", ...
  std::thread::id thread;
  std::u16string sender;
  OwnedMessage message;  // the handle the callee received, destroyed with the report
  std::uint64_t asyncId = 0;
  std::vector<std::u16string> flags;  // OnConnected: the granted flags
  std::int32_t version[3] = {0, 0, 0};
  std::int32_t reserved = -1;
};

class RecordingClient {
 public:
  // What OnRequest stores as the reply, given the request; nullptr stores nothing. A handle it
  // returns stays the client's and is destroyed with it.
  using RequestAnswer = std::function<MessageHandle(MessageHandle request, const std::u16string&)>;

  RecordingClient() = default;
  RecordingClient(const RecordingClient&) = delete;
  RecordingClient& operator=(const RecordingClient&) = delete;

  // The callbacks block of this client, valid while it sits in its slot.
  const CommunicatorCallbacks* Callbacks() const { return callbacks_; }

  // Set before the communicator exists or while nothing calls back.
  RequestAnswer answer;
  std::optional<std::u16string> name, description;
  std::optional<std::vector<std::uint8_t>> icon, logo;
  // Runs inside OnMessage and OnRequest on the callback's own thread, after recording.
  std::function<void(const Report&)> onDelivery;

  // Copies of the reports so far, without their messages.
  std::vector<std::string> Kinds() const;
  // Waits until some report satisfies done (called under the lock); false after bound.
  bool WaitFor(const std::function<bool(const std::vector<Report>&)>& done,
               std::chrono::milliseconds bound = std::chrono::seconds(20)) const;
  // Waits for count reports of kind; false after bound.
  bool WaitForKind(const std::string& kind, std::size_t count = 1,
                   std::chrono::milliseconds bound = std::chrono::seconds(20)) const;
  // Runs inspect on the reports under the lock.
  void Inspect(const std::function<void(const std::vector<Report>&)>& inspect) const;
  // The language ids the information callbacks were asked for.
  std::vector<std::uint32_t> Languages() const;

  // Entry points of the slot functions.
  BSTR GiveText(const std::optional<std::u16string>& text, std::uint32_t languageId);
  SAFEARRAY* GiveImage(const std::optional<std::vector<std::uint8_t>>& image,
                       std::uint32_t languageId);
  void Record(Report report);
  void Request(BSTR sender, MessageHandle request, MessageHandle* reply);

  void Place(const CommunicatorCallbacks* callbacks) { callbacks_ = callbacks; }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Report> reports_;
  std::vector<std::uint32_t> languages_;
  std::vector<OwnedMessage> storedReplies_;
  const CommunicatorCallbacks* callbacks_ = nullptr;
};

// Runs body on a thread of its own and returns that thread's id once the thread has ended.
inline std::thread::id OnAnotherThread(const std::function<void()>& body) {
  std::thread::id id;
  std::thread([&] {
    id = std::this_thread::get_id();
    body();
  }).join();
  return id;
}

// Up to this many clients have a slot at once.
inline constexpr int kSlots = 4;

// Places client in slot (0 to kSlots - 1), so that the slot's callbacks reach it; the client must
// stay there until every communicator using its block is destroyed.
void PlaceInSlot(int slot, RecordingClient& client);

}  // namespace Kest::ApiTesting

#endif  // KEST_TESTS_API_RECORDING_CLIENT_H_
