/*
 * Answers the management calls of a TF card class and a block disk class almost wholly on the
 * host. The supported mask is zero in both, so an information request either asks for nothing and
 * succeeds or is refused without traffic. What reaches the binding is the mutex set-up in
 * initdevice and, for the TF class, caller bytes relayed by DevAPI_PassThrough.
 */
#include "DevAPI_QXerm.h"
#include "DevAPI_PassThrough.h"

#include <cstring>
#include <new>

#include "CmdSet_Kinds.h"

// A failed allocation leaves m_parser null instead of throwing; getDeviceInfo then reports
// RECVPARSER_INVALID.
DevAPI_QXermTF::DevAPI_QXermTF(BaseAPIEx_QXerm* base) : m_base(base), m_parser(new (std::nothrow) RecvParser_SKF()) {}

DevAPI_QXermTF::~DevAPI_QXermTF() {
    // Only the parser belongs to this object; m_base is not deleted.
    delete m_parser;
}

COSRet DevAPI_QXermTF::getSupportedDevInfo(uint32_t* mask) {
    if (mask == nullptr) return COSRET_ARGUMENTBAD;
    *mask = 0;
    return COSRET_OK;
}

COSRet DevAPI_QXermTF::getDeviceInfo(void*, void*, uint32_t mask, _COSAPI_DevInfo* info) {
    if (m_base == nullptr) return COSRET_BASEAPI_INVALID;
    if (m_parser == nullptr) return COSRET_RECVPARSER_INVALID;
    // info must be non-null even for an empty mask, although nothing is written to it.
    if (info == nullptr) return COSRET_ARGUMENTBAD;
    return mask == 0 ? COSRET_OK : COSRET_NOT_SUPPORTED;
}

COSRet DevAPI_QXermTF::initdevice(void*, void*, const uint8_t* devPath, uint64_t pathLen) {
    if (m_base == nullptr) return COSRET_BASEAPI_INVALID;
    return m_base->initCommunicateMutex(devPath, pathLen);
}

COSRet DevAPI_QXermTF::sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                                   uint64_t* outLen) {
    ProtocalParam_QXerm param;
    return DevAPI_PassThrough(m_base, dev, ctx, nullptr, &param, cmd, len, out, outLen);
}

DevAPI_QXermBlockDisk::DevAPI_QXermBlockDisk(BaseAPIEx_QXermCryptStore* base) : m_base(base) {}

DevAPI_QXermBlockDisk::~DevAPI_QXermBlockDisk() = default;

COSRet DevAPI_QXermBlockDisk::getSupportedDevInfo(uint32_t* mask) {
    if (mask == nullptr) return COSRET_ARGUMENTBAD;
    *mask = 0;
    return COSRET_OK;
}

COSRet DevAPI_QXermBlockDisk::getDeviceInfo(void*, void*, uint32_t mask, _COSAPI_DevInfo* info) {
    if (m_base == nullptr) return COSRET_BASEAPI_INVALID;
    if (info == nullptr) return COSRET_ARGUMENTBAD;
    return mask == 0 ? COSRET_OK : COSRET_NOT_SUPPORTED;
}

COSRet DevAPI_QXermBlockDisk::initdevice(void*, void*, const uint8_t* devPath, uint64_t pathLen) {
    if (m_base == nullptr) return COSRET_BASEAPI_INVALID;
    return m_base->initCommunicateMutex(devPath, pathLen);
}
