#ifndef KEST_TESTS_BASE_RECORDING_HANDLER_H_
#define KEST_TESTS_BASE_RECORDING_HANDLER_H_

// A communicator handler that records every report with its thread, answers the information
// queries as configured and lets a test act inside a report. Safe for reports from many threads.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "communication/base/communicator_handler.h"
#include "communication/byte_array.h"

namespace Kest::Communication::Testing {

class RecordingHandler final : public CommunicatorHandler {
 public:
  enum class Kind { Connected, Disconnected, Rejected, Request, Message, Async, Information };
  // The four information queries, in the order in which the dispatcher asks them.
  enum class Query { Name, Description, Icon, Logo };

  struct Event {
    Kind kind;
    std::thread::id thread;
    std::u16string sender;
    std::shared_ptr<Message> message;
    std::uint64_t asyncId = 0;
    std::uint32_t languageId = 0;
    std::vector<std::u16string> flags;
  };

  // What the information queries give; nothing makes a query return false.
  std::optional<std::u16string> name, description;
  std::optional<ByteArray> icon, logo;

  // Run inside the report, after it is recorded; set them before the reports can come.
  std::function<void(const std::u16string&, const std::shared_ptr<Message>&,
                     std::shared_ptr<Message>&)>
      onRequest;
  std::function<void(const std::u16string&, const std::shared_ptr<Message>&)> onMessage;
  std::function<void(const std::shared_ptr<Message>&, const std::u16string&, std::uint64_t)>
      onAsync;
  std::function<void()> onConnected, onDisconnected, onRejected;
  // Runs inside each information query, last.
  std::function<void(Query)> onInformation;

  void OnConnected(const std::vector<std::u16string>& flags, const VersionInfo&) override {
    Record(Kind::Connected, {}, nullptr, 0, 0, flags);
    if (onConnected) onConnected();
  }
  void OnDisconnected() override {
    Record(Kind::Disconnected);
    if (onDisconnected) onDisconnected();
  }
  void OnRejected() override {
    Record(Kind::Rejected);
    if (onRejected) onRejected();
  }
  void OnRequest(const std::u16string& sender, const std::shared_ptr<Message>& request,
                 std::shared_ptr<Message>& reply) override {
    Record(Kind::Request, sender, request);
    if (onRequest) onRequest(sender, request, reply);
  }
  void OnMessage(const std::u16string& sender, const std::shared_ptr<Message>& message) override {
    Record(Kind::Message, sender, message);
    if (onMessage) onMessage(sender, message);
  }
  void OnAsyncMessage(const std::shared_ptr<Message>& message, const std::u16string& sender,
                      const std::uint64_t& asyncId) override {
    Record(Kind::Async, sender, message, asyncId);
    if (onAsync) onAsync(message, sender, asyncId);
  }
  bool GetInformationName(std::uint32_t languageId, std::u16string& text) override {
    return Answer(Query::Name, languageId, name, text);
  }
  bool GetInformationDescription(std::uint32_t languageId, std::u16string& text) override {
    return Answer(Query::Description, languageId, description, text);
  }
  bool GetInformationIcon(std::uint32_t languageId, ByteArray& bytes) override {
    return Answer(Query::Icon, languageId, icon, bytes);
  }
  bool GetInformationLogo(std::uint32_t languageId, ByteArray& bytes) override {
    return Answer(Query::Logo, languageId, logo, bytes);
  }

  std::vector<Event> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<Event> EventsOf(Kind kind) const {
    std::vector<Event> found;
    for (Event& event : Events()) {
      if (event.kind == kind) found.push_back(std::move(event));
    }
    return found;
  }
  std::size_t Count(Kind kind) const { return EventsOf(kind).size(); }

  // Waits until at least count reports of kind came, for at most bound.
  bool WaitForCount(Kind kind, std::size_t count,
                    std::chrono::milliseconds bound = std::chrono::seconds(20)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [&] {
      std::size_t seen = 0;
      for (const Event& event : events_) seen += event.kind == kind ? 1 : 0;
      return seen >= count;
    });
  }

 private:
  void Record(Kind kind, std::u16string sender = {}, std::shared_ptr<Message> message = nullptr,
              std::uint64_t asyncId = 0, std::uint32_t languageId = 0,
              std::vector<std::u16string> flags = {}) {
    Event event{kind,    std::this_thread::get_id(), std::move(sender), std::move(message),
                asyncId, languageId,                 std::move(flags)};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }

  template <typename T>
  bool Answer(Query query, std::uint32_t languageId, const std::optional<T>& configured, T& out) {
    Record(Kind::Information, {}, nullptr, 0, languageId);
    const bool given = configured.has_value();
    if (given) out = *configured;
    // Last: the hook may end the communicator, and with it the test that owns this handler.
    if (onInformation) onInformation(query);
    return given;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace Kest::Communication::Testing

#endif  // KEST_TESTS_BASE_RECORDING_HANDLER_H_
