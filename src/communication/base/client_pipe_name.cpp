#include "communication/base/client_pipe_name.h"

#include <cstdint>

#include "crypto/random.h"

namespace Kest::Communication {
namespace {

void AppendHex8(std::u16string& text, std::uint32_t value) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
}

}  // namespace

std::u16string FormatClientPipeName(std::uint32_t first, std::uint32_t second) {
  std::u16string name = u"KEST/Communication/Client/";
  AppendHex8(name, first);
  AppendHex8(name, second);
  return name;
}

std::u16string MakeClientPipeName() {
  // Two statements, so that the first value drawn is the first written.
  const std::uint32_t first = Crypto::CryptoWrapper::RandomUInt32();
  const std::uint32_t second = Crypto::CryptoWrapper::RandomUInt32();
  return FormatClientPipeName(first, second);
}

}  // namespace Kest::Communication
