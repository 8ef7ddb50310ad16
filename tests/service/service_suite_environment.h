#ifndef KEST_TESTS_SERVICE_SERVICE_SUITE_ENVIRONMENT_H_
#define KEST_TESTS_SERVICE_SERVICE_SUITE_ENVIRONMENT_H_

// The service suite runs every test process in a ServiceEnvironment of its own, made before the
// first test with the default timers (IOTimeout 2, AliveTimer 1, AliveTimeout 4).

#include "support/service_environment.h"

namespace Kest::Testing {

ServiceEnvironment& SuiteEnvironment();

}  // namespace Kest::Testing

#endif  // KEST_TESTS_SERVICE_SERVICE_SUITE_ENVIRONMENT_H_
