#ifndef KEST_CRYPTO_GZIP_FILTERS_H_
#define KEST_CRYPTO_GZIP_FILTERS_H_

// The two gzip stages of the compression pipelines (internal to the crypto module).

#include <cstddef>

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

// Crypto++'s Gunzip for exactly one member and nothing after it, restoring at most maxRestored
// bytes. Crypto++ hands bytes that follow the member on to its output unchanged, as if they had
// been compressed; here they make the decompression fail (TrailingDataErr) instead of corrupting
// the result. The header is read here, not by Crypto++, which takes the header-CRC flag for
// something else: every optional field is skipped, a header CRC is checked, and a header that
// sets one of the three reserved flag bits or carries a wrong header CRC fails (HeaderErr); a
// reserved bit may announce a field that would otherwise be inflated as data. A member that
// restores to more than maxRestored bytes fails (TooLongErr) as soon as the excess has been
// inflated, before it reaches the attachment: deflate data can stand for about a thousand times
// its own size, so without the bound a hostile member of a few kilobytes could make the process
// hold gigabytes.
class SingleMemberGunzip : public CryptoPP::Gunzip {
 public:
  class TrailingDataErr : public Err {
   public:
    TrailingDataErr() : Err(INVALID_DATA_FORMAT, "Gunzip: data after the gzip member") {}
  };
  class TooLongErr : public Err {
   public:
    TooLongErr() : Err(INVALID_DATA_FORMAT, "Gunzip: restored data beyond the bound") {}
  };

  // Takes ownership of attachment.
  SingleMemberGunzip(CryptoPP::BufferedTransformation* attachment, std::size_t maxRestored);

  size_t Put2(const CryptoPP::byte* inString, size_t length, int messageEnd, bool blocking) override;

 protected:
  void ProcessPrestreamHeader() override;
  void ProcessDecompressedData(const CryptoPP::byte* inString, size_t length) override;
  void ProcessPoststreamTail() override;

 private:
  std::size_t maxRestored_;
  std::size_t restored_ = 0;
  bool memberEnded_ = false;
};

}  // namespace Kest::Crypto

#endif  // KEST_CRYPTO_GZIP_FILTERS_H_
