#ifndef KEST_TESTS_SUPPORT_SILENT_CLIENTS_H_
#define KEST_TESTS_SUPPORT_SILENT_CLIENTS_H_

// Hostile clients of a pipe that cost them nothing: each one connects and says nothing, and as
// soon as the server drops it, it connects again, for as long as the object lives. Against a
// server that handshakes with one client at a time, a few of them keep its pipe busy for good.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Kest::Testing {

class SilentClients {
 public:
  // count clients of the pipe pipeName (without the pipe prefix), each on a thread of its own.
  SilentClients(const std::u16string& pipeName, std::size_t count);
  SilentClients(const SilentClients&) = delete;
  SilentClients& operator=(const SilentClients&) = delete;
  // Stops them: each hangs up within a wait step, and every thread is joined.
  ~SilentClients();

  // Waits at most bound until the clients together have got a connection at least count times;
  // false when they had not by then.
  bool WaitForConnections(std::size_t count, std::chrono::milliseconds bound) const;

 private:
  void Run();

  const std::u16string path_;
  mutable std::mutex mutex_;  // guards connections_ and stop_
  mutable std::condition_variable changed_;
  std::size_t connections_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace Kest::Testing

#endif  // KEST_TESTS_SUPPORT_SILENT_CLIENTS_H_
