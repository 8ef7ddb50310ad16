#ifndef KEST_COMMUNICATION_BASE_INBOUND_DISPATCH_H_
#define KEST_COMMUNICATION_BASE_INBOUND_DISPATCH_H_

// What a communicator does with each message that arrives on its own pipe.

#include <functional>
#include <memory>
#include <string>

namespace Kest::Communication {
class CommunicatorHandler;
class Connection;
class Message;
}  // namespace Kest::Communication

namespace Kest::Communication::Base {

// One notification: the handler's OnMessage with the sender and the message, run once on a
// thread of the communicator's notification pool. Holds its own references to both.
struct MessageReceivedHandler {
  CommunicatorHandler* handler;  // not owned; the communicator outlives every notification
  std::u16string sender;
  std::shared_ptr<Message> message;

  void operator()() const;
};

// What the dispatcher needs of its communicator.
struct DispatchTarget {
  CommunicatorHandler* handler;  // null: every report is skipped
  // Takes the outgoing link down (ServerExit), on the calling reader thread.
  std::function<void()> disconnect;
  // Hands one notification over; must not wait for it to run.
  std::function<void(MessageReceivedHandler)> notify;
  // Whether the communicator's destruction has begun; asked before every report and every answer.
  // Empty: never.
  std::function<bool()> destroying = {};
};

// Deals with message that arrived on connection, on its reader thread, and returns whether it
// was dealt with completely (false hands it on to the pipe server's handler):
//   - null connection or message: false, nothing happens;
//   - ConnectionClosing: true (the receive has closed the connection already);
//   - ServerExit: disconnect, true;
//   - InformationRequest: answered with an InformationReply built from the four information
//     queries (none asked without "LangID"), true; when that answer cannot be sent, on as a
//     request;
//   - AsyncMessage: OnAsyncMessage with the decoded inner message, true; dropped without
//     "AsyncID", "Sender" or a "Message" that decodes;
//   - ClientExit: the connection is closed, true;
//   - a type with reply: OnRequest with a Reject preset, whatever the answer then is goes back on
//     connection, false;
//   - anything else: notify, false.
// Requests, asynchronous messages and information queries reach the handler on this thread with
// no lock of the communicator held. Once destroying holds, the handler is called no more and
// nothing is answered: a request or an information query then ends unanswered (an information
// query as dealt with, without going on as a request). A handler's exception passes to the
// caller.
bool DispatchInbound(const DispatchTarget& target, const std::shared_ptr<Connection>& connection,
                     const std::shared_ptr<Message>& message);

}  // namespace Kest::Communication::Base

#endif  // KEST_COMMUNICATION_BASE_INBOUND_DISPATCH_H_
