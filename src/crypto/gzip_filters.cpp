#include "crypto/gzip_filters.h"

namespace Kest::Crypto {
namespace {

constexpr unsigned int kDeflateLevel = 6;
constexpr unsigned int kLog2WindowSize = 15;

// ID1, ID2, CM deflate, FLG none, MTIME 0, XFL 0 (level 6), OS 0.
constexpr CryptoPP::byte kGzipHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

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
  // ID1, ID2, CM, FLG: the base reads the header only once it holds at least these (or all the
  // input), and refuses a shorter one itself.
  constexpr CryptoPP::byte kReservedFlags = 0xE0;
  CryptoPP::byte start[4];
  if (m_inQueue.Peek(start, sizeof start) == sizeof start && (start[3] & kReservedFlags) != 0) {
    throw HeaderErr();
  }
  CryptoPP::Gunzip::ProcessPrestreamHeader();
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
