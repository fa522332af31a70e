// The secure random source of the device library.
//
// Every key, challenge and nonce the library makes (session keys of the
// secure channels, device-check challenges, communication keys) comes from
// here: OpenSSL's DRBG, seeded by the operating system. Never srand/rand.
#pragma once
#include <cstdint>

#include "CommUtilRet.h"

// Fills buffer[0 .. length) with random bytes.
// COMMUTIL_ARGUMENTBAD for a null buffer or a zero length;
// COMMUTIL_CRYPTO_INIT_FAIL when the crypto library cannot be set up;
// COMMUTIL_CRYPTO_UPDATE_FAIL when the generator fails (the buffer is then
// cleared, so a failure never hands out predictable bytes as if random).
CommUtilRet CommUtil_GenRandom(unsigned char* buffer, uint64_t length);
