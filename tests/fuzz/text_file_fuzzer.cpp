// Feeds arbitrary bytes to the text-mode reader as the content of a file. The first byte m
// places the rest: at the start of the file when m is 0, else after 65536 - m bytes of plain
// text, so that it straddles the reader's 64 KiB blocks and a CR can fall on the last byte of
// one block with its LF (or not) in the next.
//
// Oracle, besides the sanitizers: the reader delivers exactly what an independent reading gives
// (CR LF as LF, any other CR kept, nothing from the first 0x1A byte on), and reports no error.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>

#include "fuzz/fuzz_environment.h"
#include "platform/text_file.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string TextModeReading(const std::string& raw) {
  std::string text;
  for (std::size_t i = 0; i < raw.size() && raw[i] != '\x1A'; ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;  // the LF follows
    text += raw[i];
  }
  return text;
}

const std::filesystem::path& FilePath() {
  static const std::filesystem::path path = Kest::Fuzzing::PrepareFuzzEnvironment() / "text file";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FilePath();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr std::size_t kBlock = 64 * 1024;
  const std::size_t filler = data[0] == 0 ? 0 : kBlock - data[0];
  std::string raw(filler, 'a');
  raw.append(reinterpret_cast<const char*>(data) + 1, size - 1);
  Kest::Fuzzing::WriteWholeFile(FilePath(), raw);
  const std::u16string path = FilePath().u16string();
  std::unique_ptr<std::istream> stream = Kest::Platform::OpenTextFile(path);
  Check(stream != nullptr);
  const std::string text((std::istreambuf_iterator<char>(*stream)), std::istreambuf_iterator<char>());
  Check(!stream->bad());
  Check(text == TextModeReading(raw));
  return 0;
}
