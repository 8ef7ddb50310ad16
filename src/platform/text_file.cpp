#include "platform/text_file.h"

#include "platform/unique_fd.h"
#include "platform/utf8.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <streambuf>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kest::Platform {
namespace {

constexpr char kCarriageReturn = '\x0D';
constexpr char kLineFeed = '\x0A';
constexpr char kEndOfText = '\x1A';  // Ctrl-Z: text mode ends the content here

// The translating buffer. Raw bytes are read in blocks; a CR at the end of a block waits for
// the first byte of the next block before it is decided whether it belongs to a CR LF pair.
class TextFileBuffer : public std::streambuf {
 public:
  explicit TextFileBuffer(UniqueFd file) : file_(std::move(file)) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    std::size_t produced = 0;
    while (produced == 0 && !ended_) Translate(produced);
    setg(text_.data(), text_.data(), text_.data() + produced);
    if (produced == 0) return traits_type::eof();
    return traits_type::to_int_type(*gptr());
  }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;

  // Fills text_ from position `produced` on with translated bytes, reading one raw block when
  // none are left; sets ended_ at the end of the file or at the first 0x1A byte.
  void Translate(std::size_t& produced) {
    if (rawPos_ == rawEnd_) {
      rawPos_ = 0;
      rawEnd_ = ReadBlock();
      if (rawEnd_ == 0) {
        if (pendingCarriageReturn_) text_[produced++] = kCarriageReturn;
        pendingCarriageReturn_ = false;
        ended_ = true;
        return;
      }
    }
    // One pending CR plus one byte per raw byte never exceeds the output block.
    while (rawPos_ < rawEnd_ && produced + 1 < text_.size()) {
      const char c = raw_[rawPos_];
      if (pendingCarriageReturn_) {
        pendingCarriageReturn_ = false;
        if (c == kLineFeed) {
          text_[produced++] = kLineFeed;
          ++rawPos_;
          continue;
        }
        text_[produced++] = kCarriageReturn;
      }
      if (c == kEndOfText) {
        ended_ = true;
        return;
      }
      ++rawPos_;
      if (c == kCarriageReturn) {
        pendingCarriageReturn_ = true;
      } else {
        text_[produced++] = c;
      }
    }
  }

  // One read of the descriptor: the number of bytes read, 0 at the end of the file. A failure
  // throws, which the stream turns into its badbit.
  std::size_t ReadBlock() {
    for (;;) {
      const ssize_t n = ::read(file_.get(), raw_.data(), raw_.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) throw std::runtime_error("text file read failed");
    }
  }

  UniqueFd file_;
  std::array<char, kBlock> raw_{};
  std::array<char, kBlock> text_{};
  std::size_t rawPos_ = 0;
  std::size_t rawEnd_ = 0;
  bool pendingCarriageReturn_ = false;
  bool ended_ = false;
};

// A stream that owns its buffer.
class TextFileStream : public std::istream {
 public:
  explicit TextFileStream(std::unique_ptr<TextFileBuffer> buffer)
      : std::istream(buffer.get()), buffer_(std::move(buffer)) {}

 private:
  std::unique_ptr<TextFileBuffer> buffer_;
};

}  // namespace

std::unique_ptr<std::istream> OpenTextFile(const std::u16string& path) {
  const std::optional<std::string> name = ToSystemName(path);
  if (!name) return nullptr;
  int fd;
  do {
    fd = ::open(name->c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  UniqueFd file(fd);
  struct stat info {};
  // A directory opens for reading here but not on Windows.
  if (::fstat(file.get(), &info) != 0 || S_ISDIR(info.st_mode)) return nullptr;
  return std::make_unique<TextFileStream>(std::make_unique<TextFileBuffer>(std::move(file)));
}

}  // namespace Kest::Platform
