// The crypto wrapper exports: the byte-buffer functions of the crypto utilities, with byte
// buffers in as pointer and length and out as new VT_UI1 arrays. They keep nothing between calls.

#include <optional>
#include <string>

#include "api/export_guard.h"
#include "api/marshalling.h"
#include "communication/byte_array.h"
#include "crypto/crypto_wrapper.h"
#include "kest/communication.h"
#include "platform/ole_automation.h"

namespace Kest::Communication {
namespace {

// A byte-buffer argument; nothing for NULL with a length above 0, which fails the export.
using Bytes = std::optional<ByteArray>;

// Adapts the C++ crypto operations in Wrapper to plain C calls that report success as a bool.
// Pointer-and-length inputs become ByteArray values through BytesArgument, the operation fills
// local results, and those are copied into arrays the caller then owns. Exports with array results
// run through ArraysOut, and those that take just a key and data reach it through KeyedArrayOut.
// The two verify exports and the hex-string export hand out no array, so they use ReturnOnThrow
// directly.
Bytes BytesArgument(const uint8_t* data, uint64_t length) { return BufferArgument(data, length); }

// Clears every out-pointer, then runs compute, which fills each result it is given; only when it
// succeeds are the results handed out, as new arrays, all of them or none. A NULL out-pointer
// fails the call before anything is computed.
template <std::size_t N, typename Compute>
bool ArraysOut(SAFEARRAY** (&&outs)[N], Compute&& compute) noexcept {
  // The loop does not stop at the first NULL, so the remaining out-pointers are still cleared. For
  // {NULL, privateKey} the result is false, but *privateKey has been set to NULL and holds no
  // stale pointer that a caller might free.
  bool complete = true;
  for (SAFEARRAY** out : outs) {
    if (out != nullptr) *out = nullptr;
    complete = complete && out != nullptr;
  }
  if (!complete) return false;
  return ReturnOnThrow(false, [&] {
    ByteArray results[N];
    // compute receives a pointer to the first of N results, so it may index 0 to N - 1 and nothing
    // beyond. A false here leaves the caller's pointers NULL.
    if (!compute(results)) return false;
    // These owners hold the new arrays until all N exist. If the second of two cannot be made, the
    // first is freed on return and the caller sees neither.
    Platform::UniqueSafeArray arrays[N];
    for (std::size_t i = 0; i < N; ++i) {
      arrays[i] = Platform::MakeByteSafeArray(results[i]);
      if (!arrays[i]) return false;
    }
    // Kept apart from the loop above because nothing can fail from here on. release gives up
    // ownership, so the caller must destroy the arrays.
    for (std::size_t i = 0; i < N; ++i) *outs[i] = arrays[i].release();
    return true;
  });
}

// The form of most members: a key and data in, one array out.
bool KeyedArrayOut(bool (*operation)(const ByteArray&, const ByteArray&, ByteArray&),
                   const uint8_t* key, uint64_t keyLength, const uint8_t* data, uint64_t dataLength,
                   SAFEARRAY** out) noexcept {
  // A list of one pointer makes N equal to 1, so result[0] is the single slot the operation may
  // fill.
  return ArraysOut({out}, [&](ByteArray* result) {
    const Bytes keyBytes = BytesArgument(key, keyLength);
    const Bytes dataBytes = BytesArgument(data, dataLength);
    // The tests come before the dereferences, since reading an empty optional is undefined. They
    // ask whether a buffer is present, not whether it has bytes: a present but empty one goes on
    // to the operation, which decides.
    return keyBytes && dataBytes && operation(*keyBytes, *dataBytes, result[0]);
  });
}

}  // namespace
}  // namespace Kest::Communication

using Kest::Communication::ArraysOut;
using Kest::Communication::Bytes;
using Kest::Communication::BytesArgument;
using Kest::Communication::ByteArray;
using Kest::Communication::KeyedArrayOut;
using Kest::Communication::ReturnOnThrow;
using Kest::Communication::TextArgument;
namespace Wrapper = Kest::Crypto::CryptoWrapper;

extern "C" {

bool cryptoWrapperCreateRSAKeyPair(SAFEARRAY** publicKey, SAFEARRAY** privateKey) {
  // Position ties a result to its out-pointer: keys[0] goes to publicKey and keys[1] to
  // privateKey. Changing the order in one list but not the other would hand out the private key as
  // the public one.
  return ArraysOut({publicKey, privateKey},
                   [](ByteArray* keys) { return Wrapper::CreateRSAKeyPair(keys[0], keys[1]); });
}

bool cryptoWrapperEncryptRSA(const uint8_t* publicKey, uint64_t publicKeyLength, const uint8_t* data,
                             uint64_t dataLength, SAFEARRAY** encrypted) {
  return KeyedArrayOut(Wrapper::EncryptRSA, publicKey, publicKeyLength, data, dataLength, encrypted);
}

bool cryptoWrapperDecryptRSA(const uint8_t* privateKey, uint64_t privateKeyLength, const uint8_t* data,
                             uint64_t dataLength, SAFEARRAY** decrypted) {
  return KeyedArrayOut(Wrapper::DecryptRSA, privateKey, privateKeyLength, data, dataLength, decrypted);
}

bool cryptoWrapperSHA1(const uint8_t* data, uint64_t length, SAFEARRAY** digest) {
  return ArraysOut({digest}, [&](ByteArray* result) {
    const Bytes bytes = BytesArgument(data, length);
    return bytes && Wrapper::ComputeSHA1(*bytes, result[0]);
  });
}

bool cryptoWrapperSignBytesRSA(const uint8_t* privateKey, uint64_t privateKeyLength,
                               const uint8_t* data, uint64_t dataLength, SAFEARRAY** signature) {
  return KeyedArrayOut(Wrapper::SignBytesRSA, privateKey, privateKeyLength, data, dataLength, signature);
}

bool cryptoWrapperSignFileRSA(const uint8_t* privateKey, uint64_t privateKeyLength,
                              const char16_t* path, SAFEARRAY** signature) {
  // The path is converted inside the lambda, and so under the guard: an exception from
  // TextArgument becomes false instead of leaving the export.
  return ArraysOut({signature}, [&](ByteArray* result) {
    const Bytes key = BytesArgument(privateKey, privateKeyLength);
    return key && Wrapper::SignFileRSA(*key, TextArgument(path), result[0]);
  });
}

bool cryptoWrapperVerifyBytesRSA(const uint8_t* publicKey, uint64_t publicKeyLength,
                                 const uint8_t* data, uint64_t dataLength, const uint8_t* signature,
                                 uint64_t signatureLength) {
  // False stands for a signature that does not match as well as for an unusable argument or an
  // exception, so the caller cannot tell these apart. True needs all three buffers and a
  // successful check.
  return ReturnOnThrow(false, [&] {
    const Bytes key = BytesArgument(publicKey, publicKeyLength);
    const Bytes bytes = BytesArgument(data, dataLength);
    const Bytes signed_ = BytesArgument(signature, signatureLength);
    return key && bytes && signed_ && Wrapper::VerifyBytesRSA(*key, *bytes, *signed_);
  });
}

bool cryptoWrapperVerifyFileRSA(const uint8_t* publicKey, uint64_t publicKeyLength,
                                const char16_t* path, const uint8_t* signature,
                                uint64_t signatureLength) {
  return ReturnOnThrow(false, [&] {
    const Bytes key = BytesArgument(publicKey, publicKeyLength);
    const Bytes signed_ = BytesArgument(signature, signatureLength);
    return key && signed_ && Wrapper::VerifyFileRSA(*key, TextArgument(path), *signed_);
  });
}

bool cryptoWrapperComputeCustomerKeyHashBytes(const char16_t* customerKey, SAFEARRAY** digest) {
  return ArraysOut({digest}, [&](ByteArray* result) {
    return Wrapper::ComputeCustomerKeyHash(TextArgument(customerKey), result[0]);
  });
}

bool cryptoWrapperComputeCustomerKeyHashString(const char16_t* customerKey, BSTR* digest) {
  if (digest == nullptr) return false;
  *digest = nullptr;
  // No ArraysOut here, because the result is a BSTR. The lines above therefore repeat its opening
  // steps by hand: refuse a NULL out-pointer, then clear the result before any work that may fail.
  return ReturnOnThrow(false, [&] {
    ByteArray bytes;
    std::u16string hex;
    // The order matters: the hash fills bytes, which the hex conversion then reads. When the hash
    // fails, || skips the conversion.
    if (!Wrapper::ComputeCustomerKeyHash(TextArgument(customerKey), bytes) ||
        !Wrapper::BytesToHexString(bytes, hex)) {
      return false;
    }
    *digest = Kest::Platform::MakeBstr(hex).release();
    // A string that could not be made leaves *digest NULL and gives false, so true promises a
    // string, which the caller must free.
    return *digest != nullptr;
  });
}

bool cryptoWrapperEncryptIDEA(const uint8_t* key, uint64_t keyLength, const uint8_t* data,
                              uint64_t dataLength, SAFEARRAY** encrypted) {
  return KeyedArrayOut(Wrapper::EncryptIDEA, key, keyLength, data, dataLength, encrypted);
}

}  // extern "C"
