#ifndef KEST_TESTS_SUPPORT_SERVICE_ROUTING_H_
#define KEST_TESTS_SUPPORT_SERVICE_ROUTING_H_

// What the test service does with one message that a client sent on its link to the service,
// decided without any I/O: which clients receive what, and what goes back to the sender. The
// service (test_service.h) carries the plan out.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Kest::Communication {
class Message;
}

namespace Kest::Testing {

// What the service knows of one welcomed client. Its id is the "Name" of its Hello.
struct ClientRecord {
  std::u16string id;
  std::u16string pipeName;            // its own pipe, where deliveries go
  std::uint32_t processId = 0;        // from its Hello; 0 when it sent none
  std::u16string customerKeyHash;     // 40 upper-case hex digits of the customer-key digest
  std::vector<std::u16string> flags;  // what the Welcome granted
};

// The 40 upper-case hex digits of the customer-key digest of key, as ClientFromHashRequest
// carries them; empty when key is empty.
std::u16string CustomerKeyHashText(const std::u16string& key);

// The welcomed clients, by id.
using ClientDirectory = std::map<std::u16string, ClientRecord>;

// One message for one client's own pipe.
struct Delivery {
  std::u16string destination;
  std::shared_ptr<Communication::Message> message;
};

struct RoutingPlan {
  // Written back to the sender at once; the service's own answer.
  std::shared_ptr<Communication::Message> answer;
  // Each goes to its destination's own pipe.
  std::vector<Delivery> deliveries;
  // The sender waits for a reply: the one that the single delivery brings back is relayed to it,
  // or, when that delivery gets none, fallback is.
  bool relayReply = false;
  std::shared_ptr<Communication::Message> fallback;
};

// The plan for message from the client sender (an id of clients):
//   - ClientFromProcessIdRequest ("ProcessID"), ClientFromHashRequest ("HashKey": the hex
//     customer-key digest) and FeatureRequestAny ("Flag" parts, any of them granted) are answered
//     by the service with a "Client" part holding an "ID" per matching client, in id order;
//   - InformationRequest goes to the client named by its "Client" part;
//   - Broadcast: the message in its "Message" part goes, with "Sender" set, to every other client
//     granted one of its "Flag" parts (to every other client when it has none); nothing goes back;
//   - anything else goes to each distinct client named by its "Destination" parts (the first one
//     only, for a type that expects a reply), with "Sender" set to the sender, replacing any
//     "Sender" the client wrote itself.
// Every delivery is a copy; message is not changed. A request whose destination is not a
// welcomed client is answered with Reject, as a receiver that cannot answer does. Everything
// else that cannot be routed (an undecodable broadcast, a notification for nobody) is dropped.
RoutingPlan PlanRoute(const ClientDirectory& clients, const std::u16string& sender,
                      const Communication::Message& message);

}  // namespace Kest::Testing

#endif  // KEST_TESTS_SUPPORT_SERVICE_ROUTING_H_
