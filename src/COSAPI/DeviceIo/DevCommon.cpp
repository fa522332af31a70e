#include "DevCommon.h"

DeviceIoRet DEVComm_CommUtilRetConvert(CommUtilRet code) {
    if (code == COMMUTIL_OK) return DEVIORET_OK;
    // Only 0x80000000 to 0x800000FF are sorted by low byte: 0x80000005 becomes a mutex error,
    // while 0x80000105 fails this test and ends as unknown.
    if ((code & 0xFFFFFF00u) != 0x80000000u) return DEVIORET_UNKOWN;
    uint32_t low = code & 0xFFu;
    if (low == 0x02) return DEVIORET_ARGUMENTBAD;
    if (low >= 0x03 && low <= 0x08) return DEVIORET_MUTEX_ERROR;
    if (low == 0x09) return DEVIORET_CALL_NOT_SUPPORTED;
    if (low >= 0x0C && low <= 0x0E) return DEVIORET_CRYPTO_FAIL;
    return DEVIORET_UNKOWN;
}

// Length and count stay unwritten, so callers must check the return code before reading them.
DeviceIoRet DEVComm_Inner_NotSupported_EnumDevice(_deviceContext*, char*, uint64_t*, uint64_t*) {
    return DEVIORET_CALL_NOT_SUPPORTED;
}
DeviceIoRet DEVComm_Inner_NotSupported_Connect(const char*, _deviceContext*, void**) {
    return DEVIORET_CALL_NOT_SUPPORTED;
}
DeviceIoRet DEVComm_Inner_NotSupported_DisConnect(void*, _deviceContext*) { return DEVIORET_CALL_NOT_SUPPORTED; }
DeviceIoRet DEVComm_Inner_NotSupported_SendCmd(void*, _deviceContext*, const uint8_t*, uint64_t, uint8_t*,
                                               uint64_t*) {
    return DEVIORET_CALL_NOT_SUPPORTED;
}
DeviceIoRet DEVComm_Inner_NotSupported_Reset(void*, _deviceContext*, uint8_t*, uint64_t*) {
    return DEVIORET_CALL_NOT_SUPPORTED;
}
