#include "reference/reference_entity_file.h"

#include <algorithm>
#include <cstddef>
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

// Reads little-endian fields from the front of a byte array; every read that runs past the end
// fails the whole reading.
class Cursor {
 public:
  explicit Cursor(const ByteArray& bytes) : bytes_(bytes) {}

  bool Take(std::uint64_t count, ByteArray& out) {
    if (count > bytes_.size() - at_) return false;
    out.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
               bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + count));
    at_ += count;
    return true;
  }

  bool Take32(std::uint32_t& value) {
    ByteArray bytes;
    if (!Take(4, bytes)) return false;
    value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    return true;
  }

  bool TakeText(std::u16string& text) {
    std::uint32_t count = 0;
    ByteArray units;
    if (!Take32(count) || !Take(2 * std::uint64_t{count}, units)) return false;
    text.clear();
    for (std::size_t i = 0; i < units.size(); i += 2) {
      text.push_back(static_cast<char16_t>(units[i] | units[i + 1] << 8));
    }
    return true;
  }

 private:
  const ByteArray& bytes_;
  std::size_t at_ = 0;
};

// Reads the parts of one level, at depth, into parts; those of a left-out part go nowhere.
bool DecodeParts(Cursor& in, int depth, int maxDepth, std::vector<Part>* parts) {
  std::uint32_t count = 0;
  if (!in.Take32(count)) return false;
  if (static_cast<std::int32_t>(count) <= 0) return true;
  if (depth > maxDepth) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    Part part;
    std::uint32_t size = 0;
    std::uint32_t valueLength = 0;
    if (!in.Take32(size) || !in.TakeText(part.name) || !in.Take32(part.dataType) ||
        !in.Take32(part.number) || !in.Take32(valueLength) || !in.Take(valueLength, part.value)) {
      return false;
    }
    const bool kept = parts != nullptr && !part.name.empty();
    if (!DecodeParts(in, depth + 1, maxDepth, kept ? &part.parts : nullptr)) return false;
    if (kept) parts->push_back(std::move(part));
  }
  return true;
}

}  // namespace

std::optional<std::u16string> TextOfStringValue(const ByteArray& value) {
  Cursor in(value);
  std::u16string text;
  if (!in.TakeText(text)) return std::nullopt;
  return text;
}

std::optional<Message> DecodeMessage(const ByteArray& bytes, int maxDepth) {
  Cursor in(bytes);
  Message message;
  ByteArray hasReply;
  if (!in.Take32(message.typeId) || !in.Take(1, hasReply) || !in.Take32(message.version) ||
      !DecodeParts(in, 1, maxDepth, &message.parts)) {
    return std::nullopt;
  }
  return message;
}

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

std::optional<Message> ReadEntityFile(const ByteArray& file, int maxDepth) {
  if (file.size() < 28) return std::nullopt;
  const ByteArray head(file.begin(), file.begin() + 24);
  const std::uint32_t crc = file[24] | file[25] << 8 | file[26] << 16 | static_cast<std::uint32_t>(file[27]) << 24;
  if (ZlibCrc32(head) != crc) return std::nullopt;
  const std::uint64_t length = head[0] | head[1] << 8 | head[2] << 16 | static_cast<std::uint64_t>(head[3]) << 24;
  if (length == 0 || length >= 0x80000000u || length > file.size() - 28) return std::nullopt;
  const ByteArray payload(file.begin() + 28, file.begin() + 28 + static_cast<std::ptrdiff_t>(length));
  if (!std::equal(head.begin() + 4, head.end(), BotanSha1(payload).begin())) return std::nullopt;
  return DecodeMessage(payload, maxDepth);
}

}  // namespace Kest::Reference
