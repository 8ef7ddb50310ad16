#ifndef KEST_PLATFORM_PIPE_H_
#define KEST_PLATFORM_PIPE_H_

// Named pipes on this machine: Unix-domain stream sockets in Linux's abstract namespace.
//
// A pipe path such as \\.\pipe\KEST/Communication/Server becomes the abstract socket address
// made of the value of the environment variable KEST_PIPE_NAMESPACE (UTF-8, empty when unset)
// immediately followed by the whole path in UTF-8, with no terminator. Peers in any language find
// each other by that rule; tests set a prefix of their own so that parallel runs never meet.
//
// Abstract sockets carry no permissions: every local process may connect, which is the access the
// Windows named pipes granted to everyone. They vanish with their last descriptor, as pipes do, and a
// second listener on the same address fails, which is how an already served pipe is detected.
//
// Nothing here logs; every failure is reported by the result.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace Kest::Platform {

// The length of one wait step of every pipe operation: closure and stop requests are looked at
// at least this often.
inline constexpr std::chrono::milliseconds kPipeWaitStep{500};

// How many bytes a stream takes from the system at once for reads smaller than this, keeping what
// goes beyond the read for the reads that follow: a run of small reads (a frame header, word by
// word) then costs one system call instead of one each.
inline constexpr std::size_t kPipeReadAhead = 64 * 1024;

// Why a pipe could not be listened on or connected to.
enum class PipeStatus {
  kOk,
  kBadName,     // empty, holding U+0000 or a lone surrogate, or too long for a socket address
  kInUse,       // another listener serves this name (listen only)
  kNoListener,  // nobody listens on this name, or its queue of waiting clients is full
  kFailed,      // any other failure of the operating system
};

// How long one transfer may wait: a number of steps of kPipeWaitStep counted from its start, or
// a fixed point in time. Each single wait lasts at most one step.
class WaitBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // At most `steps` steps from the start of the transfer. A budget of 0 still grants one step:
  // every transfer may wait once.
  static constexpr WaitBudget Steps(std::uint32_t steps) noexcept {
    return WaitBudget(steps == 0 ? 1 : steps, Clock::time_point());
  }

  // Until `deadline` and no longer, so that several transfers can share one deadline. A transfer
  // still moves what it can at once when the deadline has passed; it just does not wait.
  static constexpr WaitBudget Until(Clock::time_point deadline) noexcept {
    return WaitBudget(0, deadline);
  }

  // No limit: the transfer waits until it completes or the stream is closed (a receive
  // "without deadline").
  static constexpr WaitBudget Unlimited() noexcept {
    return WaitBudget(0, Clock::time_point::max());
  }

  constexpr bool IsUnlimited() const noexcept {
    return steps_ == 0 && until_ == Clock::time_point::max();
  }

  // The number of steps; 0 for a budget made by Until or Unlimited.
  constexpr std::uint32_t steps() const noexcept { return steps_; }

  // The moment by which a transfer that starts at `start` must be done; time_point::max() when
  // unlimited.
  constexpr Clock::time_point DeadlineFrom(Clock::time_point start) const noexcept {
    return steps_ != 0 ? start + kPipeWaitStep * steps_ : until_;
  }

 private:
  constexpr WaitBudget(std::uint32_t steps, Clock::time_point until) noexcept
      : steps_(steps), until_(until) {}
  std::uint32_t steps_;      // 0 = fixed by until_
  Clock::time_point until_;  // max() = unlimited
};

// One end of a connected pipe: a non-blocking socket waited on with poll(). Owns its socket.
//
// Any thread may call Close and IsClosed at any time, also while another thread is inside
// ReadExact or WriteExact; that thread returns false within one wait step (in practice at
// once). Close does not release the descriptor (the destructor does), so no concurrent transfer
// can ever touch a descriptor number that was reused meanwhile. At most one thread reads and at
// most one thread writes at a time; the caller serialises each direction.
class PipeStream {
 public:
  PipeStream(const PipeStream&) = delete;
  PipeStream& operator=(const PipeStream&) = delete;

  // Releases the socket. No other thread may be inside a call on this stream any more.
  ~PipeStream();

  // Reads exactly the next bytes.size() bytes of the stream into bytes. Fails at once when the
  // stream is closed (even with bytes read ahead) or bytes is empty; otherwise waits in steps,
  // looking at the closed flag after every step, until all bytes arrived (true), the budget is
  // used up or the stream was closed (false). A peer that has gone away (end of stream, reset)
  // closes the stream for good, but only once a read needs more than it sent. Bytes read ahead
  // (kPipeReadAhead) are delivered in order and exactly once, so how reads are sized never
  // changes which bytes each one gets. After a failure the bytes that arrived for this read are
  // lost (none beyond them) and the content of `bytes` is unspecified; the stream stays usable
  // when it is not closed.
  bool ReadExact(std::span<std::uint8_t> bytes, WaitBudget budget);

  // Writes exactly bytes.size() bytes, with the same waiting, closed-flag and failure rules as
  // ReadExact. A failed write may have sent a part of the bytes. Never raises SIGPIPE.
  bool WriteExact(std::span<const std::uint8_t> bytes, WaitBudget budget);

  // Writes the pieces one after the other as one transfer: the rules of WriteExact for the run of
  // all their bytes, one budget for the whole run, and as few system calls as the pipe allows (one
  // when it has room for them all). Empty pieces are skipped; no bytes at all fail at once.
  bool WriteGathered(std::span<const std::span<const std::uint8_t>> pieces, WaitBudget budget);

  // Marks the stream closed for good and shuts the socket down in both directions, so that a
  // transfer in progress on another thread wakes up and the peer sees the end of the stream.
  // Idempotent; safe from any thread.
  void Close() noexcept;

  // True after Close, and after a transfer found that the peer has gone away.
  bool IsClosed() const noexcept;

 private:
  friend class PipeListener;
  friend std::unique_ptr<PipeStream> ConnectPipe(std::u16string_view, PipeStatus*);
  struct Impl;
  explicit PipeStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The listening side of a pipe name: one listening socket, held from Listen until destruction.
// The queue of clients that connected while no Accept runs holds one client; further clients are
// refused at once (ConnectPipe gives kNoListener), as when every instance of a pipe is busy.
class PipeListener {
 public:
  // Listens on `path` (the whole pipe path, e.g. \\.\pipe\NAME, used as given). Null on failure,
  // with the reason in *status when status is not null: kInUse when another listener already
  // serves this name, kBadName for a name that cannot become a socket address.
  static std::unique_ptr<PipeListener> Listen(std::u16string_view path,
                                              PipeStatus* status = nullptr);

  PipeListener(const PipeListener&) = delete;
  PipeListener& operator=(const PipeListener&) = delete;

  // Stops listening; the name is free again once no descriptor of it is left.
  ~PipeListener();

  // Waits for the next client in steps of kPipeWaitStep and returns its connected stream.
  // should_stop is called before every wait (so before the first as well) and the call returns
  // null as soon as it answers true; a client found by a wait wins over a stop requested at the
  // same moment. Failures of the operating system (such as running out of descriptors) are
  // waited out a step at a time rather than returned, so a caller that accepts in a loop never
  // spins. One thread accepts at a time.
  std::unique_ptr<PipeStream> Accept(const std::function<bool()>& should_stop);

 private:
  struct Impl;
  explicit PipeListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One attempt to connect to the pipe at `path` (the whole pipe path, used as given). Fails at
// once when nobody listens or the listener's queue is full (kNoListener): retrying is the
// caller's business. Null on failure, with the reason in *status when status is not null.
std::unique_ptr<PipeStream> ConnectPipe(std::u16string_view path, PipeStatus* status = nullptr);

}  // namespace Kest::Platform

#endif  // KEST_PLATFORM_PIPE_H_
