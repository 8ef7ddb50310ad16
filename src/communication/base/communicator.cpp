#include "communication/base/communicator.h"

#include <atomic>

namespace Kest::Communication {

struct Communicator::CommunicatorData {
  explicit CommunicatorData(CommunicatorHandler* reportTo) : handler(reportTo) {}

  CommunicatorHandler* const handler;
  mutable std::recursive_mutex mutex;
  std::atomic<bool> connected{false};  // written under mutex, read without it
};

Communicator::Communicator(CommunicatorHandler* handler)
    : data_(std::make_unique<CommunicatorData>(handler)) {}

Communicator::~Communicator() = default;

bool Communicator::IsConnected() const { return data_->connected.load(); }

CommunicatorHandler* Communicator::Handler() const { return data_->handler; }

std::recursive_mutex& Communicator::ConnectedMutex() const { return data_->mutex; }

void Communicator::SetConnected(bool connected) {
  std::lock_guard<std::recursive_mutex> lock(data_->mutex);
  data_->connected = connected;
}

}  // namespace Kest::Communication
