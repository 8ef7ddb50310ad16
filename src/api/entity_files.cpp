#include "api/entity_files.h"

#include <algorithm>
#include <array>
#include <optional>

#include "communication/message_encoding.h"
#include "communication/message_part.h"
#include "crypto/compression.h"
#include "crypto/digests.h"
#include "crypto/key_material.h"
#include "platform/exclusive_file.h"
#include "utilities/io/binary_std_stream_reader.h"
#include "utilities/io/little_endian.h"

namespace Kest::Communication {

namespace {

using Crypto::CryptoWrapper::ComputeCRC32;
using Crypto::CryptoWrapper::ComputeSHA1;
using Utilities::IO::LoadLittleEndian;

const std::u16string kSummary = u"SUMMARY";
const std::u16string kContent = u"CONTENT";

// The parts that describe one delivery of a message, not the entity it carries.
const std::u16string kRoutingParts[] = {u"Sender", u"Target", u"Destination"};

using Envelope = std::array<std::uint8_t, kEntityEnvelopeSize>;

// The envelope of payload: its length, its digest and the CRC-32 of both. Nothing when a digest
// cannot be computed (an empty payload).
std::optional<Envelope> MakeEnvelope(const ByteArray& payload) {
  ByteArray digest;
  if (!ComputeSHA1(payload, digest)) return std::nullopt;
  ByteArray head(24);
  const auto length = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) head[i] = static_cast<std::uint8_t>(length >> (8 * i));
  std::copy(digest.begin(), digest.end(), head.begin() + 4);
  ByteArray crc;
  if (!ComputeCRC32(head, crc)) return std::nullopt;
  Envelope envelope{};
  std::copy(head.begin(), head.end(), envelope.begin());
  std::copy(crc.begin(), crc.end(), envelope.begin() + 24);
  return envelope;
}

// The payload of msg's file: the outer message around its protected content.
bool EncodePayload(const std::shared_ptr<Message>& msg, ByteArray& payload) {
  std::shared_ptr<Message> entity = CloneMessage(msg);
  if (!entity) return false;
  for (const std::u16string& name : kRoutingParts) entity->RemovePartsByName(name);
  ByteArray encoded;
  ByteArray encrypted;
  ByteArray content;
  if (!SerializeMessage(entity, encoded)) return false;
  entity.reset();
  if (!Crypto::CryptoWrapper::CompressAndEncrypt(GetEntityFileKey(), encoded, encrypted)) return false;
  if (!Crypto::CryptoWrapper::Compress(encrypted, content)) return false;

  std::shared_ptr<Message> outer = MakeMessage();
  outer->AddPart(kSummary, PartDataType::Empty, {}, 0);
  outer->AddPart(kContent, PartDataType::ByteArray, std::move(content), 0);
  return SerializeMessage(outer, payload) && payload.size() <= kMaxEntityPayloadSize;
}

bool ReadEnvelopeAndPayload(Utilities::IO::BinaryReader& reader, std::shared_ptr<Message>& outer) {
  Envelope envelope{};
  if (!reader.Read(envelope.data(), envelope.size())) return false;
  ByteArray crc;
  if (!ComputeCRC32(ByteArray(envelope.begin(), envelope.begin() + 24), crc) ||
      !std::equal(crc.begin(), crc.end(), envelope.begin() + 24)) {
    return false;
  }
  // The declared length is trusted only as far as the input reaches: a damaged or hostile file
  // must not make the reader allocate what it does not hold.
  const std::uint64_t length = LoadLittleEndian<std::uint32_t>(envelope.data());
  const std::optional<std::uint64_t> remaining = reader.Remaining();
  if (length > kMaxEntityPayloadSize || !remaining || length > *remaining) return false;
  ByteArray payload(length);
  if (!reader.Read(payload.data(), payload.size())) return false;
  ByteArray digest;
  if (!ComputeSHA1(payload, digest) || !std::equal(digest.begin(), digest.end(), envelope.begin() + 4)) {
    return false;
  }
  return DeserializeMessage(payload, outer);
}

// The value of the first top-level part named name; nothing when there is none.
const MessagePart* FirstPart(const Message& message, const std::u16string& name) {
  MessagePart* part = nullptr;
  return message.GetPartByName(name, part, 0) ? part : nullptr;
}

}  // namespace

const ByteArray& GetEntityFileKey() {
  static const ByteArray kNone;
  const ByteArray* key = Crypto::EntityFileKey();
  return key != nullptr ? *key : kNone;
}

bool WriteEntityFile(const std::u16string& path, const std::shared_ptr<Message>& msg) {
  try {
    ByteArray payload;
    if (!EncodePayload(msg, payload)) return false;
    const std::optional<Envelope> envelope = MakeEnvelope(payload);
    if (!envelope) return false;
    // Everything is made before the file is touched, and the old file is replaced only by a
    // complete new one: a failure at any step leaves what the path held.
    std::unique_ptr<Platform::ExclusiveFileWriter> file = Platform::ExclusiveFileWriter::Create(path);
    return file != nullptr && file->Write(*envelope) && file->Write(payload) && file->Commit();
  } catch (...) {
    return false;
  }
}

bool ReadEntityEnvelope(Utilities::IO::BinaryReader& reader, std::shared_ptr<Message>& outer) {
  try {
    return ReadEnvelopeAndPayload(reader, outer);
  } catch (...) {
    outer.reset();
    return false;
  }
}

bool LoadEntityFile(Utilities::IO::BinaryReader& reader, std::shared_ptr<Message>& out) {
  try {
    std::shared_ptr<Message> outer = MakeMessage();
    if (!ReadEntityEnvelope(reader, outer)) return false;
    const MessagePart* content = FirstPart(*outer, kContent);
    if (content == nullptr) return false;
    ByteArray encrypted;
    ByteArray encoded;
    if (!Crypto::CryptoWrapper::Decompress(content->GetValue(), encrypted)) return false;
    outer.reset();
    if (!Crypto::CryptoWrapper::DecryptAndDecompress(GetEntityFileKey(), encrypted, encoded)) {
      return false;
    }
    return DeserializeMessage(encoded, out);
  } catch (...) {
    return false;
  }
}

bool LoadEntitySummary(const std::u16string& path, std::shared_ptr<Message>& out) {
  try {
    std::unique_ptr<Platform::SharedFileReader> file = Platform::SharedFileReader::Open(path);
    if (file == nullptr) return false;
    Utilities::IO::BinaryStdStreamReader reader(file->Stream());
    std::shared_ptr<Message> outer = MakeMessage();
    if (!ReadEntityEnvelope(reader, outer)) return false;
    const MessagePart* stored = FirstPart(*outer, kSummary);
    if (stored == nullptr) return false;
    std::shared_ptr<Message> summary = MakeMessage();
    summary->AddPart(kSummary, PartDataType::Empty, {}, 0)->CopyFrom(*stored);
    out = std::move(summary);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace Kest::Communication
