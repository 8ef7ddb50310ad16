#include "crypto/gzip_filters.h"

#include <cstddef>
#include <cstdint>

#include <cryptopp/crc.h>

#include "utilities/io/little_endian.h"

namespace Kest::Crypto {
namespace {

constexpr unsigned int kDeflateLevel = 6;
constexpr unsigned int kLog2WindowSize = 15;

// ID1, ID2, CM deflate, FLG none, MTIME 0, XFL 0 (level 6), OS 0.
constexpr CryptoPP::byte kGzipHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Takes header bytes from the front of the inflater's queue and keeps the CRC-32 of all it took,
// for the header CRC that closes the header when FHCRC is set.
class HeaderTaker {
 public:
  explicit HeaderTaker(CryptoPP::ByteQueue& queue) : queue_(queue) {}

  void Take(CryptoPP::byte* into, std::size_t count) {
    if (queue_.Get(into, count) != count) throw CryptoPP::Gunzip::HeaderErr();
    crc_.Update(into, count);
  }
  CryptoPP::byte TakeByte() {
    CryptoPP::byte b = 0;
    Take(&b, 1);
    return b;
  }
  std::uint16_t TakeWord16() {
    CryptoPP::byte word[2];
    Take(word, sizeof word);
    return Utilities::IO::LoadLittleEndian<std::uint16_t>(word);
  }
  void Skip(std::size_t count) {
    CryptoPP::byte piece[256];
    while (count > 0) {
      const std::size_t n = count < sizeof piece ? count : sizeof piece;
      Take(piece, n);
      count -= n;
    }
  }
  void SkipZeroTerminated() {
    while (TakeByte() != 0) {
    }
  }
  // The two low-order bytes of the CRC-32 of everything taken so far.
  std::uint16_t Crc16() {
    CryptoPP::byte digest[CryptoPP::CRC32::DIGESTSIZE];
    crc_.Final(digest);  // least significant byte first, as gzip stores it
    return Utilities::IO::LoadLittleEndian<std::uint16_t>(digest);
  }

 private:
  CryptoPP::ByteQueue& queue_;
  CryptoPP::CRC32 crc_;
};

}  // namespace

FixedHeaderGzip::FixedHeaderGzip(CryptoPP::BufferedTransformation* attachment)
    : CryptoPP::Gzip(attachment, kDeflateLevel, kLog2WindowSize) {}

void FixedHeaderGzip::WritePrestreamHeader() {
  // The base's header also starts the trailer's CRC and length; keep that part.
  m_totalLen = 0;
  m_crc.Restart();
  AttachedTransformation()->Put(kGzipHeader, sizeof kGzipHeader);
}

SingleMemberGunzip::SingleMemberGunzip(CryptoPP::BufferedTransformation* attachment, std::size_t maxRestored)
    : CryptoPP::Gunzip(attachment), maxRestored_(maxRestored) {}

void SingleMemberGunzip::ProcessPrestreamHeader() {
  // The header is read here in full rather than by the base: Crypto++ reads the FHCRC bit as the
  // old multi-part flag and refuses the member, while RFC 1952 makes it a 16-bit CRC of the
  // header that zlib and gzip write on request. A reserved flag bit may announce a field that
  // would otherwise be inflated as data, so it fails the member. The base reads the header only
  // once its queue holds 1024 bytes or all the input.
  enum : CryptoPP::byte { kHeaderCrc = 2, kExtra = 4, kName = 8, kComment = 16, kReserved = 0xE0 };
  m_length = 0;
  m_crc.Restart();
  m_filename.clear();
  m_comment.clear();

  HeaderTaker header(m_inQueue);
  CryptoPP::byte fixed[10];  // ID1, ID2, CM, FLG, MTIME, XFL, OS
  header.Take(fixed, sizeof fixed);
  const CryptoPP::byte flags = fixed[3];
  if (fixed[0] != MAGIC1 || fixed[1] != MAGIC2 || fixed[2] != DEFLATED || (flags & kReserved) != 0) {
    throw HeaderErr();
  }
  m_filetime = Utilities::IO::LoadLittleEndian<std::uint32_t>(fixed + 4);
  if ((flags & kExtra) != 0) header.Skip(header.TakeWord16());
  if ((flags & kName) != 0) header.SkipZeroTerminated();
  if ((flags & kComment) != 0) header.SkipZeroTerminated();
  if ((flags & kHeaderCrc) != 0) {
    const std::uint16_t expected = header.Crc16();
    if (header.TakeWord16() != expected) throw HeaderErr();
  }
}

size_t SingleMemberGunzip::Put2(const CryptoPP::byte* inString, size_t length, int messageEnd,
                                bool blocking) {
  if (memberEnded_ && length != 0) throw TrailingDataErr();
  return CryptoPP::Gunzip::Put2(inString, length, messageEnd, blocking);
}

void SingleMemberGunzip::ProcessDecompressedData(const CryptoPP::byte* inString, size_t length) {
  // The inflater hands its window over at most 32 KB at a time, so the check comes before the
  // excess is stored anywhere but in that window.
  if (length > maxRestored_ - restored_) throw TooLongErr();
  restored_ += length;
  CryptoPP::Gunzip::ProcessDecompressedData(inString, length);
}

void SingleMemberGunzip::ProcessPoststreamTail() {
  CryptoPP::Gunzip::ProcessPoststreamTail();  // checks the CRC-32 and the length
  memberEnded_ = true;
  // What the inflater read ahead beyond its last block was handed back, so anything still
  // queued after the eight trailer bytes follows the member.
  if (!m_inQueue.IsEmpty()) throw TrailingDataErr();
}

}  // namespace Kest::Crypto
