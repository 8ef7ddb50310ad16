#include "communication/base/pipe_server.h"

#include <chrono>
#include <utility>
#include <vector>

#include "communication/base/accepting_handshake.h"
#include "communication/base/connection.h"
#include "communication/base/connection_manager.h"
#include "communication/base/pipe_connection.h"
#include "communication/base/pipe_path.h"
#include "communication/base/pipe_server_data.h"
#include "communication/base/pipe_server_threads.h"
#include "communication/base/server_exit_notices.h"
#include "communication/message.h"
#include "communication/message_type_registry.h"
#include "platform/pipe.h"

namespace Kest::Communication::Base {
namespace {

// Joins thread, or lets it go when it is the calling thread or cannot be joined, so that no
// thread object is ever destroyed while joinable.
void JoinOrLetGo(std::thread& thread) noexcept {
  if (!thread.joinable()) return;
  try {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  } catch (...) {
    try {
      thread.detach();
    } catch (...) {
      // Nothing more can be done for it.
    }
  }
}

// Joins and frees the thread of slot; a thread that could be neither joined nor let go is leaked
// rather than destroyed while joinable.
void JoinAndClear(std::unique_ptr<std::thread>& slot) noexcept {
  if (!slot) return;
  JoinOrLetGo(*slot);
  if (slot->joinable()) {
    (void)slot.release();
  } else {
    slot.reset();
  }
}

}  // namespace

CPipeServer::CPipeServer(std::u16string name, std::u16string pipeName,
                         std::shared_ptr<ConnectionManager> manager)
    : data_(std::make_unique<CPipeServerData>(std::move(name), std::move(pipeName),
                                              TheEmptyConnectionHandler(), std::move(manager))) {}

CPipeServer::~CPipeServer() { Shutdown(); }

bool CPipeServer::IsStopRequested() const {
  std::lock_guard<std::recursive_mutex> lock(data_->stateMutex);
  return data_->stopRequested;
}

const std::u16string& CPipeServer::GetName() const { return data_->name; }

const std::u16string& CPipeServer::GetPipeName() const { return data_->pipeName; }

bool CPipeServer::Start() {
  CPipeServerData& data = *data_;
  {
    std::lock_guard<std::recursive_mutex> lock(data.stateMutex);
    if (data.shutDown) return false;
  }
  if (data.listener || data.listenerThread) return false;
  // The bind fails when another server already listens on this name.
  data.listener = Platform::PipeListener::Listen(MakePipePath(data.pipeName));
  if (!data.listener) return false;
  try {
    data.idleCheckThread = std::make_unique<std::thread>([this] { AliveCheckTimer(this).Run(); });
    data.listenerThread = std::make_unique<std::thread>([this] { Listen(); });
  } catch (...) {
    return false;
  }
  return true;
}

void CPipeServer::Listen() {
  CPipeServerData& data = *data_;
  const auto waitAStep = [&data] {
    std::unique_lock<std::recursive_mutex> lock(data.stateMutex);
    data.stopChanged.wait_for(lock, Platform::kPipeWaitStep, [&data] { return data.stopRequested; });
  };
  while (!IsStopRequested()) {
    try {
      if (!IsRunning()) {
        // The shutdown has begun and sends its notices; no client is taken any more, so wait
        // for the stop request instead of spinning.
        waitAStep();
        continue;
      }
      // While the handshakes are at their bound, the system's queue holds one client and refuses
      // the others at once, as a busy pipe does.
      if (!data.readers->WaitForHandshakeRoom(
              std::chrono::duration_cast<std::chrono::milliseconds>(Platform::kPipeWaitStep))) {
        continue;
      }
      std::unique_ptr<Platform::PipeStream> client = WaitForClient(this);
      if (client) ConnectionReader::Start(this, std::move(client));
    } catch (...) {
      // Memory ran out on the way; try again a step later.
      waitAStep();
    }
  }
}

void CPipeServer::Shutdown() {
  CPipeServerData& data = *data_;
  try {
    std::lock_guard<std::recursive_mutex> lock(data.stateMutex);
    if (data.shutDown) return;
    data.shutDown = true;
  } catch (...) {
    return;
  }
  try {
    StopRunning();
  } catch (...) {
  }
  try {
    NotifyPeers();
  } catch (...) {
    // The notices that were not sent are lost; the stop is not.
  }
  try {
    RequestStop();
  } catch (...) {
  }
  JoinServerThreads();
  CloseAndWaitForReaders();
}

// A listed peer is an open connection: each can have a notice thread of its own.
static_assert(kMaxNoticeThreads >= kMaxOpenConnections);

void CPipeServer::NotifyPeers() {
  CPipeServerData& data = *data_;
  const auto deadline = std::chrono::steady_clock::now() + NoticeTimeLimit();
  // Only the peers' pipe names are taken under the manager mutex: a notice may wait for its peer
  // up to the deadline, and must hold up neither the idle check nor the registrations meanwhile.
  std::vector<std::u16string> peerPipes;
  data.manager->ForEach([&peerPipes](std::shared_ptr<Connection> connection) {
    peerPipes.push_back(connection->PipeName());
  });
  SendServerExitNotices(data.manager, data.name, std::move(peerPipes), deadline);
}

void CPipeServer::JoinServerThreads() {
  CPipeServerData& data = *data_;
  JoinAndClear(data.idleCheckThread);
  const bool ownListener =
      data.listenerThread && data.listenerThread->get_id() == std::this_thread::get_id();
  JoinAndClear(data.listenerThread);
  // After the join no new reader can appear and nothing waits on the socket any more.
  if (!ownListener) data.listener.reset();
}

void CPipeServer::CloseAndWaitForReaders() {
  const std::shared_ptr<ReaderTracking> tracking = data_->readers;
  std::vector<std::thread> ended;
  try {
    std::unique_lock<std::mutex> lock(tracking->mutex);
    // A reader that comes out of its handshake from now on closes its connection itself.
    tracking->closing = true;
    const auto self = std::this_thread::get_id();
    for (ReaderTracking::Reader& reader : tracking->readers) {
      if (reader.finished) continue;
      // It cannot be waited for; it ends once its hook returns.
      if (reader.id == self) reader.abandoned = true;
      // Not the last reference: the reader holds its connection until it has finished.
      if (reader.handshaking != nullptr) reader.handshaking->Close();
      if (auto connection = reader.connection.lock()) connection->Close();
    }
    tracking->finishedOne.wait(lock, [&] {
      for (const ReaderTracking::Reader& reader : tracking->readers) {
        if (!reader.finished && !reader.abandoned) return false;
      }
      return true;
    });
    for (ReaderTracking::Reader& reader : tracking->readers) {
      if (reader.abandoned) {
        JoinOrLetGo(reader.thread);  // the calling thread: let go
      } else {
        ended.push_back(std::move(reader.thread));
      }
    }
  } catch (...) {
    // Only the mutex can fail here.
  }
  // The joins wait for the readers' goodbyes to their peers, outside the reader mutex.
  for (std::thread& thread : ended) JoinOrLetGo(thread);
  try {
    // The abandoned reader's entry stays: that reader still marks it ended.
    std::lock_guard<std::mutex> lock(tracking->mutex);
    tracking->readers.remove_if([](const ReaderTracking::Reader& reader) {
      return !reader.abandoned && !reader.thread.joinable();
    });
  } catch (...) {
  }
}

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
  data_->stopChanged.notify_all();
}

IConnectionHandler& CPipeServer::Handler() const { return *data_->handler; }

const std::shared_ptr<ConnectionManager>& CPipeServer::Manager() const { return data_->manager; }

CPipeServerData& CPipeServer::Data() const { return *data_; }

}  // namespace Kest::Communication::Base
