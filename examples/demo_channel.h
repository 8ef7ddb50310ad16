#ifndef KEST_EXAMPLES_DEMO_CHANNEL_H_
#define KEST_EXAMPLES_DEMO_CHANNEL_H_

// How the two programs of the demonstration keep their transcript in step: the second program
// runs as a child process and tells the first, one line per event, what its callbacks saw; the
// first waits for those lines (with a bound) before it goes on, and tells the child when to
// leave. This is the demonstration's own plumbing, not the library's: the library's messages
// travel only through the message service.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace KestDemo {

// Events seen so far, from the first program's own callbacks and from the child.
class EventBoard {
 public:
  void Post(std::string event);
  // Takes the first event equal to `event`, waiting up to `bound` for it to come.
  bool Await(const std::string& event, std::chrono::seconds bound);

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::string> events_;
};

// The child process: this program again, in the given role, with one end of a socket pair as
// its descriptor 3. Its lines arrive on the board, prefixed with `name` and a blank.
class ChildProcess {
 public:
  ChildProcess(std::string name, EventBoard& board) : name_(std::move(name)), board_(board) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Waits for the child to end, and kills it when it does not within a few seconds.
  ~ChildProcess();

  bool Start(const std::string& role);
  pid_t Id() const { return id_; }
  void Tell(const std::string& line);
  // Waits up to `bound` for the child to exit; true when it exited with status 0.
  bool Wait(std::chrono::seconds bound);

 private:
  void Read();

  std::string name_;
  EventBoard& board_;
  pid_t id_ = -1;
  int control_ = -1;
  bool exited_ = false;
  int status_ = 0;
  std::thread reader_;
};

// The child's side: the descriptor its parent gave it.
inline constexpr int kControlDescriptor = 3;
void TellParent(const std::string& line);
// Blocks until the parent says `line`; false when the parent went away first.
bool AwaitParent(const std::string& line);

}  // namespace KestDemo

#endif  // KEST_EXAMPLES_DEMO_CHANNEL_H_
