#include "DevAPI_6958Lovrix.h"

#include "CmdSet_Kinds.h"
#include "DevAPI_PassThrough.h"

DevAPI_6958Lovrix::DevAPI_6958Lovrix(BaseAPIEx_6958Lovrix* base) : m_base(base) {}

DevAPI_6958Lovrix::~DevAPI_6958Lovrix() = default;

COSRet DevAPI_6958Lovrix::getSupportedDevInfo(uint32_t* mask) {
    if (mask == nullptr) return COSRET_ARGUMENTBAD;
    *mask = 0;
    return COSRET_OK;
}

COSRet DevAPI_6958Lovrix::getDeviceInfo(void*, void*, uint32_t, _COSAPI_DevInfo*) { return COSRET_NOT_SUPPORTED; }

COSRet DevAPI_6958Lovrix::initdevice(void*, void*, const uint8_t* devPath, uint64_t pathLen) {
    if (m_base == nullptr) return COSRET_BASEAPI_INVALID;
    return m_base->initCommunicateMutex(devPath, pathLen);
}

COSRet DevAPI_6958Lovrix::sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                                      uint64_t* outLen) {
    if (m_base == nullptr) return COSRET_BASEAPI_INVALID;
    // A reply buffer without its length has no known room: nothing may be written to it.
    if (out != nullptr && outLen == nullptr) return COSRET_ARGUMENTBAD;
    ProtocalParam_6958Lovrix param(0x70, 0x04);
    CmdSet_BinStream request;
    COSRet rc = request.compose(cmd, len);
    if (rc != COSRET_OK) return rc;
    CmdSet_BinStream reply;
    rc = reply.resetInData();
    if (rc != COSRET_OK) return rc;
    rc = m_base->sendCommand(dev, ctx, nullptr, nullptr, &param, &request, &reply);
    if (rc != COSRET_OK) return rc;
    // Unlike the other pass-throughs the length location may be left out when no
    // reply buffer is given: the command is sent and nothing comes back.
    if (outLen == nullptr) return COSRET_OK;
    return DevAPI_CopyOut(reply.getInData(), reply.getInDataLen(), out, outLen);
}
