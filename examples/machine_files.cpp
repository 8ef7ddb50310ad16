/*
 * Each public writer here builds its whole file as text in memory and passes it to WriteNewFile,
 * the one place that touches the disk. That helper makes the parent folders, creates the file
 * exclusively and reports whether it is new, was already there or could not be written. Binary
 * values become upper-case hex on the way, whether they come from the library's arrays or from the
 * random generator. The writers share no state and can be called in any order.
 */
#include "machine_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string_view>
#include <system_error>

#include "demo_text.h"
#include "kest/communication.h"

namespace KestDemo {
namespace {

// The high four bits of a byte come first, so 0x3A gives "3A" and the result has two digits per
// byte. Zero length gives an empty string.
std::string Hex(const std::uint8_t* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (std::size_t i = 0; i < length; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 0x0F];
  }
  return hex;
}

// Expects a one-dimensional byte array, since cElements is taken as the length in bytes.
std::string HexOf(const SAFEARRAY& bytes) {
  return Hex(static_cast<const std::uint8_t*>(bytes.pvData), bytes.rgsabound[0].cElements);
}

// Makes a new file at path holding text, with the permission bits of mode; an existing file is
// kept. Created exclusively, so that nothing else can replace or read it first.
Written WriteNewFile(const std::filesystem::path& path, std::string_view text, mode_t mode) {
  std::error_code failed;
  std::filesystem::create_directories(path.parent_path(), failed);
  if (failed) return Written::kFailed;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return errno == EEXIST ? Written::kKept : Written::kFailed;
  bool ok = true;
  // write may take only part of the text, so the written front is cut off and the loop goes on
  // with the rest. An interrupted call is repeated; a result of 0 counts as failure, which keeps
  // the loop from running for ever.
  while (ok && !text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    ok = wrote > 0;
    if (ok) text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  // close stands before ok in the condition so that the descriptor is closed even after a failed
  // write.
  ok = ::close(fd) == 0 && ok;
  // Only a file created by this call can be removed here, because an existing one has already
  // returned kKept above.
  if (!ok) std::filesystem::remove(path, failed);  // no half-written file is left to be read
  return ok ? Written::kNew : Written::kFailed;
}

}  // namespace

std::string RandomHex(std::size_t bytes) {
  std::random_device random;  // the kernel's generator on this platform
  std::vector<std::uint8_t> values(bytes);
  // Each call of the generator yields a wider value, of which the low eight bits are kept.
  for (auto& value : values) value = static_cast<std::uint8_t>(random());
  return Hex(values.data(), values.size());
}

// The key pair is generated before the path is tried, so with an existing file the new pair is
// simply dropped and kKept returned.
Written WriteKeyMaterial(const std::filesystem::path& file) {
  SAFEARRAY* publicKey = nullptr;
  SAFEARRAY* privateKey = nullptr;
  const bool made = cryptoWrapperCreateRSAKeyPair(&publicKey, &privateKey);
  OwnedArray ownedPublic(publicKey), ownedPrivate(privateKey);
  if (!made) return Written::kFailed;
  // 16 bytes give 32 digits, which the groups of 8, 4, 4, 4 and 12 below use up exactly.
  const std::string g = RandomHex(16);
  const std::string text =
      "# lines are  name = value ; blank lines and lines starting with # are ignored\n"
      "server-public-key        = " + HexOf(*publicKey) + "\n" +
      "server-private-key       = " + HexOf(*privateKey) + "\n" +
      "internal-client-identity = {" + g.substr(0, 8) + "-" + g.substr(8, 4) + "-" + g.substr(12, 4) + "-" +
      g.substr(16, 4) + "-" + g.substr(20, 12) + "}\n" +
      "entity-file-key          = " + RandomHex(32) + "\n" +
      "cbc-iv                   = " + RandomHex(16) + "\n";
  return WriteNewFile(file, text, 0600);
}

std::filesystem::path TimersFile(const std::filesystem::path& registryRoot) {
  return registryRoot / "HKEY_CURRENT_USER" / "Software" / "KEST GmbH" / "QVR" / "Profile" / "values";
}

Written WriteTimers(const std::filesystem::path& registryRoot, const Timers& timers) {
  // A value of 3000 for IOTimeout becomes "IOTimeout"=dword:00000bb8. The longest name used,
  // ConnectTimer, makes a line of 30 characters; a name too long for the buffer would be cut,
  // losing the line end.
  auto dword = [](const char* name, unsigned value) {
    char line[64];
    std::snprintf(line, sizeof line, "\"%s\"=dword:%08x\n", name, value);
    return std::string(line);
  };
  return WriteNewFile(TimersFile(registryRoot),
                      dword("IOTimeout", timers.ioTimeout) + dword("ConnectTimer", timers.connectTimer) +
                          dword("AliveTimer", timers.aliveTimer) + dword("AliveTimeout", timers.aliveTimeout),
                      0644);
}

Written WriteServiceEntry(const std::filesystem::path& serviceFolder, const std::filesystem::path& program,
                          const std::vector<std::string>& arguments) {
  std::string text = "program=" + program.string() + "\n";
  for (const std::string& argument : arguments) text += "argument=" + argument + "\n";
  // A line break would start a line of its own in the entry.
  if (std::count(text.begin(), text.end(), '\n') != static_cast<std::ptrdiff_t>(arguments.size() + 1)) {
    // Two arguments must give three line ends; a fourth can only come from inside the program path
    // or an argument, and the entry is refused before the disk is touched.
    return Written::kFailed;
  }
  return WriteNewFile(serviceFolder / "KestComService.service", text, 0644);
}

}  // namespace KestDemo
