#include "communication/base/communicator.h"

namespace Kest::Communication {

struct Communicator::CommunicatorData {
  explicit CommunicatorData(CommunicatorHandler* reportTo) : handler(reportTo) {}

  CommunicatorHandler* const handler;
  mutable std::recursive_mutex mutex;
  bool connected = false;
};

Communicator::Communicator(CommunicatorHandler* handler)
    : data_(std::make_unique<CommunicatorData>(handler)) {}

Communicator::~Communicator() = default;

bool Communicator::IsConnected() const {
  std::lock_guard<std::recursive_mutex> lock(data_->mutex);
  return data_->connected;
}

CommunicatorHandler* Communicator::Handler() const { return data_->handler; }

std::recursive_mutex& Communicator::ConnectedMutex() const { return data_->mutex; }

void Communicator::SetConnected(bool connected) {
  std::lock_guard<std::recursive_mutex> lock(data_->mutex);
  data_->connected = connected;
}

}  // namespace Kest::Communication
