#include "reference/reference_entity_file.h"

#include <stdexcept>

namespace Kest::Reference {

namespace {

void Put32(ByteArray& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void Append(ByteArray& out, const ByteArray& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

ByteArray EncodeParts(const std::vector<Part>& parts) {
  ByteArray out;
  Put32(out, static_cast<std::uint32_t>(parts.size()));
  for (const Part& part : parts) {
    ByteArray body = StringValue(part.name);
    Put32(body, part.dataType);
    Put32(body, part.number);
    Put32(body, static_cast<std::uint32_t>(part.value.size()));
    Append(body, part.value);
    Append(body, EncodeParts(part.parts));
    Put32(out, static_cast<std::uint32_t>(body.size() + 4));
    Append(out, body);
  }
  return out;
}

}  // namespace

ByteArray StringValue(const std::u16string& text) {
  ByteArray out;
  Put32(out, static_cast<std::uint32_t>(text.size()));
  for (const char16_t unit : text) {
    out.push_back(static_cast<std::uint8_t>(unit));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return out;
}

ByteArray EncodeMessage(std::uint32_t typeId, std::uint8_t hasReply, std::uint32_t version,
                        const std::vector<Part>& parts) {
  ByteArray out;
  Put32(out, typeId);
  out.push_back(hasReply);
  Put32(out, version);
  Append(out, EncodeParts(parts));
  return out;
}

ByteArray ProtectContent(const ByteArray& key, const ByteArray& iv, const ByteArray& encoded) {
  return ZlibGzip(BotanEncryptTwofishCbc(key, iv, ZlibGzip(encoded, 6)), 6);
}

std::optional<ByteArray> OpenContent(const ByteArray& key, const ByteArray& iv, const ByteArray& content) {
  const std::optional<ByteArray> encrypted = ZlibGunzip(content);
  if (!encrypted) return std::nullopt;
  const std::optional<ByteArray> member = BotanDecryptTwofishCbc(key, iv, *encrypted);
  if (!member) return std::nullopt;
  return ZlibGunzip(*member);
}

ByteArray EntityPayload(const ByteArray& content) {
  return EncodeMessage(0, 0, 0, {Part{u"SUMMARY", 0, 0, {}, {}}, Part{u"CONTENT", 4, 0, content, {}}});
}

ByteArray EntityFile(const ByteArray& payload, std::optional<std::uint32_t> declaredLength) {
  ByteArray head;
  Put32(head, declaredLength.value_or(static_cast<std::uint32_t>(payload.size())));
  Append(head, BotanSha1(payload));
  ByteArray file = head;
  Put32(file, ZlibCrc32(head));
  Append(file, payload);
  return file;
}

}  // namespace Kest::Reference
