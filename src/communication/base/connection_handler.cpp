#include "communication/base/connection_handler.h"

namespace Kest::Communication::Base {
namespace {

constinit EmptyConnectionHandler TheInstance;

}  // namespace

EmptyConnectionHandler& TheEmptyConnectionHandler() { return TheInstance; }

}  // namespace Kest::Communication::Base
