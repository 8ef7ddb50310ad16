#ifndef KEST_COMMUNICATION_BASE_FRAMEWORK_H_
#define KEST_COMMUNICATION_BASE_FRAMEWORK_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "communication/base/communication_handlers.h"

namespace Kest::Communication {

class Communicator;
class CommunicatorHandler;
class Message;

// A holder of one communicator that it creates on demand and uses only once it is connected:
// runs a function on it after a bounded wait for the connection, and asks the service which
// clients hold given flags.
//
// Its mutex is recursive and comes first in the library's lock order: it is held through the
// creation of the communicator (whose connection lock and the locks below it are taken inside),
// through a whole Communicate call (the wait and the function, which takes the connection lock
// for each send) and through destruction. So a report that the communicator delivers on its
// alive-timer thread while it holds its connection lock must not call Communicate or
// GetClientIDsForFlags of the same framework; reports that creation delivers on the calling
// thread, and the function itself, may call the framework again.
class Framework {
 public:
  // Milliseconds that a Communicate call made on behalf of a caller waits for the connection.
  static constexpr std::uint64_t kDefaultTimeoutMs = 3000;

  // Keeps what creating the communicator takes; connects nothing yet. A null handler is replaced
  // by one that ignores every report. handler is not owned and must outlive the framework.
  Framework(std::u16string name, std::u16string secureCustomerKey,
            std::vector<std::u16string> flags, CommunicatorHandler* handler);
  // Destroys the communicator, if there is one: its final disconnection is reported to the
  // handler on this thread. Must not run while another call on the framework is in progress.
  ~Framework();

  Framework(const Framework&) = delete;
  Framework& operator=(const Framework&) = delete;

  // Creates the communicator unless it exists; that blocks through the service check, the
  // connection attempts and the handshake, and reports their outcome to the handler on this
  // thread. A failed creation (an empty name or key, a communicator that cannot start) is tried
  // again by the next call. True when the communicator exists afterwards.
  bool EnsureCommunicator();

  // Ensures the communicator, then waits up to timeoutMs (0: without end) for its connection,
  // polling it every 100 ms, and calls fn once with it on this thread. The creation does not count
  // against timeoutMs. True when fn was called.
  bool Communicate(const std::function<void(Communicator*)>& fn, std::uint64_t timeoutMs);

  // Asks the service, once connected within timeoutMs, for the clients that hold any of flags,
  // and puts their ids into ids in reply order. True whenever the connection came in time, also
  // when the request failed or got no reply (ids then stays empty); false for an empty flag list
  // (nothing created, nothing sent), a communicator that cannot be created or a connection that
  // did not come in time.
  bool GetClientIDsForFlags(const std::vector<std::u16string>& flags,
                            std::vector<std::u16string>& ids);

  std::uint64_t TimeoutMs() const { return timeoutMs_; }

 private:
  const std::uint64_t timeoutMs_ = kDefaultTimeoutMs;
  const std::u16string name_;
  const std::u16string secureCustomerKey_;
  const std::vector<std::u16string> flags_;
  CommunicatorHandler* const handler_;
  Communicator* communicator_ = nullptr;  // owned; released with DestroyCommunicator
  std::recursive_mutex mutex_;            // guards communicator_
  EmptyCommunicationHandler emptyHandler_;
};

// The function that GetClientIDsForFlags runs on the connected communicator: sends the request
// and collects, from each top-level "Client" part of the reply, the value of its first direct
// "ID" sub-part when that is of data type String. Nothing is collected when the send fails or no
// reply comes.
struct CollectClientIDs {
  const std::shared_ptr<Message>& request;
  std::vector<std::u16string>& ids;

  void operator()(Communicator* communicator) const;
};

}  // namespace Kest::Communication

#endif  // KEST_COMMUNICATION_BASE_FRAMEWORK_H_
