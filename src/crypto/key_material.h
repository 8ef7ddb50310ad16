#ifndef KEST_CRYPTO_KEY_MATERIAL_H_
#define KEST_CRYPTO_KEY_MATERIAL_H_

// The key material of the library: the server key pair of the handshake, the internal client
// identity, the entity-file key and the initialisation vector of compress-then-encrypt. These are
// settings shared by every peer and reader that must understand the library, never constants of
// the code. They come from one text file, named by the environment variable KEST_KEY_FILE
// (default $XDG_CONFIG_HOME/kest/keys, i.e. ~/.config/kest/keys):
//
//   # lines are  name = value ; blank lines and lines starting with # are ignored
//   server-public-key        = <hex of the DER SubjectPublicKeyInfo of an RSA-1024 key: 160 bytes>
//   server-private-key       = <hex of the DER PKCS #8 PrivateKeyInfo of the same key>
//   internal-client-identity = {0123ABCD-0123-ABCD-0123-0123456789AB}
//   entity-file-key          = <64 hex digits: 32 bytes>
//   cbc-iv                   = <32 hex digits: 16 bytes>
//
// Hex digits in either case. Every name must appear exactly once; an unknown name, a missing one,
// a line without '=', a value of the wrong length or form, a key that does not parse, or a
// private key that does not match the public one makes the whole file invalid, and then the
// process has no key material at all. No value of the file is ever printed; the only thing logged
// is RequireProcessKeyMaterial's one line.

#include <optional>
#include <string>
#include <string_view>

#include "communication/byte_array.h"

namespace Kest::Crypto {

// One complete and valid set of key material.
struct KeyMaterial {
  Communication::ByteArray serverPublicKey;   // DER SubjectPublicKeyInfo, 160 bytes
  Communication::ByteArray serverPrivateKey;  // DER PKCS #8 of the same key; its length varies
  std::u16string internalClientIdentity;      // 38 units, braced GUID, kept exactly as written
  Communication::ByteArray entityFileKey;     // 32 bytes
  Communication::ByteArray cbcIv;             // 16 bytes
};

// The key material that text (the contents of a key-material file) holds, or nothing when it is
// invalid in any of the ways listed above. Then *problem, when given, receives what is wrong, for
// a person to read: the line number and field name at fault ("line 5: cbc-iv is not 32 hex
// digits (16 bytes)", "no line for cbc-iv"), never anything that a line holds; it is emptied on
// success. Does not touch the process's own material.
std::optional<KeyMaterial> ParseKeyMaterial(std::string_view text, std::string* problem = nullptr);

// ParseKeyMaterial of the file at path (UTF-8 bytes as the environment holds them); nothing also
// when the file does not open or fails to read, which *problem then tells.
std::optional<KeyMaterial> LoadKeyMaterialFile(const std::string& path, std::string* problem = nullptr);

// The path that the process's key material is read from: KEST_KEY_FILE when it is set and not
// empty, otherwise kest/keys under ConfigurationHome(); nothing when neither exists.
std::optional<std::string> KeyMaterialPath();

// The process's key material, read from KeyMaterialPath() on the first call of any accessor
// below and kept for the rest of the process (never re-read, never freed, so that it outlives
// every static object that may still need it at exit); nullptr when the file is missing or
// invalid. Safe to call from any number of threads at once: all of them see one complete result.
const KeyMaterial* ProcessKeyMaterial();

// ProcessKeyMaterial(), for an operation that cannot work without it (starting a communicator,
// saving or loading an entity file), so that a set-up mistake shows at once instead of as a
// communicator that never connects. When the process has no material, the first such call in the
// process writes one line to standard error that names the file and what is wrong with it (never
// a value of it); later calls stay silent, since the material is never read again.
const KeyMaterial* RequireProcessKeyMaterial();

// The single values of ProcessKeyMaterial(), or nullptr when the process has none.
const Communication::ByteArray* ServerPublicKey();
const Communication::ByteArray* ServerPrivateKey();
const std::u16string* InternalClientIdentity();
const Communication::ByteArray* EntityFileKey();
const Communication::ByteArray* CbcIv();

}  // namespace Kest::Crypto

#endif  // KEST_CRYPTO_KEY_MATERIAL_H_
