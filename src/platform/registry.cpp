#include "platform/registry.h"

#include <cstddef>
#include <cstdio>
#include <new>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/environment.h"
#include "platform/file_io.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"

namespace Kest::Platform {

namespace {

constexpr const char* kValuesFile = "values";

std::optional<std::string> RegistryRoot() {
  if (auto root = GetEnvironmentVariable("KEST_REGISTRY_ROOT"); root && !root->empty()) {
    return root;
  }
  if (auto home = ConfigurationHome()) return *home + "/kest/registry";
  return std::nullopt;
}

const char* HiveFolder(RegistryHive hive) {
  return hive == RegistryHive::kCurrentUser ? "HKEY_CURRENT_USER" : "HKEY_USERS";
}

// The folder of a key: the hive folder below the root, then one folder per backslash-separated
// name. A name that could leave its parent or make an ambiguous folder is refused.
std::optional<std::string> KeyFolder(RegistryHive hive, std::u16string_view path) {
  std::optional<std::string> root = RegistryRoot();
  if (!root) return std::nullopt;
  std::string folder = *root + "/" + HiveFolder(hive);
  if (path.empty()) return folder;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(path.find(u'\\', start), path.size());
    const std::u16string_view name = path.substr(start, end - start);
    if (name.empty() || name == u"." || name == u".." ||
        name.find_first_of(std::u16string_view(u"/\0", 2)) != std::u16string_view::npos) {
      return std::nullopt;
    }
    std::optional<std::string> utf8 = ToUtf8(name);
    if (!utf8) return std::nullopt;
    folder += "/" + *utf8;
    if (end == path.size()) return folder;
    start = end + 1;
  }
}

// ---- The value syntax -------------------------------------------------------------------------

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted text at the front of `line` (with \\ and \" escapes) and removes it from line.
std::optional<std::string> TakeQuoted(std::string_view& line) {
  if (line.empty() || line.front() != '"') return std::nullopt;
  std::string text;
  for (std::size_t i = 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      line.remove_prefix(i + 1);
      return text;
    }
    if (c == '\\') {
      if (i + 1 == line.size() || (line[i + 1] != '\\' && line[i + 1] != '"')) return std::nullopt;
      text.push_back(line[++i]);
    } else {
      text.push_back(c);
    }
  }
  return std::nullopt;
}

bool TakePrefix(std::string_view& line, std::string_view prefix) {
  if (line.substr(0, prefix.size()) != prefix) return false;
  line.remove_prefix(prefix.size());
  return true;
}

// A comma-separated list of bytes of one or two hex digits each; the empty text is no bytes.
std::optional<std::vector<std::uint8_t>> ParseHexList(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  if (text.empty()) return bytes;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(text.find(',', start), text.size());
    const std::string_view item = text.substr(start, end - start);
    if (item.empty() || item.size() > 2) return std::nullopt;
    int value = 0;
    for (char c : item) {
      const int digit = HexDigit(c);
      if (digit < 0) return std::nullopt;
      value = value * 16 + digit;
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
    if (end == text.size()) return bytes;
    start = end + 1;
  }
}

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The value name of a line of the form "name"=..., whatever follows the equals sign.
std::optional<std::string> LineName(std::string_view line) {
  line = Trim(line);
  std::optional<std::string> name = TakeQuoted(line);
  if (!name || line.empty() || line.front() != '=') return std::nullopt;
  return name;
}

std::vector<std::uint8_t> Utf16LeWithTerminator(std::u16string_view text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve((text.size() + 1) * 2);
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// One line: its name and value, or nothing when any part of it does not parse.
std::optional<std::pair<std::string, RegistryValue>> ParseLine(std::string_view line) {
  line = Trim(line);
  std::optional<std::string> name = TakeQuoted(line);
  if (!name || !TakePrefix(line, "=")) return std::nullopt;
  RegistryValue value{};
  if (!line.empty() && line.front() == '"') {
    std::optional<std::string> text = TakeQuoted(line);
    if (!text || !line.empty()) return std::nullopt;
    std::optional<std::u16string> utf16 = FromUtf8(*text);
    if (!utf16) return std::nullopt;
    value.type = RegistryValueType::kString;
    value.data = Utf16LeWithTerminator(*utf16);
  } else if (TakePrefix(line, "dword:")) {
    if (line.empty() || line.size() > 8) return std::nullopt;
    std::uint32_t number = 0;
    for (char c : line) {
      const int digit = HexDigit(c);
      if (digit < 0) return std::nullopt;
      number = number * 16 + static_cast<std::uint32_t>(digit);
    }
    value.type = RegistryValueType::kDword;
    for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
  } else if (TakePrefix(line, "hex(b):")) {
    auto bytes = ParseHexList(line);
    if (!bytes || bytes->size() != 8) return std::nullopt;
    value.type = RegistryValueType::kQword;
    value.data = std::move(*bytes);
  } else if (TakePrefix(line, "hex:")) {
    auto bytes = ParseHexList(line);
    if (!bytes) return std::nullopt;
    value.type = RegistryValueType::kBinary;
    value.data = std::move(*bytes);
  } else {
    return std::nullopt;
  }
  return std::make_pair(std::move(*name), std::move(value));
}

// A text that one quoted field of one line can carry.
bool FitsOneLine(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string Quote(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

std::string HexList(std::span<const std::uint8_t> bytes) {
  std::string list;
  char item[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(item, sizeof(item), i == 0 ? "%02x" : ",%02x", bytes[i]);
    list += item;
  }
  return list;
}

// The line for one value, or nothing when the data do not fit the type or one line.
std::optional<std::string> FormatLine(const std::string& name, RegistryValueType type,
                                      std::span<const std::uint8_t> data) {
  std::string line = Quote(name) + "=";
  switch (type) {
    case RegistryValueType::kDword: {
      if (data.size() != 4) return std::nullopt;
      const std::uint32_t number = data[0] | (data[1] << 8) | (data[2] << 16) |
                                   (static_cast<std::uint32_t>(data[3]) << 24);
      char digits[16];
      std::snprintf(digits, sizeof(digits), "dword:%08x", number);
      return line + digits;
    }
    case RegistryValueType::kQword:
      if (data.size() != 8) return std::nullopt;
      return line + "hex(b):" + HexList(data);
    case RegistryValueType::kBinary:
      return line + "hex:" + HexList(data);
    case RegistryValueType::kString: {
      if (data.size() % 2 != 0) return std::nullopt;
      std::u16string text;
      for (std::size_t i = 0; i < data.size(); i += 2) {
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
      }
      if (!text.empty() && text.back() == u'\0') text.pop_back();
      std::optional<std::string> utf8 = ToUtf8(text);
      if (!utf8 || !FitsOneLine(*utf8)) return std::nullopt;
      return line + Quote(*utf8);
    }
  }
  return std::nullopt;
}

std::optional<std::string> ValueName(std::u16string_view name) {
  std::optional<std::string> utf8 = ToUtf8(name);
  if (!utf8 || utf8->empty() || !FitsOneLine(*utf8)) return std::nullopt;
  return utf8;
}

std::vector<std::string_view> SplitLines(std::string_view content) {
  std::vector<std::string_view> lines;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    lines.push_back(content.substr(0, end));
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

RegistryKey::RegistryKey(std::string folder, bool writable)
    : folder_(std::move(folder)), writable_(writable) {}

std::optional<RegistryKey> RegistryKey::Open(RegistryHive hive, std::u16string_view path) {
  std::optional<std::string> folder = KeyFolder(hive, path);
  if (!folder || !IsFolder(*folder)) return std::nullopt;
  return RegistryKey(std::move(*folder), false);
}

std::optional<RegistryKey> RegistryKey::OpenOrCreate(RegistryHive hive,
                                                     std::u16string_view path) {
  std::optional<std::string> folder = KeyFolder(hive, path);
  if (!folder || !MakeFolders(*folder)) return std::nullopt;
  // A key that exists but cannot be written to is not open for writing.
  if (::access(folder->c_str(), W_OK | X_OK) != 0) return std::nullopt;
  return RegistryKey(std::move(*folder), true);
}

std::optional<RegistryValue> RegistryKey::Query(std::u16string_view name) const {
  std::optional<std::string> wanted = ValueName(name);
  if (!wanted) return std::nullopt;
  std::optional<std::string> content = ReadRegularFile(folder_ + "/" + kValuesFile);
  if (!content) return std::nullopt;
  try {
    std::optional<RegistryValue> found;
    for (std::string_view line : SplitLines(*content)) {
      auto parsed = ParseLine(line);
      if (parsed && parsed->first == *wanted) found = std::move(parsed->second);
    }
    return found;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

bool RegistryKey::Set(std::u16string_view name, RegistryValueType type,
                      std::span<const std::uint8_t> data) {
  if (!writable_) return false;
  try {
    std::optional<std::string> utf8_name = ValueName(name);
    if (!utf8_name) return false;
    std::optional<std::string> new_line = FormatLine(*utf8_name, type, data);
    if (!new_line) return false;

    // Setters of one key take turns, so that two read-modify-write rounds never lose a value.
    UniqueFd folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return false;
    while (::flock(folder.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return false;
    }

    const std::string path = folder_ + "/" + kValuesFile;
    std::string old_content;
    if (auto existing = ReadRegularFile(path)) {
      old_content = std::move(*existing);
    } else if (::access(path.c_str(), F_OK) == 0) {
      return false;  // there, but unreadable: rewriting it would lose its lines
    }
    std::string content;
    bool placed = false;
    for (std::string_view line : SplitLines(old_content)) {
      if (LineName(line) == utf8_name) {
        if (placed) continue;  // a later duplicate would hide the new value
        content += *new_line;
        placed = true;
      } else {
        content += line;
      }
      content += '\n';
    }
    if (!placed) content += *new_line + "\n";
    return ReplaceFileAtomically(folder_, kValuesFile, content);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool RegistryKey::SetDword(std::u16string_view name, std::uint32_t value) {
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return Set(name, RegistryValueType::kDword, bytes);
}

bool RegistryKey::SetString(std::u16string_view name, std::u16string_view text) {
  if (text.find(u'\0') != std::u16string_view::npos) return false;
  try {
    return Set(name, RegistryValueType::kString, Utf16LeWithTerminator(text));
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace Kest::Platform
