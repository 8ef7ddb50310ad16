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

/* Makes a key pair, encrypts and decrypts, signs and verifies, hashes (SHA-1 of "abc" and a
 * customer key as bytes and as text), encrypts an IDEA block, passes NULL out-pointers, and asks
 * the entity-file exports for what they refuse; frees every array and string it receives. */
int CCallerUseCryptoAndEntityFiles(void);

/* Creates two communicators and a framework with C callbacks, calls every communicator and
 * framework export against the running test service and destroys everything again; processId is
 * the caller's own, whose clients are listed. */
int CCallerDriveCommunicators(uint32_t processId);

#ifdef __cplusplus
}
#endif

#endif /* KEST_TESTS_API_C_CALLER_H_ */
