// The one OpenSSL library context every cryptographic wrapper works in.
//
// It carries the "default" provider and the "legacy" one: single DES (the
// retail MAC) lives only in "legacy", and loading "legacy" into a context
// alone would switch "default" off. The context is made on first use, once,
// from whichever thread comes first, and lives until the process ends.
#pragma once
#include <openssl/types.h>

// Null only when not even the default provider could be loaded; callers then
// answer with the set-up failure code.
OSSL_LIB_CTX* CommUtil_Inner_LibCtx();
