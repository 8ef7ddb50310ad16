// Writes arbitrary bytes to disk as an entity file (see EntityFileOfInput for how the input makes
// the file) and reads it back through the exports load and loadSummary, so through the file
// reader of the platform, BinaryStdStreamReader (whose Read and Remaining the declared-length
// check relies on) and the summary extraction. Holds both to the independent reader of
// tests/reference, with the fixture key read without the library's loader:
//   - load gives a handle exactly when the envelope checks out, the payload decodes and its first
//     "CONTENT" part gunzips, decrypts and decodes, and then holds the entity message that reader
//     finds;
//   - loadSummary gives a handle exactly when the envelope checks out and the payload decodes
//     with a "SUMMARY" part, whatever the content, and then holds a message of type 0 and
//     version 0 whose one part is a deep copy of the first "SUMMARY" part;
//   - a refusal leaves the out handle null.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "api/handles.h"
#include "communication/byte_array.h"
#include "fuzz/entity_oracle.h"
#include "fuzz/fuzz_environment.h"
#include "fuzz/reference_view.h"
#include "kest/communication.h"

namespace {

using Kest::Communication::ByteArray;

// Runs one load export on path and holds its result to what the oracle expects.
template <typename Load>
void CheckLoad(Load load, const std::u16string& path,
               const std::optional<Kest::Reference::Message>& expected) {
  MessageHandle handle = reinterpret_cast<MessageHandle>(&handle);  // anything but null
  const bool loaded = load(path.c_str(), &handle);
  if (!loaded) {
    if (handle != nullptr || expected) std::abort();
    return;
  }
  const Kest::Communication::Message* message = Kest::Communication::MessageOf(handle);
  const bool same = message != nullptr && expected &&
                    Kest::Fuzzing::ReferenceMessage(*message) == *expected;
  messageDestroy(handle);
  if (!same) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Kest::Fuzzing::PrepareFuzzEnvironment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file = Kest::Fuzzing::PrepareFuzzEnvironment() / "entity-file";
  static const std::u16string path(file.native().begin(), file.native().end());  // an ASCII path
  const ByteArray bytes = Kest::Fuzzing::EntityFileOfInput(data, size);
  Kest::Fuzzing::WriteWholeFile(
      file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));

  CheckLoad(load, path, Kest::Fuzzing::ExpectedEntity(bytes));
  CheckLoad(loadSummary, path, Kest::Fuzzing::ExpectedSummary(bytes));
  return 0;
}
