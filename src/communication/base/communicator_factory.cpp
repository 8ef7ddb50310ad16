#include "communication/base/communicator_factory.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "communication/base/communication_handlers.h"
#include "communication/base/pipe_communicator.h"
#include "crypto/key_material.h"

namespace Kest::Communication {
namespace {

// PrivateHandlerMap: the forwarding handler of each communicator that CreateCommunicator made.
// PrivateHandlerMapMutex is held for one update of the map only, never while a communicator is
// made or destroyed or a report runs, and nothing is taken under it.
using PrivateHandlerMap = std::map<Communicator*, std::unique_ptr<PrivateCommunicationHandler>>;
std::mutex PrivateHandlerMapMutex;
PrivateHandlerMap TheHandlerMap;

}  // namespace

Communicator* CreateCommunicator(const std::u16string& name, CommunicatorHandler* handler,
                                 const std::u16string& secureCustomerKey,
                                 const std::vector<std::u16string>& flags) {
  if (name.empty() || handler == nullptr || secureCustomerKey.empty()) return nullptr;
  // Without its keys a communicator could never complete a handshake: refuse it, and say why.
  if (Crypto::RequireProcessKeyMaterial() == nullptr) return nullptr;
  auto forwarding = std::make_unique<PrivateCommunicationHandler>(handler);
  Communicator* communicator =
      Base::CPipeCommunicator::Create(name, forwarding.get(), secureCustomerKey, flags);
  if (communicator == nullptr) return nullptr;
  std::unique_ptr<PrivateCommunicationHandler> replaced;
  {
    std::lock_guard<std::mutex> lock(PrivateHandlerMapMutex);
    std::unique_ptr<PrivateCommunicationHandler>& entry = TheHandlerMap[communicator];
    replaced = std::move(entry);
    entry = std::move(forwarding);
  }
  return communicator;
}

void DestroyCommunicator(Communicator* communicator, std::function<void()> afterFree) {
  if (communicator == nullptr) return;
  std::shared_ptr<PrivateCommunicationHandler> forwarding;
  {
    std::lock_guard<std::mutex> lock(PrivateHandlerMapMutex);
    if (const auto entry = TheHandlerMap.find(communicator); entry != TheHandlerMap.end()) {
      forwarding = std::move(entry->second);
      TheHandlerMap.erase(entry);
    }
  }
  // Freed only after the communicator: the destruction reports through it.
  std::function<void()> release = [forwarding = std::move(forwarding),
                                   afterFree = std::move(afterFree)]() mutable {
    forwarding.reset();
    if (afterFree) afterFree();
  };
  if (auto* pipe = dynamic_cast<Base::CPipeCommunicator*>(communicator)) {
    Base::CPipeCommunicator::Destroy(pipe, std::move(release));
  } else {
    release();
  }
}

}  // namespace Kest::Communication
