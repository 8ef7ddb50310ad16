/*
 * Carries newline-ended text between the demonstration's two processes over a Unix socket pair and
 * turns the child's lines into events the parent can wait for. Start spawns this same program with
 * one end of the pair, and a reader thread posts what the child says to the board, where Await
 * takes it out again. Tell goes the other way, to AwaitParent. A closed or shut-down end finishes
 * the other side's ReadLines, which the destructor's order of steps builds on.
 */
#include "demo_channel.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <vector>

extern char** environ;

namespace KestDemo {
namespace {

// send may take only part of the line, hence the loop; MSG_NOSIGNAL turns a vanished peer into a
// false result instead of a SIGPIPE.
bool WriteLine(int fd, std::string line) {
  line.push_back('\n');
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t written = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

// Reads lines until the other end closes; `take` returns false to stop early.
template <typename Take>
void ReadLines(int fd, Take take) {
  // Holds an unfinished line until its newline arrives: reads of "conn" and "ected\nready\n" give
  // the lines "connected" and "ready".
  std::string pending;
  char buffer[256];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!take(line)) return;
    }
  }
}

}  // namespace

void EventBoard::Post(std::string event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  posted_.notify_all();
}

bool EventBoard::Await(const std::string& event, std::chrono::seconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The lock is held from the successful search through the erase, so found stays valid; removing
  // the event makes a later wait for equal text need another post.
  auto found = events_.end();
  const bool came = posted_.wait_for(lock, bound, [&] {
    for (found = events_.begin(); found != events_.end() && *found != event; ++found) {
    }
    return found != events_.end();
  });
  if (came) events_.erase(found);
  return came;
}

bool ChildProcess::Start(const std::string& role) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    ::close(pair[0]);
    ::close(pair[1]);
    return false;
  }
  // readlink writes no terminator, which is why one byte was held back above.
  self[length] = '\0';
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 onto descriptor 3 clears close-on-exec there, so the child keeps just that end.
  posix_spawn_file_actions_adddup2(&actions, pair[1], kControlDescriptor);
  std::string roleArgument = role;
  std::vector<char*> argv{self, roleArgument.data(), nullptr};
  const int failed = ::posix_spawn(&id_, self, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  if (failed != 0) {
    id_ = -1;
    ::close(pair[0]);
    return false;
  }
  // Set before the thread starts, since Read uses it.
  control_ = pair[0];
  reader_ = std::thread([this] { Read(); });
  return true;
}

void ChildProcess::Read() {
  ReadLines(control_, [this](const std::string& line) {
    board_.Post(name_ + " " + line);
    return true;
  });
}

void ChildProcess::Tell(const std::string& line) {
  if (control_ >= 0) WriteLine(control_, line);
}

bool ChildProcess::Wait(std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (id_ > 0 && !exited_) {
    const pid_t done = ::waitpid(id_, &status_, WNOHANG);
    if (done == id_ || done < 0) {
      // Remembered because a reaped child cannot be waited for again: the destructor's Wait after
      // Leave's then answers from the kept status.
      exited_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return exited_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

ChildProcess::~ChildProcess() {
  // The end of the parent's lines tells a child that still waits to leave.
  if (control_ >= 0) ::shutdown(control_, SHUT_WR);
  if (id_ > 0 && !Wait(std::chrono::seconds(10))) {
    ::kill(id_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
  // The child's end is closed once it is gone, so the reader sees the end of its lines.
  if (reader_.joinable()) reader_.join();
  if (control_ >= 0) ::close(control_);
}

void TellParent(const std::string& line) { WriteLine(kControlDescriptor, line); }

bool AwaitParent(const std::string& line) {
  bool heard = false;
  ReadLines(kControlDescriptor, [&](const std::string& said) {
    heard = said == line;
    return !heard;
  });
  return heard;
}

}  // namespace KestDemo
