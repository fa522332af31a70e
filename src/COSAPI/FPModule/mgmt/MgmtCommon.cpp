/*
 * Small helpers shared by the management code: progress reports through an optional callback, and
 * key lookup that logs a failure and passes its code on.
 */
#include "MgmtCommon.h"

#include <cstring>

#include "COSCommon.h"
#include "COSKeyFile.h"
#include "CommLog.h"

uint64_t FPMgmt_Percent(uint64_t position, uint64_t length) {
    // Avoids dividing by zero; an empty job reports 0.
    if (length == 0) return 0;
    double percent = static_cast<double>(position) / static_cast<double>(length) * 100.0;
    if (percent > 100.0) return 100;
    // Cut off, not rounded: 2 of 3 gives 66.
    return static_cast<uint64_t>(percent);
}

void FPMgmt_Progress(COSAPI_ProgressCallback callback, void* context, uint64_t position, uint64_t length) {
    if (callback) callback(context, FPMgmt_Percent(position, length));
}

void FPMgmt_ProgressDone(COSAPI_ProgressCallback callback, void* context) {
    if (callback) callback(context, 100);
}

COSRet FPMgmt_GetKey(const char* name, uint8_t* out, uint64_t length) {
    COSRet ret = COSCommon_GetKey(name, out, length);
    // Logs the key's name and the reason, not its bytes.
    if (ret != COSRET_OK)
        CommUtil_RecLog("FPModule", 1, __FILE__, __func__, __LINE__, "key \"%s\" not available (%s): command not sent",
                        name, COSCommon_GetKeyReturnString(ret));
    return ret;
}
