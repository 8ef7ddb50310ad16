#ifndef KEST_TESTS_API_INTERNAL_FAKE_COMMUNICATOR_H_
#define KEST_TESTS_API_INTERNAL_FAKE_COMMUNICATOR_H_

// A communicator without a link: it answers IsSet from a list of granted flags (and records what
// it was asked), and refuses everything else. For the exports that only ask a communicator what
// the service granted it.

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/handles.h"
#include "communication/base/communicator.h"

namespace Kest::Communication::Testing {

class FakeCommunicator : public Communicator {
 public:
  explicit FakeCommunicator(std::vector<std::u16string> granted = {}, bool throwing = false)
      : Communicator(nullptr), granted_(std::move(granted)), throwing_(throwing) {}

  CommunicatorHandle handle() { return CommunicatorHandleOf(this); }

  std::vector<std::u16string> asked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }

  bool IsSet(const std::u16string& flag) override {
    std::lock_guard<std::mutex> lock(mutex_);
    asked_.push_back(flag);
    if (throwing_) throw std::runtime_error("link lost");
    for (const std::u16string& granted : granted_) {
      if (granted == flag) return true;
    }
    return false;
  }

  const std::u16string& GetName() const override { return name_; }
  const std::u16string& GetPipeName() const override { return name_; }
  bool SendToMany(const std::vector<std::u16string>&, const std::shared_ptr<Message>&) override {
    return false;
  }
  bool SendTo(const std::u16string&, const std::shared_ptr<Message>&, std::shared_ptr<Message>&) override {
    return false;
  }
  bool Send(const std::shared_ptr<Message>&, std::shared_ptr<Message>&) override { return false; }
  bool SendAsyncTo(const std::u16string&, const std::shared_ptr<Message>&, std::uint64_t&) override {
    return false;
  }
  bool SendBroadcast(const std::shared_ptr<Message>&) override { return false; }
  bool SendBroadcastWithFlag(const std::shared_ptr<Message>&, const std::u16string&) override {
    return false;
  }
  bool SendBroadcastWithFlags(const std::shared_ptr<Message>&, const std::vector<std::u16string>&) override {
    return false;
  }
  bool GetClientInformation(const std::u16string&, std::uint32_t, std::shared_ptr<Message>&) override {
    return false;
  }
  bool GetClientsFromProcessId(std::uint32_t, std::vector<std::u16string>&) override { return false; }
  bool GetClientsFromHash(const std::u16string&, std::u16string&) override { return false; }

 private:
  const std::u16string name_ = u"Fake";
  const std::vector<std::u16string> granted_;
  const bool throwing_;
  mutable std::mutex mutex_;
  std::vector<std::u16string> asked_;
};

}  // namespace Kest::Communication::Testing

#endif  // KEST_TESTS_API_INTERNAL_FAKE_COMMUNICATOR_H_
