// Fingerprint operations of the modules that only capture images and leave enrolment
// and matching to the host: the host keeps every enrolled finger as an enciphered
// template file (LocalStorage_MOH) and matches with the algorithm library
// (MOHAlgorithm). The module makes captures on request and hands out frames.
//
// This is the part the four module lines share; each line (vendor-USB 144 x 64,
// serial 144 x 64, vendor-USB 160 x 160, vendor-USB 96 x 112) adds its transport, its
// sensor's size and whether it converts and judges its frames (MOHLineProfile).
//
// Enroll: enrollFP starts a capture; each getEnrollFPState fetches one frame, which is
// dumped, judged (144 x 64 modules: converted against the background frame first) and,
// when it holds a full finger, fed to the library's merge enroll. The library decides
// when the enrolment is complete; the template then goes to the store under the index
// the enroll was started with.
//
// Verify: verifyFP takes the candidate list and starts a capture; each
// getVerifyFPState fetches one frame. An image counts only once the sensor has been
// seen without a finger since the verification started, so a finger still resting
// from the last operation is not taken for a new touch. The first usable image is
// extracted once and compared with every candidate under one decision of the library
// (one threshold for the whole image); every candidate that matches is reported with
// its score and its template, as the library may have refined it, is written back.
//
// Every poll that ends the operation (success included) first stops the module's
// capture (abortFP). The front end calls one operation at a time and may send an
// abort from another thread between two polls; the objects take no locks.
#pragma once
#include <cstdint>
#include <vector>

#include "COSAPI_Types.h"
#include "FPAPI.h"
#include "MOHSensorCommands.h"

class LocalStorage_MOH;
class LocalStorage_BMP;
class BaseAPIEx_WBFKey;
class BaseAPIEx_SerialFPModule;

// What sets the module lines apart.
struct MOHLineProfile {
    int area;                 // image area the library is opened with (its sensor table row)
    int enrollCountMax;       // most and fewest images an enrolment takes
    int enrollCountMin;
    unsigned long rawWidth;   // frame of the sensor, one byte per pixel
    unsigned long rawHeight;
    bool convertAndJudge;     // fetches the background, converts and judges every frame
    bool serialJudge;         // the serial lines' judgement (ridge test on the crop)
};

class FPAPI_MOHFPModule : public FPAPI {
public:
    ~FPAPI_MOHFPModule() override;

    // Starts an enrolment into the message's target index (an index record). The
    // index's template file is written only when the enrolment completes.
    COSRet enrollFP(void* dev, void* ctx, const _COSAPI_EnrollFPMessage* msg) override;
    // One poll. DEV_WAITING (no frame yet), the judgement's refusals, DEV_FP_BAD_IMAGE
    // and DEV_FP_REDUNDANT (refused by the library), DEV_FP_GOOD_FINGER and
    // DEV_FP_SIMILAR (counted) keep the capture running. 0: stored, `record` (if given)
    // holds the index. Anything else ends the enrolment.
    COSRet getEnrollFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_FPRecord* record) override;
    // Kind 1: `rangeCount` indexes from the embedded index on; kind 2: a copy of the
    // listed records.
    COSRet verifyFP(void* dev, void* ctx, const _COSAPI_VerifyFPMessage* msg) override;
    using FPAPI::verifyFP;
    // One poll; `count` carries the room of `results` in. 0: *count candidates
    // matched, the first ones (list order) in `results` with their scores; a null
    // `results` only counts. When more match than `results` has room for, the first
    // *count (the room) are reported and all of them are written back.
    // DEV_WAITING keeps the capture running; anything else ends the verification
    // (DEV_FP_COMMON_ERROR: no candidate matched or no template could be extracted).
    COSRet getVerifyFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_VerifyFPResult* results, uint64_t* count) override;
    // The host store's index records, ascending; *count carries the room in (a null
    // `records` only counts).
    COSRet getFPList(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) override;
    // Removes the listed records' templates (null: all); stops at the first failure.
    COSRet deleteFP(void* dev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count) override;

    // Sensor-side commands.
    COSRet abortFP(void* dev, void* ctx) override;
    COSRet calibrateFP(void* dev, void* ctx) override;
    // Types 0 (background), 1, 2 and 4 (a frame); a null buffer asks for the length.
    COSRet getSensorImage(void* dev, void* ctx, uint8_t kind, uint8_t* out, uint64_t* len) override;
    COSRet setFPSensorParam(void* dev, void* ctx, const _COSAPI_FPSensorParam* param) override;
    COSRet getFPSensorParam(void* dev, void* ctx, _COSAPI_FPSensorParam* param) override;
    // One frame read with the given selector byte (0x22).
    COSRet captureFrame(void* dev, void* ctx, uint8_t selector, uint8_t* out, uint64_t* len);

    // The background the frames are converted against (a copy); ARGUMENTBAD for null.
    COSRet setBackgroundImage(const unsigned char* data, unsigned long length);
    COSRet clearBackgroundImage();
    COSRet freeVerifyRecords();

    // The library's result codes as results of this interface.
    static COSRet kestRet2COSAPIRet(int code);
    // The template folder and the dump folder `sub` (null: "TMP"), each ending in '/'.
    // ARGUMENTBAD for a null buffer, BUFFER_TOO_SMALL when the text and its zero do not
    // fit `size`.
    static COSRet getStoragePath(char* buffer, unsigned long size);
    static COSRet getBMPSoragePath(const char* sub, char* buffer, unsigned long size);
    // Test seam: other roots for the template folder and for the dump folders (null
    // restores the fixed ones). Objects made afterwards use them. Not reachable from
    // the framework.
    static void setHostRootsForTest(const char* templateDir, const char* dumpRoot);

    // The preparation of one frame in `image` (the raw frame; room for the converted
    // image; changed in place): raw dump, then on the lines that judge, conversion,
    // judgement and a dump of the converted image under the verdict's name. Returns
    // the verdict (always 0 on the lines that do not judge).
    COSRet preProcessImage(unsigned char enroll, unsigned char* image);
    // The verdict on a converted image of the context's raw size; `quality` (a
    // P_ImageQty) receives the measures. The vendor-USB lines first set every pixel
    // of value 0 to the image's mean.
    COSRet judgeImageEmpty(void* libraryContext, unsigned char* image, int limit, void* quality);
    static COSRet crop_image(const unsigned char* source, unsigned char* target, unsigned long width,
                             unsigned long height, unsigned long* cropWidth, unsigned long* cropHeight);

    const MOHLineProfile& profile() const { return m_profile; }
    // The background-image flag the object was made with.
    unsigned char usesDeviceBackground() const { return m_use_device_bkg; }

protected:
    // The binding is the device's and is not owned.
    FPAPI_MOHFPModule(BaseAPIEx_WBFKey* binding, const MOHLineProfile& profile, unsigned char useDeviceBackground);
    FPAPI_MOHFPModule(BaseAPIEx_SerialFPModule* binding, const MOHLineProfile& profile,
                      unsigned char useDeviceBackground);

    // The line's library context: one per line in the process, made on first use.
    virtual void*& libraryContext() = 0;

private:
    FPAPI_MOHFPModule(const void* binding, const MOHSensorCommands& sensor, const MOHLineProfile& profile,
                      unsigned char useDeviceBackground);
    COSRet checkObject() const;
    COSRet openLibrary();
    COSRet fetchBackground(void* dev, void* ctx);
    COSRet fetchFrame(void* dev, void* ctx, std::vector<uint8_t>& image);
    COSRet pollEnroll(void* dev, void* ctx, _COSAPI_FPRecord* record);
    COSRet finishEnroll(_COSAPI_FPRecord* record);
    void releaseEnroll();
    COSRet startVerify(void* dev, void* ctx, const _COSAPI_VerifyFPMessage* msg);
    COSRet pollVerify(void* dev, void* ctx, _COSAPI_VerifyFPResult* results, uint64_t* count);
    COSRet matchCandidates(unsigned char* image, _COSAPI_VerifyFPResult* results, uint64_t* count);
    // The template store can take what the operation will write (logged when not);
    // dumps that cannot be written are logged once for the operation, not refused.
    COSRet checkStores(const char* operation) const;
    // Logs a candidate whose template file cannot be used, with the reason.
    void skipCandidate(const _COSAPI_FPRecord& who, COSRet why) const;

    const void* m_binding;  // checked only; the sensor commands carry the typed pointer
    MOHSensorCommands m_sensor;
    const MOHLineProfile m_profile;
    uint8_t* m_alive;
    void* m_enroll_ctx = nullptr;
    std::vector<unsigned char> m_feature;
    int m_feature_len = 0;
    uint64_t m_enroll_index = 0;
    int m_sw_gain = 24;
    int m_redundant_bound = 3;
    uint64_t m_similar_count = 0;
    uint64_t m_press_count = 0;
    _COSAPI_FPRecord* m_verify_records = nullptr;
    uint64_t m_verify_count = 0;
    bool m_verify_by_range = false;  // the candidates are slots: a slot without a file is none
    unsigned char m_use_device_bkg;
    std::vector<unsigned char> m_bkg;
    bool m_has_bkg = false;
    unsigned char m_finger_off = 0;
    LocalStorage_MOH* m_moh_storage;
    LocalStorage_BMP* m_bmp_enroll;
    LocalStorage_BMP* m_bmp_enroll_raw;
    LocalStorage_BMP* m_bmp_verify;
    LocalStorage_BMP* m_bmp_verify_raw;
};
