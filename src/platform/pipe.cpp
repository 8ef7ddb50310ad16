#include "platform/pipe.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/environment.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"

namespace Kest::Platform {

namespace {

using Clock = std::chrono::steady_clock;

struct SocketAddress {
  sockaddr_un address;
  socklen_t length;
};

void SetStatus(PipeStatus* status, PipeStatus value) {
  if (status != nullptr) *status = value;
}

// The abstract address of a pipe path: a leading NUL byte, then the namespace prefix and the
// path in UTF-8, without a terminator (the length says where it ends).
std::optional<SocketAddress> MakeAddress(std::u16string_view path) {
  std::optional<std::string> name = ToSystemName(path);
  if (!name) return std::nullopt;
  std::string full = GetEnvironmentVariable("KEST_PIPE_NAMESPACE").value_or(std::string());
  full += *name;
  SocketAddress result{};
  if (full.size() > sizeof(result.address.sun_path) - 1) return std::nullopt;
  result.address.sun_family = AF_UNIX;
  result.address.sun_path[0] = '\0';
  std::memcpy(result.address.sun_path + 1, full.data(), full.size());
  result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + full.size());
  return result;
}

// A fresh non-blocking socket and the address that `path` names: what both ends start from.
struct Endpoint {
  SocketAddress address;
  UniqueFd socket;

  const sockaddr* raw_address() const {
    return reinterpret_cast<const sockaddr*>(&address.address);
  }
};

// Nothing, with the reason in *status, when the path cannot become an address (kBadName) or the
// system gives no socket (kFailed).
std::optional<Endpoint> OpenEndpoint(std::u16string_view path, PipeStatus* status) {
  std::optional<SocketAddress> address = MakeAddress(path);
  if (!address) {
    SetStatus(status, PipeStatus::kBadName);
    return std::nullopt;
  }
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.valid()) {
    SetStatus(status, PipeStatus::kFailed);
    return std::nullopt;
  }
  return Endpoint{*address, std::move(socket)};
}

// One wait of at most a step, and no longer than what is left before the deadline (rounded up
// to a whole millisecond so that a short remainder does not turn into a busy loop).
void WaitOnce(int fd, short events, std::optional<Clock::time_point> deadline) {
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kPipeWaitStep);
  if (deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    wait = std::clamp(left, std::chrono::milliseconds(1), wait);
  }
  pollfd entry{fd, events, 0};
  // EINTR and the event bits need no handling: the caller simply tries its transfer again.
  ::poll(&entry, 1, static_cast<int>(wait.count()));
}

// Whether a failed transfer means that the peer is gone for good, as opposed to a shortage of
// memory that a later attempt may overcome.
bool PeerIsGone(int error) { return error != ENOMEM && error != ENOBUFS; }

// The most pieces one gathered system call is given; a longer list takes more calls.
constexpr std::size_t kMaxGatheredPieces = 16;

}  // namespace

struct PipeStream::Impl {
  explicit Impl(UniqueFd socket)
      : fd(std::move(socket)),
        ahead(std::make_unique_for_overwrite<std::uint8_t[]>(kPipeReadAhead)) {}

  // Moves bytes through `transfer` (one non-blocking recv or send) until all have moved, waiting
  // between attempts for `events`. The descriptor stays open until the destructor, so a
  // concurrent Close can only make these calls fail, never hit another file.
  template <typename Transfer>
  bool Run(std::size_t total, WaitBudget budget, short events, Transfer transfer) {
    if (total == 0 || closed.load(std::memory_order_acquire)) return false;
    std::optional<Clock::time_point> deadline;
    if (!budget.IsUnlimited()) deadline = budget.DeadlineFrom(Clock::now());
    std::size_t done = 0;
    for (;;) {
      while (done < total) {
        ssize_t moved = transfer(done);
        if (moved > 0) {
          done += static_cast<std::size_t>(moved);
        } else if (moved == 0) {
          MarkClosed();  // end of stream: the peer has closed its end
          return false;
        } else if (errno == EINTR) {
          continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
          break;
        } else {
          if (PeerIsGone(errno)) MarkClosed();
          return false;
        }
      }
      if (done == total) return true;
      if (deadline && Clock::now() >= *deadline) return false;
      WaitOnce(fd.get(), events, deadline);
      if (closed.load(std::memory_order_acquire)) return false;
    }
  }

  void MarkClosed() noexcept {
    if (!closed.exchange(true, std::memory_order_acq_rel)) ::shutdown(fd.get(), SHUT_RDWR);
  }

  const UniqueFd fd;
  std::atomic<bool> closed{false};
  // Bytes taken from the socket beyond what the reads so far asked for: [aheadBegin, aheadEnd).
  // Only the reading thread touches them.
  const std::unique_ptr<std::uint8_t[]> ahead;
  std::size_t aheadBegin = 0;
  std::size_t aheadEnd = 0;
};

PipeStream::PipeStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PipeStream::~PipeStream() = default;

bool PipeStream::ReadExact(std::span<std::uint8_t> bytes, WaitBudget budget) {
  Impl& self = *impl_;
  if (bytes.empty() || self.closed.load(std::memory_order_acquire)) return false;
  const std::size_t kept = std::min(bytes.size(), self.aheadEnd - self.aheadBegin);
  std::memcpy(bytes.data(), self.ahead.get() + self.aheadBegin, kept);
  self.aheadBegin += kept;
  if (kept == bytes.size()) return true;

  // The read-ahead is used up. Each refill below hands this read everything it holds, up to what
  // is still missing, so whatever it keeps was taken only once the read was complete: a failed
  // read leaves it empty.
  self.aheadBegin = self.aheadEnd = 0;
  const std::span<std::uint8_t> rest = bytes.subspan(kept);
  const int fd = self.fd.get();
  return self.Run(rest.size(), budget, POLLIN, [&](std::size_t done) -> ssize_t {
    const std::size_t missing = rest.size() - done;
    // A large read goes straight to its target, never taking more than it asked for.
    if (missing >= kPipeReadAhead) return ::recv(fd, rest.data() + done, missing, MSG_DONTWAIT);
    const ssize_t got = ::recv(fd, self.ahead.get(), kPipeReadAhead, MSG_DONTWAIT);
    if (got <= 0) return got;
    const std::size_t used = std::min(static_cast<std::size_t>(got), missing);
    std::memcpy(rest.data() + done, self.ahead.get(), used);
    self.aheadBegin = used;
    self.aheadEnd = static_cast<std::size_t>(got);
    return static_cast<ssize_t>(used);
  });
}

bool PipeStream::WriteExact(std::span<const std::uint8_t> bytes, WaitBudget budget) {
  return WriteGathered(std::span<const std::span<const std::uint8_t>>(&bytes, 1), budget);
}

bool PipeStream::WriteGathered(std::span<const std::span<const std::uint8_t>> pieces,
                               WaitBudget budget) {
  std::size_t total = 0;
  for (const auto& piece : pieces) total += piece.size();
  const int fd = impl_->fd.get();
  return impl_->Run(total, budget, POLLOUT, [&](std::size_t done) {
    // What is left from byte `done` on, as far as one call takes it.
    std::array<iovec, kMaxGatheredPieces> vectors;
    std::size_t count = 0;
    std::size_t skip = done;
    for (const auto& piece : pieces) {
      if (skip >= piece.size()) {
        skip -= piece.size();
        continue;
      }
      // sendmsg only reads through iov_base; the const is the system interface's omission.
      vectors[count++] = iovec{const_cast<std::uint8_t*>(piece.data()) + skip, piece.size() - skip};
      skip = 0;
      if (count == vectors.size()) break;
    }
    msghdr message{};
    message.msg_iov = vectors.data();
    message.msg_iovlen = count;
    // A write of 0 bytes cannot happen here (done < total), so 0 never stands for success.
    return ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
  });
}

void PipeStream::Close() noexcept { impl_->MarkClosed(); }

bool PipeStream::IsClosed() const noexcept {
  return impl_->closed.load(std::memory_order_acquire);
}

struct PipeListener::Impl {
  explicit Impl(UniqueFd socket) : fd(std::move(socket)) {}
  const UniqueFd fd;
};

PipeListener::PipeListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PipeListener::~PipeListener() = default;

std::unique_ptr<PipeListener> PipeListener::Listen(std::u16string_view path, PipeStatus* status) {
  std::optional<Endpoint> end = OpenEndpoint(path, status);
  if (!end) return nullptr;
  if (::bind(end->socket.get(), end->raw_address(), end->address.length) != 0) {
    SetStatus(status, errno == EADDRINUSE ? PipeStatus::kInUse : PipeStatus::kFailed);
    return nullptr;
  }
  // The smallest queue the system keeps (one waiting client): a client of a busy listener is
  // refused at once and retries, instead of queueing behind work it would time out waiting for.
  if (::listen(end->socket.get(), 0) != 0) {
    SetStatus(status, PipeStatus::kFailed);
    return nullptr;
  }
  SetStatus(status, PipeStatus::kOk);
  return std::unique_ptr<PipeListener>(
      new PipeListener(std::make_unique<Impl>(std::move(end->socket))));
}

std::unique_ptr<PipeStream> PipeListener::Accept(const std::function<bool()>& should_stop) {
  const int fd = impl_->fd.get();
  bool back_off = false;
  for (;;) {
    if (should_stop && should_stop()) return nullptr;
    if (back_off) {
      // The system refused a descriptor (EMFILE, ENOBUFS...): the client stays queued, and
      // trying again at once would only spin, so sit out one step.
      ::poll(nullptr, 0, static_cast<int>(kPipeWaitStep.count()));
      back_off = false;
      continue;
    }
    pollfd entry{fd, POLLIN, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(kPipeWaitStep.count()));
    if (ready < 0 && errno != EINTR) back_off = true;
    if (ready <= 0) continue;
    UniqueFd client(::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (client.valid()) {
      return std::unique_ptr<PipeStream>(
          new PipeStream(std::make_unique<PipeStream::Impl>(std::move(client))));
    }
    // A client that gave up between the wait and the accept is no reason to stop waiting.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
      back_off = true;
    }
  }
}

std::unique_ptr<PipeStream> ConnectPipe(std::u16string_view path, PipeStatus* status) {
  std::optional<Endpoint> end = OpenEndpoint(path, status);
  if (!end) return nullptr;
  UniqueFd& socket = end->socket;
  int result = ::connect(socket.get(), end->raw_address(), end->address.length);
  if (result != 0 && (errno == EINPROGRESS || errno == EINTR)) {
    // Local stream sockets connect at once or not at all; should one still be in progress,
    // give it one step.
    pollfd entry{socket.get(), POLLOUT, 0};
    int error = ETIMEDOUT;
    if (::poll(&entry, 1, static_cast<int>(kPipeWaitStep.count())) > 0) {
      socklen_t length = sizeof(error);
      if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    }
    result = error == 0 ? 0 : -1;
    errno = error;
  }
  if (result != 0) {
    // ECONNREFUSED: no listener; EAGAIN: its queue is full, as when every pipe instance is busy.
    const bool nobody = errno == ECONNREFUSED || errno == ENOENT || errno == EAGAIN ||
                        errno == ETIMEDOUT;
    SetStatus(status, nobody ? PipeStatus::kNoListener : PipeStatus::kFailed);
    return nullptr;
  }
  SetStatus(status, PipeStatus::kOk);
  return std::unique_ptr<PipeStream>(
      new PipeStream(std::make_unique<PipeStream::Impl>(std::move(socket))));
}

}  // namespace Kest::Platform
