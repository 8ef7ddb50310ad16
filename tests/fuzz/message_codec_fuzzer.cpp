// Feeds arbitrary bytes to the message decoder. Besides what the sanitizers catch (crashes, reads
// out of bounds, leaks, undefined behaviour), every tree the decoder accepts must encode, and its
// form must be stable: decoding and encoding it again, or encoding a deep copy of it, gives the
// same bytes. The first form may differ from the input, which can carry wrong part sizes, a stray
// has-reply byte, negative counts, empty-named parts and trailing bytes that all read as nothing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "communication/byte_array.h"
#include "communication/message.h"
#include "communication/message_encoding.h"

namespace {

using Kest::Communication::ByteArray;
using Kest::Communication::Message;

ByteArray Encode(const std::shared_ptr<Message>& message) {
  ByteArray form;
  if (!Kest::Communication::SerializeMessage(message, form)) std::abort();
  return form;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteArray input(data, data + size);
  std::shared_ptr<Message> decoded = Kest::Communication::MakeMessage();
  if (!Kest::Communication::DeserializeMessage(input, decoded)) {
    if (decoded != nullptr) std::abort();  // a failed decode leaves nothing behind
    return 0;
  }
  const ByteArray form = Encode(decoded);

  std::shared_ptr<Message> again;
  if (!Kest::Communication::DeserializeMessage(form, again)) std::abort();
  if (Encode(again) != form) std::abort();
  if (Encode(Kest::Communication::CloneMessage(decoded)) != form) std::abort();
  return 0;
}
