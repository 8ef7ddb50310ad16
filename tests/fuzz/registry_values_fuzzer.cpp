// Feeds arbitrary bytes to the registry store as the values file of a key, then queries a few
// names, sets one of them and queries again. Besides what the sanitizers catch:
//   - every value a query finds has the byte form of its type (4 bytes for a REG_DWORD, 8 for a
//     REG_QWORD, UTF-16LE units and one U+0000 unit for a REG_SZ);
//   - setting one value leaves what every other name reads as it was, and the set value reads
//     back;
//   - a value that is found sets, with its type and bytes, under the same name in an empty key
//     and reads back the same, unless it is text that one line cannot carry (U+0000 or CR).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_environment.h"
#include "platform/registry.h"

namespace {

using Kest::Platform::RegistryHive;
using Kest::Platform::RegistryKey;
using Kest::Platform::RegistryValue;
using Kest::Platform::RegistryValueType;

// The name that the round sets; the others are only read.
constexpr std::u16string_view kSetName = u"AliveTimer";
const std::vector<std::u16string> kProbes = {u"IOTimeout", u"Name", u"Big", u"Raw", u"a",
                                             u"say \"hi\"", u"back\\slash", u"Größe"};
constexpr std::uint32_t kSetNumber = 0x12345678;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Same(const std::optional<RegistryValue>& a, const std::optional<RegistryValue>& b) {
  if (!a || !b) return !a && !b;
  return a->type == b->type && a->data == b->data;
}

RegistryKey MakeKey(std::u16string_view path) {
  std::optional<RegistryKey> key = RegistryKey::OpenOrCreate(RegistryHive::kCurrentUser, path);
  Check(key.has_value());
  return std::move(*key);
}

void WriteValuesFile(const RegistryKey& key, const std::uint8_t* data, std::size_t size) {
  std::ofstream file(key.folder() + "/values", std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  file.close();
  Check(!file.fail());
}

void CheckForm(const RegistryValue& value) {
  switch (value.type) {
    case RegistryValueType::kDword:
      Check(value.data.size() == 4);
      return;
    case RegistryValueType::kQword:
      Check(value.data.size() == 8);
      return;
    case RegistryValueType::kString: {
      const std::size_t n = value.data.size();
      Check(n >= 2 && n % 2 == 0 && value.data[n - 2] == 0 && value.data[n - 1] == 0);
      return;
    }
    case RegistryValueType::kBinary:
      return;
  }
  std::abort();  // no other type exists
}

// Whether a REG_SZ holds, before its terminator, a unit that one line cannot carry.
bool HoldsUnsettableUnit(const RegistryValue& value) {
  if (value.type != RegistryValueType::kString) return false;
  for (std::size_t i = 0; i + 2 < value.data.size(); i += 2) {
    const unsigned unit = value.data[i] | value.data[i + 1] << 8;
    if (unit == 0 || unit == u'\r') return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Kest::Fuzzing::PrepareFuzzEnvironment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static RegistryKey key = MakeKey(u"Fuzz\\Values");
  static RegistryKey copy = MakeKey(u"Fuzz\\Copy");
  WriteValuesFile(key, data, size);

  const std::optional<RegistryKey> reader =
      RegistryKey::Open(RegistryHive::kCurrentUser, u"Fuzz\\Values");
  Check(reader.has_value());
  std::vector<std::optional<RegistryValue>> before;
  for (const std::u16string& name : kProbes) {
    before.push_back(reader->Query(name));
    if (before.back()) CheckForm(*before.back());
  }
  if (const auto found = reader->Query(kSetName)) CheckForm(*found);

  Check(key.SetDword(kSetName, kSetNumber));
  const std::optional<RegistryValue> set = reader->Query(kSetName);
  Check(Same(set, RegistryValue{RegistryValueType::kDword, {0x78, 0x56, 0x34, 0x12}}));
  for (std::size_t i = 0; i < kProbes.size(); ++i) {
    Check(Same(reader->Query(kProbes[i]), before[i]));
  }

  for (std::size_t i = 0; i < kProbes.size(); ++i) {
    if (!before[i]) continue;
    std::filesystem::remove(copy.folder() + "/values");
    const bool stored = copy.Set(kProbes[i], before[i]->type, before[i]->data);
    Check(stored != HoldsUnsettableUnit(*before[i]));
    if (stored) Check(Same(copy.Query(kProbes[i]), before[i]));
  }
  return 0;
}
