#ifndef KEST_TESTS_SERVICE_TEST_CLIENT_H_
#define KEST_TESTS_SERVICE_TEST_CLIENT_H_

// A client of the test service made of the library's pieces only, as a communicator is: a pipe
// server on an own pipe where the service delivers, and a link to the service made by the
// connecting handshake. What arrives on the own pipe is recorded; a message that expects a reply
// is answered by the client's responder on the connection it came on. While linked, the client
// sends Alive every AliveTimer seconds, as a communicator does, so that the service's idle check
// keeps its link.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "communication/base/version.h"

namespace Kest::Communication {
class Connection;
class ConnectionManager;
class Message;
namespace Base {
class CPipeConnection;
}
}  // namespace Kest::Communication

namespace Kest::Testing {

class TestClient {
 public:
  // What a delivered request is answered with; by default an Acknowledgment whose "Echo" holds
  // the request's "Token" text.
  using Responder = std::function<std::shared_ptr<Communication::Message>(
      const std::shared_ptr<Communication::Message>& request)>;

  // Starts the own pipe server; connects nothing yet.
  explicit TestClient(std::u16string name, std::vector<std::u16string> flags = {},
                      std::u16string customerKey = u"customer key");
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;
  ~TestClient();  // closes the link, stops the own pipe server

  // The handshake with the service; true when welcomed. The outcome stays readable below.
  bool Connect();
  bool rejected() const { return rejected_; }
  const std::vector<std::u16string>& acceptedFlags() const { return acceptedFlags_; }
  const Communication::VersionInfo& serviceVersion() const { return serviceVersion_; }

  // Writes message on the link to the service.
  bool Send(const std::shared_ptr<Communication::Message>& message);
  // Send, then the next message on the link within the I/O time-out; null when none came.
  std::shared_ptr<Communication::Message> Request(
      const std::shared_ptr<Communication::Message>& message);
  // The next message on the link within the I/O time-out; null when none came.
  std::shared_ptr<Communication::Message> ReceiveOnLink();
  // The link to the service itself, for tests that read it frame by frame.
  Communication::Base::CPipeConnection& Link();
  // Closes the link (the service sees the client go) and stops the Alive.
  void Disconnect();

  void SetResponder(Responder responder);

  // The messages delivered on the own pipe so far, in arrival order (Alive is not among them).
  std::vector<std::shared_ptr<Communication::Message>> Delivered() const;
  // Waits until a delivered message of type has arrived and returns the first such; null when
  // none came within the bound.
  std::shared_ptr<Communication::Message> WaitForDelivery(
      std::uint32_t type, std::chrono::milliseconds bound = std::chrono::seconds(20)) const;
  // The connections that peers opened to the own pipe, in the order they came.
  std::vector<std::shared_ptr<Communication::Connection>> IncomingLinks() const;

  const std::u16string& name() const { return name_; }
  const std::u16string& pipeName() const { return pipeName_; }

  struct Record;  // shared with the own pipe server's hooks

 private:
  class OwnPipe;
  void KeepAlive();

  const std::u16string name_;
  const std::u16string pipeName_;
  const std::vector<std::u16string> flags_;
  const std::u16string customerKey_;
  std::shared_ptr<Communication::ConnectionManager> manager_;
  std::shared_ptr<Record> record_;
  std::unique_ptr<OwnPipe> ownPipe_;
  std::mutex linkMutex_;  // guards link_ and stopAlive_
  std::condition_variable aliveStop_;
  std::shared_ptr<Communication::Connection> link_;
  bool stopAlive_ = false;
  std::thread aliveThread_;
  std::vector<std::u16string> acceptedFlags_;
  Communication::VersionInfo serviceVersion_{};
  bool rejected_ = false;
};

}  // namespace Kest::Testing

#endif  // KEST_TESTS_SERVICE_TEST_CLIENT_H_
