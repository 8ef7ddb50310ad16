/*
 * Talks to the test service over two channels: the link that Connect opens, and the own pipe that
 * runs from construction to destruction. Requests and their replies use the link, while OwnPipe's
 * hooks write deliveries into a Record under its mutex, where the waiting and listing methods read
 * them. A separate thread sends Alive from a successful Connect until Disconnect, which joins it
 * before dropping the link.
 */
#include "service/test_client.h"

#include <atomic>
#include <utility>

#include "communication/base/connecting_handshake.h"
#include "communication/base/connection.h"
#include "communication/base/pipe_connection.h"
#include "communication/base/pipe_server.h"
#include "communication/base/simple_connection_manager.h"
#include "communication/base/timer_settings.h"
#include "communication/message.h"
#include "communication/message_encoding.h"
#include "communication/message_type_registry.h"
#include "platform/environment.h"
#include "service/message_helpers.h"
#include "support/test_service.h"

namespace Kest::Testing {

using Communication::Connection;
using Communication::Message;
namespace MessageTypes = Communication::MessageTypes;

struct TestClient::Record {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::shared_ptr<Message>> delivered;
  std::vector<std::shared_ptr<Connection>> incoming;
  Responder responder;
};

namespace {

std::u16string UniqueClientPipe() {
  static std::atomic<int> counter{0};
  // The process id keeps parallel test processes apart and the counter the clients within one: in
  // process 41 the first two names end in "41-0" and "41-1".
  const std::string name = "KEST/Communication/Client/test-" +
                           std::to_string(Platform::CurrentProcessId()) + "-" +
                           std::to_string(counter++);
  return std::u16string(name.begin(), name.end());
}

std::shared_ptr<Message> EchoToken(const std::shared_ptr<Message>& request) {
  const auto tokens = Texts(*request, u"Token");
  return MessageWith(MessageTypes::Acknowledgment,
                     {{u"Echo", tokens.empty() ? std::u16string() : tokens.front()}});
}

}  // namespace

class TestClient::OwnPipe : public Communication::Base::CPipeServer {
 public:
  OwnPipe(std::u16string name, std::u16string pipeName,
          std::shared_ptr<Communication::ConnectionManager> manager, std::shared_ptr<Record> record)
      : CPipeServer(std::move(name), std::move(pipeName), std::move(manager)),
        record_(std::move(record)) {}
  // Shutdown runs here rather than in the base destructor, where record_ would be gone and the
  // hooks would no longer resolve to this class.
  ~OwnPipe() override { Shutdown(); }

  bool OnConnect(const std::shared_ptr<Connection>& connection) override {
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->incoming.push_back(connection);
    record_->changed.notify_all();
    return true;
  }

  bool OnMessage(const std::shared_ptr<Connection>& connection,
                 const std::shared_ptr<Message>& message) override {
    if (!message) return false;
    // The responder is copied under the lock but called after it, so one that blocks or sends a
    // nested Request holds up neither other deliveries nor WaitForDelivery. The message is
    // recorded first, so a test can see it while its answer is pending.
    Responder responder;
    {
      std::lock_guard<std::mutex> lock(record_->mutex);
      record_->delivered.push_back(message);
      record_->changed.notify_all();
      responder = record_->responder;
    }
    if (Communication::HasReply(message->GetTypeId())) {
      connection->Send(responder ? responder(message) : EchoToken(message));
    }
    return true;
  }

 private:
  const std::shared_ptr<Record> record_;
};

TestClient::TestClient(std::u16string name, std::vector<std::u16string> flags,
                       std::u16string customerKey)
    : name_(std::move(name)),
      pipeName_(UniqueClientPipe()),
      flags_(std::move(flags)),
      customerKey_(std::move(customerKey)),
      manager_(std::make_shared<Communication::Base::SimpleConnectionManager>()),
      record_(std::make_shared<Record>()),
      ownPipe_(std::make_unique<OwnPipe>(name_, pipeName_, manager_, record_)) {
  ownPipe_->Start();
}

TestClient::~TestClient() {
  Disconnect();
  ownPipe_.reset();
  // Incoming connections recorded here are released only once their readers have ended.
  std::lock_guard<std::mutex> lock(record_->mutex);
  record_->incoming.clear();
}

bool TestClient::Connect() {
  // Ends an earlier link's Alive thread first: assigning to aliveThread_ while it is still
  // joinable would terminate the process.
  Disconnect();
  auto link = Communication::Base::ConnectAndHandshake(manager_, kServicePipeName, name_, pipeName_,
                                                       customerKey_, flags_, acceptedFlags_,
                                                       serviceVersion_, rejected_);
  if (!link) return false;
  {
    std::lock_guard<std::mutex> lock(linkMutex_);
    link_ = std::move(link);
    // Cleared before the thread starts, or KeepAlive would see the stop left by Disconnect and end
    // at once.
    stopAlive_ = false;
  }
  aliveThread_ = std::thread([this] { KeepAlive(); });
  return true;
}

void TestClient::KeepAlive() {
  const std::chrono::seconds period(Communication::Base::TimerSettings::Instance().AliveTimer());
  std::unique_lock<std::mutex> lock(linkMutex_);
  // The wait gives false when a period ran out and true on a stop. link_ is set here, since
  // Connect fills it before starting this thread and Disconnect empties it only after the join.
  // Sending without the lock lets Disconnect raise the stop meanwhile.
  while (!aliveStop_.wait_for(lock, period, [this] { return stopAlive_; })) {
    std::shared_ptr<Connection> link = link_;
    lock.unlock();
    link->Send(Communication::MakeMessage(MessageTypes::Alive, 1));
    link.reset();
    lock.lock();
  }
}

bool TestClient::Send(const std::shared_ptr<Message>& message) {
  return link_ && link_->Send(message);
}

// The reply is not matched to the request: a late reply to an earlier one must be read with
// ReceiveOnLink first, or it is taken for this one's.
std::shared_ptr<Message> TestClient::Request(const std::shared_ptr<Message>& message) {
  return Send(message) ? ReceiveOnLink() : nullptr;
}

std::shared_ptr<Message> TestClient::ReceiveOnLink() {
  std::shared_ptr<Message> reply;
  if (!link_ || !link_->Receive(reply, true)) return nullptr;
  return reply;
}

// Needs a live link_, so call it only after a successful Connect and before Disconnect; a
// connection of another type throws std::bad_cast.
Communication::Base::CPipeConnection& TestClient::Link() {
  return dynamic_cast<Communication::Base::CPipeConnection&>(*link_);
}

void TestClient::Disconnect() {
  {
    std::lock_guard<std::mutex> lock(linkMutex_);
    stopAlive_ = true;
    aliveStop_.notify_all();
  }
  if (aliveThread_.joinable()) aliveThread_.join();
  link_.reset();
}

void TestClient::SetResponder(Responder responder) {
  std::lock_guard<std::mutex> lock(record_->mutex);
  record_->responder = std::move(responder);
}

std::vector<std::shared_ptr<Message>> TestClient::Delivered() const {
  std::lock_guard<std::mutex> lock(record_->mutex);
  return record_->delivered;
}

std::shared_ptr<Message> TestClient::WaitForDelivery(std::uint32_t type,
                                                     std::chrono::milliseconds bound) const {
  std::shared_ptr<Message> found;
  std::unique_lock<std::mutex> lock(record_->mutex);
  // The predicate runs before the first wait, so a message that came earlier counts, and a
  // repeated call for one type returns the same first message again.
  record_->changed.wait_for(lock, bound, [&] {
    for (const auto& message : record_->delivered) {
      if (message->GetTypeId() == type) {
        found = message;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<std::shared_ptr<Connection>> TestClient::IncomingLinks() const {
  std::lock_guard<std::mutex> lock(record_->mutex);
  return record_->incoming;
}

}  // namespace Kest::Testing
