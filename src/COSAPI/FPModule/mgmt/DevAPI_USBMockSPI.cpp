#include "DevAPI_USBMockSPI.h"

DevAPI_USBMockSPI::DevAPI_USBMockSPI(BaseAPIEx_USBMockSPI* binding)
    : m_binding(binding) {}

DevAPI_USBMockSPI::~DevAPI_USBMockSPI() = default;

COSRet DevAPI_USBMockSPI::getSupportedDevInfo(uint32_t* mask) {
    (void)mask;
    return COSRET_NOT_SUPPORTED;
}

COSRet DevAPI_USBMockSPI::getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) {
    (void)dev;
    (void)ctx;
    (void)mask;
    (void)info;
    return COSRET_NOT_SUPPORTED;
}

COSRet DevAPI_USBMockSPI::initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) {
    (void)dev;
    (void)ctx;
    (void)devPath;
    (void)pathLen;
    return COSRET_OK;
}
