// The service helper export: whether the central message service runs.

#include "api/export_guard.h"
#include "communication/base/service_check.h"
#include "kest/communication.h"

extern "C" {

bool serviceHelperIsRunning(void) {
  return Kest::Communication::ReturnOnThrow(false,
                                            [] { return Kest::Communication::IsServiceRunning(); });
}

}  // extern "C"
