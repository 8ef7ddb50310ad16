// Feeds arbitrary service names and service files to the service table. The first byte's low four
// bits give the length n of the name in UTF-16 units (0 to 15); the 2n bytes after it are those
// units, little-endian; the rest is the content of the file NAME.service, written in the target's
// own service folder before OpenService opens it.
//
// Oracles, besides the sanitizers: OpenService gives a service exactly when an independent
// reading of the rules accepts both the name (not empty, ".", ".." nor holding "/", U+0000 or a
// lone surrogate) and the file (no NUL byte; each line, without its LF and one CR before it, is
// blank (blanks and tabs only), a # comment, or key=value with the key "program" exactly once and
// an absolute path as its value, or "argument" any number of times); the service's name is the
// UTF-8 form of the name; and the settings that reading found, written out again one a line,
// make a file that opens too.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_environment.h"
#include "platform/service_table.h"

namespace {

using Kest::Platform::ServiceManager;

void Check(bool condition) {
  if (!condition) std::abort();
}

const std::filesystem::path& ServiceFolder() {
  static const std::filesystem::path folder = [] {
    std::filesystem::path made = Kest::Fuzzing::PrepareFuzzEnvironment() / "services";
    std::filesystem::create_directories(made);
    if (::setenv("KEST_SERVICE_DIR", made.c_str(), 1) != 0) std::abort();
    return made;
  }();
  return folder;
}

// The UTF-8 form of a name, or nothing for one that cannot be a file name.
std::optional<std::string> FileNameOf(const std::u16string& name) {
  if (name.empty() || name == u"." || name == u"..") return std::nullopt;
  std::string utf8;
  for (std::size_t i = 0; i < name.size(); ++i) {
    std::uint32_t c = name[i];
    if (c == 0 || c == u'/') return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (name[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return std::nullopt;  // a lone surrogate
    }
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      utf8 += static_cast<char>(0xC0 | c >> 6);
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      utf8 += static_cast<char>(0xE0 | c >> 12);
      utf8 += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | c >> 18);
      utf8 += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      utf8 += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

struct Settings {
  std::string program;
  std::vector<std::string> arguments;
};

std::optional<Settings> ReadSettings(std::string_view content) {
  Settings settings;
  bool haveProgram = false;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = start;
    while (end < content.size() && content[end] != '\n') ++end;
    std::string_view line = content.substr(start, end - start);
    start = end + 1;
    if (line.find('\0') != std::string_view::npos) return std::nullopt;
    if (!line.empty() && line[line.size() - 1] == '\r') line = line.substr(0, line.size() - 1);
    bool blank = true;
    for (const char c : line) blank = blank && (c == ' ' || c == '\t');
    if (blank || line[0] == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (key == "argument") {
      settings.arguments.emplace_back(value);
    } else if (key == "program" && !haveProgram && !value.empty() && value[0] == '/') {
      settings.program = value;
      haveProgram = true;
    } else {
      return std::nullopt;
    }
  }
  if (!haveProgram) return std::nullopt;
  return settings;
}

bool Opens(const std::u16string& name) {
  std::optional<ServiceManager> manager = ServiceManager::Open();
  Check(manager.has_value());
  return manager->OpenService(name).has_value();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ServiceFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t units = std::min<std::size_t>(data[0] & 15, (size - 1) / 2);
  std::u16string name;
  for (std::size_t i = 0; i < units; ++i) {
    name.push_back(static_cast<char16_t>(data[1 + 2 * i] | data[2 + 2 * i] << 8));
  }
  const std::string_view content(reinterpret_cast<const char*>(data) + 1 + 2 * units, size - 1 - 2 * units);

  const std::optional<std::string> fileName = FileNameOf(name);
  if (!fileName) {
    Check(!Opens(name));
    return 0;
  }
  const std::filesystem::path path = ServiceFolder() / (*fileName + ".service");
  Kest::Fuzzing::WriteWholeFile(path, content);
  std::optional<ServiceManager> manager = ServiceManager::Open();
  Check(manager.has_value());
  const auto service = manager->OpenService(name);
  const std::optional<Settings> settings = ReadSettings(content);
  Check(service.has_value() == settings.has_value());
  if (service) {
    Check(service->name() == *fileName);
    std::string again = "program=" + settings->program + "\n";
    for (const std::string& argument : settings->arguments) again += "argument=" + argument + "\n";
    Kest::Fuzzing::WriteWholeFile(path, again);
    Check(Opens(name));
  }
  std::filesystem::remove(path);
  return 0;
}
