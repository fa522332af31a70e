/*
 * Checks a script image and plays it to the device record by record. The check walks the record
 * heads without sending anything, and the run then repeats the same walk, both advancing by 7 + L
 * bytes. Because the check has passed, the run can read heads and data without bounds tests of its
 * own.
 */
#include "HIDScriptLoader.h"

#include <memory>

#include "BaseAPIEx_HIDKey.h"
#include "CmdSet_UKey.h"
#include "MgmtCommon.h"
#include "RecvParser.h"

namespace {
// Low byte first: 0x10 0x01 gives 272. The caller must have made sure that the seven head bytes
// are there.
uint64_t recordDataLen(const uint8_t* record) { return record[5] | (static_cast<uint64_t>(record[6]) << 8); }
}  // namespace

COSRet HIDScript_Check(const uint8_t* image, uint64_t len) {
    if (!image && len) return COSRET_ARGUMENTBAD;
    uint64_t pos = 0;
    while (pos < len) {
        // Tested before the length is read, since that lies in the head. Comparing what remains,
        // rather than adding to pos, cannot overflow.
        if (len - pos < HIDSCRIPT_RECORD_HEAD) return COSRET_DATA_LEN_ERROR;
        uint64_t l = recordDataLen(image + pos);
        if (len - pos - HIDSCRIPT_RECORD_HEAD < l) return COSRET_DATA_LEN_ERROR;
        pos += HIDSCRIPT_RECORD_HEAD + l;
    }
    return COSRET_OK;
}

COSRet HIDScript_Run(BaseAPIEx_HIDKey* binding, void* dev, void* ctx, const uint8_t* image, uint64_t len,
                     COSAPI_ProgressCallback progress, void* progressContext,
                     ProtocalParam_HIDKey* (*makeParam)()) {
    if (!binding) return COSRET_BASEAPI_INVALID;
    // A script cut short would leave the device half written: refuse it before
    // the first record goes out.
    COSRet ret = HIDScript_Check(image, len);
    if (ret != COSRET_OK) return ret;
    uint64_t pos = 0;
    while (pos < len) {
        FPMgmt_Progress(progress, progressContext, pos, len);
        const uint8_t* r = image + pos;
        uint64_t l = recordDataLen(r);
        CmdSet_UKeyEx_LittleEndian request, reply;
        // A record with L = 0 goes out as a bare four-byte header, without a data pointer.
        ret = l ? request.compose(r[0], r[1], r[2], r[3], r + HIDSCRIPT_RECORD_HEAD, l)
                : request.compose(r[0], r[1], r[2], r[3]);
        if (ret != COSRET_OK) return ret;
        if ((ret = reply.resetInData()) != COSRET_OK) return ret;
        std::unique_ptr<ProtocalParam_HIDKey> param(makeParam());
        if (!param) return COSRET_HOST_MEMORY;
        ret = binding->sendCommand(dev, ctx, nullptr, nullptr, param.get(), &request, &reply);
        if (ret != COSRET_OK) return ret;
        // The transfer succeeding is not enough: the device's status word can still refuse the
        // record, and that ends the run.
        ret = RecvParser_SKF::receiveData2COSRet(reply.getSW());
        if (ret != COSRET_OK) return ret;
        pos += HIDSCRIPT_RECORD_HEAD + l;
    }
    FPMgmt_ProgressDone(progress, progressContext);
    return COSRET_OK;
}
