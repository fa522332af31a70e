#include "FPAPI_MOHFPModule.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "COSAPI_Biometric.h"
#include "COSAPI_ObjectCheck.h"
#include "COSCommon.h"
#include "CommLog.h"
#include "LocalStorage_BMP.h"
#include "LocalStorage_MOH.h"
#include "MOHAlgorithm.h"
#include "MOHImageJudge.h"
#include "drovan.h"
#include "image_intensity.h"
#include "tv_paths.h"

namespace {

// The finished template of an enrolment: these lines keep at most 16 images of 4096
// bytes (64 KiB); the buffer leaves room beyond that.
constexpr size_t kFeatureCapacity = 102400;
// Probe and candidate buffers of one verification: a template these lines make is at
// most 16 images of 4096 bytes.
constexpr size_t kTemplateCapacity = 65536;
// Presses from which on a similar press is reported as good: enough of the finger
// has been seen that asking the user to move it again only slows the enrolment.
constexpr uint64_t kSimilarReportLimit = 10;

std::string& templateDir() {
    static std::string dir = TV_MOH_STORE_DIR;
    return dir;
}
std::string& dumpRoot() {
    static std::string dir = TV_DUMP_ROOT_DIR;
    return dir;
}

COSRet putText(const std::string& text, char* buffer, unsigned long size) {
    if (!buffer) return COSRET_ARGUMENTBAD;
    if (text.size() + 1 > size) return COSRET_BUFFER_TOO_SMALL;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return COSRET_OK;
}

// The results that leave an enroll capture running; everything else ends it.
bool enrollKeepsRunning(COSRet r) {
    switch (r) {
    case COSRET_DEV_WAITING:
    case COSRET_DEV_FP_GOOD_FINGER:
    case COSRET_DEV_FP_SIMILAR:
    case COSRET_DEV_FP_REDUNDANT:
    case COSRET_DEV_FP_NO_FINGER:
    case COSRET_DEV_FP_NOT_FULL_FINGER:
    case COSRET_DEV_FP_BAD_IMAGE:
    case COSRET_DEV_FP_WAIT_FINGEROFF:
    case COSRET_DEV_FP_NOT_FULL_FINGER_ACCEPT:
    case COSRET_DEV_FP_MULTI_FINGER:
        return true;
    default:
        return false;
    }
}

// A dump store over the folder `sub`; without a folder (a root too long for a path)
// the store refuses every dump rather than writing somewhere else.
LocalStorage_BMP* dumpStore(const char* sub) {
    char path[LOCALSTORAGE_PATH_MAX];
    const bool named = FPAPI_MOHFPModule::getBMPSoragePath(sub, path, sizeof(path)) == COSRET_OK;
    return new (std::nothrow) LocalStorage_BMP(named ? path : nullptr);
}

// Frees a store record on every path out of a scope.
struct RecordHolder {
    MOHRecord* record = nullptr;
    ~RecordHolder() {
        if (record) LocalStorage_MOH::freeMOHRecord(record);
    }
};

// A buffer of biometric data, wiped when it goes.
struct WipedBuffer {
    std::vector<unsigned char> bytes;
    explicit WipedBuffer(size_t n) : bytes(n, 0) {}
    ~WipedBuffer() {
        if (!bytes.empty()) LocalStorage_Wipe(bytes.data(), bytes.size());
    }
    unsigned char* data() { return bytes.data(); }
    size_t size() const { return bytes.size(); }
};

}  // namespace

// ---- construction ----

FPAPI_MOHFPModule::FPAPI_MOHFPModule(BaseAPIEx_WBFKey* binding, const MOHLineProfile& profile,
                                     unsigned char useDeviceBackground)
    : FPAPI_MOHFPModule(static_cast<const void*>(binding), MOHSensorCommands(binding), profile, useDeviceBackground) {}

FPAPI_MOHFPModule::FPAPI_MOHFPModule(BaseAPIEx_SerialFPModule* binding, const MOHLineProfile& profile,
                                     unsigned char useDeviceBackground)
    : FPAPI_MOHFPModule(static_cast<const void*>(binding), MOHSensorCommands(binding), profile, useDeviceBackground) {}

FPAPI_MOHFPModule::FPAPI_MOHFPModule(const void* binding, const MOHSensorCommands& sensor, const MOHLineProfile& profile,
                                     unsigned char useDeviceBackground)
    : m_binding(binding),
      m_sensor(sensor),
      m_profile(profile),
      m_alive(new (std::nothrow) uint8_t(0)),
      m_feature(kFeatureCapacity, 0),
      m_use_device_bkg(useDeviceBackground) {
    char path[LOCALSTORAGE_PATH_MAX];
    m_moh_storage = new (std::nothrow)
        LocalStorage_MOH(getStoragePath(path, sizeof(path)) == COSRET_OK ? path : nullptr);
    m_bmp_enroll = dumpStore("enroll");
    m_bmp_enroll_raw = dumpStore("enroll/raw");
    m_bmp_verify = dumpStore("verify");
    m_bmp_verify_raw = dumpStore("verify/raw");
}

FPAPI_MOHFPModule::~FPAPI_MOHFPModule() {
    releaseEnroll();
    freeVerifyRecords();
    clearBackgroundImage();
    LocalStorage_Wipe(m_feature.data(), m_feature.size());
    delete m_alive;
    delete m_moh_storage;
    delete m_bmp_enroll;
    delete m_bmp_enroll_raw;
    delete m_bmp_verify;
    delete m_bmp_verify_raw;
}

COSRet FPAPI_MOHFPModule::checkObject() const {
    COSRet ret = COSAPI_Inner_CheckObject(m_binding, m_alive);
    if (ret != COSRET_OK) return ret;
    if (!m_moh_storage || !m_bmp_enroll || !m_bmp_enroll_raw || !m_bmp_verify || !m_bmp_verify_raw)
        return COSRET_HOST_MEMORY;
    return COSRET_OK;
}

// ---- paths and codes ----

COSRet FPAPI_MOHFPModule::getStoragePath(char* buffer, unsigned long size) {
    return putText(templateDir(), buffer, size);
}

COSRet FPAPI_MOHFPModule::getBMPSoragePath(const char* sub, char* buffer, unsigned long size) {
    std::string path = dumpRoot();
    path += sub ? std::string(sub) + "/" : std::string("/TMP/");
    return putText(path, buffer, size);
}

void FPAPI_MOHFPModule::setHostRootsForTest(const char* templateFolder, const char* dumpFolder) {
    templateDir() = templateFolder ? templateFolder : TV_MOH_STORE_DIR;
    dumpRoot() = dumpFolder ? dumpFolder : TV_DUMP_ROOT_DIR;
}

COSRet FPAPI_MOHFPModule::kestRet2COSAPIRet(int code) {
    switch (code) {
    case -8:
        return COSRET_DEV_FP_REDUNDANT;
    case -7:
    case -6:
    case -5:
    case -4:
    case -3:
        return COSRET_DEV_FP_COMMON_ERROR;
    case -2:
    case -1:
        return COSRET_DEV_FP_BAD_IMAGE;
    case 1:
        return COSRET_DEV_FP_GOOD_FINGER;
    case 2:
        return COSRET_OK;
    case 3:
        return COSRET_DEV_FP_SIMILAR;
    default:
        return COSRET_UNKOWN;
    }
}

// ---- background and verify candidates ----

COSRet FPAPI_MOHFPModule::setBackgroundImage(const unsigned char* data, unsigned long length) {
    if (!data) return COSRET_ARGUMENTBAD;
    clearBackgroundImage();
    m_bkg.assign(data, data + length);
    m_has_bkg = true;
    return COSRET_OK;
}

COSRet FPAPI_MOHFPModule::clearBackgroundImage() {
    m_bkg.clear();
    m_bkg.shrink_to_fit();
    m_has_bkg = false;
    return COSRET_OK;
}

COSRet FPAPI_MOHFPModule::freeVerifyRecords() {
    if (m_verify_records) COSAPI_DeleteFPRecord(m_verify_records, m_verify_count);
    m_verify_records = nullptr;
    m_verify_count = 0;
    return COSRET_OK;
}

// ---- library ----

COSRet FPAPI_MOHFPModule::openLibrary() {
    void*& context = libraryContext();
    if (context) return COSRET_OK;
    void* made = nullptr;
    const int r = MOHAlgorithm_Get().init(m_profile.area, m_profile.enrollCountMax, m_profile.enrollCountMin, &made);
    if (r != 0) return kestRet2COSAPIRet(r);
    context = made;
    return COSRET_OK;
}

void FPAPI_MOHFPModule::releaseEnroll() {
    if (m_enroll_ctx) MOHAlgorithm_Get().enrollFree(m_enroll_ctx);
    m_enroll_ctx = nullptr;
}

// ---- frames ----

COSRet FPAPI_MOHFPModule::fetchBackground(void* dev, void* ctx) {
    const uint64_t frame = m_profile.rawWidth * m_profile.rawHeight;
    if (m_use_device_bkg) {
        // Every frame is converted against the whole background: a short one is
        // refused before anything reads it.
        std::vector<uint8_t> background;
        COSRet ret = m_sensor.readBackground(dev, ctx, frame, &background);
        if (ret != COSRET_OK) return ret;
        return setBackgroundImage(background.data(), background.size());
    }
    // These modules' own background is asked for but not used: their frames are
    // converted as they are, against zeros, whatever length the module answered with.
    std::vector<uint8_t> reply;
    COSRet ret = m_sensor.command(dev, ctx, MOHSENSOR_FRAME_TIMEOUT_MS, mohcmd::kBackground, nullptr, 0, &reply);
    if (ret != COSRET_OK) return ret;
    const std::vector<unsigned char> zeros(std::max<size_t>(reply.size(), frame), 0);
    return setBackgroundImage(zeros.data(), zeros.size());
}

// Fetches one frame into a buffer with room for the library's work on it: the
// 144 x 64 frame is resampled in place to the larger image the library extracts from.
COSRet FPAPI_MOHFPModule::fetchFrame(void* dev, void* ctx, std::vector<uint8_t>& image) {
    const uint64_t frame = m_profile.rawWidth * m_profile.rawHeight;
    COSRet ret = m_sensor.readFrame(dev, ctx, frame, &image);
    if (ret != COSRET_OK) return ret;
    image.resize(std::max<size_t>({image.size() * 2, static_cast<size_t>(m_profile.area)}), 0);
    return COSRET_OK;
}

COSRet FPAPI_MOHFPModule::crop_image(const unsigned char* source, unsigned char* target, unsigned long width,
                                     unsigned long height, unsigned long* cropWidth, unsigned long* cropHeight) {
    return MOHJudge_Crop(source, target, width, height, cropWidth, cropHeight);
}

COSRet FPAPI_MOHFPModule::judgeImageEmpty(void* libraryContext, unsigned char* image, int limit, void* quality) {
    if (!libraryContext || !image || !quality) return COSRET_ARGUMENTBAD;
    P_ImageQty& q = *static_cast<P_ImageQty*>(quality);
    q = P_ImageQty{};
    const DrovanContext* lib = static_cast<const DrovanContext*>(libraryContext);
    const int32_t w = lib->raw_width, h = lib->raw_height;
    // The image holds one frame of this line's sensor; never judge more than that.
    if (w <= 0 || h <= 0 || static_cast<unsigned long>(w) * static_cast<unsigned long>(h) >
                                m_profile.rawWidth * m_profile.rawHeight)
        return COSRET_ARGUMENTBAD;
    const MOHAlgorithm& alg = MOHAlgorithm_Get();

    q.avg = alg.averageIntensity(image, w, h, w, 0);
    if (q.avg > limit) return COSRET_DEV_FP_NO_FINGER;
    if (m_profile.convertAndJudge && !m_profile.serialJudge) {
        // Dead pixels read 0 after the conversion and would pass for ridge; they take
        // the image's mean instead (the library sees the filled image too).
        const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
        for (size_t i = 0; i < n; ++i)
            if (image[i] == 0) image[i] = static_cast<unsigned char>(q.avg & 0xFF);
    }
    int32_t dirConsistency = 0, cohAvg = 0;
    q.score = alg.isFPImage(image, w, h, &q.bp, &q.wp, &q.amplitude, &dirConsistency, &cohAvg, &q.corner);
    if (!m_profile.serialJudge) return MOHJudge_Verdict(q);

    if (MOHJudge_LooksEmpty(q)) return COSRET_DEV_FP_NO_FINGER;
    std::vector<unsigned char> crop(static_cast<size_t>(w) * static_cast<size_t>(h));
    unsigned long cw = 0, ch = 0;
    COSRet ret = crop_image(image, crop.data(), static_cast<unsigned long>(w), static_cast<unsigned long>(h), &cw, &ch);
    if (ret != COSRET_OK) return ret;
    const int ridge = alg.ridgeTest(crop.data(), static_cast<int>(cw), static_cast<int>(ch));
    LocalStorage_Wipe(crop.data(), crop.size());
    return MOHJudge_SerialVerdict(q, ridge);
}

COSRet FPAPI_MOHFPModule::preProcessImage(unsigned char enroll, unsigned char* image) {
    if (!image) return COSRET_ARGUMENTBAD;
    LocalStorage_BMP* raw = enroll ? m_bmp_enroll_raw : m_bmp_verify_raw;
    LocalStorage_BMP* processed = enroll ? m_bmp_enroll : m_bmp_verify;
    // A dump that cannot be written changes nothing: the verdict is what counts.
    if (raw) (void)raw->writeBmpWithRetString(0, m_profile.rawWidth, m_profile.rawHeight, image, 1);
    if (!m_profile.convertAndJudge) return COSRET_OK;

    // The conversion reads a whole frame of background.
    if (m_has_bkg && m_bkg.size() < m_profile.rawWidth * m_profile.rawHeight) return COSRET_RECEIVE_DATA_INVALID;
    MOHAlgorithm_Get().intensityToImage(image, m_has_bkg ? m_bkg.data() : nullptr, m_sw_gain);
    P_ImageQty quality{};
    const COSRet verdict = judgeImageEmpty(libraryContext(), image, MOHJUDGE_EMPTY_LIMIT, &quality);
    if (processed)
        (void)processed->writeBmpWithRetString(static_cast<unsigned int>(verdict), m_profile.rawWidth, m_profile.rawHeight,
                                               image, 1);
    return verdict;
}

// ---- enroll ----

COSRet FPAPI_MOHFPModule::enrollFP(void* dev, void* ctx, const _COSAPI_EnrollFPMessage* msg) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!msg) return COSRET_ARGUMENTBAD;
    // An enrolment ends in a template write: what it needs is checked before the first press.
    if ((ret = checkStores("enroll")) != COSRET_OK) return ret;
    if (m_profile.convertAndJudge && (ret = fetchBackground(dev, ctx)) != COSRET_OK) return ret;
    if (msg->record.dataType != COSAPI_FPDATA_INDEX) return COSRET_ARGUMENTBAD;
    m_enroll_index = msg->record.data.fingerIndex;
    if ((ret = openLibrary()) != COSRET_OK) return ret;

    // An enrolment that never finished is given up here: its handle goes back.
    releaseEnroll();
    const int r = MOHAlgorithm_Get().enrollInit(libraryContext(), m_redundant_bound, &m_enroll_ctx);
    if (r != 0) {
        releaseEnroll();
        return kestRet2COSAPIRet(r);
    }
    ret = m_sensor.startCapture(dev, ctx);
    if (ret != COSRET_OK) {
        releaseEnroll();  // no capture, no enrolment to poll
        return ret;
    }
    m_press_count = 0;
    m_similar_count = 0;
    return COSRET_OK;
}

COSRet FPAPI_MOHFPModule::getEnrollFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                                           _COSAPI_FPRecord* record) {
    (void)param;
    const COSRet ret = pollEnroll(dev, ctx, record);
    if (enrollKeepsRunning(ret)) return ret;
    // The enrolment is over, whichever way: its handle (if the library still holds
    // one for it) goes back and the module stops capturing.
    releaseEnroll();
    (void)abortFP(dev, ctx);
    return ret;
}

COSRet FPAPI_MOHFPModule::pollEnroll(void* dev, void* ctx, _COSAPI_FPRecord* record) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!libraryContext() || !m_enroll_ctx) return COSRET_DEV_STATE_INVALID;
    std::vector<uint8_t> frame;
    if ((ret = fetchFrame(dev, ctx, frame)) != COSRET_OK) return ret;
    struct Wipe {
        std::vector<uint8_t>& b;
        ~Wipe() { LocalStorage_Wipe(b.data(), b.size()); }
    } wipe{frame};

    const COSRet verdict = preProcessImage(1, frame.data());
    // A partial finger may be matched later, but an enrolment takes full ones only.
    if (verdict != COSRET_OK) return verdict;

    const COSRet answer = kestRet2COSAPIRet(MOHAlgorithm_Get().enrollUpdate(m_enroll_ctx, frame.data()));
    switch (answer) {
    case COSRET_DEV_FP_GOOD_FINGER:
        ++m_press_count;
        m_similar_count = 0;
        return COSRET_DEV_FP_GOOD_FINGER;
    case COSRET_DEV_FP_SIMILAR:
        // Every second press of a run of similar ones asks the user to move the
        // finger; once enough presses are in, none does.
        ++m_press_count;
        ++m_similar_count;
        if (m_press_count >= kSimilarReportLimit || (m_similar_count % 2) == 1) return COSRET_DEV_FP_GOOD_FINGER;
        return COSRET_DEV_FP_SIMILAR;
    case COSRET_OK:
        return finishEnroll(record);
    default:
        return answer;
    }
}

COSRet FPAPI_MOHFPModule::finishEnroll(_COSAPI_FPRecord* record) {
    m_feature_len = static_cast<int>(m_feature.size());
    const int r = MOHAlgorithm_Get().enrollFinal(m_enroll_ctx, m_feature.data(), &m_feature_len);
    if (r != 0) return kestRet2COSAPIRet(r);
    m_enroll_ctx = nullptr;  // the library released it with the template
    if (m_feature_len < 0 || static_cast<size_t>(m_feature_len) > m_feature.size()) return COSRET_DEV_FP_COMMON_ERROR;

    RecordHolder stored;
    COSRet ret = LocalStorage_MOH::initMOHRecord(m_feature.data(), static_cast<uint64_t>(m_feature_len), &stored.record);
    LocalStorage_Wipe(m_feature.data(), static_cast<uint64_t>(m_feature_len));
    if (ret != COSRET_OK) return ret;
    if ((ret = m_moh_storage->writeRecord(m_enroll_index, stored.record)) != COSRET_OK) return ret;
    return record ? COSAPI_InitFPRecord_Index(record, m_enroll_index) : COSRET_OK;
}

// ---- verify ----

COSRet FPAPI_MOHFPModule::verifyFP(void* dev, void* ctx, const _COSAPI_VerifyFPMessage* msg) {
    const COSRet ret = startVerify(dev, ctx, msg);
    if (ret != COSRET_OK) freeVerifyRecords();
    return ret;
}

COSRet FPAPI_MOHFPModule::startVerify(void* dev, void* ctx, const _COSAPI_VerifyFPMessage* msg) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!msg) return COSRET_ARGUMENTBAD;
    // A verification reads the templates and writes back what the library learnt.
    if ((ret = checkStores("verify")) != COSRET_OK) return ret;
    if (m_profile.convertAndJudge && (ret = fetchBackground(dev, ctx)) != COSRET_OK) return ret;
    if ((ret = openLibrary()) != COSRET_OK) return ret;
    freeVerifyRecords();

    uint64_t count = 0;
    if (msg->type == COSAPI_VERIFY_RANGE) {
        if (msg->data.record.dataType != COSAPI_FPDATA_INDEX) return COSRET_ARGUMENTBAD;
        count = msg->rangeCount;
    } else if (msg->type == COSAPI_VERIFY_LIST) {
        if (!msg->data.list.records) return COSRET_ARGUMENTBAD;
        count = msg->data.list.count;
    } else {
        return COSRET_ARGUMENTBAD;
    }
    m_verify_by_range = msg->type == COSAPI_VERIFY_RANGE;
    if (count) {
        if ((ret = COSAPI_NewFPRecord(count, &m_verify_records)) != COSRET_OK) return ret;
        m_verify_count = count;
        for (uint64_t i = 0; i < count; ++i) {
            if (msg->type == COSAPI_VERIFY_RANGE) {
                ret = COSAPI_InitFPRecord_Index(&m_verify_records[i], msg->data.record.data.fingerIndex + i);
            } else if ((ret = COSAPI_InitFPRecord(&m_verify_records[i])) == COSRET_OK) {
                ret = COSAPI_CopyFPRecord(&m_verify_records[i], &msg->data.list.records[i]);
            }
            if (ret != COSRET_OK) return ret;
        }
    }
    if ((ret = m_sensor.startCapture(dev, ctx)) != COSRET_OK) return ret;
    m_finger_off = 0;
    return COSRET_OK;
}

COSRet FPAPI_MOHFPModule::getVerifyFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                                           _COSAPI_VerifyFPResult* results, uint64_t* count) {
    (void)param;
    const COSRet ret = pollVerify(dev, ctx, results, count);
    switch (ret) {
    case COSRET_DEV_FP_NO_FINGER:
    case COSRET_DEV_FP_NOT_FULL_FINGER:
        return COSRET_DEV_WAITING;
    case COSRET_DEV_WAITING:
    case COSRET_DEV_FP_WAIT_FINGEROFF:
        return ret;
    default:
        freeVerifyRecords();
        (void)abortFP(dev, ctx);
        return ret;
    }
}

COSRet FPAPI_MOHFPModule::pollVerify(void* dev, void* ctx, _COSAPI_VerifyFPResult* results, uint64_t* count) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!count) return COSRET_ARGUMENTBAD;
    if (!libraryContext() || !m_verify_records || m_verify_count == 0) return COSRET_DEV_STATE_INVALID;
    std::vector<uint8_t> frame;
    ret = fetchFrame(dev, ctx, frame);
    if (ret == COSRET_DEV_WAITING) m_finger_off = 1;
    if (ret != COSRET_OK) return ret;
    struct Wipe {
        std::vector<uint8_t>& b;
        ~Wipe() { LocalStorage_Wipe(b.data(), b.size()); }
    } wipe{frame};

    const COSRet verdict = preProcessImage(0, frame.data());
    if (verdict == COSRET_DEV_FP_NO_FINGER) {
        m_finger_off = 1;
        return COSRET_DEV_WAITING;
    }
    // The finger that was there when the verification began does not count.
    if (!m_finger_off) return COSRET_DEV_WAITING;
    if (verdict != COSRET_OK && verdict != COSRET_DEV_FP_NOT_FULL_FINGER_ACCEPT) return verdict;
    return matchCandidates(frame.data(), results, count);
}

COSRet FPAPI_MOHFPModule::matchCandidates(unsigned char* image, _COSAPI_VerifyFPResult* results, uint64_t* count) {
    const MOHAlgorithm& alg = MOHAlgorithm_Get();
    void* lib = libraryContext();
    WipedBuffer probe(kTemplateCapacity), candidate(kTemplateCapacity);
    int probeLen = static_cast<int>(probe.size()), quality = 0;
    if (alg.extract(lib, image, probe.data(), &probeLen, &quality) != 0) return COSRET_DEV_FP_COMMON_ERROR;

    // All candidates are judged under the threshold as it stands for this image; the
    // library moves it once, after the last of them.
    alg.matchImageBegin(lib);
    const uint64_t room = *count;
    uint64_t matches = 0;
    uint64_t readable = 0;
    COSRet unreadable = COSRET_OK;  // the first candidate file that could not be used
    COSRet ret = COSRET_OK;
    for (uint64_t i = 0; i < m_verify_count && ret == COSRET_OK; ++i) {
        const _COSAPI_FPRecord& who = m_verify_records[i];
        RecordHolder stored;
        COSRet file = m_moh_storage->readRecord(&who, &stored.record);
        // No template of these lines is that long: the file is not one of ours.
        if (file == COSRET_OK && MOHRecord_GetTemplateLength(stored.record) > candidate.size())
            file = COSRET_IN_DATA_INVALID;
        if (file == COSRET_FILE_NOT_FOUND && m_verify_by_range) continue;
        if (file != COSRET_OK) {
            // One damaged file must not lock everyone else out: that candidate is left out.
            skipCandidate(who, file);
            if (unreadable == COSRET_OK) unreadable = file;
            continue;
        }
        ++readable;
        const uint64_t length = MOHRecord_GetTemplateLength(stored.record);
        std::memcpy(candidate.data(), MOHRecord_Template(stored.record), static_cast<size_t>(length));
        int candidateLen = static_cast<int>(length);
        const int score = alg.match(lib, probe.data(), candidate.data(), &candidateLen);
        if (score <= 0) continue;
        if (candidateLen < 0 || static_cast<size_t>(candidateLen) > candidate.size()) {
            ret = COSRET_DEV_FP_COMMON_ERROR;
            break;
        }
        if (results && matches < room) {
            results[matches].result = score;
            if ((ret = COSAPI_CopyFPRecord(&results[matches].record, &who)) != COSRET_OK) break;
        }
        // The library may have learnt from this image: keep the template as it is now.
        RecordHolder updated;
        ret = LocalStorage_MOH::copyMOHRecord(stored.record, candidate.data(), static_cast<uint64_t>(candidateLen),
                                              &updated.record);
        if (ret == COSRET_OK) ret = m_moh_storage->writeRecord(&who, updated.record);
        if (ret == COSRET_OK) ++matches;
    }
    alg.matchImageEnd(lib);
    if (ret != COSRET_OK) return ret;
    if (matches == 0) return readable == 0 && unreadable != COSRET_OK ? unreadable : COSRET_DEV_FP_COMMON_ERROR;
    *count = results ? std::min(matches, room) : matches;
    return COSRET_OK;
}

COSRet FPAPI_MOHFPModule::checkStores(const char* operation) const {
    const COSRet ret = m_moh_storage->checkReady();
    if (ret != COSRET_OK) {
        CommUtil_RecLog("tvstore", 1, __FILE__, __func__, __LINE__, "%s refused: template store %s not usable: %s",
                        operation, m_moh_storage->getDirPath().c_str(), COSCommon_GetCOSReturnString(ret));
        return ret;
    }
    // Dumps are written without anyone looking at the result: say once for this
    // operation why they are skipped.
    const bool enroll = std::strcmp(operation, "enroll") == 0;
    const LocalStorage_BMP* processed = enroll ? m_bmp_enroll : m_bmp_verify;
    const LocalStorage_BMP* raw = enroll ? m_bmp_enroll_raw : m_bmp_verify_raw;
    for (const LocalStorage_BMP* dumps : {processed, raw}) {
        const COSRet ready = dumps ? dumps->checkReady() : COSRET_HOST_MEMORY;
        if (ready != COSRET_OK) {
            CommUtil_RecLog("tvstore", 1, __FILE__, __func__, __LINE__, "image dumps of this %s are skipped: %s",
                            operation, COSCommon_GetCOSReturnString(ready));
            break;
        }
    }
    return COSRET_OK;
}

void FPAPI_MOHFPModule::skipCandidate(const _COSAPI_FPRecord& who, COSRet why) const {
    char path[LOCALSTORAGE_PATH_MAX];
    uint64_t length = sizeof(path);
    if (m_moh_storage->getRecordFilePath(&who, path, &length) != COSRET_OK)
        std::snprintf(path, sizeof(path), "index %lu", static_cast<unsigned long>(who.data.fingerIndex));
    CommUtil_RecLog("tvstore", 1, __FILE__, __func__, __LINE__, "template %s left out of the verification: %s", path,
                    COSCommon_GetCOSReturnString(why));
}

// ---- list and delete ----

COSRet FPAPI_MOHFPModule::getFPList(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) {
    (void)dev;
    (void)ctx;
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!count) return COSRET_ARGUMENTBAD;
    return m_moh_storage->getRecordList(records, count);
}

COSRet FPAPI_MOHFPModule::deleteFP(void* dev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count) {
    (void)dev;
    (void)ctx;
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (records) {
        for (uint64_t i = 0; i < count; ++i)
            if ((ret = m_moh_storage->removeRecord(&records[i])) != COSRET_OK) return ret;
        return COSRET_OK;
    }
    uint64_t stored = 0;
    if ((ret = m_moh_storage->getRecordList(nullptr, &stored)) != COSRET_OK) return ret;
    if (stored == 0) return COSRET_OK;
    _COSAPI_FPRecord* all = nullptr;
    if ((ret = COSAPI_NewFPRecord(stored, &all)) != COSRET_OK) return ret;
    uint64_t filled = stored;
    ret = m_moh_storage->getRecordList(all, &filled);
    for (uint64_t i = 0; ret == COSRET_OK && i < filled; ++i) ret = m_moh_storage->removeRecord(&all[i]);
    COSAPI_DeleteFPRecord(all, stored);
    return ret;
}

// ---- sensor-side commands ----

COSRet FPAPI_MOHFPModule::abortFP(void* dev, void* ctx) {
    COSRet ret = COSAPI_Inner_CheckObject(m_binding, m_alive);
    return ret != COSRET_OK ? ret : m_sensor.abortFP(dev, ctx);
}

COSRet FPAPI_MOHFPModule::calibrateFP(void* dev, void* ctx) {
    COSRet ret = COSAPI_Inner_CheckObject(m_binding, m_alive);
    return ret != COSRET_OK ? ret : m_sensor.calibrateFP(dev, ctx);
}

COSRet FPAPI_MOHFPModule::getSensorImage(void* dev, void* ctx, uint8_t kind, uint8_t* out, uint64_t* len) {
    COSRet ret = COSAPI_Inner_CheckObject(m_binding, m_alive);
    return ret != COSRET_OK ? ret : m_sensor.getSensorImage(dev, ctx, kind, out, len);
}

COSRet FPAPI_MOHFPModule::captureFrame(void* dev, void* ctx, uint8_t selector, uint8_t* out, uint64_t* len) {
    COSRet ret = COSAPI_Inner_CheckObject(m_binding, m_alive);
    return ret != COSRET_OK ? ret : m_sensor.captureFrame(dev, ctx, selector, out, len);
}

COSRet FPAPI_MOHFPModule::setFPSensorParam(void* dev, void* ctx, const _COSAPI_FPSensorParam* param) {
    COSRet ret = COSAPI_Inner_CheckObject(m_binding, m_alive);
    return ret != COSRET_OK ? ret : m_sensor.setFPSensorParam(dev, ctx, param);
}

COSRet FPAPI_MOHFPModule::getFPSensorParam(void* dev, void* ctx, _COSAPI_FPSensorParam* param) {
    COSRet ret = COSAPI_Inner_CheckObject(m_binding, m_alive);
    return ret != COSRET_OK ? ret : m_sensor.getFPSensorParam(dev, ctx, param);
}
