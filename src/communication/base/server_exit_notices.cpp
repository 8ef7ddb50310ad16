#include "communication/base/server_exit_notices.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "communication/base/connecting_handshake.h"
#include "communication/base/connection.h"
#include "communication/base/handshake_cut.h"
#include "communication/base/timer_settings.h"
#include "communication/message.h"
#include "communication/message_type_registry.h"
#include "platform/pipe.h"

namespace Kest::Communication::Base {
namespace {

// The pipes still to notify and the threads that notify them, shared by those threads and the
// one that waits for them. The mutex guards next and running; it is taken alone.
struct NoticeRound {
  explicit NoticeRound(std::vector<std::u16string> peerPipes) : pipes(std::move(peerPipes)) {}

  // The next pipe to notify, or null once every pipe is taken or the round is cut.
  const std::u16string* Take() {
    if (cut.IsCut()) return nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    return next < pipes.size() ? &pipes[next++] : nullptr;
  }

  const std::vector<std::u16string> pipes;
  HandshakeCut cut;
  std::mutex mutex;
  std::condition_variable allEnded;
  std::size_t next = 0;
  std::size_t running = 0;  // threads that have not ended yet
};

void Notify(const std::shared_ptr<ConnectionManager>& manager, const std::u16string& serverName,
            const std::u16string& pipe, HandshakeCut& cut) {
  const std::shared_ptr<Connection> notice =
      ConnectWithInternalIdentity(manager, pipe, serverName, &cut);
  if (notice) notice->Send(MakeMessage(MessageTypes::ServerExit, 1));
  // Released here: while it is still open, it tells the peer ConnectionClosing on its way out.
}

void NotifyUntilDone(const std::shared_ptr<ConnectionManager>& manager,
                     const std::u16string& serverName, NoticeRound& round) {
  while (const std::u16string* pipe = round.Take()) {
    try {
      Notify(manager, serverName, *pipe, round.cut);
    } catch (...) {
      // Memory ran out on the way: this notice is lost, the others are not.
    }
  }
  {
    std::lock_guard<std::mutex> lock(round.mutex);
    --round.running;
  }
  round.allEnded.notify_all();
}

}  // namespace

std::chrono::milliseconds NoticeTimeLimit() {
  const std::chrono::milliseconds limit =
      std::chrono::seconds(TimerSettings::Instance().IOTimeout());
  return std::max(limit, std::chrono::duration_cast<std::chrono::milliseconds>(
                             Platform::kPipeWaitStep));
}

void SendServerExitNotices(const std::shared_ptr<ConnectionManager>& manager,
                           const std::u16string& serverName, std::vector<std::u16string> peerPipes,
                           std::chrono::steady_clock::time_point deadline) {
  std::erase_if(peerPipes, [](const std::u16string& pipe) { return pipe.empty(); });
  if (!manager || serverName.empty() || peerPipes.empty()) return;

  NoticeRound round(std::move(peerPipes));
  std::vector<std::thread> threads;
  const std::size_t wanted = std::min(round.pipes.size(), kMaxNoticeThreads);
  threads.reserve(wanted);
  for (std::size_t i = 0; i < wanted; ++i) {
    {
      std::lock_guard<std::mutex> lock(round.mutex);
      ++round.running;
    }
    try {
      threads.emplace_back([&manager, &serverName, &round] {
        NotifyUntilDone(manager, serverName, round);
      });
    } catch (...) {
      // No more threads to be had: those that run take the remaining notices.
      std::lock_guard<std::mutex> lock(round.mutex);
      --round.running;
      break;
    }
  }
  {
    std::unique_lock<std::mutex> lock(round.mutex);
    round.allEnded.wait_until(lock, deadline, [&round] { return round.running == 0; });
  }
  // Whatever is still on its way fails within a wait step now.
  round.cut.Cut();
  for (std::thread& thread : threads) thread.join();
}

}  // namespace Kest::Communication::Base
