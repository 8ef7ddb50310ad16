#ifndef KEST_TESTS_API_INTERNAL_ENTITY_TEST_SUPPORT_H_
#define KEST_TESTS_API_INTERNAL_ENTITY_TEST_SUPPORT_H_

// Shared pieces of the entity-file tests: files as bytes, the fixture's entity-file key and
// initialisation vector read without the library, and entity messages of each kind.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "communication/byte_array.h"
#include "communication/message.h"
#include "communication/message_encoding.h"
#include "communication/value_encodings.h"
#include "reference/reference_crypto.h"
#include "support/key_material_fixture.h"

namespace Kest::Communication::Testing {

inline ByteArray ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return ByteArray(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const ByteArray& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline ByteArray FixtureValue(const char* name) {
  return Reference::KeyFileValue(Kest::Testing::FixtureKeyFilePath(KEST_TEST_DATA_DIR), name);
}

// A message of typeId whose first part is "Entity" with the string word, followed by a few parts
// of other kinds.
inline std::shared_ptr<Message> EntityMessage(std::uint32_t typeId, const std::u16string& word) {
  std::shared_ptr<Message> message = MakeMessage(typeId, 1);
  message->AddPart(u"Entity", PartDataType::String, EncodeString(word), 0);
  MessagePart* name = message->AddPart(u"Name", PartDataType::String, EncodeString(u"Downlight \u00E9"), 3);
  name->AddPart(u"Flux", PartDataType::Double, ByteArray{0, 0, 0, 0, 0, 0x88, 0x93, 0x40}, 1);
  message->AddPart(u"Photo", PartDataType::ByteArray, ByteArray{0x00, 0xFF, 0x10}, 2);
  return message;
}

// Bytes that do not compress, the same on every call.
inline ByteArray NoiseBytes(std::size_t count) {
  ByteArray bytes(count);
  std::uint32_t state = 0x2545F491;
  for (std::uint8_t& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

inline ByteArray Encoded(const std::shared_ptr<Message>& message) {
  ByteArray bytes;
  SerializeMessage(message, bytes);
  return bytes;
}

}  // namespace Kest::Communication::Testing

#endif  // KEST_TESTS_API_INTERNAL_ENTITY_TEST_SUPPORT_H_
