// Feeds arbitrary bytes to the entity-file readers, as the content of a file.
//
// The first byte chooses the setting: with bit 0 set, the harness puts a valid envelope (length,
// SHA-1, CRC-32) in front of the rest, so that the input reaches the payload decoder and the
// content's layers (gunzip, Twofish-CBC under the fixture key, the inner decoder), which random
// bytes would never reach past the checksums; otherwise the rest is the file as it stands.
//
// Whatever the readers accept must be consistent: the envelope reader accepts only an input whose
// declared length fits, whose checksums hold and whose payload decodes; a loaded entity encodes
// again; and the entity loader never accepts what the envelope reader refuses.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "api/entity_files.h"
#include "communication/byte_array.h"
#include "communication/message.h"
#include "communication/message_encoding.h"
#include "crypto/digests.h"
#include "fuzz/fuzz_environment.h"
#include "utilities/io/binary_stream_reader.h"
#include "utilities/io/byte_array_in_stream.h"

namespace {

using Kest::Communication::ByteArray;
using Kest::Communication::Message;
using Kest::Utilities::IO::BinaryStreamReader;
using Kest::Utilities::IO::ByteArrayInStream;

constexpr std::uint8_t kWithEnvelope = 1;

void Put(ByteArray& out, const ByteArray& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// payload behind a valid envelope; the payload alone when no digest can be made (it is empty).
ByteArray Enveloped(const ByteArray& payload) {
  ByteArray digest;
  if (!Kest::Crypto::CryptoWrapper::ComputeSHA1(payload, digest)) return payload;
  const auto length = static_cast<std::uint32_t>(payload.size());
  ByteArray file = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                    static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
  Put(file, digest);
  ByteArray crc;
  if (!Kest::Crypto::CryptoWrapper::ComputeCRC32(file, crc)) std::abort();
  Put(file, crc);
  Put(file, payload);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Kest::Fuzzing::PrepareFuzzEnvironment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteArray rest(data + 1, data + size);
  const ByteArray file = (data[0] & kWithEnvelope) != 0 ? Enveloped(rest) : rest;

  ByteArrayInStream envelopeInput{&file, 0};
  BinaryStreamReader<ByteArrayInStream> envelopeReader(envelopeInput);
  std::shared_ptr<Message> outer = Kest::Communication::MakeMessage();
  const bool envelopeRead = Kest::Communication::ReadEntityEnvelope(envelopeReader, outer);
  if (envelopeRead) {
    if (outer == nullptr || file.size() < 28) std::abort();
    const std::uint64_t length = file[0] | file[1] << 8 | file[2] << 16 | std::uint64_t{file[3]} << 24;
    if (length == 0 || length > file.size() - 28) std::abort();
    ByteArray payloadDigest;
    if (!Kest::Crypto::CryptoWrapper::ComputeSHA1(ByteArray(file.begin() + 28, file.begin() + 28 + length),
                                                  payloadDigest) ||
        !std::equal(payloadDigest.begin(), payloadDigest.end(), file.begin() + 4)) {
      std::abort();
    }
  }

  ByteArrayInStream loadInput{&file, 0};
  BinaryStreamReader<ByteArrayInStream> loadReader(loadInput);
  std::shared_ptr<Message> entity;
  if (Kest::Communication::LoadEntityFile(loadReader, entity)) {
    if (!envelopeRead || entity == nullptr) std::abort();
    ByteArray form;
    if (!Kest::Communication::SerializeMessage(entity, form)) std::abort();
  }
  return 0;
}
