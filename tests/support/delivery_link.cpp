#include "support/delivery_link.h"

#include <utility>
#include <vector>

#include "communication/base/connection.h"
#include "communication/message.h"
#include "communication/message_encoding.h"
#include "communication/message_type_registry.h"

namespace Kest::Testing {

using Communication::Connection;
using Communication::Message;

DeliveryLink::DeliveryLink(Connector connect, std::chrono::milliseconds aliveEvery,
                           std::chrono::milliseconds roomWait)
    : connect_(std::move(connect)), aliveEvery_(aliveEvery), roomWait_(roomWait) {
  worker_ = std::thread([this] { Run(); });
}

DeliveryLink::~DeliveryLink() { Stop(); }

void DeliveryLink::Post(std::shared_ptr<Message> message, ReplyCallback onReply) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto fits = [this] { return stopping_ || queue_.size() < kMaxQueued; };
    room_.wait_for(lock, roomWait_, fits);
    if (!stopping_ && fits()) {
      queue_.push_back({std::move(message), std::move(onReply)});
      wake_.notify_one();
      return;
    }
  }
  if (onReply) onReply(nullptr);
}

void DeliveryLink::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // A transfer in progress ends within one wait step of the connection.
    if (link_) link_->Close();
    wake_.notify_one();
    room_.notify_all();
  }
  if (worker_.joinable()) worker_.join();
}

std::size_t DeliveryLink::Load() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size() + (delivering_ ? 1 : 0);
}

void DeliveryLink::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (queue_.empty()) {
      const auto woken = [this] { return stopping_ || !queue_.empty(); };
      if (link_) {
        wake_.wait_until(lock, lastWrite_ + aliveEvery_, woken);
      } else {
        wake_.wait(lock, woken);
      }
      if (stopping_) break;
      if (queue_.empty()) {
        lock.unlock();
        SendAliveIfIdle();
        lock.lock();
        continue;
      }
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    room_.notify_one();
    delivering_ = true;
    lock.unlock();
    std::shared_ptr<Message> reply = Deliver(job.message);
    // Free before the poster hears of it, so that its next request finds this link free.
    {
      std::lock_guard<std::mutex> done(mutex_);
      delivering_ = false;
    }
    if (job.onReply) job.onReply(std::move(reply));
    job = {};
    lock.lock();
  }
  std::deque<Job> left = std::move(queue_);
  std::shared_ptr<Connection> link = std::move(link_);
  lock.unlock();
  for (Job& job : left) {
    if (job.onReply) job.onReply(nullptr);
  }
  if (link) link->Close();
}

std::shared_ptr<Message> DeliveryLink::Deliver(const std::shared_ptr<Message>& message) {
  std::shared_ptr<Connection> link;
  bool sent = false;
  for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
    link = OpenLink();
    if (!link) return nullptr;
    sent = link->Send(message);
    if (!sent) DropLink(link);
  }
  if (!sent || !Communication::HasReply(message->GetTypeId())) return nullptr;
  std::shared_ptr<Message> reply;
  if (!link->Receive(reply, true)) {
    DropLink(link);
    return nullptr;
  }
  return reply;
}

std::shared_ptr<Connection> DeliveryLink::OpenLink() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (link_) {
      lastWrite_ = std::chrono::steady_clock::now();
      return link_;
    }
    if (stopping_) return nullptr;
  }
  std::shared_ptr<Connection> opened = connect_();
  if (!opened) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  // A Stop that came while the link was being opened must still be able to cut it.
  if (stopping_) opened->Close();
  link_ = opened;
  lastWrite_ = std::chrono::steady_clock::now();
  return opened;
}

void DeliveryLink::DropLink(const std::shared_ptr<Connection>& connection) {
  connection->Close();
  std::shared_ptr<Connection> released;
  std::lock_guard<std::mutex> lock(mutex_);
  if (link_ == connection) released = std::move(link_);
}

void DeliveryLink::SendAliveIfIdle() {
  std::shared_ptr<Connection> link;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!link_ || std::chrono::steady_clock::now() < lastWrite_ + aliveEvery_) return;
    link = link_;
    lastWrite_ = std::chrono::steady_clock::now();
  }
  if (!link->Send(Communication::MakeMessage(Communication::MessageTypes::Alive, 1))) {
    DropLink(link);
  }
}

}  // namespace Kest::Testing
