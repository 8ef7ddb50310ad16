// Feeds arbitrary bytes to the entity-file readers over the in-memory stream, as the content of a
// file (see EntityFileOfInput for how the input makes the file), and holds them to the independent
// reader of tests/reference, with the fixture key read without the library's loader:
//   - the envelope reader accepts exactly the files whose envelope checks out (CRC-32 of the
//     first 24 bytes, a declared length the file holds, the SHA-1 of the payload) and whose
//     payload decodes, and gives the outer message that reader finds;
//   - the entity loader accepts exactly the files whose first "CONTENT" part also gunzips,
//     decrypts and decodes, and gives the entity message that reader finds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "api/entity_files.h"
#include "communication/byte_array.h"
#include "communication/message.h"
#include "fuzz/entity_oracle.h"
#include "fuzz/fuzz_environment.h"
#include "fuzz/reference_view.h"
#include "utilities/io/binary_stream_reader.h"
#include "utilities/io/byte_array_in_stream.h"

namespace {

using Kest::Communication::ByteArray;
using Kest::Communication::Message;
using Kest::Utilities::IO::BinaryStreamReader;
using Kest::Utilities::IO::ByteArrayInStream;

// Whether a reader's result is what the oracle expects: nothing, or that message.
bool Matches(bool read, const std::shared_ptr<Message>& message,
             const std::optional<Kest::Reference::Message>& expected) {
  if (!read) return !expected;
  return message != nullptr && expected && Kest::Fuzzing::ReferenceMessage(*message) == *expected;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Kest::Fuzzing::PrepareFuzzEnvironment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteArray file = Kest::Fuzzing::EntityFileOfInput(data, size);

  ByteArrayInStream envelopeInput{&file, 0};
  BinaryStreamReader<ByteArrayInStream> envelopeReader(envelopeInput);
  std::shared_ptr<Message> outer = Kest::Communication::MakeMessage();
  const bool envelopeRead = Kest::Communication::ReadEntityEnvelope(envelopeReader, outer);
  if (!Matches(envelopeRead, outer, Kest::Fuzzing::ExpectedOuter(file))) std::abort();

  ByteArrayInStream loadInput{&file, 0};
  BinaryStreamReader<ByteArrayInStream> loadReader(loadInput);
  std::shared_ptr<Message> entity;
  const bool loaded = Kest::Communication::LoadEntityFile(loadReader, entity);
  if (!Matches(loaded, entity, Kest::Fuzzing::ExpectedEntity(file))) std::abort();
  return 0;
}
