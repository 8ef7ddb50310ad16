#include "communication/base/pipe_server_threads.h"

#include <utility>
#include <vector>

#include "communication/base/accepting_handshake.h"
#include "communication/base/connection.h"
#include "communication/base/connection_manager.h"
#include "communication/base/pipe_connection.h"
#include "communication/base/pipe_server.h"
#include "communication/base/pipe_server_data.h"
#include "communication/base/system_ticks.h"
#include "communication/base/timer_settings.h"
#include "communication/message.h"
#include "communication/message_type_registry.h"
#include "platform/pipe.h"

namespace Kest::Communication::Base {

void AliveCheckTimer::Run() {
  CPipeServerData& data = server_->Data();
  try {
    if (server_->IsStopRequested()) return;
    std::int64_t ticks = 0;
    for (;;) {
      // A monotonic wait of one tick, cut short by the stop request: a change of the system time
      // must not stall the check, and a stop must not wait out the tick.
      {
        std::unique_lock<std::recursive_mutex> lock(data.stateMutex);
        data.stopChanged.wait_for(lock, Platform::kPipeWaitStep,
                                  [&data] { return data.stopRequested; });
      }
      if (server_->IsStopRequested()) return;
      ++ticks;
      const auto aliveTimer = static_cast<std::int32_t>(TimerSettings::Instance().AliveTimer());
      if (ticks >= 2 * std::int64_t{aliveTimer}) {
        data.manager->ForEach([](std::shared_ptr<Connection> connection) {
          CloseIfIdle(connection, SystemTicksNow());
        });
        ticks = 0;
      }
    }
  } catch (...) {
    // Only memory or a mutex can fail here; the connections then stay until the shutdown.
  }
}

bool ReaderTracking::WaitForHandshakeRoom(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex);
  return handshakeEnded.wait_for(lock, bound,
                                 [this] { return handshakes < kMaxConcurrentHandshakes; });
}

bool ConnectionReader::Start(CPipeServer* server, std::unique_ptr<Platform::PipeStream> client) {
  const std::shared_ptr<ReaderTracking> tracking = server->Data().readers;
  std::vector<std::thread> ended;
  ReaderTracking::Reader* entry = nullptr;
  {
    std::lock_guard<std::mutex> lock(tracking->mutex);
    // Readers that have ended are joined as new ones come, so that a long-lived server keeps no
    // more entries than it has live readers; a reader still saying goodbye is left for later.
    for (auto it = tracking->readers.begin(); it != tracking->readers.end();) {
      if (it->ended && !it->abandoned) {
        ended.push_back(std::move(it->thread));
        it = tracking->readers.erase(it);
      } else {
        ++it;
      }
    }
    // Refused at once: the client's end closes as it goes, on leaving this function.
    if (tracking->readers.size() < kMaxOpenConnections) {
      tracking->readers.emplace_back();
      entry = &tracking->readers.back();
      ++tracking->handshakes;
    }
  }
  for (std::thread& thread : ended) thread.join();
  if (entry == nullptr) return false;

  std::thread thread;
  try {
    std::unique_ptr<ConnectionReader> reader(
        new ConnectionReader(server, tracking, entry, std::move(client)));
    thread = std::thread([reader = std::move(reader)] { reader->Run(); });
  } catch (...) {
    // The client went with the reader that never ran, outside the reader mutex.
    {
      std::lock_guard<std::mutex> lock(tracking->mutex);
      --tracking->handshakes;
      for (auto it = tracking->readers.begin(); it != tracking->readers.end(); ++it) {
        if (&*it == entry) {
          tracking->readers.erase(it);
          break;
        }
      }
    }
    tracking->handshakeEnded.notify_all();
    return false;
  }
  std::lock_guard<std::mutex> lock(tracking->mutex);
  entry->id = thread.get_id();
  entry->thread = std::move(thread);
  return true;
}

ConnectionReader::ConnectionReader(CPipeServer* server, std::shared_ptr<ReaderTracking> tracking,
                                   ReaderTracking::Reader* entry,
                                   std::unique_ptr<Platform::PipeStream> client)
    : server_(server),
      tracking_(std::move(tracking)),
      entry_(entry),
      client_(std::move(client)) {}

bool ConnectionReader::Handshake() {
  std::shared_ptr<Connection> connection;
  try {
    // The waits of a silent or slow client are watched: the shutdown must be able to cut them.
    connection = AcceptClient(server_->Manager(), std::move(client_),
                              [this](CPipeConnection* reading) { WatchHandshake(reading); });
  } catch (...) {
    // Memory ran out on the way: the client is dropped.
  }
  return EndHandshake(std::move(connection));
}

void ConnectionReader::WatchHandshake(CPipeConnection* connection) {
  std::lock_guard<std::mutex> lock(tracking_->mutex);
  entry_->handshaking = connection;
  if (connection != nullptr && tracking_->closing) connection->Close();
}

bool ConnectionReader::EndHandshake(std::shared_ptr<Connection> connection) {
  bool admit = false;
  if (connection) {
    std::lock_guard<std::recursive_mutex> lock(server_->StateMutex());
    admit = server_->IsRunning() && !server_->IsStopRequested();
  }
  {
    std::lock_guard<std::mutex> lock(tracking_->mutex);
    --tracking_->handshakes;
    if (admit) {
      entry_->connection = connection;
      if (tracking_->closing) connection->Close();
    }
  }
  tracking_->handshakeEnded.notify_all();
  if (!admit) return false;  // a connection admitted too late goes here, with its goodbye
  connection_ = std::move(connection);
  return true;
}

void ConnectionReader::Run() {
  if (!Handshake()) {
    Leave();
    return End();
  }
  // After every hook and handler event: one of them may have shut the server down, or destroyed
  // it, on this very thread; then nothing of the server may be touched any more.
  if (!server_->OnConnect(connection_)) {
    if (Abandoned()) return End();
    server_->Handler().OnConnected(connection_);
  }
  if (Abandoned()) return End();

  try {
    while (!server_->IsStopRequested()) {
      std::shared_ptr<Message> message;
      if (!connection_->Receive(message, false)) break;
      if (message->GetTypeId() == MessageTypes::ClientExit) {
        connection_->Close();
        break;
      }
      if (message->GetTypeId() == MessageTypes::Alive) continue;  // the receive noted the activity
      const bool handled = server_->OnMessage(connection_, message);
      if (Abandoned()) return End();
      if (!handled) {
        server_->Handler().OnMessage(connection_, message);
        if (Abandoned()) return End();
      }
    }
  } catch (...) {
    // The reader ends; the disconnection is still reported.
    if (Abandoned()) return End();
  }

  if (!server_->OnDisconnect(connection_)) {
    if (Abandoned()) return End();
    server_->Handler().OnDisconnected(connection_);
  }
  if (Abandoned()) return End();
  Leave();
  End();
}

bool ConnectionReader::Abandoned() {
  std::lock_guard<std::mutex> lock(tracking_->mutex);
  return entry_->abandoned;
}

void ConnectionReader::End() {
  // The last reference may go here: the connection's destructor then runs on this thread.
  connection_.reset();
  std::lock_guard<std::mutex> lock(tracking_->mutex);
  entry_->ended = true;
}

void ConnectionReader::Leave() {
  {
    std::lock_guard<std::mutex> lock(tracking_->mutex);
    entry_->finished = true;
  }
  tracking_->finishedOne.notify_all();
}

void CloseIfIdle(const std::shared_ptr<Connection>& connection, std::int64_t now) {
  const auto* pipe = dynamic_cast<const CPipeConnection*>(connection.get());
  if (pipe == nullptr) return;
  const auto aliveTimeout = static_cast<std::int32_t>(TimerSettings::Instance().AliveTimeout());
  const std::int64_t limit = now - std::int64_t{aliveTimeout} * 10'000'000;
  if (pipe->LastActivity() < limit) connection->Close();
}

}  // namespace Kest::Communication::Base
