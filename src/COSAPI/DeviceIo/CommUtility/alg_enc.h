// Block ciphers (AES, triple DES, SM4) and the retail MAC.
//
// Common argument rules: the key has the cipher's fixed size and the IV one
// block (no length arguments); null pointers or a zero input length are
// COMMUTIL_ARGUMENTBAD. `padding` nonzero: PKCS#7 on the last block.
// `direction` 1: encipher, 0: decipher.
//
// Output: *outputLength is the buffer size on the way in and the bytes
// produced on the way out. Encipherment with padding yields the input rounded
// up to the next whole block (a whole extra block when the input is already
// whole); decipherment removes and checks the padding. Without padding ECB and
// CBC need whole blocks (else COMMUTIL_CRYPTO_FINAL_FAIL); OFB and CFB take
// any length. An output buffer too small for the result is refused with
// COMMUTIL_BUFFER_TOO_SMALL and the needed length, and nothing is written
// (input length plus one block always suffices).
//
// Codes: COMMUTIL_CRYPTO_INIT_FAIL for cipher, key, IV or padding set-up;
// COMMUTIL_CRYPTO_UPDATE_FAIL for the update step; COMMUTIL_CRYPTO_FINAL_FAIL
// for the final step (bad padding on decipherment included).
#pragma once
#include <cstdint>

#include "CommUtilRet.h"

// key 32, block 16
CommUtilRet CommUtil_aes256_ecb(const unsigned char* key, const unsigned char* input, uint64_t inputLength,
                                unsigned char* output, uint64_t* outputLength, int padding, int direction);
CommUtilRet CommUtil_aes256_cbc(const unsigned char* key, const unsigned char* iv, const unsigned char* input,
                                uint64_t inputLength, unsigned char* output, uint64_t* outputLength, int padding,
                                int direction);
// key 16, block 16
CommUtilRet CommUtil_aes128_ecb(const unsigned char* key, const unsigned char* input, uint64_t inputLength,
                                unsigned char* output, uint64_t* outputLength, int padding, int direction);
CommUtilRet CommUtil_aes128_cbc(const unsigned char* key, const unsigned char* iv, const unsigned char* input,
                                uint64_t inputLength, unsigned char* output, uint64_t* outputLength, int padding,
                                int direction);
// Triple DES with three keys: key 24, block 8
CommUtilRet CommUtil_3des_ede3_ecb(const unsigned char* key, const unsigned char* input, uint64_t inputLength,
                                   unsigned char* output, uint64_t* outputLength, int padding, int direction);
CommUtilRet CommUtil_3des_ede3_cbc(const unsigned char* key, const unsigned char* iv, const unsigned char* input,
                                   uint64_t inputLength, unsigned char* output, uint64_t* outputLength, int padding,
                                   int direction);
// SM4: key 16, block 16; CFB is CFB with 128-bit feedback
CommUtilRet CommUtil_sm4_ecb(const unsigned char* key, const unsigned char* input, uint64_t inputLength,
                             unsigned char* output, uint64_t* outputLength, int padding, int direction);
CommUtilRet CommUtil_sm4_cbc(const unsigned char* key, const unsigned char* iv, const unsigned char* input,
                             uint64_t inputLength, unsigned char* output, uint64_t* outputLength, int padding,
                             int direction);
CommUtilRet CommUtil_sm4_ofb(const unsigned char* key, const unsigned char* iv, const unsigned char* input,
                             uint64_t inputLength, unsigned char* output, uint64_t* outputLength, int padding,
                             int direction);
CommUtilRet CommUtil_sm4_cfb(const unsigned char* key, const unsigned char* iv, const unsigned char* input,
                             uint64_t inputLength, unsigned char* output, uint64_t* outputLength, int padding,
                             int direction);

// Retail MAC (ISO/IEC 9797-1 MAC algorithm 3 with single DES): DES-CBC under
// key bytes 0..7 from the IV (8 bytes) over the whole data, then the last block
// deciphered under bytes 8..15 and enciphered under bytes 16..23. The key is
// 24 bytes; the data length a nonzero multiple of 8 (no padding is added).
// The output must hold 8 bytes (else COMMUTIL_BUFFER_TOO_SMALL with 8).
CommUtilRet CommUtil_2des_mac8(const unsigned char* key, const unsigned char* iv, const unsigned char* data,
                               uint64_t dataLength, unsigned char* output, uint64_t* outputLength);
