#include "platform/exclusive_file.h"

#include <cerrno>
#include <cstddef>
#include <streambuf>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"
#include "platform/utf8.h"

namespace Kest::Platform {

namespace {

// Opens a regular file without ever waiting: O_NONBLOCK makes a FIFO open at once (to be refused
// by the check), and is cleared again for the regular file. Then takes `lock` without waiting.
UniqueFd OpenLocked(std::u16string_view path, int flags, int lock, std::uint64_t* size) {
  std::optional<std::string> name = ToSystemName(path);
  if (!name) return UniqueFd();
  UniqueFd fd(::open(name->c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666));
  if (!fd.valid()) return UniqueFd();
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return UniqueFd();
  const int status_flags = ::fcntl(fd.get(), F_GETFL);
  if (status_flags < 0 || ::fcntl(fd.get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
    return UniqueFd();
  }
  // A busy file is a failure, not a wait: the other opener may hold it for as long as it likes.
  while (::flock(fd.get(), lock | LOCK_NB) != 0) {
    if (errno != EINTR) return UniqueFd();
  }
  if (size != nullptr) {
    // Measured under the lock: a writer that held the file until a moment ago may have changed
    // its length after the type check above.
    if (::fstat(fd.get(), &info) != 0) return UniqueFd();
    *size = static_cast<std::uint64_t>(info.st_size);
  }
  return fd;
}

// A read-only stream buffer over a descriptor it does not own.
class DescriptorStreamBuffer : public std::streambuf {
 public:
  explicit DescriptorStreamBuffer(int fd) : fd_(fd) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    ssize_t got;
    do {
      got = ::read(fd_, buffer_, sizeof(buffer_));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return traits_type::eof();
    setg(buffer_, buffer_, buffer_ + got);
    return traits_type::to_int_type(*gptr());
  }

  pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                   std::ios_base::openmode which) override {
    const pos_type failed(off_type(-1));
    if ((which & std::ios_base::in) == 0) return failed;
    const off_type buffered = egptr() - gptr();
    if (direction == std::ios_base::cur) {
      const off_t here = ::lseek(fd_, 0, SEEK_CUR);
      if (here < 0) return failed;
      const off_type position = here - buffered;
      if (offset == 0) return pos_type(position);  // tellg: keep what is buffered
      offset += position;
      direction = std::ios_base::beg;
    }
    const off_t result =
        ::lseek(fd_, offset, direction == std::ios_base::beg ? SEEK_SET : SEEK_END);
    if (result < 0) return failed;
    setg(buffer_, buffer_, buffer_);
    return pos_type(result);
  }

  pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
    return seekoff(off_type(position), std::ios_base::beg, which);
  }

 private:
  int fd_;
  char buffer_[65536];
};

}  // namespace

// ---- ExclusiveFileWriter ----------------------------------------------------------------------

struct ExclusiveFileWriter::Impl {
  UniqueFd fd;
};

ExclusiveFileWriter::ExclusiveFileWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ExclusiveFileWriter::~ExclusiveFileWriter() = default;

std::unique_ptr<ExclusiveFileWriter> ExclusiveFileWriter::Create(std::u16string_view path) {
  // No O_TRUNC: the content may only go once the lock is ours, so that a refused save leaves the
  // file of another opener intact.
  UniqueFd fd = OpenLocked(path, O_WRONLY | O_CREAT, LOCK_EX, nullptr);
  if (!fd.valid() || ::ftruncate(fd.get(), 0) != 0) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->fd = std::move(fd);
  return std::unique_ptr<ExclusiveFileWriter>(new ExclusiveFileWriter(std::move(impl)));
}

bool ExclusiveFileWriter::Write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(impl_->fd.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

bool ExclusiveFileWriter::Flush() { return ::fsync(impl_->fd.get()) == 0; }

// ---- SharedFileReader -------------------------------------------------------------------------

struct SharedFileReader::Impl {
  explicit Impl(UniqueFd file, std::uint64_t file_size)
      : fd(std::move(file)), size(file_size), buffer(fd.get()), stream(&buffer) {}
  UniqueFd fd;
  std::uint64_t size;
  DescriptorStreamBuffer buffer;
  std::istream stream;
};

SharedFileReader::SharedFileReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SharedFileReader::~SharedFileReader() = default;

std::unique_ptr<SharedFileReader> SharedFileReader::Open(std::u16string_view path) {
  std::uint64_t size = 0;
  UniqueFd fd = OpenLocked(path, O_RDONLY, LOCK_SH, &size);
  if (!fd.valid()) return nullptr;
  return std::unique_ptr<SharedFileReader>(
      new SharedFileReader(std::make_unique<Impl>(std::move(fd), size)));
}

std::istream& SharedFileReader::Stream() { return impl_->stream; }

std::uint64_t SharedFileReader::Size() const noexcept { return impl_->size; }

}  // namespace Kest::Platform
