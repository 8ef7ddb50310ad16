#ifndef KEST_TESTS_SUPPORT_DELIVERY_LINK_H_
#define KEST_TESTS_SUPPORT_DELIVERY_LINK_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace Kest::Communication {
class Connection;
class Message;
}  // namespace Kest::Communication

namespace Kest::Testing {

// The test service's link to one client's own pipe. A client's pipe listens only once the client
// has tried to connect, so the link is opened at the first delivery, not at the Welcome; the
// client closes incoming links that stay silent, so an open link carries Alive while it is idle.
// Deliveries run in order on a worker thread of the link's own: a client that is slow to answer,
// or silent, holds up only what goes to it, never the service's routing for others.
//
// A delivery whose type expects a reply waits for the next message on the link (within the
// connection's I/O time-out); when none comes the link is dropped, so that a late reply can never
// be taken for the reply of a later request. A write that fails is tried once more on a fresh
// link, since a client's pipe may have been restarted since the last delivery.
//
// At most kMaxQueued deliveries wait for the worker, so the service's memory stays bounded: a
// sender that floods a client that does not keep up is held back (its poster waits for room, for
// a bounded time) and loses only what still does not fit then.
//
// The mutex guards the queue, the open connection and the stop flag; nothing else is taken while
// it is held, and no transfer runs and no connection is released under it.
class DeliveryLink {
 public:
  using Connector = std::function<std::shared_ptr<Communication::Connection>()>;
  // The reply that a delivery brought back; null when its type expects none, or none came.
  using ReplyCallback = std::function<void(std::shared_ptr<Communication::Message>)>;

  static constexpr std::size_t kMaxQueued = 1024;

  // connect opens the link (on the worker thread); aliveEvery is the idle time after which an
  // open link carries an Alive; roomWait how long a delivery waits for room in a full queue.
  // Starts the worker.
  DeliveryLink(Connector connect, std::chrono::milliseconds aliveEvery,
               std::chrono::milliseconds roomWait);
  DeliveryLink(const DeliveryLink&) = delete;
  DeliveryLink& operator=(const DeliveryLink&) = delete;
  ~DeliveryLink();  // Stop()

  // Queues message for the client, waiting up to roomWait while the queue is full. onReply, when
  // given, is called once on the worker thread when the delivery is over; when the link has
  // stopped, or the queue stayed full, it is called with null on this thread and the message is
  // dropped.
  void Post(std::shared_ptr<Communication::Message> message, ReplyCallback onReply);

  // Cuts the transfer in progress, answers every queued delivery with null, closes the link and
  // joins the worker. Idempotent.
  void Stop();

  // The deliveries queued or in progress, for spreading requests over several links.
  std::size_t Load() const;

 private:
  struct Job {
    std::shared_ptr<Communication::Message> message;
    ReplyCallback onReply;
  };

  void Run();
  std::shared_ptr<Communication::Message> Deliver(const std::shared_ptr<Communication::Message>&);
  // The open connection, opening it when there is none; null when it cannot be opened.
  std::shared_ptr<Communication::Connection> OpenLink();
  // Forgets connection if it is still the open one, and closes it.
  void DropLink(const std::shared_ptr<Communication::Connection>& connection);
  void SendAliveIfIdle();

  const Connector connect_;
  const std::chrono::milliseconds aliveEvery_;
  const std::chrono::milliseconds roomWait_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;  // for the worker: a delivery or the stop
  std::condition_variable room_;  // for posters: room in the queue or the stop
  std::deque<Job> queue_;
  std::shared_ptr<Communication::Connection> link_;
  std::chrono::steady_clock::time_point lastWrite_;
  bool delivering_ = false;  // the worker is on a delivery taken from the queue
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace Kest::Testing

#endif  // KEST_TESTS_SUPPORT_DELIVERY_LINK_H_
