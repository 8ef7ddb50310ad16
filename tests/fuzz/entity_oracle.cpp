/*
 * Works out what loading an entity file must give, apart from the library's own reader.
 * ExpectedOuter reads envelope and payload; ExpectedEntity and ExpectedSummary both start from its
 * result and pick one part by name, and only the entity goes on through two gzip layers with a
 * decryption between them. An empty optional stands for a refusal and passes through the later
 * steps. The limits are the library's constants, so a changed limit reaches the oracle too.
 */
#include "fuzz/entity_oracle.h"

#include <vector>

#include "communication/message_encoding.h"
#include "crypto/compression.h"
#include "fuzz/fuzz_environment.h"
#include "fuzz/reference_view.h"

namespace Kest::Fuzzing {
namespace {

using Reference::ByteArray;

// A decoded message that the library's decoder also takes: within its memory charge.
std::optional<Reference::Message> WithinBounds(std::optional<Reference::Message> message) {
  if (message && ReferenceCost(message->parts) > Communication::kMaxDecodedMessageCost) return std::nullopt;
  return message;
}

// The first match wins when names repeat. The result points into parts, so the message that owns
// them must outlive it.
const Reference::Part* FirstNamed(const std::vector<Reference::Part>& parts, const std::u16string& name) {
  for (const Reference::Part& part : parts) {
    if (part.name == name) return &part;
  }
  return nullptr;
}

const ByteArray& FixtureEntityKey() {
  static const ByteArray key = Reference::KeyFileValue(FixtureKeyFile(), "entity-file-key");
  return key;
}

const ByteArray& FixtureIv() {
  static const ByteArray iv = Reference::KeyFileValue(FixtureKeyFile(), "cbc-iv");
  return iv;
}

// One gzip layer as the library restores it: never to nothing, never beyond its bound.
std::optional<ByteArray> Gunzip(const std::optional<ByteArray>& member) {
  // No value means that an earlier step failed, so calls can be chained without a check between
  // them.
  if (!member) return std::nullopt;
  std::optional<ByteArray> restored = Reference::ZlibGunzip(*member);
  if (!restored || restored->empty() || restored->size() > Crypto::CryptoWrapper::kMaxRestoredLength) {
    return std::nullopt;
  }
  return restored;
}

}  // namespace

std::optional<Reference::Message> ExpectedOuter(const ByteArray& file) {
  return WithinBounds(Reference::ReadEntityFile(file, Communication::kMaxPartNestingDepth));
}

std::optional<Reference::Message> ExpectedEntity(const ByteArray& file) {
  const std::optional<Reference::Message> outer = ExpectedOuter(file);
  const Reference::Part* content = outer ? FirstNamed(outer->parts, u"CONTENT") : nullptr;
  if (content == nullptr) return std::nullopt;
  const std::optional<ByteArray> encrypted = Gunzip(content->value);
  const std::optional<ByteArray> encoded =
      Gunzip(encrypted ? Reference::BotanDecryptTwofishCbc(FixtureEntityKey(), FixtureIv(), *encrypted)
                       : std::nullopt);
  if (!encoded) return std::nullopt;
  return WithinBounds(Reference::DecodeMessage(*encoded, Communication::kMaxPartNestingDepth));
}

std::optional<Reference::Message> ExpectedSummary(const ByteArray& file) {
  const std::optional<Reference::Message> outer = ExpectedOuter(file);
  const Reference::Part* summary = outer ? FirstNamed(outer->parts, u"SUMMARY") : nullptr;
  if (summary == nullptr) return std::nullopt;
  return Reference::Message{0, 0, {*summary}};
}

ByteArray EntityFileOfInput(const unsigned char* data, std::size_t size) {
  // Without a first byte there is nothing to choose by, and data + 1 would lie past the end.
  if (size == 0) return {};
  const ByteArray rest(data + 1, data + size);
  // Tested first, so bit 1 wins over bit 0: a first byte of 3 is protected here, 5 only gets an
  // envelope, and 4 leaves the rest as it is.
  if ((data[0] & 2) != 0) {
    return Reference::EntityFile(
        Reference::EntityPayload(Reference::ProtectContent(FixtureEntityKey(), FixtureIv(), rest)));
  }
  // An empty payload has no digest that a reader would compare: it stays as it is.
  if ((data[0] & 1) != 0 && !rest.empty()) return Reference::EntityFile(rest);
  return rest;
}

}  // namespace Kest::Fuzzing
