#ifndef KEST_COMMUNICATION_BASE_PIPE_SERVER_DATA_H_
#define KEST_COMMUNICATION_BASE_PIPE_SERVER_DATA_H_

// The private state of a CPipeServer, for the files of the pipe server only.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "communication/base/connection_handler.h"
#include "communication/base/pipe_server_threads.h"
#include "platform/pipe.h"

namespace Kest::Communication {
class ConnectionManager;
}

namespace Kest::Communication::Base {

struct CPipeServerData {
  CPipeServerData(std::u16string serverName, std::u16string serverPipeName,
                  IConnectionHandler& connectionHandler,
                  std::shared_ptr<ConnectionManager> connectionManager)
      : name(std::move(serverName)),
        pipeName(std::move(serverPipeName)),
        handler(&connectionHandler),
        manager(std::move(connectionManager)) {}

  // Guards running and stopRequested; see CPipeServer for its place in the lock order.
  mutable std::recursive_mutex stateMutex;
  // Told when the stop is requested, so that waits in steps of 500 ms end at once.
  std::condition_variable_any stopChanged;
  // The listening socket of the own pipe: made by the server's start, held until its shutdown.
  std::unique_ptr<Platform::PipeListener> listener;
  // Started by the server's start and cleared when joined by its shutdown.
  std::unique_ptr<std::thread> listenerThread;
  std::unique_ptr<std::thread> idleCheckThread;
  const std::u16string name;
  const std::u16string pipeName;      // without the pipe prefix
  IConnectionHandler* const handler;  // not owned
  const std::shared_ptr<ConnectionManager> manager;
  bool stopRequested = false;  // set once, never cleared
  bool running = true;         // cleared once, never set again
  bool shutDown = false;       // the shutdown has begun; under stateMutex
  // The reader threads; shared with each of them (see ReaderTracking).
  const std::shared_ptr<ReaderTracking> readers = std::make_shared<ReaderTracking>();
};

}  // namespace Kest::Communication::Base

#endif  // KEST_COMMUNICATION_BASE_PIPE_SERVER_DATA_H_
