#ifndef KEST_COMMUNICATION_BASE_PIPE_INCOMING_CONNECTION_H_
#define KEST_COMMUNICATION_BASE_PIPE_INCOMING_CONNECTION_H_

#include "communication/base/pipe_connection.h"

namespace Kest::Communication::Base {

// The connection that the accepting side of the handshake makes for one client of its pipe. It
// adds nothing to CPipeConnection; the type tells the two sides apart.
class PipeIncomingConnection : public CPipeConnection {
 public:
  using CPipeConnection::CPipeConnection;
  ~PipeIncomingConnection() override;
};

}  // namespace Kest::Communication::Base

#endif  // KEST_COMMUNICATION_BASE_PIPE_INCOMING_CONNECTION_H_
