/*
 * Drives one fingerprint module through the FingerDeviceLib interface: it finds the module, brings
 * its firmware into step, connects, and runs enroll, verify and record listing on it. renew makes
 * the device's mutexes and must succeed before connect does any work; connect then fills m_devInfo
 * and m_devFeature, from which later operations take list size, record form and first usable
 * index. An enroll or verify is a start followed by a polling loop on the caller's thread, which
 * reports to a callback. stopEnroll reaches those loops from another thread through flags, a stop
 * counter and the abort and op mutexes. m_linkMutex separately guards the opening and closing of
 * m_context, since a running verify may reconnect.
 */
#include "FingerDevice.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "COSAPI_Biometric.h"
#include "COSKeyFile.h"
#include "CommMutexWrapper.h"
#include "CommTime.h"
#include "ConfigManager.h"
#include "DeviceLog.h"
#include "FingerStorage.h"
#include "FirmwareImage.h"
#include "alg_ec.h"
#include "alg_random.h"
#include "tvbio_util.h"

namespace {

constexpr size_t kMutexNameLimit = 1023;
// Version fields were copied into 16-byte buffers.
constexpr size_t kVersionFieldLimit = 15;
// Passed to contextTimeoutMs, whose answer is what goes into the device context.
constexpr uint32_t kDefaultTimeoutMs = 128;
constexpr uint8_t kEightDataBits = 3;

const char* name(COSRet code) { return TVBio_Util_GetCOSAPIRetString(code); }

FingerDeviceLib* lib() { return FingerDeviceEnv::lib(); }

COSRet loadConfig(DevConfigAll** config) { return FingerDeviceEnv::config()->getCurConfig(config); }

// Gives null when the type is not configured. enumDevice uses that to drop a USB device, while
// getFeature and try_update_firmware turn it into COSRET_NOT_SUPPORTED.
const DevConfigSupportCOSType* findCosType(const DevConfigAll* config, _COSAPI_COSTYPE cosType) {
    for (size_t i = 0; i < config->getSupportCOSTypeCount(); ++i) {
        const DevConfigSupportCOSType* entry = config->getSupportCOSType(i);
        if (entry && static_cast<_COSAPI_COSTYPE>(entry->getCOSType()) == cosType) return entry;
    }
    return nullptr;
}

// The failures after which a connection attempt is worth repeating.
bool isRetryable(COSRet code) {
    return code == COSRET_CONNECT_FAIL || code == COSRET_RECEIVE_DATA_INVALID || code == COSRET_DEV_TIMEOUT;
}

// Press results an enroll reports to its callback.
bool isEnrollPressResult(COSRet code) {
    // This list serves two purposes in getEnrollStatus: these codes go to the callback, and
    // through enrollKeepsPolling they also keep the loop going. A code added here changes both.
    switch (code) {
    case COSRET_DEV_FP_NO_FINGER:
    case COSRET_DEV_FP_NOT_FULL_FINGER:
    case COSRET_DEV_FP_BAD_IMAGE:
    case COSRET_DEV_FP_REDUNDANT:
    case COSRET_DEV_FP_GOOD_FINGER:
    case COSRET_DEV_FP_NOT_FULL_FINGER_ACCEPT:
    case COSRET_DEV_FP_SIMILAR:
        return true;
    default:
        return false;
    }
}

// Any other code ends the polling loop, COSRET_OK among them, which is how a finished enroll
// leaves it.
bool enrollKeepsPolling(COSRet code) {
    return code == COSRET_DEV_WAITING || code == COSRET_DEV_FP_WAIT_FINGEROFF || isEnrollPressResult(code);
}

// An enroll that ended on these may still run on the module: the completion the
// library refused was not the module's answer to the poll (the record list did not
// bear it out, or an answer was not the one asked for), so the module's own enroll
// was never seen to end.
bool enrollMayStillRun(COSRet code) { return code == COSRET_DEV_CHECKDATA_FAIL || code == COSRET_RECEIVE_DATA_INVALID; }

// "no finger" up to "bad image": the captures a verify restarts after.
bool isBadImage(COSRet code) { return code >= COSRET_DEV_FP_NO_FINGER && code <= COSRET_DEV_FP_BAD_IMAGE; }

// Poll answers that mean the link to the module is in doubt.
bool isLinkFailure(COSRet code) {
    return code == COSRET_UNKOWN || code == COSRET_COMMUNICATE_FAIL || code == COSRET_RECEIVE_DATA_INVALID ||
           code == COSRET_DEV_TIMEOUT || code == COSRET_DEV_BUSY;
}

// Link failures count as "go on" because pollVerify has already reconnected and started the verify
// again by the time it asks this. A reconnect that failed has returned before that.
bool verifyKeepsPolling(COSRet code) {
    return isLinkFailure(code) || code == COSRET_DEV_WAITING || isBadImage(code) ||
           code == COSRET_DEV_FP_WAIT_FINGEROFF;
}

// Ending statuses after which a verify reconnects and starts over.
bool verifyEndNeedsReconnect(COSRet code) { return isLinkFailure(code) || code == COSRET_CRYPTO_FAIL; }

void update_firmware_callback(void*, uint64_t progress) {
    TVBIO_LOG("update firmware: %zd", static_cast<size_t>(progress));
}

// One decimal field of a version text, ended by `separator`; advances *text past it.
bool versionField(const char** text, char separator, unsigned long* value) {
    // On failure neither *text nor *value changes. The separator must be present, so a field that
    // simply runs to the end of the text is refused.
    const char* end = std::strchr(*text, separator);
    if (!end) return false;
    size_t length = static_cast<size_t>(end - *text);
    if (length == 0 || length > kVersionFieldLimit) return false;
    unsigned long number = 0;
    for (size_t i = 0; i < length; ++i) {
        // The cast matters: isdigit has undefined behaviour for a negative char, which a byte
        // above 127 would be where char is signed.
        unsigned char c = static_cast<unsigned char>((*text)[i]);
        if (!std::isdigit(c)) return false;
        number = number * 10 + (c - '0');
    }
    *value = number;
    *text = end + 1;
    return true;
}

// Reads a letter, three dotted numbers and a build number closed by a bar: "V1.2.3_45|" gives 1,
// 2, 3 and 45, and whatever follows the bar is ignored. If a later field fails, the earlier
// numbers are already written, so the array is usable only when the result is true.
bool parseVersion(const char* text, unsigned long numbers[4]) {
    if (!text || !*text) return false;
    const char* p = text + 1;  // the leading letter
    return versionField(&p, '.', &numbers[0]) && versionField(&p, '.', &numbers[1]) &&
           versionField(&p, '_', &numbers[2]) && versionField(&p, '|', &numbers[3]);
}

// The first element of a list with the COS type, or null.
const _COSAPI_ENUM_ELEMENT* firstOfType(const std::vector<_COSAPI_ENUM_ELEMENT>& list, uint64_t count,
                                        _COSAPI_COSTYPE cosType) {
    // The count must not exceed the list's size; try_update_firmware clamps what the library
    // reported before it calls this.
    for (uint64_t i = 0; i < count; ++i) {
        if (list[i].cosType == cosType) return &list[i];
    }
    return nullptr;
}

// The list form of a module's verify carries one byte per index.
constexpr uint64_t kVerifyListIndexMax = 0xFF;

// How a verify asks for its candidates: as the list they are, or, where one of them is
// an index the list form cannot carry, as the range from the lowest to the highest
// (the match is then checked against the candidates).
void composeVerifyMessage(_COSAPI_FPRecord* records, uint64_t count, _COSAPI_VerifyFPMessage* message) {
    // Candidates 5 and 300 become a range that starts at 5 and has 300 - 5 + 1 = 296 indexes.
    // Candidates 5 and 255 still fit one byte each and stay a list. Data records stay a list too,
    // as does an array that mixes the two forms.
    uint64_t low = UINT64_MAX, high = 0;
    bool indexes = count > 0;
    for (uint64_t i = 0; i < count && indexes; ++i) {
        indexes = records[i].dataType == COSAPI_FPDATA_INDEX;
        low = std::min(low, records[i].data.fingerIndex);
        high = std::max(high, records[i].data.fingerIndex);
    }
    if (indexes && high > kVerifyListIndexMax) {
        // A range of more indexes than the command's count field holds is refused
        // there, never cut.
        message->type = COSAPI_VERIFY_RANGE;
        COSAPI_InitFPRecord_Index(&message->data.record, low);
        message->rangeCount = high - low + 1;
        return;
    }
    // The message points at the caller's array instead of copying it. The records must therefore
    // outlive the message, which pollVerify sends again after a bad image or a reconnect.
    message->type = COSAPI_VERIFY_LIST;
    message->data.list.records = records;
    message->data.list.count = count;
}

// Records of different forms do not compare as identical, so a match must come back in the same
// form as the candidates to be found here.
bool isCandidate(const _COSAPI_FPRecord& matched, const _COSAPI_FPRecord* records, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i)
        if (FingerDevice::isFingerIdentical(&records[i], &matched) == COSRET_OK) return true;
    return false;
}

// Moves the results that are candidates to the front; no match when none is.
COSRet keepCandidates(_COSAPI_VerifyFPResult* results, uint64_t* resultCount, const _COSAPI_FPRecord* records,
                      uint64_t count) {
    // Works in place and keeps the order of the kept results. With matches 7, 9, 12 and candidates
    // 9 and 12, the array ends as 9, 12, 7 and the count as 2.
    uint64_t kept = 0;
    for (uint64_t i = 0; i < *resultCount; ++i) {
        if (!isCandidate(results[i].record, records, count)) {
            TVBIO_LOG("matched index %zd is not a candidate", static_cast<size_t>(results[i].record.data.fingerIndex));
            continue;
        }
        // Swapping, not overwriting, leaves each result in the array exactly once. The whole array
        // is deleted later, so a record's data pointer must be neither lost nor held twice.
        if (kept != i) std::swap(results[kept], results[i]);
        ++kept;
    }
    *resultCount = kept;
    // With nothing left, the caller sees the same code that pollVerify returns when the bad image
    // limit is reached.
    return kept ? COSRET_OK : COSRET_DEV_FP_COMMON_ERROR;
}

void wipe(void* data, size_t size) {
    // Writing through a volatile pointer keeps the compiler from dropping the loop as a store to
    // memory that is not read again.
    volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace

// The device's mutexes taken in the fixed order, given back in the fixed order by the
// destructor. Only what was taken is given back.
class FingerDevice::Locks {
public:
    explicit Locks(FingerDevice& device) : m_device(device) {}
    ~Locks() { release(); }
    Locks(const Locks&) = delete;
    Locks& operator=(const Locks&) = delete;

    // A non-zero answer from the lock call is remembered as "not held", so release will not unlock
    // a mutex this object does not own.
    void takeOp() { m_op = CommUtil_Mutex_Lock(m_device.m_opMutex) == 0; }
    // The op mutex comes first, so a second operation waits there without holding the get-list or
    // abort mutex. The thread that does the work needs to hand those two over while it polls.
    void takeAll() {
        takeOp();
        m_getList = CommUtil_Mutex_Lock(m_device.m_getListMutex) == 0;
        m_abort = CommUtil_Mutex_Lock(m_device.m_abortMutex) == 0;
    }
    // Get-list, abort, op.
    void release() {
        // The op mutex goes last: stopEnroll waits on it to learn that the operation is over, and
        // by then the other two are free again.
        if (m_getList) CommUtil_Mutex_Unlock(m_device.m_getListMutex);
        if (m_abort) CommUtil_Mutex_Unlock(m_device.m_abortMutex);
        if (m_op) CommUtil_Mutex_Unlock(m_device.m_opMutex);
        // Clearing the flags makes a second call do nothing, so an explicit release followed by
        // the destructor does not unlock twice.
        m_getList = m_abort = m_op = false;
    }

private:
    FingerDevice& m_device;
    // Each flag tells whether this object holds the mutex of the same name. waitAbort and
    // waitGetList unlock and lock again behind these flags, so they must return with the mutex
    // held.
    bool m_op = false;
    bool m_getList = false;
    bool m_abort = false;
};

// ---------------------------------------------------------------- life

FingerDevice::FingerDevice(const _COSAPI_ENUM_ELEMENT* element) {
    // renew returns early on a null element or a mutex that cannot be made, and in those cases it
    // does not reach its own clearing of these structures.
    std::memset(&m_element, 0, sizeof(m_element));
    std::memset(&m_devInfo, 0, sizeof(m_devInfo));
    std::memset(&m_devFeature, 0, sizeof(m_devFeature));
    renew(element);
}

FingerDevice::~FingerDevice() {
    // The connection is closed before the mutexes go. Each handle is tested because a renew that
    // failed part way leaves some of them null.
    disconnect();
    if (m_opMutex) CommUtil_Mutex_Destroy(m_opMutex);
    if (m_getListMutex) CommUtil_Mutex_Destroy(m_getListMutex);
    if (m_abortMutex) CommUtil_Mutex_Destroy(m_abortMutex);
}

COSRet FingerDevice::renew(const _COSAPI_ENUM_ELEMENT* element) {
    return TVBIO_LOGGED([&]() -> COSRet {
        if (!element) return COSRET_ARGUMENTBAD;
        // Changing the element under an open context would leave m_context belonging to one device
        // and m_element naming another. The caller must disconnect first.
        if (m_connected.load() || m_context) return COSRET_DEV_STATE_INVALID;
        // The mutexes keep the names they were made with: a device that comes back under
        // another path is still the one device, and a waiting thread must find the same
        // mutexes.
        if (!m_valid) {
            // Names were formatted into 1024-byte buffers.
            auto make = [element](const char* prefix, void** handle) {
                // A handle that exists is kept, so a renew after a partly failed one makes just
                // the mutexes still missing.
                if (*handle) return true;
                // The name may fill its array with no terminator, so the length is bounded by the
                // array and the string is built from that length.
                const size_t pathLength = strnlen(element->devName, sizeof(element->devName));
                std::string mutexName = std::string(prefix) + std::string(element->devName, pathLength);
                // An overlong name loses its tail, not its prefix, so the three mutexes of one
                // device still get different names.
                if (mutexName.size() > kMutexNameLimit) mutexName.resize(kMutexNameLimit);
                if (CommUtil_Mutex_Init(mutexName.c_str(), handle) == 0) return true;
                *handle = nullptr;
                return false;
            };
            if (!make("op_mutex_", &m_opMutex) || !make("get_list_mutex_", &m_getListMutex) ||
                !make("abort_mutex_", &m_abortMutex))
                return COSRET_MUTEX_ERROR;
            // Set once all three mutexes exist. connect refuses to run without it.
            m_valid = true;
        }
        m_element = *element;
        // Later code logs the name with %s, which needs the terminator whatever the caller passed
        // in.
        m_element.devName[sizeof(m_element.devName) - 1] = '\0';
        // Capacity, start index and press counts of the former module must not carry over; the
        // next connect fills both structures again.
        std::memset(&m_devInfo, 0, sizeof(m_devInfo));
        std::memset(&m_devFeature, 0, sizeof(m_devFeature));
        m_captureStarted = false;
        m_getListFlag = false;
        m_opEnroll = false;
        m_enrollProgress = 0;
        // A device met afresh: the database and its records are brought into step again.
        m_needSync = true;
        return COSRET_OK;
    });
}

// ---------------------------------------------------------------- enumeration and settings

COSRet FingerDevice::enumDevice(_COSAPI_ENUM_ELEMENT* elements, uint64_t* count) {
    // Follows the two-call pattern: with null elements it just reports the count, otherwise *count
    // is the room on entry and the number written on return. A hardware type that is neither USB
    // nor UART yields success with zero devices.
    return TVBIO_LOGGED([&]() -> COSRet {
        if (!count) return COSRET_ARGUMENTBAD;
        DevConfigAll* config = nullptr;
        COSRet ret = loadConfig(&config);
        if (ret != COSRET_OK) return ret;

        std::vector<_COSAPI_ENUM_ELEMENT> inner(FINGERDEV_ENUM_MAX);
        uint64_t innerCount = FINGERDEV_ENUM_MAX;
        ret = lib()->enumDevice(nullptr, inner.data(), &innerCount);
        TVBIO_LOG("COSAPI_EnumDevice return %s, innerElementCount = %zd", name(ret),
                  static_cast<size_t>(ret == COSRET_OK ? innerCount : 0));
        if (ret != COSRET_OK) return ret;
        // Keeps the loops below inside the vector, whatever count came back.
        innerCount = std::min<uint64_t>(innerCount, FINGERDEV_ENUM_MAX);
        // The names are compared with strcmp and logged with %s below, so each one is terminated
        // first.
        for (auto& element : inner) element.devName[sizeof(element.devName) - 1] = '\0';

        // Holds pointers into inner, which is not resized after this point, and the elements are
        // copied out before it goes.
        std::vector<const _COSAPI_ENUM_ELEMENT*> kept;
        // On USB the COS type alone decides and the library's order is kept. On UART a device must
        // match both a configured path and a configured COS type, and the result follows the order
        // of the configured paths.
        if (config->getHardwareType() == DEVCONFIG_HW_USB) {
            for (uint64_t i = 0; i < innerCount; ++i) {
                if (!findCosType(config, inner[i].cosType)) continue;
                TVBIO_LOG("get supported cosType[%zd] = %d, devName[%zd]: %s", kept.size(), inner[i].cosType,
                          kept.size(), inner[i].devName);
                kept.push_back(&inner[i]);
            }
        } else if (config->getHardwareType() == DEVCONFIG_HW_UART) {
            for (size_t p = 0; p < config->getUartPathCount(); ++p) {
                const char* path = config->getUartPath(p);
                TVBIO_LOG("checking uart_path[%zd]: %s", p, path);
                const _COSAPI_ENUM_ELEMENT* found = nullptr;
                // The search goes on past an entry whose path matches but whose COS type does not,
                // since a later entry may name the same path with another type. The first full
                // match wins, so one path yields at most one device.
                for (uint64_t i = 0; i < innerCount && !found; ++i) {
                    if (std::strcmp(inner[i].devName, path) != 0) continue;
                    TVBIO_LOG("devName[%zd]: %s matched", static_cast<size_t>(i), inner[i].devName);
                    for (size_t c = 0; c < config->getSupportCOSTypeCount(); ++c) {
                        auto configured = static_cast<_COSAPI_COSTYPE>(config->getSupportCOSType(c)->getCOSType());
                        TVBIO_LOG("comparing cosType[%zd] = %d to supportCOSType(%zd) = %d", static_cast<size_t>(i),
                                  inner[i].cosType, c, configured);
                        if (configured == inner[i].cosType) {
                            found = &inner[i];
                            break;
                        }
                    }
                }
                if (found) kept.push_back(found);
                else TVBIO_LOG("uart_path[%zd]: %s not found in device list", p, path);
            }
        }

        if (!elements) {
            *count = kept.size();
            return COSRET_OK;
        }
        // Nothing is written to elements here; *count tells the caller how much room to bring next
        // time.
        if (*count < kept.size()) {
            *count = kept.size();
            return COSRET_BUFFER_TOO_SMALL;
        }
        for (size_t i = 0; i < kept.size(); ++i) elements[i] = *kept[i];
        *count = kept.size();
        return COSRET_OK;
    });
}

COSRet FingerDevice::getDeviceContext(_cosDeviceContext* context) {
    return TVBIO_LOGGED([&]() -> COSRet {
        if (!context) return COSRET_ARGUMENTBAD;
        DevConfigAll* config = nullptr;
        COSRet ret = loadConfig(&config);
        if (ret != COSRET_OK) return ret;
        // Cleared after the configuration has loaded, so a failed load leaves the caller's
        // structure untouched. Fields not set below are then zero.
        std::memset(context, 0, sizeof(*context));
        context->baudRate = static_cast<uint32_t>(config->getUartBaudrate());
        context->dataBits = kEightDataBits;
        context->timeoutGiven = 1;
        context->timeoutMs = FingerDeviceEnv::contextTimeoutMs(kDefaultTimeoutMs);
        return COSRET_OK;
    });
}

COSRet FingerDevice::checkDeviceSupported(const _COSAPI_DevInfo* info) {
    return TVBIO_LOGGED([&]() -> COSRet {
        if (!info) return COSRET_ARGUMENTBAD;
        DevConfigAll* config = nullptr;
        COSRet ret = loadConfig(&config);
        if (ret != COSRET_OK) return ret;
        // An empty list means no filter, so any product id passes. Once a single id is configured,
        // just the listed ones do.
        if (config->getSupportPIDCount() == 0) {
            TVBIO_LOG("product_id  = %d, and no pid filters, success", static_cast<int>(info->ulPID));
            return COSRET_OK;
        }
        for (size_t i = 0; i < config->getSupportPIDCount(); ++i) {
            if (config->getSupportPID(i) == info->ulPID) {
                TVBIO_LOG("product_id %d is valid", static_cast<int>(info->ulPID));
                return COSRET_OK;
            }
        }
        TVBIO_LOG("product_id %d is invalid", static_cast<int>(info->ulPID));
        return COSRET_NOT_SUPPORTED;
    });
}

COSRet FingerDevice::getFeature(_COSAPI_COSTYPE cosType, const _COSAPI_DevInfo* info, fingerDevFeature* feature) {
    return TVBIO_LOGGED([&]() -> COSRet {
        if (!info || !feature) return COSRET_ARGUMENTBAD;
        // Records are handled by index unless the configuration entry asks for vectors below.
        // getFPList and the status loops pick their record form from this.
        feature->m_fpdata_type = COSAPI_FPDATA_INDEX;
        feature->m_product_id = info->ulPID;
        DevConfigAll* config = nullptr;
        COSRet ret = loadConfig(&config);
        if (ret != COSRET_OK) return ret;
        const DevConfigSupportCOSType* entry = findCosType(config, cosType);
        if (!entry) return COSRET_NOT_SUPPORTED;

        if (entry->get_record_is_vector()) feature->m_fpdata_type = COSAPI_FPDATA_DATA;
        feature->m_sn_binding = entry->getSnBinding();
        feature->m_sync_device_records = entry->get_sync_device_records();
        // A negative setting becomes 0 before the cast; as an unsigned number, -1 would turn into
        // the largest limit there is.
        feature->m_max_user_record_count =
            static_cast<uint64_t>(std::max<int64_t>(0, entry->get_max_user_record_count()));
        // A configured start id, when marked valid, takes precedence over the one the module
        // reports. Records below it are left out by getFPList, and startEnroll looks for a free
        // index from it upwards.
        feature->m_start_enroll_id = entry->get_start_enroll_id_valid()
                                         ? static_cast<uint64_t>(std::max<int64_t>(0, entry->get_start_enroll_id()))
                                         : info->ulStartID;
        // A configured total above zero is taken as it is. Otherwise the total is what remains
        // from the start id up: capacity 500 with start id 10 leaves 490.
        if (entry->get_max_total_record_count() > 0) {
            feature->m_max_total_record_count = static_cast<uint64_t>(entry->get_max_total_record_count());
        } else {
            // A start id beyond the capacity leaves no room at all (not a wrapped-around huge one).
            feature->m_max_total_record_count =
                info->ulCapacity > feature->m_start_enroll_id ? info->ulCapacity - feature->m_start_enroll_id : 0;
        }
        feature->m_support_usb_selective_suspend = entry->get_support_usb_selective_suspend();
        TVBIO_LOG("m_fpdata_type = %d, m_product_id = %d, m_sn_binding = %d, m_max_user_record_count = %zd, "
                  "m_max_total_record_count = %zd, m_start_enroll_id = %zd",
                  static_cast<int>(feature->m_fpdata_type), static_cast<int>(feature->m_product_id),
                  static_cast<int>(feature->m_sn_binding), static_cast<size_t>(feature->m_max_user_record_count),
                  static_cast<size_t>(feature->m_max_total_record_count),
                  static_cast<size_t>(feature->m_start_enroll_id));
        return COSRET_OK;
    });
}

// ---------------------------------------------------------------- firmware

bool FingerDevice::check_need_update(const char* target, const char* device) {
    unsigned long want[4];
    unsigned long have[4];
    // A version that cannot be read on either side means no update, so the module keeps its
    // firmware when the comparison has no basis.
    if (!parseVersion(target, want) || !parseVersion(device, have)) return false;
    // The module compares the first three numbers byte-wide; the build number is informative.
    for (int i = 0; i < 3; ++i) {
        // Asks for an update on any difference, not just when the target is higher, so a module
        // with newer firmware is taken back to the target. Since just the low byte counts, 1.2.3
        // and 1.258.3 are equal: 258 - 256 = 2.
        if (static_cast<uint8_t>(want[i]) != static_cast<uint8_t>(have[i])) return true;
    }
    return false;
}

// Moves a module through three stages: connect and compare versions, switch to the loader and
// write the image, then find the module again and refresh *element. COSRET_OK also means that
// there was nothing to do, so connect can go on in both cases. The temporary contexts are closed
// here and m_context is not touched.
COSRet FingerDevice::try_update_firmware(_COSAPI_ENUM_ELEMENT* element, _cosDeviceContext* context) {
    return TVBIO_LOGGED([&]() -> COSRet {
        if (!element) return COSRET_ARGUMENTBAD;
        DevConfigAll* config = nullptr;
        COSRet ret = loadConfig(&config);
        if (ret != COSRET_OK) return ret;
        const DevConfigSupportCOSType* entry = findCosType(config, element->cosType);
        if (!entry) return COSRET_NOT_SUPPORTED;
        if (!entry->get_update_firmware_valid()) {
            TVBIO_LOG("m_update_firmware_valid == 0");
            return COSRET_OK;
        }
        if (TVBio_Util_GetUpdateFWFlag()) {
            TVBIO_LOG("already updated firmware");
            return COSRET_OK;
        }
        const FingerFirmwareImage image = FingerDeviceEnv::firmware();
        if (!image.data || image.size == 0 || !image.version || !image.version[0]) {
            // A build without the maker's image: nothing to write, the module stays as it is.
            TVBIO_LOG("no firmware image built in, module firmware left as it is");
            return COSRET_OK;
        }
        if (tvFirmwareIsPlaceholder(image.data, image.size) && !image.placeholderAllowed) {
            // A generated placeholder is no module firmware: never switch a module to its
            // loader for it.
            TVBIO_LOG("built-in firmware image is a placeholder, module firmware left as it is");
            return COSRET_OK;
        }

        FingerDeviceLib* api = lib();
        _COSAPIContext* module = nullptr;
        ret = api->connect(element, context, &module);
        // With the module already in its loader no version can be read, so the comparison is
        // skipped and the image is written.
        if (ret == COSRET_DEV_STATE_INVALID) {
            // The module answers from its loader already: a former update was cut short.
            module = nullptr;
        } else if (ret != COSRET_OK) {
            TVBIO_LOG("connect failed, iRtn = 0x%x", static_cast<unsigned>(ret));
            return ret;
        } else {
            _COSAPI_DevInfo info;
            std::memset(&info, 0, sizeof(info));
            ret = api->getDeviceInfo(module, context, COSAPI_DEVINFO_VERSION, &info);
            if (ret != COSRET_OK) {
                api->disConnect(module, nullptr);
                return ret;
            }
            // The text is logged and parsed as a C string, so it is terminated whatever the module
            // sent.
            info.szVersion[sizeof(info.szVersion) - 1] = '\0';
            TVBIO_LOG("dest version: %s, device module version: %s\n", image.version, info.szVersion);
            if (!check_need_update(image.version, info.szVersion)) {
                TVBIO_LOG("firmware do not need to update.\n");
                api->disConnect(module, nullptr);
                return COSRET_OK;
            }
            // From here on the module runs no fingerprint firmware until the image has been
            // written. If a later step fails, the next call meets COSRET_DEV_STATE_INVALID on
            // connect and carries on from the loader.
            ret = api->toLoader(module, context, 0, 0);
            if (ret != COSRET_OK) {
                api->disConnect(module, nullptr);
                return ret;
            }
            TVBIO_LOG("to loader success");
            api->disConnect(module, context);
            // The module drops off the bus and comes back as its loader.
            CommUtil_Sleep(FINGERDEV_LOADER_PAUSE_MS);
        }

        // The loader enumerates as a device with a COS type of its own, so the element used so far
        // no longer describes it and a new list is needed.
        std::vector<_COSAPI_ENUM_ELEMENT> list(FINGERDEV_ENUM_MAX);
        uint64_t count = FINGERDEV_ENUM_MAX;
        ret = api->enumDevice(context, list.data(), &count);
        if (ret != COSRET_OK) return ret;
        count = std::min<uint64_t>(count, FINGERDEV_ENUM_MAX);
        const _COSAPI_ENUM_ELEMENT* loaderElement =
            firstOfType(list, count, static_cast<_COSAPI_COSTYPE>(entry->get_loader_cos_type()));
        if (!loaderElement) {
            TVBIO_LOG("enum found no loader device");
            return COSRET_ENUM_FAIL;
        }
        _COSAPIContext* loader = nullptr;
        ret = api->connect(loaderElement, context, &loader);
        if (ret != COSRET_OK) return ret;
        TVBIO_LOG("connect loader success");
        // The progress callback just logs, so no user pointer goes with it.
        ret = api->updateCOS(loader, context, image.data, image.size, update_firmware_callback, nullptr);
        if (ret != COSRET_OK) {
            api->disConnect(loader, nullptr);
            return ret;
        }
        TVBIO_LOG("update firmware success");
        api->disConnect(loader, nullptr);
        // The module restarts into the new firmware and enumerates again.
        CommUtil_Sleep(FINGERDEV_UPDATE_PAUSE_MS);

        // The count is both room and result, so it is set back to the full room before the list is
        // used again.
        count = FINGERDEV_ENUM_MAX;
        ret = api->enumDevice(context, list.data(), &count);
        if (ret != COSRET_OK) return ret;
        count = std::min<uint64_t>(count, FINGERDEV_ENUM_MAX);
        // Looks for the COS type the module had before the loader stage. Its device name may
        // differ after the restart, which is why the found entry replaces *element and the
        // following connect uses it.
        const _COSAPI_ENUM_ELEMENT* target = firstOfType(list, count, element->cosType);
        if (!target) {
            TVBIO_LOG("enum found no target device");
            return COSRET_ENUM_FAIL;
        }
        *element = *target;
        element->devName[sizeof(element->devName) - 1] = '\0';
        // Set as the last step, so an update that failed, or whose module did not come back, is
        // tried again on the next connect.
        TVBio_Util_SetUpdateFWFlag();
        return COSRET_OK;
    });
}

// ---------------------------------------------------------------- connection

void FingerDevice::closeContext() {
    // Callers hold m_linkMutex. Setting the pointer to null makes a repeated call harmless, and a
    // context left by a failed connectOnce is closed here too, although m_connected was not yet
    // set.
    if (m_context) lib()->disConnect(m_context, nullptr);
    m_context = nullptr;
    m_connected = false;
}

COSRet FingerDevice::disconnect() {
    return TVBIO_LOGGED([&]() -> COSRet {
        // The mutex is recursive because connect calls disconnect while it already holds it.
        std::lock_guard<std::recursive_mutex> link(m_linkMutex);
        closeContext();
        return COSRET_OK;
    });
}

// Checks that the module holds the private key matching the stored public key, by having it sign
// random bytes. The challenge is new each time, so a signature from an earlier connection does not
// verify.
COSRet FingerDevice::checkAuthenticity() {
    // The key is fixed per maker and lives in the key file; without it nothing is trusted.
    uint8_t publicKey[64];
    if (COSCommon_GetKey(COSKEY_DEVICE_AUTH_PUBLIC_KEY, publicKey, sizeof(publicKey)) != COSRET_OK) {
        TVBIO_LOG("device authenticity key unavailable");
        return COSRET_CRYPTO_FAIL;
    }
    uint8_t challenge[FINGERDEV_CHALLENGE_SIZE];
    if (CommUtil_GenRandom(challenge, sizeof(challenge)) != 0) return COSRET_CRYPTO_FAIL;
    uint8_t signature[FINGERDEV_SIGNATURE_SIZE];
    uint64_t signatureLen = sizeof(signature);
    COSRet ret = lib()->signWithSM2(m_context, nullptr, challenge, sizeof(challenge), signature, &signatureLen);
    TVBIO_LOG("COSAPI_SignWithSM2 return %s", name(ret));
    // A transport error keeps its own code, so connect may try again. A signature that does not
    // verify becomes COSRET_CRYPTO_FAIL, which connect does not repeat.
    if (ret != COSRET_OK) return ret;
    // The reported length is checked before the verifier uses it, so the verifier cannot be told
    // to read beyond the buffer.
    if (signatureLen > sizeof(signature) ||
        CommUtil_sm2_verify_signature_core(publicKey, sizeof(publicKey), challenge, sizeof(challenge), signature,
                                           signatureLen) != 0) {
        TVBIO_LOG("device signature does not verify");
        return COSRET_CRYPTO_FAIL;
    }
    return COSRET_OK;
}

// Makes one attempt: open, read device info, check the product id, set the session key, check
// authenticity, then work out the features. On failure m_context may stay open; connect closes it
// before it repeats or returns.
COSRet FingerDevice::connectOnce(_cosDeviceContext* context) {
    FingerDeviceLib* api = lib();
    _COSAPIContext* opened = nullptr;
    COSRet ret = api->connect(&m_element, context, &opened);
    TVBIO_LOG("COSAPI_Connect return %s", name(ret));
    if (ret != COSRET_OK) return ret;
    // Stored right after opening, so that closeContext can release it whichever later step fails.
    m_context = opened;

    ret = api->getDeviceInfo(m_context, nullptr, FINGERDEV_CONNECT_INFO_MASK, &m_devInfo);
    TVBIO_LOG("COSAPI_GetDeviceInfo return %s", name(ret));
    if (ret != COSRET_OK) return ret;
    TVBIO_LOG_DATA("m_devInfo.pbSerialNumber", m_devInfo.pbSerialNumber, sizeof(m_devInfo.pbSerialNumber));

    ret = checkDeviceSupported(&m_devInfo);
    TVBIO_LOG("checkDeviceSupported return %s", name(ret));
    if (ret != COSRET_OK) return ret;

    // A new random key is made for each connection. It must be set before the signature exchange
    // and later commands.
    uint8_t key[FINGERDEV_KEY_SIZE];
    if (CommUtil_GenRandom(key, sizeof(key)) != 0) return COSRET_CRYPTO_FAIL;
    ret = api->setCommCryptKey(m_context, nullptr, key, sizeof(key));
    // The local copy is cleared before the result is looked at, so the failure path does not leave
    // the key on the stack either.
    wipe(key, sizeof(key));
    TVBIO_LOG("COSAPI_SetCommCryptKey return %s", name(ret));
    if (ret != COSRET_OK) return ret;

    ret = checkAuthenticity();
    if (ret != COSRET_OK) return ret;

    // Runs after the device info has been read, because the product id, start id and capacity in
    // it supply the values the configuration leaves open.
    getFeature(m_element.cosType, &m_devInfo, &m_devFeature);
    if (m_devFeature.m_support_usb_selective_suspend) {
        // Lets the transport close the idle handle so the kernel can suspend the device.
        api->setUSBSelectiveSuspend(m_context, nullptr, FINGERDEV_SUSPEND_IDLE_MS);
    }
    return COSRET_OK;
}

// Returns at once when the existing connection still answers, otherwise opens a new one with
// bounded repeats. The link mutex is held throughout, so a disconnect from another thread waits
// until the attempts are over.
COSRet FingerDevice::connect(uint8_t* already_connected, bool force) {
    return TVBIO_LOGGED([&]() -> COSRet {
        TVBIO_LOG("force=%d", force ? 1 : 0);
        if (already_connected) *already_connected = 0;
        if (!m_valid) return COSRET_NOT_SUPPORTED;
        std::lock_guard<std::recursive_mutex> link(m_linkMutex);
        // Remembers how many stops there were, so a stop that came before this call does not count
        // against it. Just a change of the number during the attempts ends the repeats.
        const uint64_t stopsBefore = m_stops.load();
        // Verify forces a reconnect after a link failure: the old context is dropped without
        // asking the module whether it still answers.
        if (m_connected.load() && force) disconnect();
        if (m_connected.load()) {
            _COSAPI_DevInfo scratch;
            // m_connected records the past, not whether the module is still there, so a short
            // query decides. Its answer goes into a scratch structure so that m_devInfo keeps what
            // connectOnce read.
            COSRet alive = lib()->getDeviceInfo(m_context, nullptr, FINGERDEV_ALIVE_INFO_MASK, &scratch);
            TVBIO_LOG("COSAPI_GetDeviceInfo return %s", name(alive));
            if (alive == COSRET_OK) {
                if (already_connected) *already_connected = 1;
                return COSRET_OK;
            }
            disconnect();
        }

        TVBIO_LOG("not connected yet, connecting %s...", m_element.devName);
        _cosDeviceContext context;
        COSRet ret = getDeviceContext(&context);
        if (ret != COSRET_OK) return ret;
        // Gets m_element itself, because the module may come back from an update under another
        // name and the attempts below must use the new entry.
        ret = try_update_firmware(&m_element, &context);
        TVBIO_LOG("try_update_firmware return %s", name(ret));
        uint64_t retryCount = 0;
        if (isRetryable(ret)) {
            // The firmware step already met the device not answering: that was the first attempt.
            TVBIO_LOG("retryCount = %zd", static_cast<size_t>(retryCount));
            retryCount = 1;
        } else if (ret != COSRET_OK) {
            return ret;
        }

        for (;;) {
            ret = connectOnce(&context);
            if (ret == COSRET_OK) {
                m_connected = true;
                return COSRET_OK;
            }
            // A stop prevents a further attempt but does not undo a finished one: an attempt that
            // succeeded has already returned COSRET_OK above.
            if (isRetryable(ret) && m_stops.load() != stopsBefore) {
                TVBIO_LOG("stopped by the user: no further attempt");
            } else if (isRetryable(ret)) {
                TVBIO_LOG("retryCount = %zd", static_cast<size_t>(retryCount));
                if (retryCount <= FINGERDEV_CONNECT_RETRIES) {
                    ++retryCount;
                    // The failed attempt may have left a context open, and the next one would
                    // overwrite m_context.
                    closeContext();
                    continue;
                }
            }
            closeContext();
            return ret;
        }
    });
}

COSRet FingerDevice::calibrate() {
    return TVBIO_LOGGED([&]() -> COSRet {
        // Shares the op mutex with enroll, verify, listing and deletion, so it waits until a
        // running one is over.
        Locks locks(*this);
        locks.takeOp();
        COSRet ret = lib()->calibrateFP(m_context, nullptr);
        TVBIO_LOG("COSAPI_CalibrateFP return %s", name(ret));
        return ret;
    });
}

// ---------------------------------------------------------------- records

uint64_t FingerDevice::listRoom() const {
    // A device holds at most its capacity; fewer than 100 slots are never asked for.
    return std::max<uint64_t>(FINGERDEV_LIST_MIN, m_devInfo.ulCapacity);
}

// The array must hold at least room records. The type set in each one tells the library which form
// to fill in, and *count goes in as the room. Afterwards it is 0 on failure and never above room,
// so callers can loop over it directly.
COSRet FingerDevice::readList(_COSAPI_FPRecord* records, uint64_t room, uint32_t type, uint64_t* count) {
    for (uint64_t i = 0; i < room; ++i) records[i].dataType = type;
    *count = room;
    COSRet ret = lib()->getFPList(m_context, nullptr, records, count);
    if (ret != COSRET_OK) *count = 0;
    *count = std::min(*count, room);
    TVBIO_LOG("COSAPI_GetFPList return %s, fpCount = %zd", name(ret), static_cast<size_t>(*count));
    return ret;
}

void FingerDevice::printFPRecords(const _COSAPI_FPRecord* records, uint64_t count) {
    if (!records) return;
    for (uint64_t i = 0; i < count; ++i) {
        if (records[i].dataType == COSAPI_FPDATA_INDEX) {
            TVBIO_LOG("finger[%zd]: %zd", static_cast<size_t>(i), static_cast<size_t>(records[i].data.fingerIndex));
        } else {
            // A template is biometric data: the log names its size, never its bytes.
            TVBIO_LOG("finger[%zd]: data of %zd bytes", static_cast<size_t>(i),
                      static_cast<size_t>(records[i].dataLen));
        }
    }
}

// Hands out copies of the records at or above the start index. When there are none, the result is
// COSRET_OK with a null list and a count of 0. A list that is returned belongs to the caller, who
// frees it with freeFPList and the same count.
COSRet FingerDevice::getFPList(_COSAPI_FPRecord** list, uint64_t* count) {
    return TVBIO_LOGGED([&]() -> COSRet {
        if (!count || !list) return COSRET_ARGUMENTBAD;
        *list = nullptr;
        *count = 0;
        Locks locks(*this);
        locks.takeOp();

        const uint64_t room = listRoom();
        const uint32_t type = recordType();
        // Both start as null, so the two deletions at the end suit every path, including one where
        // the first allocation failed.
        _COSAPI_FPRecord* read = nullptr;
        _COSAPI_FPRecord* indexes = nullptr;
        std::vector<uint64_t> keep;
        uint64_t readCount = 0;
        COSRet ret = COSAPI_NewFPRecord(room, &read);
        if (ret == COSRET_OK) ret = readList(read, room, type, &readCount);
        if (ret == COSRET_OK && type == COSAPI_FPDATA_INDEX) {
            for (uint64_t i = 0; i < readCount; ++i) {
                if (read[i].data.fingerIndex >= m_devFeature.m_start_enroll_id) keep.push_back(i);
            }
        } else if (ret == COSRET_OK) {
            // Data records carry no index: a second read by index tells each one's slot.
            uint64_t indexCount = 0;
            ret = COSAPI_NewFPRecord(room, &indexes);
            if (ret == COSRET_OK) ret = readList(indexes, room, COSAPI_FPDATA_INDEX, &indexCount);
            // The two reads are matched by position, so entry 3 of one must be entry 3 of the
            // other. Lists of different length cannot be paired and the call fails.
            if (ret == COSRET_OK && indexCount != readCount) ret = COSRET_IN_DATA_INVALID;
            for (uint64_t i = 0; ret == COSRET_OK && i < readCount; ++i) {
                if (indexes[i].data.fingerIndex >= m_devFeature.m_start_enroll_id) keep.push_back(i);
            }
        }

        if (ret == COSRET_OK) {
            TVBIO_LOG("finger record list count: %zd", keep.size());
            if (!keep.empty()) {
                _COSAPI_FPRecord* out = nullptr;
                // Room is made for the kept records alone: with start index 10 and stored indexes
                // 2, 10 and 11, positions 1 and 2 are kept and two records are returned.
                ret = COSAPI_NewFPRecord(keep.size(), &out);
                for (size_t i = 0; ret == COSRET_OK && i < keep.size(); ++i)
                    ret = COSAPI_CopyFPRecord(&out[i], &read[keep[i]]);
                if (ret == COSRET_OK) {
                    printFPRecords(out, keep.size());
                    *list = out;
                    *count = keep.size();
                } else {
                    COSAPI_DeleteFPRecord(out, out ? keep.size() : 0);
                }
            }
        }
        // Deletes as many records as were allocated, not as many as were filled in.
        COSAPI_DeleteFPRecord(read, read ? room : 0);
        COSAPI_DeleteFPRecord(indexes, indexes ? room : 0);
        return ret;
    });
}

COSRet FingerDevice::deleteFPList(const _COSAPI_FPRecord* records, uint64_t count) {
    return TVBIO_LOGGED([&]() -> COSRet {
        // Waits for a running enroll or verify, so records are not removed from the module while
        // it captures.
        Locks locks(*this);
        locks.takeOp();
        COSRet ret = lib()->deleteFP(m_context, nullptr, records, count);
        TVBIO_LOG("COSAPI_DeleteFP return %s", name(ret));
        return ret;
    });
}

// ---------------------------------------------------------------- enroll

uint64_t FingerDevice::enrollProgress(uint64_t k, uint64_t pressCount, uint64_t pressCount2) {
    // Presses up to pressCount2 share the first 92 percent and the remaining ones the last 8. With
    // 12 and 8 presses, k = 4 gives 46, k = 8 gives 92, k = 10 gives 92 + 2/4 * 8 = 96 and k = 12
    // gives 100. When pressCount2 is not smaller than pressCount the scale is even: 3 of 8 is
    // 37.5, cut to 37.
    const double P = static_cast<double>(pressCount);
    const double Q = static_cast<double>(pressCount2);
    const double kk = static_cast<double>(k);
    // No press count means no scale; leaving here also avoids a division by zero.
    if (pressCount == 0) return 0;
    double progress;
    if (pressCount2 >= pressCount) progress = kk / P * 100.0;
    else if (k <= pressCount2) progress = kk / Q * 92.0;
    else progress = 92.0 + (kk - Q) / (P - Q) * 8.0;
    return static_cast<uint64_t>(progress);
}

// Picks a free index and starts the capture on the module, but does not wait for it:
// getEnrollStatus does that. Each step runs only if the ones before it succeeded, so the callback
// and the clean-up at the end cover all failures.
COSRet FingerDevice::startEnroll(FingerEnrollCallback callback, void* user) {
    return TVBIO_LOGGED([&]() -> COSRet {
        Locks locks(*this);
        locks.takeOp();
        _COSAPI_FPRecord* records = nullptr;
        _COSAPI_EnrollFPMessage* message = nullptr;
        const uint64_t room = listRoom();
        COSRet ret = COSRET_OK;

        if (m_captureStarted.load()) {
            TVBIO_LOG("capture has already started");
            ret = COSRET_DEV_STATE_INVALID;
        } else {
            // Cleared before the first exchange with the module, so a stopEnroll that arrives
            // during the start sets it again and is not lost.
            m_stopRequested = false;
            ret = COSAPI_NewFPRecord(room, &records);
            TVBIO_LOG("COSAPI_NewFPRecord return %s", name(ret));
        }
        uint64_t fpCount = 0;
        if (ret == COSRET_OK) {
            // Read by index even when the device hands out data records, because a free slot can
            // be found only from slot numbers.
            ret = readList(records, room, COSAPI_FPDATA_INDEX, &fpCount);
            printFPRecords(records, fpCount);
        }
        uint64_t freeIndex = 0;
        if (ret == COSRET_OK) {
            ret = FingerStorage::findFreeIndex(m_devFeature.m_start_enroll_id, records, fpCount, &freeIndex);
            TVBIO_LOG("findFreeIndex return %s, freeIndex = %zd", name(ret), static_cast<size_t>(freeIndex));
        }
        // The difference is the position within the usable range. With start 10 and a limit of 5,
        // index 14 gives 4 and is accepted, while 15 gives 5 and means the storage is full.
        if (ret == COSRET_OK && freeIndex - m_devFeature.m_start_enroll_id >= m_devFeature.m_max_total_record_count)
            ret = COSRET_DEV_STORAGE_FULL;
        if (ret == COSRET_OK) {
            ret = COSAPI_NewEnrollFPMessage(1, &message);
            TVBIO_LOG("COSAPI_NewEnrollFPMessage return %s", name(ret));
        }
        if (ret == COSRET_OK) {
            ret = COSAPI_InitFPRecord_Index(&message->record, freeIndex);
            TVBIO_LOG("COSAPI_InitFPRecord_Index return %s", name(ret));
        }
        if (ret == COSRET_OK) {
            // The module is told the same press count that getEnrollStatus uses as the scale for
            // progress.
            message->pressCount = m_devInfo.ulPressCount;
            message->flag1 = message->flag2 = message->flag3 = 0;
            ret = lib()->enrollFP(m_context, nullptr, message);
            TVBIO_LOG("COSAPI_EnrollFP return %s", name(ret));
        }

        if (ret == COSRET_OK) {
            // Set after the module has accepted the start. m_captureStarted then refuses a second
            // enroll or verify until the status loop, or stopEnroll, clears it.
            m_abortFlag = false;
            m_getListFlag = false;
            m_captureStarted = true;
        } else if (callback) {
            callback(ret, 0, nullptr, user);
        }
        COSAPI_DeleteFPRecord(records, records ? room : 0);
        COSAPI_DeleteEnrollFPMessage(message, message ? 1 : 0);
        return ret;
    });
}

// Lets a stop through in the middle of a polling loop. The caller must hold the abort mutex:
// stopEnroll is blocked on it, so it is released, the flag is watched until stopEnroll clears it,
// and the mutex is taken again so that Locks still owns what it recorded.
void FingerDevice::waitAbort() {
    TVBIO_LOG("start waiting abort...");
    CommUtil_Mutex_Unlock(m_abortMutex);
    while (m_abortFlag.load()) CommUtil_Sleep(FINGERDEV_ABORT_POLL_MS);
    CommUtil_Mutex_Lock(m_abortMutex);
    TVBIO_LOG("stop wait abort");
}

// Works as waitAbort does, with the get-list mutex and m_getListFlag: the caller must hold the
// mutex and holds it again on return.
void FingerDevice::waitGetList() {
    TVBIO_LOG("start waiting get list...");
    CommUtil_Mutex_Unlock(m_getListMutex);
    while (m_getListFlag.load()) CommUtil_Sleep(FINGERDEV_ABORT_POLL_MS);
    CommUtil_Mutex_Lock(m_getListMutex);
    TVBIO_LOG("stop wait get list");
}

// Polls the module until the enroll ends, is stopped or fails, and reports changes to the
// callback. Callbacks run on this thread with the device's mutexes held. It expects a successful
// startEnroll before it.
COSRet FingerDevice::getEnrollStatus(FingerEnrollCallback callback, void* user) {
    return TVBIO_LOGGED([&]() -> COSRet {
        Locks locks(*this);
        locks.takeAll();
        m_enrollProgress = 0;
        bool stoppedOutsideLoop = false;  // the stop's abort may have come before the start
        _COSAPI_FPRecord* record = nullptr;
        COSRet status = COSAPI_NewFPRecord(1, &record);
        TVBIO_LOG("COSAPI_NewFPRecord return %s", name(status));
        if (status == COSRET_OK) {
            // The finished finger comes back in the device's own form, as an index or as data.
            record->dataType = recordType();
            if (callback) callback(COSRET_DEV_WAITING, 0, nullptr, user);
            const uint64_t P = m_devInfo.ulPressCount;
            const uint64_t Q = m_devInfo.ulPressCount2;
            uint64_t counted = 0;
            COSRet previous = COSRET_UNKOWN;
            // An abort that came between the start and this point ends the enroll here.
            status = stopSinceStart() ? COSRET_DEV_OP_CANCEL : COSRET_DEV_WAITING;
            stoppedOutsideLoop = status == COSRET_DEV_OP_CANCEL;
            while (status != COSRET_DEV_OP_CANCEL) {
                status = lib()->getEnrollFPState(m_context, nullptr, record);
                // Acts on changes only. The module repeats a status over many polls, so a
                // GOOD_FINGER seen five times in a row counts as one press.
                if (status != previous) {
                    TVBIO_LOG("COSAPI_GetEnrollFPState return %s", name(status));
                    // A press like an earlier one still counts towards progress. The limit keeps
                    // the count at P, so progress does not pass 100.
                    if ((status == COSRET_DEV_FP_GOOD_FINGER || status == COSRET_DEV_FP_SIMILAR) && counted < P) {
                        ++counted;
                        m_enrollProgress = enrollProgress(counted, P, Q);
                    }
                    if (isEnrollPressResult(status) && callback)
                        callback(status, m_enrollProgress.load(), nullptr, user);
                }
                // A stop is under way and sends the abort itself, so stoppedOutsideLoop stays
                // false and no second abort follows below.
                if (m_abortFlag.load()) {
                    waitAbort();
                    status = COSRET_DEV_OP_CANCEL;
                    break;
                }
                // Catches a stop that had already cleared m_abortFlag before this loop looked. Its
                // abort may have reached the module too early, so this thread sends one of its
                // own.
                if (stopSinceStart()) {
                    status = COSRET_DEV_OP_CANCEL;
                    stoppedOutsideLoop = true;
                    break;
                }
                if (m_getListFlag.load()) waitGetList();
                if (!enrollKeepsPolling(status)) break;
                previous = status;
            }
        }

        // A stop whose abort reached the module before the enroll's start left the
        // capture running: end it, as a verify does. So is an enroll whose end was not
        // the module's: it must not go on to store a finger the database never names.
        if (stoppedOutsideLoop || enrollMayStillRun(status)) {
            COSRet aborted = lib()->abortFP(m_context, nullptr);
            TVBIO_LOG("COSAPI_AbortFP return %s", name(aborted));
        }
        // On COSRET_DEV_STATE_INVALID the capture stays marked as started, and a new one is
        // refused until stopEnroll clears the mark.
        if (status != COSRET_DEV_STATE_INVALID) m_captureStarted = false;
        if (callback) {
            // The record is deleted right after the callback, so a callback that needs it later
            // must copy it.
            if (status == COSRET_OK) callback(COSRET_OK, 100, record, user);
            else callback(status, m_enrollProgress.load(), nullptr, user);
        }
        COSAPI_DeleteFPRecord(record, record ? 1 : 0);
        return status;
    });
}

COSRet FingerDevice::enroll(FingerEnrollCallback callback, void* user) {
    return TVBIO_LOGGED([&]() -> COSRet {
        // m_opEnroll is true just while the status loop runs, not during the start, and it is
        // cleared again whatever the outcome.
        m_opEnroll = false;
        COSRet ret = startEnroll(callback, user);
        if (ret == COSRET_OK) {
            m_opEnroll = true;
            ret = getEnrollStatus(callback, user);
        }
        m_opEnroll = false;
        return ret;
    });
}

// ---------------------------------------------------------------- verify

COSRet FingerDevice::verify(_COSAPI_FPRecord* records, uint64_t count, uint64_t badLimit,
                            FingerVerifyCallback callback, void* user) {
    return TVBIO_LOGGED([&]() -> COSRet {
        // Marks the operation as a verify, then claims the capture and leaves the rest to
        // getVerifyStatus.
        m_opEnroll = false;
        {
            // The op mutex is given back at the end of this block because getVerifyStatus takes it
            // again with the others. In the gap m_captureStarted keeps another enroll or verify
            // from starting.
            Locks locks(*this);
            locks.takeOp();
            if (m_captureStarted.load()) {
                TVBIO_LOG("capture has already started");
                // In verify callbacks the second argument is not a percentage: 1 marks the final
                // report and 0 one that more will follow.
                if (callback) callback(COSRET_DEV_STATE_INVALID, 1, nullptr, 0, user);
                return COSRET_DEV_STATE_INVALID;
            }
            m_stopRequested = false;
            m_abortFlag = false;
            m_getListFlag = false;
            m_captureStarted = true;
        }
        return getVerifyStatus(records, count, badLimit, callback, user);
    });
}

// Runs rounds of start, poll and abort until one gives a result that a new connection would not
// change. Short link failures are mended inside pollVerify; this outer loop handles failed starts
// and cipher failures. The caller's records must stay valid until it returns.
COSRet FingerDevice::getVerifyStatus(_COSAPI_FPRecord* records, uint64_t count, uint64_t badLimit,
                                     FingerVerifyCallback callback, void* user) {
    return TVBIO_LOGGED([&]() -> COSRet {
        FingerDeviceLib* api = lib();
        Locks locks(*this);
        _COSAPI_VerifyFPMessage* message = nullptr;
        _COSAPI_VerifyFPResult* results = nullptr;
        uint64_t resultCount = 0;
        COSRet status = COSRET_OK;

        if (!records || count == 0) {
            status = COSRET_ARGUMENTBAD;
            api->abortFP(m_context, nullptr);
        } else {
            locks.takeAll();
            uint64_t restarts = 0;
            for (;;) {
                // Set by pollVerify when its own reconnects are used up, so this loop does not
                // begin another series for the same failure.
                bool reconnectsSpent = false;
                if (stopSinceStart()) {
                    status = COSRET_DEV_OP_CANCEL;
                } else {
                    // Message and results survive from one round to the next; startVerify makes
                    // them in the first round and reuses them afterwards.
                    status = startVerify(records, count, &message, &results);
                    if (status == COSRET_OK) {
                        if (callback) callback(COSRET_DEV_WAITING, 0, nullptr, 0, user);
                        status = pollVerify(message, results, &resultCount, badLimit, callback, user,
                                            &reconnectsSpent);
                    }
                    // A range holds indexes that are not candidates: their matches do not count.
                    if (status == COSRET_OK && message->type == COSAPI_VERIFY_RANGE)
                        status = keepCandidates(results, &resultCount, records, count);
                }
                // Sent after each round, a successful one included, so no capture is left running
                // on the module when the verify ends or reconnects.
                api->abortFP(m_context, nullptr);
                if (!verifyEndNeedsReconnect(status) || reconnectsSpent) break;
                // A start that failed (or a poll answered with a cipher failure): a fresh
                // connection usually mends it. Bounded, so a device that keeps refusing
                // ends the verify instead of looping for ever.
                if (restarts >= FINGERDEV_VERIFY_RESTARTS) break;
                bool reconnected = false;
                // The stop is checked before each attempt, so a cancelled verify does not work
                // through the remaining reconnects.
                for (uint64_t i = 0; i < FINGERDEV_VERIFY_RECONNECTS && !reconnected && !stopSinceStart(); ++i) {
                    TVBIO_LOG("need reconnected, %s, reconnectCount = %zd", name(status), static_cast<size_t>(i));
                    uint8_t already = 0;
                    reconnected = connect(&already, true) == COSRET_OK;
                    if (!reconnected) TVBIO_LOG("reconnected failed, %s", name(status));
                }
                if (!reconnected) {
                    // A stop during the reconnects is reported as a cancel, not as the link
                    // failure that led to them.
                    if (stopSinceStart()) status = COSRET_DEV_OP_CANCEL;
                    break;
                }
                ++restarts;
            }
        }

        if (status == COSRET_OK) {
            // The results are deleted below, so the callback must copy what it wants to keep.
            if (callback) callback(COSRET_OK, 1, results, resultCount, user);
            m_captureStarted = false;
        } else if (isBadImage(status)) {
            m_captureStarted = false;
        } else {
            if (callback) callback(status, 1, nullptr, 0, user);
            if (status != COSRET_DEV_STATE_INVALID) m_captureStarted = false;
        }
        COSAPI_DeleteVerifyFPMessage(message, message ? 1 : 0);
        // The count is the number allocated, not resultCount, which may be smaller.
        COSAPI_DeleteVerifyFPResult(results, results ? uint64_t{FINGERDEV_VERIFY_RESULTS} : 0);
        return status;
    });
}

// Makes message and results on first use, then starts the verify on the module. Whatever was made
// stays with getVerifyStatus, which deletes it even when this fails half way.
COSRet FingerDevice::startVerify(_COSAPI_FPRecord* records, uint64_t count, _COSAPI_VerifyFPMessage** message,
                                 _COSAPI_VerifyFPResult** results) {
    COSRet ret = COSRET_OK;
    if (!*message) {
        ret = COSAPI_NewVerifyFPMessage(1, message);
        TVBIO_LOG("COSAPI_NewVerifyFPMessage return %s", name(ret));
        if (ret != COSRET_OK) return ret;
        composeVerifyMessage(records, count, *message);
    }
    if (!*results) {
        ret = COSAPI_NewVerifyFPResult(FINGERDEV_VERIFY_RESULTS, results);
        TVBIO_LOG("COSAPI_NewVerifyFPResult return %s", name(ret));
        if (ret != COSRET_OK) return ret;
        (*results)[0].record.dataType = recordType();
    }
    // Ends whatever capture the module may still be running before the new one starts. The answer
    // is not used, since there may be nothing to abort.
    lib()->abortFP(m_context, nullptr);
    ret = lib()->verifyFP(m_context, nullptr, *message);
    TVBIO_LOG("COSAPI_VerifyFP return %s", name(ret));
    return ret;
}

// Polls one verify to its end, starting it again after a bad image or a reconnect. It returns
// COSRET_OK with results filled in, a cancel, or the code that ended it; *reconnectsSpent is
// changed only when its reconnects failed.
COSRet FingerDevice::pollVerify(const _COSAPI_VerifyFPMessage* message, _COSAPI_VerifyFPResult* results,
                                uint64_t* resultCount, uint64_t badLimit, FingerVerifyCallback callback, void* user,
                                bool* reconnectsSpent) {
    FingerDeviceLib* api = lib();
    uint64_t badImages = 0;
    // Failed reconnects in a row: a poll that reaches the module starts the count again.
    uint64_t reconnects = 0;
    COSRet previous = COSRET_UNKOWN;
    for (;;) {
        // The count is room on entry and number of results on return, so it is set anew for each
        // poll.
        uint64_t count = FINGERDEV_VERIFY_RESULTS;
        COSRet status = api->getVerifyFPState(m_context, nullptr, results, &count);
        *resultCount = std::min<uint64_t>(count, FINGERDEV_VERIFY_RESULTS);
        if (status != previous) {
            TVBIO_LOG("COSAPI_GetVerifyFPState return %s", name(status));
            if (isBadImage(status)) {
                // The limit is the number of bad images forgiven. With badLimit 2 the first two
                // are reported with 0 and followed by a new start, and the third is final; with 0
                // the first one already is.
                const bool final = badImages >= badLimit;
                if (callback) callback(status, final ? 1 : 0, nullptr, 0, user);
                TVBIO_LOG("badImageCount = %zd / %zd", static_cast<size_t>(badImages + 1),
                          static_cast<size_t>(badLimit));
                if (final) {
                    TVBIO_LOG("badImageCount is enough, treat as failure");
                    return COSRET_DEV_FP_COMMON_ERROR;
                }
                // Sends the same message again, so the candidates stay those the verify began
                // with.
                COSRet restart = api->verifyFP(m_context, nullptr, message);
                TVBIO_LOG("COSAPI_VerifyFP return %s", name(restart));
                ++badImages;
            }
        }
        if (m_abortFlag.load()) {
            waitAbort();
            return COSRET_DEV_OP_CANCEL;
        }
        if (stopSinceStart()) return COSRET_DEV_OP_CANCEL;
        if (m_getListFlag.load()) waitGetList();

        // Runs after the stop checks, so a cancelled verify does not first go through a reconnect.
        if (isLinkFailure(status)) {
            bool reconnected = false;
            // Each connect is forced, since the old context is in doubt. connect makes its own
            // repeats, so one round here may stand for several attempts.
            while (!reconnected && reconnects < FINGERDEV_VERIFY_RECONNECTS && !stopSinceStart()) {
                TVBIO_LOG("communicate failed, reconnectCount = %zd", static_cast<size_t>(reconnects));
                uint8_t already = 0;
                reconnected = connect(&already, true) == COSRET_OK;
                if (!reconnected) {
                    ++reconnects;
                    TVBIO_LOG("communicate failed, reconnectCount = %zd", static_cast<size_t>(reconnects));
                }
            }
            if (!reconnected) {
                *reconnectsSpent = true;
                return stopSinceStart() ? COSRET_DEV_OP_CANCEL : COSRET_COMMUNICATE_FAIL;
            }
            // The new connection knows nothing of the verify that was running, so it has to be
            // started again. The status stays a link failure, which verifyKeepsPolling accepts,
            // and the next poll asks the restarted verify.
            api->abortFP(m_context, nullptr);
            COSRet restart = api->verifyFP(m_context, nullptr, message);
            TVBIO_LOG("COSAPI_VerifyFP return %s", name(restart));
        } else {
            reconnects = 0;
        }

        if (status == COSRET_OK) {
            TVBIO_LOG("*********** verify success ***********");
            printFPRecords(&results[0].record, 1);
            return COSRET_OK;
        }
        if (!verifyKeepsPolling(status)) return status;
        previous = status;
    }
}

// ---------------------------------------------------------------- abort

COSRet FingerDevice::stopEnroll() {
    // Ends a running enroll or verify from another thread and returns once that operation has let
    // go of the op mutex. Without a connection it still records the stop, so an attempt to connect
    // makes no repeats, but it reports COSRET_CONNECT_FAIL and does not wait.
    return TVBIO_LOGGED([&]() -> COSRet {
        // Noted first: an enroll or verify that is connecting again right now ends as
        // soon as it looks, and a connection attempt makes no further repeats.
        m_stopRequested = true;
        // A counter beside the flag, because the next start clears m_stopRequested, while connect
        // needs to see that a stop came during its own attempts.
        ++m_stops;
        if (!m_connected.load()) {
            TVBIO_LOG("device not connected");
            return COSRET_CONNECT_FAIL;
        }
        // The flag must be set before the mutex is asked for. The polling loop holds the abort
        // mutex and gives it up only when it sees the flag, so the other order would leave both
        // threads waiting.
        m_abortFlag = true;
        CommUtil_Mutex_Lock(m_abortMutex);
        {
            // Tries the lock without waiting, because connect keeps it through all its attempts
            // and the stop would hang for that long. When the lock is held, m_context cannot be
            // closed during the abort.
            std::unique_lock<std::recursive_mutex> link(m_linkMutex, std::try_to_lock);
            if (link.owns_lock() && m_connected.load()) {
                TVBIO_LOG("aborting enroll...");
                COSRet ret = lib()->abortFP(m_context, nullptr);
                TVBIO_LOG("abort enroll over");
                (void)ret;
            } else {
                TVBIO_LOG("the connection is being made: nothing runs on the module to abort");
            }
        }
        // This is what lets waitAbort go on; it then takes the abort mutex again as soon as the
        // next line frees it.
        m_abortFlag = false;
        CommUtil_Mutex_Unlock(m_abortMutex);

        // Wait until the running enroll or verify has reported its end.
        CommUtil_Mutex_Lock(m_opMutex);
        CommUtil_Mutex_Unlock(m_opMutex);
        // Also clears the mark that the status loops leave set on COSRET_DEV_STATE_INVALID, so a
        // new capture can start.
        m_captureStarted = false;
        return COSRET_OK;
    });
}

// ---------------------------------------------------------------- record helpers

COSRet FingerDevice::isFingerIdentical(const _COSAPI_FPRecord* a, const _COSAPI_FPRecord* b) {
    // COSRET_OK means identical; the other codes mean different or not comparable. An index record
    // and a data record are never identical, even if they stand for the same finger.
    if (!a || !b) return COSRET_ARGUMENTBAD;
    if (a->dataType != b->dataType) return COSRET_IN_DATA_INVALID;
    if (a->dataType == COSAPI_FPDATA_INDEX)
        return a->data.fingerIndex == b->data.fingerIndex ? COSRET_OK : COSRET_IN_DATA_INVALID;
    if (a->dataType == COSAPI_FPDATA_DATA) {
        if (a->dataLen != b->dataLen) return COSRET_IN_DATA_INVALID;
        // Two empty templates are equal, and this is settled before the pointers are looked at,
        // since they may be null for a record without data.
        if (a->dataLen == 0) return COSRET_OK;
        if (!a->data.fingerData || !b->data.fingerData) return COSRET_IN_DATA_INVALID;
        return std::memcmp(a->data.fingerData, b->data.fingerData, static_cast<size_t>(a->dataLen)) == 0
                   ? COSRET_OK
                   : COSRET_IN_DATA_INVALID;
    }
    return COSRET_ARGUMENTBAD;
}

// Builds a record from stored bytes. An index is the first four bytes with the highest first, so
// 00 00 01 2C gives 300, and further bytes are ignored. Any type other than index is treated as
// template data. On failure after the argument check *record is null, otherwise the caller frees
// it with freeFPRecord.
COSRet FingerDevice::newFPRecord(uint32_t type, const uint8_t* bytes, uint64_t length, _COSAPI_FPRecord** record) {
    if (!bytes || !record) return COSRET_ARGUMENTBAD;
    *record = nullptr;
    if (type == COSAPI_FPDATA_INDEX && length < 4) return COSRET_IN_DATA_INVALID;
    _COSAPI_FPRecord* made = nullptr;
    COSRet ret = COSAPI_NewFPRecord(1, &made);
    if (ret != COSRET_OK) return ret;
    if (type == COSAPI_FPDATA_INDEX) {
        // Each byte is widened before it is shifted. As an int, a first byte of 0x80 or more would
        // be shifted into the sign bit and spoil the index.
        uint64_t index = (static_cast<uint64_t>(bytes[0]) << 24) | (static_cast<uint64_t>(bytes[1]) << 16) |
                         (static_cast<uint64_t>(bytes[2]) << 8) | bytes[3];
        ret = COSAPI_InitFPRecord_Index(made, index);
    } else {
        ret = COSAPI_InitFPRecord_Data(made, bytes, length);
    }
    if (ret != COSRET_OK) {
        COSAPI_DeleteFPRecord(made, 1);
        return ret;
    }
    *record = made;
    return COSRET_OK;
}

// Makes the index form directly from a number. The caller owns the record and frees it with
// freeFPRecord.
COSRet FingerDevice::newFPRecord(uint64_t index, _COSAPI_FPRecord** record) {
    if (!record) return COSRET_ARGUMENTBAD;
    *record = nullptr;
    _COSAPI_FPRecord* made = nullptr;
    COSRet ret = COSAPI_NewFPRecord(1, &made);
    if (ret != COSRET_OK) return ret;
    COSAPI_InitFPRecord_Index(made, index);
    *record = made;
    return COSRET_OK;
}

COSRet FingerDevice::newFPList(uint64_t count, _COSAPI_FPRecord** list) { return COSAPI_NewFPRecord(count, list); }

// The count must be the one the list was made with, which is the count that getFPList or newFPList
// worked with.
void FingerDevice::freeFPList(_COSAPI_FPRecord* list, uint64_t count) { COSAPI_DeleteFPRecord(list, count); }

// For a single record made by newFPRecord; a null pointer is passed on with a count of 0.
void FingerDevice::freeFPRecord(_COSAPI_FPRecord* record) { COSAPI_DeleteFPRecord(record, record ? 1 : 0); }

// Takes the source first, while the library call takes the destination first. The destination must
// already be a record made by one of the functions above.
COSRet FingerDevice::copyFPRecord(const _COSAPI_FPRecord* source, _COSAPI_FPRecord* destination) {
    if (!source || !destination) return COSRET_ARGUMENTBAD;
    return COSAPI_CopyFPRecord(destination, source);
}
