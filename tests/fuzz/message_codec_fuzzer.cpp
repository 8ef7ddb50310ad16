// Feeds arbitrary bytes to the message decoder and holds it to the independent reader and writer
// of tests/reference, besides what the sanitizers catch (crashes, reads out of bounds, leaks,
// undefined behaviour):
//   - the decoder accepts exactly what the reference reader accepts within the decoder's bounds
//     (nesting depth and memory charge), and then gives the same tree: type id, version, and at
//     every level the same parts in the same order with the same names, data type codes,
//     numbers, values and sub-parts;
//   - the encoder writes that tree byte for byte as the reference writer does, with the
//     has-reply byte of the registry;
//   - its form is stable: decoding and encoding it again, or encoding a deep copy, gives the same
//     bytes. The first form may differ from the input, which can carry wrong part sizes, a stray
//     has-reply byte, negative counts, empty-named parts and trailing bytes that all read as
//     nothing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "communication/byte_array.h"
#include "communication/message.h"
#include "communication/message_encoding.h"
#include "fuzz/reference_view.h"
#include "reference/reference_entity_file.h"

namespace {

using Kest::Communication::ByteArray;
using Kest::Communication::Message;

ByteArray Encode(const std::shared_ptr<Message>& message) {
  ByteArray form;
  if (!Kest::Communication::SerializeMessage(message, form)) std::abort();
  return form;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteArray input(data, data + size);
  const std::optional<Kest::Reference::Message> reference =
      Kest::Reference::DecodeMessage(input, Kest::Communication::kMaxPartNestingDepth);
  const bool withinBounds =
      reference && Kest::Fuzzing::ReferenceCost(reference->parts) <=
                       Kest::Communication::kMaxDecodedMessageCost;

  std::shared_ptr<Message> decoded = Kest::Communication::MakeMessage();
  if (!Kest::Communication::DeserializeMessage(input, decoded)) {
    Check(decoded == nullptr);  // a failed decode leaves nothing behind
    Check(!withinBounds);
    return 0;
  }
  Check(withinBounds && Kest::Fuzzing::ReferenceMessage(*decoded) == *reference);

  const ByteArray form = Encode(decoded);
  const std::uint8_t hasReply = Kest::Communication::HasReply(reference->typeId) ? 1 : 0;
  Check(form == Kest::Reference::EncodeMessage(reference->typeId, hasReply, reference->version,
                                               reference->parts));

  std::shared_ptr<Message> again;
  Check(Kest::Communication::DeserializeMessage(form, again));
  Check(Encode(again) == form);
  Check(Encode(Kest::Communication::CloneMessage(decoded)) == form);
  return 0;
}
