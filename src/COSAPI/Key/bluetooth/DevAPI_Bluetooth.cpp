/*
 * Puts the device-level calls on top of the Bluetooth binding: commands go through
 * DevAPI_PassThrough, and device set-up goes to the binding's initCommunicateMutex. Device
 * enquiries do not reach the binding; they give an empty mask or are refused.
 */
#include "DevAPI_Bluetooth.h"

#include "DevAPI_PassThrough.h"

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
    // The constructor takes a null binding without complaint, so it is caught here before the
    // call.
    if (m_base == nullptr) return COSRET_BASEAPI_INVALID;
    return m_base->initCommunicateMutex(devPath, pathLen);
}

COSRet DevAPI_Bluetooth::sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                                     uint64_t* outLen) {
    // A typed pointer tells the callee the parameter type, which a bare nullptr would not.
    ProtocalParam_Bluetooth* noParam = nullptr;  // the binding reads no parameter record
    return DevAPI_PassThrough(m_base, dev, ctx, nullptr, noParam, cmd, len, out, outLen);
}
