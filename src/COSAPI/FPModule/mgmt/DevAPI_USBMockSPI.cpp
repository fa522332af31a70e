/*
 * Answers the device interface for a bridge without management functions: information requests are
 * refused, and initialisation succeeds without touching the device.
 */
#include "DevAPI_USBMockSPI.h"

#include <new>

// A failed marker allocation leaves null, which the destructor's delete accepts.
DevAPI_USBMockSPI::DevAPI_USBMockSPI(BaseAPIEx_USBMockSPI* binding)
    : m_binding(binding), m_marker(new (std::nothrow) uint8_t(0)) {}

DevAPI_USBMockSPI::~DevAPI_USBMockSPI() { delete m_marker; }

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
