#include "demo_text.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace KestDemo {
namespace {

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Number(const char* format, auto value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string DoublesOf(PartHandle part) {
  OwnedArray values(messagePartGetAsDoubleArray(part));
  if (!values) return "[]";
  const auto* doubles = static_cast<const double*>(values->pvData);
  std::string text = "[";
  for (std::uint32_t i = 0; i < values->rgsabound[0].cElements; ++i) {
    text += (i ? ", " : "") + Number("%g", doubles[i]);
  }
  return text + "]";
}

// Built by appending: g++ 12 at -O2 warns falsely about a literal + std::string temporary here.
std::string Enclosed(char open, std::string_view text, std::string_view close) {
  std::string enclosed(1, open);
  enclosed.append(text).append(close);
  return enclosed;
}

// The value as the transcript shows it; empty for a part without one.
std::string ValueOf(PartHandle part) {
  switch (messagePartGetDataType(part)) {
    case 0: return {};
    case 1: return messagePartGetAsBoolean(part) ? "true" : "false";
    case 4: return Enclosed('<', std::to_string(messagePartGetSize(part)), " bytes>");
    case 5: return std::to_string(messagePartGetAsInt32(part));
    case 7: return std::to_string(messagePartGetAsUInt32(part));
    case 9: return std::to_string(messagePartGetAsInt64(part));
    case 11: return std::to_string(messagePartGetAsUInt64(part));
    case 15: return Number("%g", messagePartGetAsDouble(part));
    case 16: return DoublesOf(part);
    case 17: return Enclosed('"', Utf8(OwnedBstr(messagePartGetAsString(part)).get()), "\"");
    default: return Enclosed('<', "type " + std::to_string(messagePartGetDataType(part)), ">");
  }
}

std::string DescribePart(PartHandle part) {
  std::string text = Utf8(OwnedBstr(messagePartGetName(part)).get());
  if (const std::string value = ValueOf(part); !value.empty()) text.append(1, '=').append(value);
  const auto count = static_cast<std::int32_t>(messagePartGetPartCount(part));
  if (count == 0) return text;
  text += " {";
  for (std::int32_t i = 0; i < count; ++i) {
    text += (i ? ", " : "") + DescribePart(messagePartGetPart(part, i));
  }
  return text + "}";
}

void WriteOut(const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

}  // namespace

std::string Utf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    const bool pair = c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                      text[i + 1] < 0xE000;
    if (pair) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string Utf16(std::string_view text) {
  // Well-formed UTF-8 is assumed: the demonstration's own texts and the paths of this machine.
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += length;
  }
  return out;
}

std::string Utf8(BSTR text) {
  return text ? Utf8(std::u16string_view(text, SysStringLen(text))) : std::string();
}

OwnedArray MakeStringList(const std::vector<std::u16string>& texts) {
  const SAFEARRAYBOUND bound{static_cast<std::uint32_t>(texts.size()), 0};
  OwnedArray list(SafeArrayCreate(VT_BSTR, 1, &bound));
  if (!list) return list;
  auto* elements = static_cast<BSTR*>(list->pvData);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    elements[i] = SysAllocStringLen(texts[i].data(), static_cast<std::uint32_t>(texts[i].size()));
  }
  return list;
}

std::vector<std::string> StringsOf(const SAFEARRAY* list) {
  std::vector<std::string> texts;
  if (!list) return texts;
  const auto* elements = static_cast<const BSTR*>(list->pvData);
  for (std::uint32_t i = 0; i < list->rgsabound[0].cElements; ++i) texts.push_back(Utf8(elements[i]));
  return texts;
}

std::string Join(const std::vector<std::string>& texts) {
  if (texts.empty()) return "(none)";
  std::string joined;
  for (const auto& text : texts) joined += (joined.empty() ? "" : ", ") + text;
  return joined;
}

std::string TypeName(std::uint32_t typeId) {
  return Utf8(OwnedBstr(messageTypeName(static_cast<std::int32_t>(typeId))).get());
}

std::string Describe(MessageHandle message) {
  if (!message) return "(no message)";
  std::string text = TypeName(messageGetTypeId(message));
  std::string parts;
  const auto count = static_cast<std::int32_t>(messageGetPartCount(message));
  for (std::int32_t i = 0; i < count; ++i) {
    PartHandle part = messageGetPart(message, i);
    const std::string name = Utf8(OwnedBstr(messagePartGetName(part)).get());
    if (name == "Sender" || name == "Destination") continue;
    parts += (parts.empty() ? "" : ", ") + DescribePart(part);
  }
  return parts.empty() ? text : text + " {" + parts + "}";
}

std::string ConnectedLine(const SAFEARRAY* granted, std::int32_t major, std::int32_t minor,
                          std::int32_t build) {
  return "<- connected to the service " + std::to_string(major) + "." + std::to_string(minor) +
         "." + std::to_string(build) + "; granted: " + Join(StringsOf(granted));
}

void Say(std::string_view who, std::string_view line) {
  std::string text(who);
  text.resize(std::max<std::size_t>(text.size() + 1, 11), ' ');
  text.append(line).push_back('\n');
  WriteOut(text);
}

void Narrate(std::string_view line) { WriteOut(std::string(line) + "\n"); }

void Heading(std::string_view title) { WriteOut("\n== " + std::string(title) + "\n"); }

}  // namespace KestDemo
