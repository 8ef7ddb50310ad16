#ifndef KEST_TESTS_COMMUNICATION_MESSAGE_TEST_SUPPORT_H_
#define KEST_TESTS_COMMUNICATION_MESSAGE_TEST_SUPPORT_H_

// Small helpers shared by the message suites: hex text to bytes and back, and a readable,
// exact description of a message tree for comparing decoded trees with expectations.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "communication/byte_array.h"
#include "communication/message.h"
#include "communication/message_part.h"

namespace Kest::Communication::Testing {

// "78 05 00 00" (spaces optional) as bytes.
inline ByteArray Bytes(const std::string& hex) {
  ByteArray bytes;
  int high = -1;
  for (const char c : hex) {
    if (c == ' ' || c == '\n') continue;
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else throw std::invalid_argument("not a hex digit");
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return bytes;
}

// Bytes as "78 05 00 00".
inline std::string Hex(const ByteArray& bytes) {
  std::string text;
  char piece[4];
  for (const std::uint8_t byte : bytes) {
    std::snprintf(piece, sizeof piece, "%02X", byte);
    if (!text.empty()) text += ' ';
    text += piece;
  }
  return text;
}

// A name in ASCII where it is printable, every other code unit as \uXXXX, so that descriptions
// stay exact for any UTF-16 content.
inline std::string Printable(const std::u16string& name) {
  std::string text;
  char piece[8];
  for (const char16_t unit : name) {
    if (unit >= 0x20 && unit < 0x7F && unit != '\\') {
      text += static_cast<char>(unit);
    } else {
      std::snprintf(piece, sizeof piece, "\\u%04X", static_cast<unsigned>(unit));
      text += piece;
    }
  }
  return text;
}

inline void DescribeParts(const PartList& parts, int depth, std::string& text) {
  for (const auto& part : parts) {
    text += std::string(2 * depth, ' ') + Printable(part->GetName()) + " #" +
            std::to_string(part->GetNumber()) + " type " + std::to_string(part->GetDataType()) +
            " = [" + Hex(part->GetValue()) + "]\n";
    DescribeParts(part->GetSubParts(), depth + 1, text);
  }
}

// Appends below parent a chain of levels parts named "L", each holding the next, as a caller of
// the C interface can build one: AddPart sets no depth limit. Returns the last part of the chain.
inline MessagePart* AppendChain(MessagePart* parent, std::uint32_t levels) {
  for (std::uint32_t level = 0; level < levels; ++level) {
    parent = parent->AddPart(u"L", PartDataType::Empty, {}, 0);
  }
  return parent;
}

// A message whose one top-level part heads a chain of levels parts in all (levels >= 1).
inline std::shared_ptr<Message> ChainMessage(std::uint32_t levels) {
  auto message = MakeMessage(13000, 1);
  AppendChain(message->AddPart(u"L", PartDataType::Empty, {}, 0), levels - 1);
  return message;
}

// The number of parts on the path from part down through every first sub-part, counted without
// recursion so that it works on chains of any length.
inline std::uint32_t ChainLength(const MessagePart& part) {
  std::uint32_t length = 1;
  for (const MessagePart* at = &part; !at->GetSubParts().empty(); ++length) {
    at = at->GetSubParts().front().get();
  }
  return length;
}

// "typeId vVersion" on the first line, then one line per part, indented by depth.
inline std::string Describe(const Message& message) {
  std::string text =
      std::to_string(message.GetTypeId()) + " v" + std::to_string(message.GetVersion()) + "\n";
  DescribeParts(message.GetParts(), 1, text);
  return text;
}

}  // namespace Kest::Communication::Testing

#endif  // KEST_TESTS_COMMUNICATION_MESSAGE_TEST_SUPPORT_H_
