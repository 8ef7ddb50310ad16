#ifndef KEST_TESTS_FUZZ_ENTITY_ORACLE_H_
#define KEST_TESTS_FUZZ_ENTITY_ORACLE_H_

// What the entity-file readers must make of the bytes of a file, found by the independent reader
// of tests/reference (zlib and Botan) and the fixture key material read without the library's
// loader: nothing where the library must refuse the file.

#include <cstddef>
#include <optional>

#include "reference/reference_entity_file.h"

namespace Kest::Fuzzing {

// The outer message: the envelope checks out and the payload decodes within the decoder's bounds.
std::optional<Reference::Message> ExpectedOuter(const Reference::ByteArray& file);

// The entity message: the first "CONTENT" part of the outer message gunzips, decrypts under the
// fixture's entity-file key and decodes within the bounds.
std::optional<Reference::Message> ExpectedEntity(const Reference::ByteArray& file);

// The summary message: type 0, version 0, and one part, a deep copy of the outer message's first
// "SUMMARY" part.
std::optional<Reference::Message> ExpectedSummary(const Reference::ByteArray& file);

// The file that a fuzz input of the entity targets stands for. The first byte chooses: with bit 1
// set, the rest is an encoded entity message, which the oracle's own writer protects under the
// fixture key into the payload the library writes, behind a valid envelope, so that the input
// reaches the content's layers and the inner decoder; with only bit 0 set, the rest is a payload
// behind a valid envelope (length, SHA-1, CRC-32), so that it reaches the payload decoder past
// checksums that random bytes never meet; otherwise the rest is the file as it stands.
Reference::ByteArray EntityFileOfInput(const unsigned char* data, std::size_t size);

}  // namespace Kest::Fuzzing

#endif  // KEST_TESTS_FUZZ_ENTITY_ORACLE_H_
