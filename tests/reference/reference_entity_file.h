#ifndef KEST_TESTS_REFERENCE_REFERENCE_ENTITY_FILE_H_
#define KEST_TESTS_REFERENCE_REFERENCE_ENTITY_FILE_H_

// A second, independent writer and reader of the message encoding and of entity files, built on
// zlib and Botan alone, so that a file the library writes is checked against the format and not
// against the library's own reader (and the other way round).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reference/reference_crypto.h"

namespace Kest::Reference {

// A part of a message as the encoding carries it.
struct Part {
  std::u16string name;
  std::uint32_t dataType = 0;
  std::uint32_t number = 0;
  ByteArray value;
  std::vector<Part> parts;

  bool operator==(const Part&) const = default;
};

// A whole message as the encoding carries it, without the has-reply byte, which a reader drops.
struct Message {
  std::uint32_t typeId = 0;
  std::uint32_t version = 0;
  std::vector<Part> parts;

  bool operator==(const Message&) const = default;
};

// The string value form: a 32-bit count of UTF-16 units, then the units, little-endian.
ByteArray StringValue(const std::u16string& text);

// The text of the string value form at the start of value (bytes after it are ignored); nothing
// when value is shorter than the form it announces.
std::optional<std::u16string> TextOfStringValue(const ByteArray& value);

// The encoding of a message: type id, has-reply byte, version, then the parts depth-first, each
// with the byte size of its subtree.
ByteArray EncodeMessage(std::uint32_t typeId, std::uint8_t hasReply, std::uint32_t version,
                        const std::vector<Part>& parts);

// The message form at the start of bytes (bytes after it are ignored), read field by field: part
// and sub-part counts are signed, 0 or less meaning none; a part with an empty name is read and
// left out with its whole subtree. Top-level parts are at depth 1; a part deeper than maxDepth
// fails the reading, as does input that ends early or a length that runs past it.
std::optional<Message> DecodeMessage(const ByteArray& bytes, int maxDepth);

// The protected content of an encoded entity message: gzip, then Twofish-CBC under key and iv,
// then gzip again; and the way back (nothing when a layer refuses).
ByteArray ProtectContent(const ByteArray& key, const ByteArray& iv, const ByteArray& encoded);
std::optional<ByteArray> OpenContent(const ByteArray& key, const ByteArray& iv, const ByteArray& content);

// The payload the library writes: the outer message (type 0, version 0) with an empty "SUMMARY"
// and "CONTENT" holding content.
ByteArray EntityPayload(const ByteArray& content);

// A whole file: the 28-byte envelope (length, SHA-1 of the payload, CRC-32 of those 24 bytes),
// then the payload. declaredLength replaces the payload's true length in the envelope, whose CRC
// still matches.
ByteArray EntityFile(const ByteArray& payload, std::optional<std::uint32_t> declaredLength = std::nullopt);

// The outer message of a whole file: nothing unless the file holds the 28-byte envelope, its CRC-32
// matches, the declared length is below 2^31, not 0 and within the file, the SHA-1 matches, and
// the payload decodes (DecodeMessage with maxDepth).
std::optional<Message> ReadEntityFile(const ByteArray& file, int maxDepth);

}  // namespace Kest::Reference

#endif  // KEST_TESTS_REFERENCE_REFERENCE_ENTITY_FILE_H_
