#ifndef KEST_COMMUNICATION_BASE_CONNECTION_HANDLER_H_
#define KEST_COMMUNICATION_BASE_CONNECTION_HANDLER_H_

#include <memory>

namespace Kest::Communication {

class Connection;
class Message;

// Where a pipe server's reader threads hand the events that its hooks did not deal with.
class IConnectionHandler {
 public:
  virtual void OnConnected(const std::shared_ptr<Connection>& connection) = 0;
  virtual void OnMessage(const std::shared_ptr<Connection>& connection,
                         const std::shared_ptr<Message>& message) = 0;
  virtual void OnDisconnected(const std::shared_ptr<Connection>& connection) = 0;

 protected:
  // Handlers are never deleted through this interface.
  ~IConnectionHandler() = default;
};

}  // namespace Kest::Communication

namespace Kest::Communication::Base {

// The handler of every pipe server: ignores every event.
class EmptyConnectionHandler final : public IConnectionHandler {
 public:
  constexpr EmptyConnectionHandler() = default;
  void OnConnected(const std::shared_ptr<Connection>&) override {}
  void OnMessage(const std::shared_ptr<Connection>&, const std::shared_ptr<Message>&) override {}
  void OnDisconnected(const std::shared_ptr<Connection>&) override {}
};

// The one process-wide EmptyConnectionHandler, shared by every server. It is constant-initialised,
// so it is usable at any time, also during static construction and destruction.
EmptyConnectionHandler& TheEmptyConnectionHandler();

}  // namespace Kest::Communication::Base

#endif  // KEST_COMMUNICATION_BASE_CONNECTION_HANDLER_H_
