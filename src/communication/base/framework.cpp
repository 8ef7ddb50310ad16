#include "communication/base/framework.h"

#include <chrono>
#include <thread>
#include <utility>

#include "communication/base/communicator.h"
#include "communication/base/communicator_factory.h"
#include "communication/message.h"
#include "communication/message_part.h"
#include "communication/message_type_registry.h"
#include "communication/value_encodings.h"

namespace Kest::Communication {

namespace {

// How often a waiting Communicate call looks at the connected flag.
constexpr std::chrono::milliseconds kPollInterval{100};

}  // namespace

Framework::Framework(std::u16string name, std::u16string secureCustomerKey,
                     std::vector<std::u16string> flags, CommunicatorHandler* handler)
    : name_(std::move(name)),
      secureCustomerKey_(std::move(secureCustomerKey)),
      flags_(std::move(flags)),
      handler_(handler != nullptr ? handler : &emptyHandler_) {}

Framework::~Framework() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (communicator_ != nullptr) {
    DestroyCommunicator(communicator_);
    communicator_ = nullptr;
  }
}

bool Framework::EnsureCommunicator() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (communicator_ == nullptr) {
    communicator_ = CreateCommunicator(name_, handler_, secureCustomerKey_, flags_);
  }
  return communicator_ != nullptr;
}

bool Framework::Communicate(const std::function<void(Communicator*)>& fn,
                            std::uint64_t timeoutMs) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!EnsureCommunicator()) return false;
  // A monotonic clock, so that setting the wall clock neither cuts the wait short nor stretches it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (timeoutMs != 0 && std::chrono::steady_clock::now() >= deadline) return false;
    if (communicator_->IsConnected()) {
      fn(communicator_);
      return true;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool Framework::GetClientIDsForFlags(const std::vector<std::u16string>& flags,
                                     std::vector<std::u16string>& ids) {
  ids.clear();
  if (flags.empty()) return false;
  std::shared_ptr<Message> request = MakeMessage(MessageTypes::FeatureRequestAny, 1);
  for (const std::u16string& flag : flags) {
    request->AddPart(u"Flag", PartDataType::String, EncodeString(flag), 0);
  }
  return Communicate(CollectClientIDs{request, ids}, timeoutMs_);
}

void CollectClientIDs::operator()(Communicator* communicator) const {
  std::shared_ptr<Message> reply;
  if (!communicator->Send(request, reply) || !reply) return;
  for (const std::unique_ptr<MessagePart>& part : reply->GetParts()) {
    if (part->GetName() != u"Client") continue;
    for (const std::unique_ptr<MessagePart>& sub : part->GetSubParts()) {
      if (sub->GetName() != u"ID") continue;
      if (sub->GetDataType() == PartDataType::String) ids.push_back(DecodeString(sub->GetValue()));
      break;  // only the first "ID" counts
    }
  }
}

}  // namespace Kest::Communication
