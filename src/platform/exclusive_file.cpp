#include "platform/exclusive_file.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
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
// by the check), and is cleared again for the regular file.
UniqueFd OpenRegular(const std::string& name, int flags) {
  UniqueFd fd(::open(name.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666));
  if (!fd.valid()) return UniqueFd();
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return UniqueFd();
  const int status_flags = ::fcntl(fd.get(), F_GETFL);
  if (status_flags < 0 || ::fcntl(fd.get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
    return UniqueFd();
  }
  return fd;
}

// A busy file is a failure, not a wait: the other opener may hold it for as long as it likes.
bool LockWithoutWaiting(int fd, int lock) {
  while (::flock(fd, lock | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// OpenRegular, then `lock`; `size` receives the length measured under the lock.
UniqueFd OpenLocked(std::u16string_view path, int flags, int lock, std::uint64_t* size) {
  std::optional<std::string> name = ToSystemName(path);
  if (!name) return UniqueFd();
  UniqueFd fd = OpenRegular(*name, flags);
  if (!fd.valid() || !LockWithoutWaiting(fd.get(), lock)) return UniqueFd();
  if (size != nullptr) {
    // Measured under the lock: a writer that held the file until a moment ago may have changed
    // its length after the type check above.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return UniqueFd();
    *size = static_cast<std::uint64_t>(info.st_size);
  }
  return fd;
}

// Whether the descriptor's file is still the one that `name` names: a writer that locked a file
// which another writer has meanwhile replaced holds a lock on nothing that anyone reads.
bool StillAt(int fd, const std::string& name) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::stat(name.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The file a path names when it is a symbolic link, so that the link stays and its target is
// replaced; the path itself otherwise.
std::string ResolvedTarget(const std::string& name) {
  struct stat info {};
  if (::lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return name;
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(name.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : name;
}

bool FlushFolder(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.valid() && ::fsync(fd.get()) == 0;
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
  ~Impl() {
    if (committed) return;
    if (!aside_name.empty()) ::unlink(aside_name.c_str());
    // Only our own placeholder goes, and only while it is still the file at the path.
    if (created_target && target.valid() && StillAt(target.get(), target_name)) {
      ::unlink(target_name.c_str());
    }
  }

  std::string target_name;
  std::string folder;
  std::string aside_name;
  UniqueFd target;  // the file being replaced, locked exclusively
  UniqueFd aside;   // the new file, locked exclusively too, so that it is refused once renamed
  bool created_target = false;
  bool write_failed = false;
  bool committed = false;
};

ExclusiveFileWriter::ExclusiveFileWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ExclusiveFileWriter::~ExclusiveFileWriter() = default;

std::unique_ptr<ExclusiveFileWriter> ExclusiveFileWriter::Create(std::u16string_view path) {
  std::optional<std::string> name = ToSystemName(path);
  if (!name) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->target_name = ResolvedTarget(*name);
  const std::filesystem::path folder = std::filesystem::path(impl->target_name).parent_path();
  impl->folder = folder.empty() ? std::string(".") : folder.string();

  // The old file is opened for writing, though nothing is written to it, so that a file its
  // owner may not change is refused as it would be by a writer in place.
  impl->target = OpenRegular(impl->target_name, O_WRONLY | O_CREAT | O_EXCL);
  impl->created_target = impl->target.valid();
  if (!impl->created_target) {
    if (errno != EEXIST) return nullptr;
    impl->target = OpenRegular(impl->target_name, O_WRONLY);
  }
  if (!impl->target.valid()) return nullptr;
  if (!LockWithoutWaiting(impl->target.get(), LOCK_EX)) {
    impl->created_target = false;  // someone else holds it now: it is no longer ours to remove
    return nullptr;
  }
  if (!StillAt(impl->target.get(), impl->target_name)) return nullptr;

  struct stat info {};
  if (::fstat(impl->target.get(), &info) != 0) return nullptr;
  std::string aside = impl->folder + "/.kest-save-XXXXXX";
  impl->aside = UniqueFd(::mkostemp(aside.data(), O_CLOEXEC));
  if (!impl->aside.valid()) return nullptr;
  impl->aside_name = aside;
  if (::fchmod(impl->aside.get(), info.st_mode & 07777) != 0 ||
      !LockWithoutWaiting(impl->aside.get(), LOCK_EX)) {
    return nullptr;
  }
  return std::unique_ptr<ExclusiveFileWriter>(new ExclusiveFileWriter(std::move(impl)));
}

bool ExclusiveFileWriter::Write(std::span<const std::uint8_t> bytes) {
  if (impl_->write_failed || impl_->committed) return false;
  while (!bytes.empty()) {
    ssize_t written = ::write(impl_->aside.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      impl_->write_failed = true;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

bool ExclusiveFileWriter::Commit() {
  Impl& impl = *impl_;
  if (impl.write_failed || impl.committed) return false;
  if (::fsync(impl.aside.get()) != 0) return false;
  if (::rename(impl.aside_name.c_str(), impl.target_name.c_str()) != 0) return false;
  impl.committed = true;
  impl.aside_name.clear();
  // Without this the rename itself may not survive a crash, and the old file would come back.
  return FlushFolder(impl.folder);
}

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
