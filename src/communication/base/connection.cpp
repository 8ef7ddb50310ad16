#include "communication/base/connection.h"

#include <atomic>
#include <utility>

#include "communication/base/connection_manager.h"

namespace Kest::Communication {

struct Connection::ConnectionData {
  std::u16string name;
  std::u16string pipeName;
  std::uint32_t processId = 0;
  VersionInfo version;
  std::shared_ptr<ConnectionManager> manager;
  ConnectionKind kind;
  std::atomic<ConnectionState> state{ConnectionState::New};
};

Connection::Connection(std::shared_ptr<ConnectionManager> manager, ConnectionKind kind)
    : data_(std::make_unique<ConnectionData>()) {
  data_->manager = std::move(manager);
  data_->kind = kind;
}

Connection::~Connection() {
  // The manager outlives this call: data_ holds a reference to it until the very end.
  if (!data_->manager) return;
  data_->manager->Unlist(this);
}

const std::u16string& Connection::Name() const { return data_->name; }
void Connection::SetName(std::u16string name) { data_->name = std::move(name); }

const std::u16string& Connection::PipeName() const { return data_->pipeName; }
void Connection::SetPipeName(std::u16string pipeName) { data_->pipeName = std::move(pipeName); }

std::uint32_t Connection::ProcessId() const { return data_->processId; }
void Connection::SetProcessId(std::uint32_t processId) { data_->processId = processId; }

const VersionInfo& Connection::Version() const { return data_->version; }
void Connection::SetVersion(const VersionInfo& version) { data_->version = version; }

ConnectionState Connection::State() const { return data_->state.load(std::memory_order_acquire); }
void Connection::SetState(ConnectionState state) {
  data_->state.store(state, std::memory_order_release);
}

const std::shared_ptr<ConnectionManager>& Connection::Manager() const { return data_->manager; }

ConnectionKind Connection::Kind() const { return data_->kind; }

}  // namespace Kest::Communication
