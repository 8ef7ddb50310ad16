#include "platform/unique_fd.h"

#include <unistd.h>

namespace Kest::Platform {

void UniqueFd::Reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace Kest::Platform
