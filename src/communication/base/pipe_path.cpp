#include "communication/base/pipe_path.h"

namespace Kest::Communication::Base {

std::u16string MakePipePath(std::u16string_view name) {
  std::u16string path(kPipePathPrefix);
  path += name;
  return path;
}

}  // namespace Kest::Communication::Base
