#ifndef KEST_TESTS_API_C_CALLER_H_
#define KEST_TESTS_API_C_CALLER_H_

/* The checks of the C caller (c_caller.c); each returns 0 on success, otherwise the number of the
 * first check that failed. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Builds a message with a string part holding a double-array sub-part, reads both back, clones
 * the message and frees everything. */
int CCallerBuildAndReadMessage(void);

/* Reads a type name, two reply flags and the flag list, and passes NULL where NULL is allowed. */
int CCallerReadTypesAndFlags(void);

/* Creates two communicators and a framework with C callbacks, calls every communicator and
 * framework export against the running test service and destroys everything again; processId is
 * the caller's own, whose clients are listed. */
int CCallerDriveCommunicators(uint32_t processId);

#ifdef __cplusplus
}
#endif

#endif /* KEST_TESTS_API_C_CALLER_H_ */
