#ifndef KEST_CRYPTO_RSA_H_
#define KEST_CRYPTO_RSA_H_

// RSA key pairs, encryption and signatures.
//
// Public keys are DER X.509 SubjectPublicKeyInfo, private keys DER PKCS #8 PrivateKeyInfo, both
// of rsaEncryption. Encryption is RSAES-OAEP with SHA-1, MGF1-SHA-1 and an empty label, one block
// per call; signatures are RSASSA-PKCS1-v1_5 with SHA-1, exactly k bytes for a modulus of k bytes.
// Every call builds its own keys, generator and filters; the functions may run on any number of
// threads at once. None of them throws; key parsing errors, wrong lengths, decoding failures and
// invalid signatures are all the result false.

#include <istream>
#include <string>

#include "communication/byte_array.h"

namespace Kest::Crypto::CryptoWrapper {

// A new RSA key pair with a 1024-bit modulus and public exponent 17: publicKey = its 160-byte
// SubjectPublicKeyInfo, privateKey = its PKCS #8 form (about 629 to 634 bytes; the length varies
// with the key). On false both are emptied. Searches two 512-bit primes (a few milliseconds).
bool CreateRSAKeyPair(Communication::ByteArray& publicKey, Communication::ByteArray& privateKey);

// out = the k-byte OAEP ciphertext of data (1 to k - 42 bytes, 86 for a 1024-bit key) under
// publicKey. Two calls give different ciphertexts (random seed). False, out left as it was, for
// an empty key or data, a key that does not parse, too much data, or any other failure.
bool EncryptRSA(const Communication::ByteArray& publicKey, const Communication::ByteArray& data,
                Communication::ByteArray& out);

// out = the plaintext of the k-byte OAEP ciphertext data under privateKey. False, out left as it
// was, for an empty key or data, a key that does not parse, data not exactly k bytes, a failed
// OAEP decoding, an empty plaintext, or any other failure.
bool DecryptRSA(const Communication::ByteArray& privateKey, const Communication::ByteArray& data,
                Communication::ByteArray& out);

// signature = the signature of data under privateKey. Empty data is refused here (only the file
// form signs an empty message). False, signature left as it was, for an empty key or data, a key
// that does not parse, or any other failure.
bool SignBytesRSA(const Communication::ByteArray& privateKey, const Communication::ByteArray& data,
                  Communication::ByteArray& signature);

// signature = the signature of the file at path as text mode reads it: CR LF counts as LF and the
// content ends at the first 0x1A byte; an empty file signs the empty message. False, signature
// left as it was, for an empty key or path, a file that does not open or fails to read, a key
// that does not parse, or any other failure.
bool SignFileRSA(const Communication::ByteArray& privateKey, const std::u16string& path,
                 Communication::ByteArray& signature);

// True exactly when signature is valid for data under publicKey. False also for an empty key,
// data or signature, a key that does not parse, or a signature not exactly k bytes long (checked
// before any verification).
bool VerifyBytesRSA(const Communication::ByteArray& publicKey, const Communication::ByteArray& data,
                    const Communication::ByteArray& signature);

// True exactly when signature is valid for the file at path read as SignFileRSA reads it. False
// also for an empty key, path or signature, a file that does not open or fails to read, and as
// VerifyBytesRSA.
bool VerifyFileRSA(const Communication::ByteArray& publicKey, const std::u16string& path,
                   const Communication::ByteArray& signature);

// The core of the signing forms: reads key (PKCS #8 DER) and message to their ends and sets
// signature to the signature of the message (an empty message is signed too). False, signature
// left as it was, when a stream fails to read, the key does not parse, or on any other failure.
bool SignRSA(std::istream& key, std::istream& message, Communication::ByteArray& signature);

// The core of the verifying forms: reads key (SubjectPublicKeyInfo DER) and message to their
// ends; true exactly when signature is valid for the message. False for an empty signature, a
// key that does not parse, a signature whose length is not the key's k (without verifying), a
// stream that fails to read, or any other failure.
bool VerifyRSA(std::istream& key, std::istream& message, const Communication::ByteArray& signature);

}  // namespace Kest::Crypto::CryptoWrapper

#endif  // KEST_CRYPTO_RSA_H_
