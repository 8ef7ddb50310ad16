#include "message_forms.h"

namespace Kest::Testing {
namespace {

void AppendWord(Communication::ByteArray& bytes, std::uint32_t word) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
}

}  // namespace

Communication::ByteArray TinyPartsForm(std::uint32_t typeId, std::size_t parts) {
  Communication::ByteArray form;
  form.reserve(13 + 26 * parts);
  AppendWord(form, typeId);
  form.push_back(0);  // has-reply byte
  AppendWord(form, 1);  // version
  AppendWord(form, static_cast<std::uint32_t>(parts));
  for (std::size_t i = 0; i < parts; ++i) {
    AppendWord(form, 26);  // part size
    AppendWord(form, 1);   // name length, then the name "a"
    form.push_back('a');
    form.push_back(0);
    AppendWord(form, 0);  // data type Empty
    AppendWord(form, 0);  // number
    AppendWord(form, 0);  // value length
    AppendWord(form, 0);  // sub-part count
  }
  return form;
}

}  // namespace Kest::Testing
