#include "communication/base/simple_connection_manager.h"

namespace Kest::Communication::Base {

bool SimpleConnectionManager::Accept(Connection* connection, const std::u16string&,
                                     const std::vector<std::u16string>& requestedFlags,
                                     std::vector<std::u16string>& acceptedFlags) {
  if (&requestedFlags != &acceptedFlags) acceptedFlags = requestedFlags;
  return connection != nullptr;
}

}  // namespace Kest::Communication::Base
