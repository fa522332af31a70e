/*
 * Fills the three Bluetooth function lists with entries that refuse every call, and separately
 * packs and unpacks the enciphered message format. The encrypting function builds length field,
 * data and filler in a temporary buffer and enciphers that; the decrypting one reverses the steps
 * and checks the length and the filler before it hands out data. Neither keeps state between
 * calls.
 */
#include "BtEWallet.h"

#include <cstring>
#include <vector>

#include "DevCommon.h"
#include "alg_enc.h"

DeviceIoRet BtEWallet_EnumDevice_Common_Ex(_deviceContext*, char*, uint64_t*, uint64_t*) {
    return DEVIORET_CALL_NOT_SUPPORTED;
}
DeviceIoRet BtEWallet_EnumDevice_Keyboard_Ex(_deviceContext*, char*, uint64_t*, uint64_t*) {
    return DEVIORET_CALL_NOT_SUPPORTED;
}
DeviceIoRet BtEWallet_EnumDevice_Printer_Ex(_deviceContext*, char*, uint64_t*, uint64_t*) {
    return DEVIORET_CALL_NOT_SUPPORTED;
}
DeviceIoRet BtEWallet_Connect_Ex(const char*, _deviceContext*, void**) { return DEVIORET_CALL_NOT_SUPPORTED; }
DeviceIoRet BtEWallet_Connect_Printer_Ex(const char*, _deviceContext*, void**) { return DEVIORET_CALL_NOT_SUPPORTED; }
DeviceIoRet BtEWallet_DisConnect_Ex(void*, _deviceContext*) { return DEVIORET_CALL_NOT_SUPPORTED; }
DeviceIoRet BtEWallet_SendCmd_Ex(void*, _deviceContext*, const uint8_t*, uint64_t, uint8_t*, uint64_t*) {
    return DEVIORET_CALL_NOT_SUPPORTED;
}
DeviceIoRet BtEWallet_Reset_Ex(void*, _deviceContext*, uint8_t*, uint64_t*) { return DEVIORET_CALL_NOT_SUPPORTED; }

// The entries are matched to the members by position: enumerate, connect, disconnect, send, reset.
// The three lists differ in their enumerate entry, and the printer list also in its connect entry.
const _DEV_FUNCLIST g_BluetoothCommon_FuncList = {BtEWallet_EnumDevice_Common_Ex, BtEWallet_Connect_Ex,
                                                  BtEWallet_DisConnect_Ex, BtEWallet_SendCmd_Ex, BtEWallet_Reset_Ex};
const _DEV_FUNCLIST g_BluetoothKeyboard_FuncList = {BtEWallet_EnumDevice_Keyboard_Ex, BtEWallet_Connect_Ex,
                                                    BtEWallet_DisConnect_Ex, BtEWallet_SendCmd_Ex,
                                                    BtEWallet_Reset_Ex};
const _DEV_FUNCLIST g_BluetoothPrinter_FuncList = {BtEWallet_EnumDevice_Printer_Ex, BtEWallet_Connect_Printer_Ex,
                                                   BtEWallet_DisConnect_Ex, BtEWallet_SendCmd_Ex, BtEWallet_Reset_Ex};

// ---------------------------------------------------------------- enciphered link

namespace {

constexpr uint64_t kBtKeyLength = 32;
constexpr uint64_t kBtBlock = 16;

}  // namespace

DeviceIoRet BtEWallet_Inner_SendData_Encrypt(const uint8_t* key, uint64_t keyLength, const uint8_t* iv,
                                             const void* reserved, const uint8_t* data, uint64_t length,
                                             uint8_t* output, uint64_t* outputLength) {
    (void)reserved;
    if (!key || keyLength != kBtKeyLength || !data || length == 0 || !outputLength) return DEVIORET_ARGUMENTBAD;
    if (length > 0xFFFF) return DEVIORET_ARGUMENTBAD;  // the length field holds 16 bits
    // With 20 data bytes, 22 % 16 is 6, so 10 filler bytes make 32. With 14 the text is already 16
    // long, and the outer modulo turns 16 into 0.
    const uint64_t pad = (kBtBlock - (length + 2) % kBtBlock) % kBtBlock;
    std::vector<uint8_t> plain;
    plain.reserve(static_cast<size_t>(length + 2 + pad));
    // High byte first: a length of 300 becomes 01 2C. The decrypting function reads it back the
    // same way.
    plain.push_back(static_cast<uint8_t>(length >> 8));
    plain.push_back(static_cast<uint8_t>(length));
    plain.insert(plain.end(), data, data + length);
    plain.insert(plain.end(), static_cast<size_t>(pad), static_cast<uint8_t>(pad));
    // The plain size can stand for the cipher size because the text already fills whole blocks and
    // the cipher adds no padding.
    if (!output) {
        *outputLength = plain.size();
        return DEVIORET_OK;
    }
    if (*outputLength < plain.size()) {
        *outputLength = plain.size();
        return DEVIORET_BUFFER_TOO_SMALL;
    }
    // `cipherLength` goes in as the room available and comes back as the bytes written.
    std::vector<uint8_t> cipher(plain.size() + kBtBlock);
    uint64_t cipherLength = cipher.size();
    // The last argument picks the direction: 1 enciphers here, 0 deciphers in the receiving
    // function.
    const CommUtilRet rc =
        CommUtil_aes256_cbc(key, iv, plain.data(), plain.size(), cipher.data(), &cipherLength, 0, 1);
    if (rc != COMMUTIL_OK) return DEVComm_CommUtilRetConvert(rc);
    std::memcpy(output, cipher.data(), static_cast<size_t>(cipherLength));
    *outputLength = cipherLength;
    return DEVIORET_OK;
}

DeviceIoRet BtEWallet_Inner_ReceiveData_Decrypt(const uint8_t* key, uint64_t keyLength, const uint8_t* iv,
                                                const void* reserved, const uint8_t* input, uint64_t inputLength,
                                                uint8_t* output, uint64_t* outputLength) {
    (void)reserved;
    if (!key || keyLength != kBtKeyLength || !input || inputLength == 0 || !outputLength)
        return DEVIORET_ARGUMENTBAD;
    std::vector<uint8_t> plain(static_cast<size_t>(inputLength + kBtBlock));
    uint64_t plainLength = plain.size();
    const CommUtilRet rc = CommUtil_aes256_cbc(key, iv, input, inputLength, plain.data(), &plainLength, 0, 0);
    if (rc != COMMUTIL_OK) return DEVComm_CommUtilRetConvert(rc);
    // The length field must have arrived whole before it is read.
    if (plainLength < 2) return DEVIORET_RECEIVE_DATA_INVALID;
    const uint64_t stated = static_cast<uint64_t>(plain[0]) << 8 | plain[1];
    // This also keeps the subtraction below from wrapping.
    if (plainLength < stated + 2) return DEVIORET_RECEIVE_DATA_INVALID;
    // For 32 bytes with a stated length of 20, 10 bytes remain and each must be 0x0A. When nothing
    // remains the loop does not run and the message is accepted.
    const uint64_t trailing = plainLength - stated - 2;
    for (uint64_t i = stated + 2; i < plainLength; ++i)
        if (plain[static_cast<size_t>(i)] != static_cast<uint8_t>(trailing)) return DEVIORET_RECEIVE_DATA_INVALID;
    // A null output still has the whole message deciphered and checked, then yields only the
    // length. When the buffer is too small, *outputLength stays as the caller set it, unlike in
    // the encrypting function, so the size needed has to be asked for with a null output.
    if (output) {
        if (*outputLength < stated) return DEVIORET_BUFFER_TOO_SMALL;
        if (stated) std::memcpy(output, plain.data() + 2, static_cast<size_t>(stated));
    }
    *outputLength = stated;
    return DEVIORET_OK;
}
