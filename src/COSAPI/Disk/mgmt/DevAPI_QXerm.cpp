#include "DevAPI_QXerm.h"

#include <cstring>
#include <new>

#include "CmdSet_Kinds.h"

DevAPI_QXermTF::DevAPI_QXermTF(BaseAPIEx_QXerm* base) : m_base(base), m_parser(new (std::nothrow) RecvParser_SKF()) {}

DevAPI_QXermTF::~DevAPI_QXermTF() {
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
    if (info == nullptr) return COSRET_ARGUMENTBAD;
    return mask == 0 ? COSRET_OK : COSRET_NOT_SUPPORTED;
}

COSRet DevAPI_QXermTF::initdevice(void*, void*, const uint8_t* devPath, uint64_t pathLen) {
    if (m_base == nullptr) return COSRET_BASEAPI_INVALID;
    return m_base->initCommunicateMutex(devPath, pathLen);
}

COSRet DevAPI_QXermTF::sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                                   uint64_t* outLen) {
    if (m_base == nullptr || outLen == nullptr || cmd == nullptr) return COSRET_BASEAPI_INVALID;
    CmdSet_BinStream request;
    COSRet rc = request.compose(cmd, len);
    if (rc != COSRET_OK) return rc;
    CmdSet_BinStream reply;
    rc = reply.resetInData();
    if (rc != COSRET_OK) return rc;
    ProtocalParam_QXerm param;
    rc = m_base->sendCommand(dev, ctx, nullptr, nullptr, &param, &request, &reply);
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
