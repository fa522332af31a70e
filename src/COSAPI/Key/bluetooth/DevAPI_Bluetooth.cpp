#include "DevAPI_Bluetooth.h"

#include <cstring>

#include "CmdSet_Kinds.h"

DevAPI_Bluetooth::DevAPI_Bluetooth(BaseAPIEx_Bluetooth* base) : m_base(base) {}
DevAPI_Bluetooth::~DevAPI_Bluetooth() = default;
DevAPI_BluetoothKeyboard::~DevAPI_BluetoothKeyboard() = default;
DevAPI_BluetoothPrinter::~DevAPI_BluetoothPrinter() = default;

COSRet DevAPI_Bluetooth::getSupportedDevInfo(uint32_t* mask) {
    if (mask == nullptr) return COSRET_ARGUMENTBAD;
    *mask = 0;
    return COSRET_OK;
}

COSRet DevAPI_Bluetooth::getDeviceInfo(void*, void*, uint32_t, _COSAPI_DevInfo*) { return COSRET_NOT_SUPPORTED; }

COSRet DevAPI_Bluetooth::initdevice(void*, void*, const uint8_t* devPath, uint64_t pathLen) {
    if (m_base == nullptr) return COSRET_BASEAPI_INVALID;
    return m_base->initCommunicateMutex(devPath, pathLen);
}

COSRet DevAPI_Bluetooth::sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                                     uint64_t* outLen) {
    if (m_base == nullptr || outLen == nullptr || cmd == nullptr) return COSRET_BASEAPI_INVALID;
    CmdSet_BinStream request;
    COSRet rc = request.compose(cmd, len);
    if (rc != COSRET_OK) return rc;
    CmdSet_BinStream reply;
    rc = reply.resetInData();
    if (rc != COSRET_OK) return rc;
    rc = m_base->sendCommand(dev, ctx, nullptr, nullptr, nullptr, &request, &reply);
    if (rc != COSRET_OK) return rc;
    const uint64_t n = reply.getInDataLen();
    if (out == nullptr) {
        *outLen = n;
        return COSRET_OK;
    }
    if (*outLen < n) return COSRET_BUFFER_TOO_SMALL;
    if (n) memcpy(out, reply.getInData(), n);
    *outLen = n;
    return COSRET_OK;
}
