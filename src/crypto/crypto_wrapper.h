#ifndef KEST_CRYPTO_CRYPTO_WRAPPER_H_
#define KEST_CRYPTO_CRYPTO_WRAPPER_H_

// Every function of CryptoWrapper in one include: digests and checksums, random values,
// compression with and without Twofish-CBC, single-block IDEA and RSA.

#include "crypto/compression.h"
#include "crypto/digests.h"
#include "crypto/idea.h"
#include "crypto/random.h"
#include "crypto/rsa.h"

#endif  // KEST_CRYPTO_CRYPTO_WRAPPER_H_
