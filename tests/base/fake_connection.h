#ifndef KEST_TESTS_BASE_FAKE_CONNECTION_H_
#define KEST_TESTS_BASE_FAKE_CONNECTION_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "communication/base/connection.h"
#include "communication/base/connection_manager.h"

namespace Kest::Communication::Testing {

// A connection without a pipe, for the manager's bookkeeping.
class FakeConnection : public Connection {
 public:
  explicit FakeConnection(std::shared_ptr<ConnectionManager> manager,
                          ConnectionKind kind = ConnectionKind::Incoming)
      : Connection(std::move(manager), kind) {}
  bool Receive(std::shared_ptr<Message>& out, bool) override {
    out.reset();
    return false;
  }
  bool Send(const std::shared_ptr<Message>&) override { return false; }
  bool Close() override {
    closed = true;
    return true;
  }

  std::atomic<bool> closed{false};
};

// A manager that accepts as told and records what it was told, safe to use from several threads.
class RecordingManager : public ConnectionManager {
 public:
  explicit RecordingManager(bool accept = true, std::vector<std::u16string> grant = {})
      : accept_(accept), grant_(std::move(grant)) {}

  bool Accept(Connection* connection, const std::u16string&, const std::vector<std::u16string>&,
              std::vector<std::u16string>& acceptedFlags) override {
    ++accepts;
    acceptedFlags = grant_;
    return accept_ && connection != nullptr;
  }
  void OnRegistered(Connection* connection) override {
    std::lock_guard<std::mutex> lock(mutex_);
    registered_.push_back(connection);
  }
  void OnUnregistered(Connection* connection) override {
    std::lock_guard<std::mutex> lock(mutex_);
    unregistered_.push_back(connection);
  }

  std::vector<const Connection*> Registered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return registered_;
  }
  std::vector<const Connection*> Unregistered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return unregistered_;
  }
  // Whether connection is listed right now.
  bool Lists(const Connection* connection) {
    bool found = false;
    WithLock([&](EntryList& entries) { found = FindEntry(entries, connection); });
    return found;
  }
  std::size_t ListedCount() {
    std::size_t count = 0;
    WithLock([&](EntryList& entries) { count = entries.size(); });
    return count;
  }

  std::atomic<int> accepts{0};

 private:
  const bool accept_;
  const std::vector<std::u16string> grant_;
  std::mutex mutex_;
  std::vector<const Connection*> registered_;
  std::vector<const Connection*> unregistered_;
};

}  // namespace Kest::Communication::Testing

#endif  // KEST_TESTS_BASE_FAKE_CONNECTION_H_
