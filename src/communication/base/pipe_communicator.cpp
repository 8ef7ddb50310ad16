#include "communication/base/pipe_communicator.h"

#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

#include "communication/base/client_pipe_name.h"
#include "communication/base/communicator_handler.h"
#include "communication/base/connecting_handshake.h"
#include "communication/base/connection.h"
#include "communication/base/pipe_communicator_data.h"
#include "communication/base/service_check.h"
#include "communication/base/simple_connection_manager.h"
#include "communication/base/timer_settings.h"
#include "communication/message.h"
#include "communication/message_encoding.h"
#include "communication/message_type_registry.h"

namespace Kest::Communication::Base {
namespace {

constexpr std::uint32_t kSentVersion = 1;
constexpr std::chrono::milliseconds kAliveTick{100};

}  // namespace

thread_local CPipeCommunicator::OwnThreadScope* CPipeCommunicator::OwnThreadScope::innermost_ =
    nullptr;

CPipeCommunicator* CPipeCommunicator::Create(const std::u16string& name,
                                             CommunicatorHandler* handler,
                                             const std::u16string& secureCustomerKey,
                                             const std::vector<std::u16string>& flags) {
  if (name.empty() || handler == nullptr || secureCustomerKey.empty()) return nullptr;
  auto manager = std::make_shared<SimpleConnectionManager>();
  auto communicator =
      std::make_unique<CPipeCommunicator>(name, manager, handler, secureCustomerKey, flags);
  communicator->data_->connectionManager = manager;
  if (!communicator->Start()) {
    Destroy(communicator.release());
    return nullptr;
  }
  return communicator.release();
}

void CPipeCommunicator::Destroy(CPipeCommunicator* communicator,
                                std::function<void()> afterFree) {
  if (communicator == nullptr) return;
  std::unique_ptr<CPipeCommunicator> owned(communicator);
  try {
    owned->ShutDown();
  } catch (const std::exception*) {
    // Dropped without a report, as every failure of a destruction.
  }
  // On one of its own threads, the stack below this call still runs in the communicator and in
  // its handlers: they are freed once that thread has come back out of them.
  if (OwnThreadScope* scope = OwnThreadScope::Outermost(owned.get())) {
    scope->FreeAtEnd(std::move(owned), std::move(afterFree));
    return;
  }
  owned.reset();
  if (afterFree) afterFree();
}

CPipeCommunicator::CPipeCommunicator(const std::u16string& name,
                                     std::shared_ptr<ConnectionManager> manager,
                                     CommunicatorHandler* handler,
                                     const std::u16string& secureCustomerKey,
                                     const std::vector<std::u16string>& flags)
    : CPipeServer(name, MakeClientPipeName(), std::move(manager)),
      Communicator(handler),
      secureCustomerKey_(secureCustomerKey),
      requestedFlags_(flags),
      data_(std::make_unique<CPipeCommunicatorData>()) {}

CPipeCommunicator::~CPipeCommunicator() { ShutDown(); }

void CPipeCommunicator::ShutDown() {
  {
    std::lock_guard<std::recursive_mutex> lock(data_->stateMutex);
    if (!running_) return;
    running_ = false;
  }
  data_->connectionLock.Interrupt();
  {
    std::lock_guard<std::mutex> lock(data_->tickMutex);
    data_->tickStop = true;
    data_->tickWake.notify_all();
  }
  if (data_->aliveTimerThread) {
    // The alive-timer thread cannot wait for itself; it ends right after this report returns.
    if (data_->aliveTimerThread->get_id() == std::this_thread::get_id()) {
      data_->aliveTimerThread->detach();
    } else {
      data_->aliveTimerThread->join();
    }
    data_->aliveTimerThread.reset();
  }
  StopRunning();
  {
    std::lock_guard<std::recursive_mutex> lock(data_->stateMutex);
    stopping_ = true;
  }
  {
    // Not LockLink: this thread must disconnect, however long a send in progress still takes.
    // Its OnDisconnected is the one report made after the destruction has begun.
    std::lock_guard<LinkMutex> lock(data_->connectionLock);
    DisconnectLocked(true);
  }
  RequestStop();
  CPipeServer::Shutdown();
  data_->notifications.reset();
}

bool CPipeCommunicator::Start() {
  LinkLock lock = LockLink();
  ConnectToServer();  // a failed first attempt is the alive timer's to retry
  try {
    data_->aliveTimerThread = std::make_unique<std::thread>(&AliveTimer::Run, AliveTimer(this));
  } catch (const std::system_error&) {
    return false;
  }
  std::lock_guard<std::recursive_mutex> state(StateMutex());
  return CPipeServer::Start();
}

CPipeCommunicator::LinkLock CPipeCommunicator::LockLink() {
  LinkMutex& mutex = data_->connectionLock;
  if (!mutex.LockUnlessInterrupted()) return LinkLock(mutex, std::defer_lock);
  return LinkLock(mutex, std::adopt_lock);
}

bool CPipeCommunicator::KeepsRunning() const {
  std::lock_guard<std::recursive_mutex> lock(data_->stateMutex);
  return running_ && !stopping_;
}

bool CPipeCommunicator::IsStopping() const {
  std::lock_guard<std::recursive_mutex> lock(data_->stateMutex);
  return stopping_;
}

bool CPipeCommunicator::DestructionBegun() const {
  std::lock_guard<std::recursive_mutex> lock(data_->stateMutex);
  return !running_;
}

bool CPipeCommunicator::ConnectToServer() {
  LinkLock lock = LockLink();
  if (!lock.owns_lock()) return false;
  if (outgoing_) return true;
  if (IsStopping()) return false;
  StartServiceIfStopped();

  VersionInfo serverVersion{};
  bool rejected = false;
  data_->acceptedFlags.clear();
  if (data_->connectionManager && !GetName().empty() && !secureCustomerKey_.empty()) {
    outgoing_ = ConnectAndHandshake(data_->connectionManager, std::u16string(ServerPipeName),
                                    GetName(), GetPipeName(), secureCustomerKey_, requestedFlags_,
                                    data_->acceptedFlags, serverVersion, rejected);
  }
  if (DestructionBegun()) {
    // It began during the handshake: no report any more, and no link that the owner never hears
    // of is left for the destruction to report down.
    DisconnectLocked(false);
    return false;
  }
  CommunicatorHandler* const handler = Communicator::Handler();
  if (outgoing_) {
    // A copy: an owner that destroys the communicator from this report empties the original.
    const std::vector<std::u16string> granted = data_->acceptedFlags;
    std::lock_guard<std::recursive_mutex> connected(ConnectedMutex());
    SetConnected(true);
    if (handler != nullptr) handler->OnConnected(granted, serverVersion);
  } else if (rejected && handler != nullptr) {
    handler->OnRejected();
  }
  return outgoing_ != nullptr;
}

void CPipeCommunicator::Disconnect() {
  LinkLock lock = LockLink();
  if (lock.owns_lock() && !DestructionBegun()) DisconnectLocked(true);
}

void CPipeCommunicator::DisconnectLocked(bool report) {
  data_->acceptedFlags.clear();
  if (!outgoing_) return;
  // A ClientExit that cannot be sent changes nothing.
  outgoing_->Send(MakeMessage(MessageTypes::ClientExit, kSentVersion));
  {
    std::shared_ptr<Connection> released = std::move(outgoing_);
    std::lock_guard<std::recursive_mutex> state(StateMutex());
    released.reset();  // the last reference: ConnectionClosing, then the pipe closes
  }
  std::lock_guard<std::recursive_mutex> connected(ConnectedMutex());
  SetConnected(false);
  CommunicatorHandler* const handler = Communicator::Handler();
  if (report && handler != nullptr) handler->OnDisconnected();
}

void CPipeCommunicator::AliveTick() {
  bool failed = false;
  {
    LinkLock lock = LockLink();
    if (!lock.owns_lock()) return;
    if (!outgoing_) {
      ConnectToServer();
      if (!outgoing_) return;
    }
    std::shared_ptr<Message> unused;
    failed = !Send(MakeMessage(MessageTypes::Alive, kSentVersion), unused);
  }
  if (failed) Disconnect();
}

void CPipeCommunicator::AliveStep(std::int32_t& ticks) {
  const TimerSettings& timers = TimerSettings::Instance();
  bool up = false;
  {
    LinkLock lock = LockLink();
    if (!lock.owns_lock()) return;
    up = outgoing_ != nullptr;
  }
  if (up && ticks >= std::int64_t{timers.AliveTimer()} * 10) {
    ticks = 0;
    AliveTick();
    return;
  }
  {
    LinkLock lock = LockLink();
    if (!lock.owns_lock() || outgoing_) return;
  }
  // Counted since the last tick that acted, whatever the link did meanwhile.
  if (ticks < std::int64_t{timers.ConnectTimer()} * 10) return;
  ticks = 0;
  AliveTick();
}

bool CPipeCommunicator::WaitForTick() {
  std::unique_lock<std::mutex> lock(data_->tickMutex);
  const auto tick = std::chrono::system_clock::now() + kAliveTick;
  return !data_->tickWake.wait_until(lock, tick, [this] { return data_->tickStop; });
}

void AliveTimer::Run() {
  std::int32_t ticks = 0;
  while (communicator_->KeepsRunning()) {
    if (!communicator_->WaitForTick()) return;
    ++ticks;
    CPipeCommunicator::OwnThreadScope scope(communicator_);
    communicator_->AliveStep(ticks);
    if (scope.FreesAtEnd()) return;  // destroyed from a report: the scope frees it, nothing else
  }
}

const std::u16string& CPipeCommunicator::GetName() const { return CPipeServer::GetName(); }

const std::u16string& CPipeCommunicator::GetPipeName() const { return CPipeServer::GetPipeName(); }

bool CPipeCommunicator::Send(const std::shared_ptr<Message>& message,
                             std::shared_ptr<Message>& reply) {
  // First, so that it ends last: a communicator destroyed from the OnDisconnected of a missed
  // reply is freed only after this send has let go of its lock.
  OwnThreadScope scope(this);
  LinkLock lock = LockLink();
  if (!lock.owns_lock() || !message || !outgoing_ ||
      outgoing_->State() != ConnectionState::Established) {
    return false;
  }
  if (!outgoing_->Send(message)) return false;
  if (!HasReply(message->GetTypeId())) return true;
  if (outgoing_->Receive(reply, true)) return true;
  // The reply may still come. Taken by the next request it would pass for that one's reply, so
  // nothing more is read from this connection: closed, it takes the link down at once, as a
  // failed Alive does, and the alive timer reconnects at its next ConnectTimer tick.
  outgoing_->Close();
  // Once the destruction has begun, the link is its to take down, with the last report.
  if (!DestructionBegun()) DisconnectLocked(true);
  return false;
}

}  // namespace Kest::Communication::Base
