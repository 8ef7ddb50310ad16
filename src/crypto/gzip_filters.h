#ifndef KEST_CRYPTO_GZIP_FILTERS_H_
#define KEST_CRYPTO_GZIP_FILTERS_H_

// The two gzip stages of the compression pipelines (internal to the crypto module).

#include <cryptopp/gzip.h>

namespace Kest::Crypto {

// Crypto++'s Gzip at level 6 with a 32 KB window, writing exactly the ten header bytes
// 1F 8B 08 00 00 00 00 00 00 00. Crypto++ itself writes the OS byte 03 (Unix); every member of
// this library carries 00, whatever machine wrote it, so that equal data compress to equal bytes
// everywhere.
class FixedHeaderGzip : public CryptoPP::Gzip {
 public:
  // Takes ownership of attachment, as every Crypto++ filter does.
  explicit FixedHeaderGzip(CryptoPP::BufferedTransformation* attachment);

 protected:
  void WritePrestreamHeader() override;
};

// Crypto++'s Gunzip for exactly one member and nothing after it. Crypto++ hands bytes that
// follow the member on to its output unchanged, as if they had been compressed; here they make
// the decompression fail (TrailingDataErr) instead of corrupting the result.
class SingleMemberGunzip : public CryptoPP::Gunzip {
 public:
  class TrailingDataErr : public Err {
   public:
    TrailingDataErr() : Err(INVALID_DATA_FORMAT, "Gunzip: data after the gzip member") {}
  };

  // Takes ownership of attachment.
  explicit SingleMemberGunzip(CryptoPP::BufferedTransformation* attachment);

  size_t Put2(const CryptoPP::byte* inString, size_t length, int messageEnd, bool blocking) override;

 protected:
  void ProcessPoststreamTail() override;

 private:
  bool memberEnded_ = false;
};

}  // namespace Kest::Crypto

#endif  // KEST_CRYPTO_GZIP_FILTERS_H_
