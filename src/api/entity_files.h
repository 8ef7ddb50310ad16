#ifndef KEST_API_ENTITY_FILES_H_
#define KEST_API_ENTITY_FILES_H_

// Entity files: one entity message (a luminaire, a lamp, a module or a light-shaping part) saved
// with protected content. All integers little-endian; no magic number, no version field:
//
//   offset  size  field
//        0     4  N, the payload's length, at most 2^31 - 1
//        4    20  SHA-1 of the payload
//       24     4  CRC-32 of bytes 0 to 23 (the 28 bytes so far are the envelope)
//       28     N  payload: the encoded outer message; bytes after it are never read
//
// The outer message has type 0 and version 0 and two parts, "SUMMARY" (Empty, number 0), which
// can be read without any key, and "CONTENT" (ByteArray, number 0), the protected content:
// gzip(Twofish-CBC(gzip(encoded entity message))) under the entity-file key and the configured
// initialisation vector. The entity message is stored without its top-level parts "Sender",
// "Target" and "Destination". Readers look the outer parts up by name and accept any outer
// message that decodes.
//
// None of these functions throws: every failure is the result false.

#include <cstdint>
#include <memory>
#include <string>

#include "communication/byte_array.h"
#include "communication/message.h"
#include "utilities/io/binary_reader.h"

namespace Kest::Communication {

// The envelope's size, and the largest payload it can describe.
inline constexpr std::uint64_t kEntityEnvelopeSize = 28;
inline constexpr std::uint64_t kMaxEntityPayloadSize = 0x7FFFFFFF;

// The 32-byte Twofish key of the protected content, from the process's key material; empty when
// the process has none, which makes every save and every load of content fail.
const ByteArray& GetEntityFileKey();

// Saves msg (not changed) to the file at path. The path is locked while it is written, and the
// file it holds is replaced only by a complete, flushed new file: on any failure up to the rename
// the path keeps what it held; a folder that cannot be flushed after it holds the new file, though
// the save reports false. False also when the path is busy with another save or a load.
bool WriteEntityFile(const std::u16string& path, const std::shared_ptr<Message>& msg);

// Reads the envelope and the payload from reader and decodes the payload into outer. False on a
// short read, a CRC or digest mismatch, an empty payload, a declared length of 2^31 or more or
// beyond what the reader still holds (checked before room for it is made; a reader that cannot
// tell what it holds is refused), or a payload that does not decode.
bool ReadEntityEnvelope(Utilities::IO::BinaryReader& reader, std::shared_ptr<Message>& outer);

// ReadEntityEnvelope, then the first "CONTENT" part unpacked into out: the entity message as it
// was saved. False also for a missing "CONTENT" and content that does not gunzip, decrypt under
// the entity-file key or decode.
bool LoadEntityFile(Utilities::IO::BinaryReader& reader, std::shared_ptr<Message>& out);

// Opens the file at path under a shared lock, reads its envelope, and gives in out a new message
// (type 0, version 0) whose one part "SUMMARY" is a deep copy of the file's first "SUMMARY" part.
// Needs no key: the content is not looked at.
bool LoadEntitySummary(const std::u16string& path, std::shared_ptr<Message>& out);

}  // namespace Kest::Communication

#endif  // KEST_API_ENTITY_FILES_H_
