#ifndef KEST_TESTS_SUPPORT_TEST_SERVICE_H_
#define KEST_TESTS_SUPPORT_TEST_SERVICE_H_

// The central message service of the test tree, built from the library's own pieces: a pipe
// server on "KEST/Communication/Server" with the accepting handshake, whose connection manager
// welcomes or rejects by configuration, and delivery links (delivery_link.h) to each client's own
// pipe, opened by the connecting handshake at the client's first delivery: one that carries the
// notifications in order, and up to three more for requests that find the others busy. What it
// does with each message is service_routing.h.
//
// A client's id (what "Destination", "Client" and "ID" hold and what "Sender" is filled with) is
// the "Name" of its Hello; a later client of the same name takes the id over.
//
// Threads: the pipe server's listener, idle check and one reader per client link; one worker per
// delivery link. A client link's reader routes what arrives on it and, for a request, waits for
// the reply that the receiver writes back on its delivery link (bounded by the links' I/O
// time-outs) and relays it; so a slow or silent client holds up only the clients that wait for
// it. No thread outlives Stop().

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Kest::Testing {

inline constexpr char16_t kServicePipeName[] = u"KEST/Communication/Server";

struct TestServiceConfig {
  bool rejectAll = false;                    // answer every Hello with Reject
  std::vector<std::u16string> grantedFlags;  // when non-empty: grant only requested flags in this
                                             // list; when empty: grant every requested flag
};

class TestService {
 public:
  explicit TestService(TestServiceConfig config = {});
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;
  ~TestService();  // Stop()

  // Listens on "KEST/Communication/Server" (in this process's KEST_PIPE_NAMESPACE). False when
  // that pipe is served already, or this service runs already. A stopped service may start again.
  bool Start();

  // ServerExit to each linked client (on a connection to its own pipe), then every link closes;
  // every thread joined. Idempotent.
  void Stop();

  // Misbehaviour, for fault tests; each may be changed at any time. "Reply" means whatever the
  // service writes back to a waiting requester: a relayed reply or its own answer.
  void SetRejectAll(bool rejectAll);                // answer each later Hello with Reject
  void SetSilent(bool silent);                      // read everything, answer and relay nothing
  void SetReplyDelay(std::chrono::milliseconds d);  // hold each reply this long
  void DropLinkInNextReply();                       // cut the requester's link half-way through
                                                    // writing the next reply
  void SendDamagedFrameBeforeNextReply();           // a frame with a bad digest, then the reply

  // The welcomed clients now linked, by id, in id order.
  std::vector<std::u16string> ClientIds() const;
  // Waits until at least count clients are linked; false when the bound passed first.
  bool WaitForClients(std::size_t count, std::chrono::milliseconds bound) const;

  struct State;  // shared with the pipe server and its connection manager

 private:
  class Server;
  std::shared_ptr<State> state_;
  std::unique_ptr<Server> server_;
};

}  // namespace Kest::Testing

#endif  // KEST_TESTS_SUPPORT_TEST_SERVICE_H_
