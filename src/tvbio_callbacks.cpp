/*
 * Turns what the enroll and verify loops report into the framework's device status, operation
 * result and notification. Verify and identify differ in their numbers alone and share one path;
 * search joins that path except for a final match, where it first collects the matching features.
 * Enroll also writes the finished record to the database. The context passed as user data names
 * the device and carries results back: the features found by a search, or a copy of a finger the
 * database refused.
 */
#include "tvbio_callbacks.h"

#include "COSAPI_Biometric.h"
#include "CommTime.h"
#include "ConfigManager.h"
#include "DeviceLog.h"
#include "FingerDeviceLib.h"
#include "tvbio_bios_finger.h"
#include "tvbio_database.h"
#include "tvbio_util.h"

namespace {

// The final numbers of an operation: device status 0, then result, then notification.
void finish(bio_dev* dev, int result, int notify) {
    bio_set_dev_status(dev, 0);
    bio_set_ops_abs_result(dev, result);
    bio_set_notify_abs_mid(dev, notify);
}

// Verify, identify and search end the same way, each with its own hundred.
struct FinalNumbers {
    int match, noMatch, error, cancel, timeout;
    // Notification for a communication failure, whose result is still the error number: a verify
    // ends with result 302 and notification 1008, while identify and search use their error number
    // for both.
    int communicateFailNotify;
};

// Returns the operation result and writes the notification. COSRET_DEV_FP_COMMON_ERROR is the
// no-match outcome, and a status not listed here ends as an error.
int finalResult(COSRet status, const FinalNumbers& n, int* notify) {
    switch (status) {
        case COSRET_OK: *notify = n.match; return n.match;
        case COSRET_DEV_FP_COMMON_ERROR: *notify = n.noMatch; return n.noMatch;
        case COSRET_COMMUNICATE_FAIL: *notify = n.communicateFailNotify; return n.error;
        case COSRET_DEV_OP_CANCEL: *notify = n.cancel; return n.cancel;
        case COSRET_DEV_TIMEOUT: *notify = n.timeout; return n.timeout;
        default: *notify = n.error; return n.error;
    }
}

// With a context the return value is 0 whatever the status: a failed or cancelled operation is
// told through the framework numbers, not through the return code.
int verifyLike(const char* function, COSRet status, uint8_t final, tvbio_verify_context* context,
               const FinalNumbers& numbers) {
    TVBIO_LOG("enter function %s", function);
    TVBIO_LOG("devStatus = 0x%x, finalStatus = %d", status, final);
    if (!context) {
        TVBIO_LOG("leave function %s, return code 0x%x", function, COSRET_ARGUMENTBAD);
        return static_cast<int>(COSRET_ARGUMENTBAD);
    }
    // Until the final report only the notification moves; device status and result stay as they
    // are.
    if (!final) {
        bio_set_notify_abs_mid(context->dev, TVBio_Util_GetNotifyIdFromCOSRet(status));
    } else {
        int notify = 0;
        int result = finalResult(status, numbers, &notify);
        finish(context->dev, result, notify);
    }
    TVBIO_LOG("leave function %s, return code 0x%x", function, 0);
    return 0;
}

// Remembers the finger whose feature the database refused, for the enroll to remove.
void keepUnstored(tvbio_enroll_context* context, const _COSAPI_FPRecord* record) {
    // The first refused finger is kept and later ones are ignored. If the copy cannot be made,
    // unstored stays null and the enroll's caller sees nothing to remove.
    if (!record || context->unstored) return;
    _COSAPI_FPRecord* copy = nullptr;
    if (COSAPI_NewFPRecord(1, &copy) != COSRET_OK) return;
    if (COSAPI_CopyFPRecord(copy, record) != COSRET_OK) {
        COSAPI_DeleteFPRecord(copy, 1);
        return;
    }
    context->unstored = copy;
}

}  // namespace

// Returns nonzero for a missing context or a record that could not be stored. Cancel, timeout and
// the other failures return 0, as they are reported through the framework numbers.
int tvbio_enroll_callback(COSRet status, uint64_t progress, _COSAPI_FPRecord* record, void* user) {
    TVBIO_LOG("enter function %s", __func__);
    TVBIO_LOG("devStatus = 0x%x, progress = %zd", status, static_cast<ssize_t>(progress));
    auto* context = static_cast<tvbio_enroll_context*>(user);
    COSRet ret = COSRET_OK;
    if (!context) {
        ret = COSRET_ARGUMENTBAD;
    } else {
        bio_dev* dev = context->dev;
        switch (status) {
            case COSRET_DEV_WAITING:
            case COSRET_DEV_FP_NOT_FULL_FINGER:
            case COSRET_DEV_FP_REDUNDANT:
            case COSRET_DEV_FP_GOOD_FINGER:
            case COSRET_DEV_FP_NOT_FULL_FINGER_ACCEPT:
            case COSRET_DEV_FP_SIMILAR:
                bio_set_notify_abs_mid(dev, TVBio_Util_GetNotifyIdFromCOSRet(status));
                break;
            case COSRET_DEV_FP_NO_FINGER:
            case COSRET_DEV_FP_BAD_IMAGE:
            case COSRET_DEV_FP_WAIT_FINGEROFF:
                // These leave the press text as it is.
                break;
            case COSRET_OK:
                // A stored record sets no status, result or notification here; only a refused one
                // ends the operation with 202.
                ret = tvbio_db_write(dev, context->uid, context->index, context->indexName, record);
                if (ret != COSRET_OK) {
                    finish(dev, 202, 202);
                    keepUnstored(context, record);
                }
                break;
            case COSRET_DEV_OP_CANCEL: finish(dev, 203, 203); break;
            case COSRET_DEV_TIMEOUT: finish(dev, 204, 204); break;
            case COSRET_DEV_STORAGE_FULL:
                // Not done through finish, which would replace notification 1043 with 202. The
                // message stands for 1.5 seconds, blocking the calling thread, before the status
                // is reset and the result set.
                bio_set_notify_abs_mid(dev, 1043);
                CommUtil_Sleep(1500);
                bio_set_dev_status(dev, 0);
                bio_set_ops_abs_result(dev, 202);
                break;
            default: finish(dev, 202, 202); break;
        }
    }
    TVBIO_LOG("leave function %s, return code 0x%x", __func__, ret);
    return static_cast<int>(ret);
}

int tvbio_verify_callback(COSRet status, uint8_t final, _COSAPI_VerifyFPResult* results, uint64_t count, void* user) {
    // In field order: match, no match, error, cancel, timeout, then the notification for a
    // communication failure.
    return verifyLike(__func__, status, final, static_cast<tvbio_verify_context*>(user), {300, 301, 302, 303, 304, 1008});
}

int tvbio_identify_callback(COSRet status, uint8_t final, _COSAPI_VerifyFPResult* results, uint64_t count,
                            void* user) {
    return verifyLike(__func__, status, final, static_cast<tvbio_verify_context*>(user), {400, 401, 402, 403, 404, 402});
}

int tvbio_search_callback(COSRet status, uint8_t final, _COSAPI_VerifyFPResult* results, uint64_t count, void* user) {
    auto* context = static_cast<tvbio_verify_context*>(user);
    // Progress reports, failures and a missing context need no feature list and take the common
    // path. A final COSRET_OK goes on below, so the 600 in this table is not reached.
    if (!context || !final || status != COSRET_OK)
        return verifyLike(__func__, status, final, context, {600, 601, 602, 603, 604, 602});
    TVBIO_LOG("enter function %s", __func__);
    TVBIO_LOG("devStatus = 0x%x, finalStatus = %d", status, final);
    // A match: the matching features become the search's answer. Which store holds
    // them is the configuration's word; without it there is no answer.
    DevConfigAll* config = nullptr;
    COSRet ret = FingerDeviceEnv::config()->getCurConfig(&config);
    if (ret != COSRET_OK) TVBIO_LOG("getCurConfig return %s", TVBio_Util_GetCOSAPIRetString(ret));
    else if (tvbio_bios_mode())
        ret = tvbio_bios_verify_results_2_infolist(context->dev, context->uid, results, count, &context->found);
    else
        ret = tvbio_db_read_infolist_from_verify_result(context->dev, context->uid, context->first, context->last,
                                                        results, count, &context->found);
    // A match whose features cannot be collected ends as error 602, and unlike verify and identify
    // the failure code is also returned.
    if (ret == COSRET_OK)
        finish(context->dev, 600, 600);
    else
        finish(context->dev, 602, 602);
    TVBIO_LOG("leave function %s, return code 0x%x", __func__, ret);
    return static_cast<int>(ret);
}
