#include "BaseAPIEx.h"

#include <cstring>

BaseAPIEx::~BaseAPIEx() = default;

COSRet BaseAPIEx::initCommunicateMutex(const uint8_t* devPath, uint64_t pathLen) { return COSRET_OK; }

COSRet BaseAPIEx::init_devctx(const _cosDeviceContext* src, _deviceContext* dst) {
    if (!dst) return COSRET_ARGUMENTBAD;
    std::memset(dst, 0, sizeof *dst);
    if (!src) return COSRET_OK;
    dst->mode = src->mode;
    dst->specialOp = src->specialOp;
    dst->specialParam = src->specialParam;
    dst->specialByte = src->specialByte;
    dst->baudRate = src->baudRate;
    dst->flowControl = src->flowControl;
    dst->dataBits = src->dataBits;
    dst->parity = src->parity;
    dst->stopBits = src->stopBits;
    dst->timeoutFlag = src->timeoutFlag;
    dst->timeout = src->timeout;
    // The logical unit goes by meaning, not by position: the transport tests its
    // flag word and reads the unit from the word after it.
    dst->lunFlag = src->lunFlag;
    dst->lun = src->lun;
    return COSRET_OK;
}

COSRet BaseAPIEx::init_cosctx(const _cosDeviceContext* src, _cosDeviceContext* dst) {
    if (!dst) return COSRET_ARGUMENTBAD;
    if (src == dst) return COSRET_OK;
    if (src)
        std::memcpy(dst, src, sizeof *dst);
    else
        std::memset(dst, 0, sizeof *dst);
    return COSRET_OK;
}
