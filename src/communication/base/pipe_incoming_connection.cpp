#include "communication/base/pipe_incoming_connection.h"

namespace Kest::Communication::Base {

PipeIncomingConnection::~PipeIncomingConnection() = default;

}  // namespace Kest::Communication::Base
