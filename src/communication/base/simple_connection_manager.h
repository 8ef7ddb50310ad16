#ifndef KEST_COMMUNICATION_BASE_SIMPLE_CONNECTION_MANAGER_H_
#define KEST_COMMUNICATION_BASE_SIMPLE_CONNECTION_MANAGER_H_

#include "communication/base/connection_manager.h"

namespace Kest::Communication::Base {

// The manager of every communicator: accepts each connection with every flag it asked for.
class SimpleConnectionManager : public ConnectionManager {
 public:
  // Grants a copy of requestedFlags (same order, duplicates kept) and returns whether connection
  // is not null. The customer key is not looked at.
  bool Accept(Connection* connection, const std::u16string& secureCustomerKey,
              const std::vector<std::u16string>& requestedFlags,
              std::vector<std::u16string>& acceptedFlags) override;
};

}  // namespace Kest::Communication::Base

#endif  // KEST_COMMUNICATION_BASE_SIMPLE_CONNECTION_MANAGER_H_
