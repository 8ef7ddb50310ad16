#include "communication/base/pipe_server.h"

#include <utility>

#include "communication/base/connection.h"
#include "communication/base/pipe_server_data.h"
#include "communication/message.h"
#include "communication/message_type_registry.h"

namespace Kest::Communication::Base {

CPipeServer::CPipeServer(std::u16string name, std::u16string pipeName,
                         std::shared_ptr<ConnectionManager> manager)
    : data_(std::make_unique<CPipeServerData>(std::move(name), std::move(pipeName),
                                              TheEmptyConnectionHandler(), std::move(manager))) {}

CPipeServer::~CPipeServer() = default;

bool CPipeServer::IsStopRequested() const {
  std::lock_guard<std::recursive_mutex> lock(data_->stateMutex);
  return data_->stopRequested;
}

const std::u16string& CPipeServer::GetName() const { return data_->name; }

const std::u16string& CPipeServer::GetPipeName() const { return data_->pipeName; }

bool CPipeServer::OnConnect(const std::shared_ptr<Connection>&) { return false; }

bool CPipeServer::OnMessage(const std::shared_ptr<Connection>& connection,
                            const std::shared_ptr<Message>& message) {
  if (!message || message->GetTypeId() != MessageTypes::ClientExit) return false;
  if (connection) connection->Close();
  return true;
}

bool CPipeServer::OnDisconnect(const std::shared_ptr<Connection>&) { return false; }

std::recursive_mutex& CPipeServer::StateMutex() const { return data_->stateMutex; }

bool CPipeServer::IsRunning() const {
  std::lock_guard<std::recursive_mutex> lock(data_->stateMutex);
  return data_->running;
}

void CPipeServer::StopRunning() {
  std::lock_guard<std::recursive_mutex> lock(data_->stateMutex);
  data_->running = false;
}

void CPipeServer::RequestStop() {
  std::lock_guard<std::recursive_mutex> lock(data_->stateMutex);
  data_->stopRequested = true;
}

IConnectionHandler& CPipeServer::Handler() const { return *data_->handler; }

const std::shared_ptr<ConnectionManager>& CPipeServer::Manager() const { return data_->manager; }

CPipeServerData& CPipeServer::Data() const { return *data_; }

}  // namespace Kest::Communication::Base
