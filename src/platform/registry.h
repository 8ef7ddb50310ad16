#ifndef KEST_PLATFORM_REGISTRY_H_
#define KEST_PLATFORM_REGISTRY_H_

// The registry of this machine: a small store of files.
//
// The root is $KEST_REGISTRY_ROOT when set and not empty, else $XDG_CONFIG_HOME/kest/registry
// (~/.config/kest/registry); it is looked up anew at every open. Below it the hives
// HKEY_CURRENT_USER/ and HKEY_USERS/, and below those one folder per key, key names as nested
// folders in exact case: HKEY_USERS\.Default\Software\X lives in
// <root>/HKEY_USERS/.Default/Software/X/.
//
// The values of a key are the file `values` in its folder: UTF-8, one value a line, in the value
// syntax of exported .reg files:
//   "AliveTimer"=dword:0000000f                 REG_DWORD
//   "Big"=hex(b):0f,00,00,00,00,00,00,00        REG_QWORD (8 bytes, least significant first)
//   "Name"="text with \\ and \" escaped"        REG_SZ
//   "Raw"=hex:01,02                             REG_BINARY
// Value names are compared exactly (case-sensitive), inside the quotes with the same escapes as
// strings. A line that does not parse is ignored (and kept when the file is rewritten); when a
// name appears twice the last line wins. The file is replaced atomically (temp file + rename).
//
// Nothing here logs; every failure is reported by the result.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Kest::Platform {

enum class RegistryHive {
  kCurrentUser,  // HKEY_CURRENT_USER
  kUsers,        // HKEY_USERS
};

// The value types of the store, numbered as the registry numbers them.
enum class RegistryValueType : std::uint32_t {
  kString = 1,  // REG_SZ
  kBinary = 3,  // REG_BINARY
  kDword = 4,   // REG_DWORD
  kQword = 11,  // REG_QWORD
};

// One value as a query delivers it, in the registry's byte form: a REG_DWORD is 4 bytes and a
// REG_QWORD 8 bytes, least significant first; a REG_SZ is its UTF-16LE units followed by one
// U+0000 unit; a REG_BINARY its bytes.
struct RegistryValue {
  RegistryValueType type;
  std::vector<std::uint8_t> data;
};

// An open key: the folder it names, read anew at every query. Closing is destruction; it holds
// no descriptor between calls. Movable, not copyable.
class RegistryKey {
 public:
  // Opens an existing key for reading. `path` uses backslashes between key names; empty opens the
  // hive itself. Nothing when the root cannot be found, the key does not exist, or the path holds
  // an empty name, "." or "..", a "/" or U+0000.
  static std::optional<RegistryKey> Open(RegistryHive hive, std::u16string_view path);

  // Opens the key for reading and writing, creating it, its missing parents, the hive folder and
  // the root as needed (folders of mode 0700). Nothing on a bad path or when a folder cannot be
  // made (a missing or unwritable root).
  static std::optional<RegistryKey> OpenOrCreate(RegistryHive hive, std::u16string_view path);

  RegistryKey(RegistryKey&&) noexcept = default;
  RegistryKey& operator=(RegistryKey&&) noexcept = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() = default;

  // The value named `name`, or nothing when the key has no such value, its values file is
  // missing, unreadable or damaged at that line, or the key's folder is gone.
  std::optional<RegistryValue> Query(std::u16string_view name) const;

  // Sets (adds or replaces) one value; the other lines of the values file stay as they were.
  // `data` is in the byte form of RegistryValue: 4 bytes for kDword, 8 for kQword, UTF-16LE
  // units for kString (one trailing U+0000 unit is dropped; the text must not hold U+0000, CR,
  // LF or a lone surrogate, which one line cannot carry). False on such data, an empty or
  // unrepresentable name, a key opened for reading only, or a failed write; the values file is
  // then unchanged. Concurrent setters on one key take turns (a lock on the key's folder).
  bool Set(std::u16string_view name, RegistryValueType type, std::span<const std::uint8_t> data);

  // Set of a REG_DWORD, and of a REG_SZ from text; the same rules and results as Set.
  bool SetDword(std::u16string_view name, std::uint32_t value);
  bool SetString(std::u16string_view name, std::u16string_view text);

  // The key's folder, UTF-8.
  const std::string& folder() const noexcept { return folder_; }

 private:
  RegistryKey(std::string folder, bool writable);
  std::string folder_;
  bool writable_;
};

}  // namespace Kest::Platform

#endif  // KEST_PLATFORM_REGISTRY_H_
