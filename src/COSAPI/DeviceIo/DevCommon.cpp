#include "DevCommon.h"

DeviceIoRet DEVComm_CommUtilRetConvert(CommUtilRet code) {
    if (code == COMMUTIL_OK) return DEVIORET_OK;
    if ((code & 0xFFFFFF00u) != 0x80000000u) return DEVIORET_UNKOWN;
    uint32_t low = code & 0xFFu;
    if (low == 0x02) return DEVIORET_ARGUMENTBAD;
    if (low >= 0x03 && low <= 0x08) return DEVIORET_MUTEX_ERROR;
    if (low == 0x09) return DEVIORET_CALL_NOT_SUPPORTED;
    if (low >= 0x0C && low <= 0x0E) return DEVIORET_CRYPTO_FAIL;
    return DEVIORET_UNKOWN;
}
