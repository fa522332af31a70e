/*
 * Turns result codes into text and maps the codes of two lower layers onto COSRet. The name
 * functions index name tables by the code minus 0x80000001, so their range checks are what keeps
 * the index valid. The converters turn a code they do not recognise into COSRET_UNKOWN instead of
 * passing the foreign number on. The two stubs only print trace lines.
 */
#include "COSCommon.h"

#include <cstdio>

namespace {
constexpr const char* kUnknown = "unknown error type";
}

const char* COSCommon_GetCOSReturnString(uint32_t code) {
    if (code == COSRET_OK) return "OK";
    // The smart-key and framing codes 0x3C..0x54 and 0x56..0x5D have names that
    // this function does not give.
    bool named = (code >= 0x80000001 && code <= 0x8000003B) || code == 0x80000055 ||
                 (code >= 0x8000005E && code <= 0x80000061);
    // Code 0x80000001 is entry 0 and 0x80000055 is entry 84, so the codes without a returned name
    // still count as positions in the table.
    return named ? g_COSRetNames[code - 0x80000001] : kUnknown;
}

const char* COSCommon_GetDeviceReturnString(uint32_t code) {
    if (code == DEVIORET_OK) return "OK";
    // The 25 accepted codes map to entries 0 to 24.
    if (code >= 0x80000001 && code <= 0x80000019) return g_DeviceIoRetNames[code - 0x80000001];
    return kUnknown;
}

// Goes by constant and not by number, so the two enumerations need not agree in value. A new
// DeviceIoRet code needs its own case here, or callers receive COSRET_UNKOWN.
COSRet COSCommon_DeviceIoRetConvert(DeviceIoRet code) {
    switch (code) {
        case DEVIORET_OK: return COSRET_OK;
        case DEVIORET_ARGUMENTBAD: return COSRET_ARGUMENTBAD;
        case DEVIORET_COMMUNICATE_FAIL: return COSRET_COMMUNICATE_FAIL;
        case DEVIORET_3RD_LIB_LOAD_FAIL: return COSRET_3RD_LIB_LOAD_FAIL;
        case DEVIORET_3RD_LIB_INIT_FAIL: return COSRET_3RD_LIB_INIT_FAIL;
        case DEVIORET_BUFFER_TOO_SMALL: return COSRET_BUFFER_TOO_SMALL;
        case DEVIORET_HOST_MEMORY: return COSRET_HOST_MEMORY;
        case DEVIORET_CONNECT_FAIL: return COSRET_CONNECT_FAIL;
        case DEVIORET_MUTEX_ERROR: return COSRET_MUTEX_ERROR;
        case DEVIORET_CALL_NOT_SUPPORTED: return COSRET_NOT_SUPPORTED;
        case DEVIORET_COMMAND_INVALID: return COSRET_COMMAND_INVALID;
        case DEVIORET_RECEIVE_DATA_INVALID: return COSRET_RECEIVE_DATA_INVALID;
        case DEVIORET_REGISTER_FAIL: return COSRET_REGISTER_FAIL;
        case DEVIORET_ENUM_FAIL: return COSRET_ENUM_FAIL;
        case DEVIORET_DEVNAME_TOO_LONG: return COSRET_DEVNAME_TOO_LONG;
        case DEVIORET_DEVNAME_PARSE_FAIL: return COSRET_DEVNAME_PARSE_FAIL;
        case DEVIORET_DEVTYPE_INVALID: return COSRET_DEVTYPE_INVALID;
        case DEVIORET_CRYPTO_FAIL: return COSRET_CRYPTO_FAIL;
        case DEVIORET_TIMEOUT: return COSRET_DEV_TIMEOUT;
        case DEVIORET_DEV_WAITING: return COSRET_DEV_WAITING;
        case DEVIORET_DEV_BUSY: return COSRET_DEV_BUSY;
        case DEVIORET_PERMISSION_INVALID: return COSRET_PERMISSION_INVALID;
        case DEVIORET_DEV_FUNC_INVALID: return COSRET_DEV_FUNC_INVALID;
        default: return COSRET_UNKOWN;
    }
}

COSRet COSCommon_CommUtilRetConvert(CommUtilRet code) {
    if (code == COMMUTIL_OK) return COSRET_OK;
    // Only the low byte may vary: 0x80000013 passes and becomes COSRET_CRYPTO_FAIL below, while
    // 0x80000113 is unknown.
    if ((code & 0xFFFFFF00u) != 0x80000000u) return COSRET_UNKOWN;
    uint32_t low = code & 0xFFu;
    if (low == 0x02) return COSRET_ARGUMENTBAD;
    // Whole ranges merge into one result, so the exact lower code cannot be recovered from it. Low
    // bytes 0x00, 0x01 and those above 0x1B match no range and end as unknown.
    if (low >= 0x03 && low <= 0x08) return COSRET_MUTEX_ERROR;
    if (low == 0x09) return COSRET_NOT_SUPPORTED;
    if (low == 0x0A) return COSRET_HOST_MEMORY;
    if (low == 0x0B) return COSRET_BUFFER_TOO_SMALL;
    if (low >= 0x0C && low <= 0x0E) return COSRET_CRYPTO_FAIL;
    if (low >= 0x0F && low <= 0x12) return COSRET_MUTEX_ERROR;
    if (low >= 0x13 && low <= 0x1B) return COSRET_CRYPTO_FAIL;
    return COSRET_UNKOWN;
}

// The blank line printed before an entry and the one after an exit set a traced call apart in the
// output.
COSRet COSCommon_EntryStub(const char* tag, const char* function, int32_t line) {
    if (!tag || !function) return COSRET_ARGUMENTBAD;
    std::printf("\n%s: Enter %s, Line %d\n", tag, function, line);
    return COSRET_OK;
}

COSRet COSCommon_ExitStub(const char* tag, const char* function, int32_t line) {
    if (!tag || !function) return COSRET_ARGUMENTBAD;
    std::printf("%s: Exit %s, Line %d\n\n", tag, function, line);
    return COSRET_OK;
}
