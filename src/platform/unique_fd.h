#ifndef KEST_PLATFORM_UNIQUE_FD_H_
#define KEST_PLATFORM_UNIQUE_FD_H_

// A file descriptor with one owner, closed when the owner goes. Used inside the platform layer.

#include <utility>

namespace Kest::Platform {

class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }

  // Closes the present descriptor (if any) and takes fd. Errors of close are ignored: the
  // descriptor is released whatever close reports, and retrying could close a reused number.
  void Reset(int fd = -1) noexcept;

  // Gives the descriptor up without closing it.
  int Release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

}  // namespace Kest::Platform

#endif  // KEST_PLATFORM_UNIQUE_FD_H_
