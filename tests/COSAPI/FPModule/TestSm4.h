// SM4-CBC for the tests, straight from OpenSSL, with the shape of the module
// frame's cipher stage. It is an independent reference: golden ciphertexts in the
// tests were made with the openssl command line, not with this code.
#pragma once
#include <cstdint>

#include "ModuleFrame.h"

uint32_t TestSm4Cbc(const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint64_t inLen, uint8_t* out,
                    uint64_t* outLen, int padding, int encrypt);

// Key 0123456789ABCDEFFEDCBA9876543210 and IV 00 01 .. 0F.
extern const uint8_t kTestKey[16];
extern const uint8_t kTestIv[16];
ModuleFrameCipher TestCipher(const uint8_t* key = kTestKey, const uint8_t* iv = kTestIv);
