#include "support/test_service.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <utility>

#include "communication/base/connecting_handshake.h"
#include "communication/base/connection.h"
#include "communication/base/connection_manager.h"
#include "communication/base/pipe_connection.h"
#include "communication/base/pipe_server.h"
#include "communication/base/timer_settings.h"
#include "communication/message.h"
#include "support/delivery_link.h"
#include "support/frame_faults.h"
#include "support/service_routing.h"

namespace Kest::Testing {

using Communication::Connection;
using Communication::ConnectionManager;
using Communication::Message;
using Communication::Base::CPipeConnection;
using Communication::Base::CPipeServer;

namespace {

// The name under which the service serves and connects to clients' pipes. It also stands as the
// customer key of its delivery links: clients admit any key, and list the link as any other, so
// their idle check watches it.
constexpr char16_t kServiceName[] = u"KestComService";

// Half of the shorter of the Alive period and the idle limit that clients apply, so that an idle
// delivery link is never closed as silent.
std::chrono::milliseconds DeliveryAlivePeriod() {
  const auto& timers = Communication::Base::TimerSettings::Instance();
  const auto seconds = std::min(timers.AliveTimer(), timers.AliveTimeout());
  return std::max(std::chrono::milliseconds(100), std::chrono::milliseconds(seconds * 500));
}

// The most delivery links the service keeps to one client.
constexpr std::size_t kMaxDeliveryLinks = 4;

// How long a sender's reader waits for room in a receiver's full delivery queue: about as long as
// the receiver's worker may take over one stuck delivery.
std::chrono::milliseconds DeliveryRoomWait() {
  return std::chrono::seconds(3 * Communication::Base::TimerSettings::Instance().IOTimeout());
}

}  // namespace

// Everything the hooks, the connection manager and the owner share.
//
// A client is known from its admission on, before its Welcome is written, so that a client that
// has been welcomed can be reached at once; its link is taken up when the link's reader starts,
// and only then is what arrives on it routed.
//
// mutex guards everything below it; changed is signalled when the clients change and at Stop.
// Nothing of the library is called while mutex is held, and no connection or delivery link is
// released under it (a connection's destructor enters the manager, which takes mutex again):
// what leaves the maps is moved out and dropped after the unlock.
struct TestService::State {
  explicit State(TestServiceConfig configuration)
      : grantedFlags(std::move(configuration.grantedFlags)), rejectAll(configuration.rejectAll) {}

  const std::vector<std::u16string> grantedFlags;
  std::atomic<bool> rejectAll;
  std::atomic<bool> silent{false};
  std::atomic<std::chrono::milliseconds::rep> replyDelayMs{0};
  std::atomic<bool> dropNextReply{false};
  std::atomic<bool> damageNextReply{false};

  // Released by the next reader that starts, so that the listener never waits for a stop.
  struct Retired {
    std::shared_ptr<Connection> link;
    std::vector<std::shared_ptr<DeliveryLink>> deliveries;
  };

  std::mutex lifecycle;  // serialises Start and Stop
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  ClientDirectory clients;
  std::map<std::u16string, const Connection*> owners;   // the connection each client came on
  std::map<const Connection*, std::u16string> pending;  // admitted, reader not started yet
  std::map<std::u16string, std::shared_ptr<Connection>> links;  // from reader start on
  // Each client's delivery links: the first carries every notification, in order, and requests
  // while it is free; a request that finds every link busy gets a further link, up to
  // kMaxDeliveryLinks, so that requests to one client are answered side by side (the client
  // answers each connection on a thread of its own), and a client may ask itself something while
  // it answers a request.
  std::map<std::u16string, std::vector<std::shared_ptr<DeliveryLink>>> deliveries;
  std::vector<Retired> retired;

  // The id of the client that came on connection; empty when it is none (or was taken over).
  std::u16string ClientOf(const Connection* connection) const {
    for (const auto& [id, owner] : owners) {
      if (owner == connection) return id;
    }
    return {};
  }

  // Forgets client id with its link and delivery link, which are handed to retired.
  void Forget(const std::u16string& id) {
    Retired gone;
    if (auto link = links.find(id); link != links.end()) {
      gone.link = std::move(link->second);
      links.erase(link);
    }
    if (auto delivery = deliveries.find(id); delivery != deliveries.end()) {
      gone.deliveries = std::move(delivery->second);
      deliveries.erase(delivery);
    }
    clients.erase(id);
    owners.erase(id);
    if (gone.link || !gone.deliveries.empty()) retired.push_back(std::move(gone));
    changed.notify_all();
  }

  // Takes what was retired; called under mutex, released by the caller after the unlock.
  std::vector<Retired> TakeRetired() { return std::exchange(retired, {}); }
};

namespace {

using State = TestService::State;

// Closes and stops what was retired, on the calling thread, without the mutex.
void Release(std::vector<State::Retired> retired) {
  for (State::Retired& gone : retired) {
    if (gone.link) gone.link->Close();
    for (const auto& delivery : gone.deliveries) delivery->Stop();
  }
}

// Welcomes or rejects as configured, and enters each welcomed client.
class AdmissionManager : public ConnectionManager {
 public:
  explicit AdmissionManager(std::shared_ptr<State> state) : state_(std::move(state)) {}

  bool Accept(Connection* connection, const std::u16string& secureCustomerKey,
              const std::vector<std::u16string>& requestedFlags,
              std::vector<std::u16string>& acceptedFlags) override {
    if (connection == nullptr || state_->rejectAll) return false;
    std::vector<std::u16string> granted;
    for (const std::u16string& flag : requestedFlags) {
      const auto& allowed = state_->grantedFlags;
      if (allowed.empty() || std::find(allowed.begin(), allowed.end(), flag) != allowed.end()) {
        granted.push_back(flag);
      }
    }
    acceptedFlags = granted;
    ClientRecord record{connection->Name(), connection->PipeName(), connection->ProcessId(),
                        CustomerKeyHashText(secureCustomerKey), std::move(granted)};
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopping) return false;
    // A later client of the same name takes the id over; the earlier one's link is closed.
    state_->Forget(record.id);
    state_->owners[record.id] = connection;
    state_->pending[connection] = record.id;
    state_->clients[record.id] = std::move(record);
    return true;
  }

  void OnUnregistered(Connection* connection) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Admitted, but its reader never started: it is gone before it could be used.
    if (auto pending = state_->pending.find(connection); pending != state_->pending.end()) {
      if (state_->ClientOf(connection) == pending->second) state_->Forget(pending->second);
      state_->pending.erase(pending);
    }
  }

 private:
  const std::shared_ptr<State> state_;
};

}  // namespace

class TestService::Server : public CPipeServer {
 public:
  explicit Server(std::shared_ptr<State> state)
      : CPipeServer(kServiceName, kServicePipeName, std::make_shared<AdmissionManager>(state)),
        state_(std::move(state)) {}

  ~Server() override { Shutdown(); }

  bool OnConnect(const std::shared_ptr<Connection>& connection) override {
    std::vector<State::Retired> retired;
    bool current = false;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      retired = state_->TakeRetired();
      auto pending = state_->pending.find(connection.get());
      if (pending != state_->pending.end()) {
        current = state_->ClientOf(connection.get()) == pending->second && !state_->stopping;
        if (current) state_->links[pending->second] = connection;
        state_->pending.erase(pending);
      }
    }
    Release(std::move(retired));
    // A client taken over before its reader started is closed here.
    if (!current) connection->Close();
    return true;
  }

  bool OnDisconnect(const std::shared_ptr<Connection>& connection) override {
    std::vector<State::Retired> retired;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      const std::u16string id = state_->ClientOf(connection.get());
      if (!id.empty()) state_->Forget(id);
      retired = state_->TakeRetired();
    }
    Release(std::move(retired));
    return true;
  }

  bool OnMessage(const std::shared_ptr<Connection>& connection,
                 const std::shared_ptr<Message>& message) override {
    if (!message) return false;
    RoutingPlan plan;
    std::vector<std::shared_ptr<DeliveryLink>> targets;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (state_->stopping || state_->silent) return true;
      const std::u16string sender = state_->ClientOf(connection.get());
      if (sender.empty()) return true;
      plan = PlanRoute(state_->clients, sender, *message);
      for (const Delivery& delivery : plan.deliveries) {
        targets.push_back(DeliveryTo(delivery.destination, plan.relayReply));
      }
    }
    if (plan.answer) Reply(*connection, plan.answer);
    if (plan.relayReply) {
      auto relayed = std::make_shared<std::promise<std::shared_ptr<Message>>>();
      std::future<std::shared_ptr<Message>> reply = relayed->get_future();
      targets.front()->Post(plan.deliveries.front().message,
                            [relayed](std::shared_ptr<Message> got) { relayed->set_value(got); });
      // The delivery link answers within its own bounds, or at once once it stops.
      std::shared_ptr<Message> got = reply.get();
      Reply(*connection, got ? got : plan.fallback);
      return true;
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
      targets[i]->Post(plan.deliveries[i].message, nullptr);
    }
    return true;
  }

 private:
  // The delivery link for destination: the first one, made at its first use, for a
  // notification; for a request a free one, or a further one while there may be more, or else
  // the least busy. Under the mutex; the links' own mutexes come after it.
  std::shared_ptr<DeliveryLink> DeliveryTo(const std::u16string& destination, bool request) {
    std::vector<std::shared_ptr<DeliveryLink>>& links = state_->deliveries[destination];
    if (links.empty() || (request && links.size() < kMaxDeliveryLinks &&
                          std::all_of(links.begin(), links.end(),
                                      [](const auto& link) { return link->Load() > 0; }))) {
      links.push_back(MakeDeliveryLink(state_->clients.at(destination).pipeName));
    }
    if (!request) return links.front();
    return *std::min_element(links.begin(), links.end(), [](const auto& a, const auto& b) {
      return a->Load() < b->Load();
    });
  }

  std::shared_ptr<DeliveryLink> MakeDeliveryLink(const std::u16string& pipeName) {
    auto manager = Manager();
    return std::make_shared<DeliveryLink>(
        [manager, pipeName]() -> std::shared_ptr<Connection> {
          std::vector<std::u16string> accepted;
          Communication::VersionInfo version{};
          bool rejected = false;
          return Communication::Base::ConnectAndHandshake(manager, pipeName, kServiceName, u"",
                                                          kServiceName, {}, accepted, version,
                                                          rejected);
        },
        DeliveryAlivePeriod(), DeliveryRoomWait());
  }

  // Writes reply back to a waiting requester, misbehaving as the owner asked.
  void Reply(Connection& connection, const std::shared_ptr<Message>& reply) {
    const std::chrono::milliseconds delay(state_->replyDelayMs.load());
    {
      std::unique_lock<std::mutex> lock(state_->mutex);
      state_->changed.wait_for(lock, delay, [this] { return state_->stopping; });
      if (state_->stopping) return;
    }
    auto* pipe = dynamic_cast<CPipeConnection*>(&connection);
    if (pipe != nullptr && state_->damageNextReply.exchange(false)) {
      WriteFrameWithBadDigest(*pipe, reply);
    }
    if (pipe != nullptr && state_->dropNextReply.exchange(false)) {
      WriteHalfFrameAndClose(*pipe, reply);
      return;
    }
    connection.Send(reply);
  }

  const std::shared_ptr<State> state_;
};

TestService::TestService(TestServiceConfig config)
    : state_(std::make_shared<State>(std::move(config))) {}

TestService::~TestService() { Stop(); }

bool TestService::Start() {
  std::lock_guard<std::mutex> lifecycle(state_->lifecycle);
  if (server_) return false;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = false;
  }
  auto server = std::make_unique<Server>(state_);
  if (!server->Start()) return false;
  server_ = std::move(server);
  return true;
}

void TestService::Stop() {
  std::lock_guard<std::mutex> lifecycle(state_->lifecycle);
  if (!server_) return;
  std::map<std::u16string, std::vector<std::shared_ptr<DeliveryLink>>> deliveries;
  std::vector<State::Retired> retired;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
    deliveries.swap(state_->deliveries);
    retired = state_->TakeRetired();
    state_->changed.notify_all();
  }
  // Readers waiting for a relayed reply are answered (with nothing) as the links stop; no new
  // delivery link is made from now on.
  for (auto& [id, links] : deliveries) {
    for (const auto& link : links) link->Stop();
  }
  deliveries.clear();
  Release(std::move(retired));
  // The pipe server's own shutdown tells each linked client ServerExit on its own pipe, then
  // closes every link and joins every thread.
  server_->Shutdown();
  std::map<std::u16string, std::shared_ptr<Connection>> links;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    links.swap(state_->links);
    retired = state_->TakeRetired();
    state_->clients.clear();
    state_->owners.clear();
    state_->pending.clear();
    state_->changed.notify_all();
  }
  Release(std::move(retired));
  links.clear();
  server_.reset();
}

void TestService::SetRejectAll(bool rejectAll) { state_->rejectAll = rejectAll; }

void TestService::SetSilent(bool silent) { state_->silent = silent; }

void TestService::SetReplyDelay(std::chrono::milliseconds delay) {
  state_->replyDelayMs = delay.count();
}

void TestService::DropLinkInNextReply() { state_->dropNextReply = true; }

void TestService::SendDamagedFrameBeforeNextReply() { state_->damageNextReply = true; }

std::vector<std::u16string> TestService::ClientIds() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<std::u16string> ids;
  for (const auto& [id, client] : state_->clients) ids.push_back(id);
  return ids;
}

bool TestService::WaitForClients(std::size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_for(lock, bound, [&] { return state_->clients.size() >= count; });
}

}  // namespace Kest::Testing
