// Fingerprint operations of the HID fingerprint keys, which keep their templates and
// match on the key: the host starts an enrollment or a verification, polls the key's
// one-byte state and reads the key's finger list. Extended APDUs of class FE over the
// HID binding with the plain "TVDR" record (HIDKeyLink):
//
//   FPAPI_Key        COS 7, 40   fingers named by index (0..254); enroll, verify and
//                                delete carry the 13-byte texts "u2f enroll fp",
//                                "u2f verify fp", "u2f delete fp"; abort FE 10; the
//                                sensor image (kind 3) is a whole capture in one call
//   FPAPI_ModuleKey  COS 16      fingers named by the key's 32-byte identifiers; abort
//                                FE 74; exports and imports of the enrolled templates
//                                (FE 7C..7F), image enrollment FE 77, sensor image
//                                (kind 1) in chunks FE 79
//
//   FE 71 enroll   FE 72 verify   FE 73 delete   FE 75 state (P1 01: matched fingers)
//   FE 76 80 list  FE 77 capture / image enroll  FE 78 image state and chunks
//
// The new finger of an enrollment is the one the key's list gained between the
// enroll start and the poll that reports success (KeyFingerLists); it is written
// straight into the caller's record.
#pragma once
#include <cstdint>

#include "FPAPI.h"
#include "HIDKeyLink.h"
#include "KeyFingerLists.h"
#include "RecvParser.h"

class FPAPI_HIDKeyBase : public FPAPI {
public:
    ~FPAPI_HIDKeyBase() override;

    // Reads the key's list into the start list (more than 128 fingers: BUFFER_TOO_SMALL,
    // nothing started), then starts the enrollment; the request is not read.
    COSRet enrollFP(void* dev, void* ctx, const _COSAPI_EnrollFPMessage* msg) override;
    // The key's state while it works (DEV_WAITING, the press states, or its error);
    // on success the finger the list gained goes to *record: none leaves the record
    // as it was and succeeds, more than one gives BUFFER_TOO_SMALL with the first
    // copied.
    COSRet getEnrollFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_FPRecord* record) override;
    // The key verifies against all its fingers; the request is not read.
    COSRet verifyFP(void* dev, void* ctx, const _COSAPI_VerifyFPMessage* msg) override;
    COSRet abortFP(void* dev, void* ctx) override;
    COSRet calibrateFP(void* dev, void* ctx) override;

    // The highest index a delete can name: it goes out as index + 1 in one byte, and
    // 0 there deletes every finger.
    static constexpr uint64_t kHighestDeletable = 0xFE;

protected:
    explicit FPAPI_HIDKeyBase(BaseAPIEx_HIDKey* binding);

    // BASEAPI_INVALID or RECVPARSER_INVALID, else 0.
    COSRet check() const;
    // The state poll FE 75 00 00 (Le as given): *state the key's state mapped.
    COSRet pollState(void* dev, void* ctx, uint64_t le, COSRet* state);

    virtual HIDKeyApdu enrollCommand() const = 0;
    virtual HIDKeyApdu verifyCommand() const = 0;
    virtual HIDKeyApdu abortCommand() const = 0;

    HIDKeyLink m_link;
    RecvParser_SKF* m_parser;

private:
    KeyFingerLists m_lists;
};

class FPAPI_Key : public FPAPI_HIDKeyBase {
public:
    explicit FPAPI_Key(BaseAPIEx_HIDKey* binding);

    // On success the finger matched; the key names none, so *count becomes 0.
    COSRet getVerifyFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_VerifyFPResult* results, uint64_t* count) override;
    // Index records (kind 1); *count the room in, the fingers out. A byte that is no
    // index (255), or one listed twice, makes the answer RECEIVE_DATA_INVALID.
    COSRet getFPList(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) override;
    // A null array deletes every finger; otherwise every record must be an index
    // record of at most 254 (checked before anything is sent), one command each.
    COSRet deleteFP(void* dev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count) override;
    // Kind 3 only: one capture (start, state polls, chunks of at most 3400 bytes),
    // ended by the abort whatever the outcome. The polls end with the key's own
    // time-out state or, on a key that never leaves its waiting states, after
    // kImagePollLimitMs on the time seam with DEV_TIMEOUT.
    COSRet getSensorImage(void* dev, void* ctx, uint8_t kind, uint8_t* out, uint64_t* len) override;

    static constexpr uint64_t kImageChunkMax = 3400;
    static constexpr uint64_t kImagePollLimitMs = 30000;

protected:
    HIDKeyApdu enrollCommand() const override;
    HIDKeyApdu verifyCommand() const override;
    HIDKeyApdu abortCommand() const override;

private:
    COSRet capture(void* dev, void* ctx, uint8_t* out, uint64_t* len);
};

class FPAPI_ModuleKey : public FPAPI_HIDKeyBase {
public:
    static constexpr uint64_t kIdLen = 32;

    explicit FPAPI_ModuleKey(BaseAPIEx_HIDKey* binding);

    // On success the matched fingers' identifiers (kind 2 records); *count the room
    // in, the number out.
    COSRet getVerifyFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_VerifyFPResult* results, uint64_t* count) override;
    // Identifier records (kind 2, 32 bytes); *count the room in, the fingers out. An
    // answer that is not whole identifiers is RECEIVE_DATA_INVALID.
    COSRet getFPList(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) override;
    // A null array deletes every finger; otherwise exactly one index record of at
    // most 254.
    COSRet deleteFP(void* dev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count) override;
    // The key's two exports of the last enrollment, in its own formats.
    COSRet getEnrollFPData(void* dev, void* ctx, uint8_t* out, uint64_t* len) override;
    COSRet getEnrollFPModule(void* dev, void* ctx, uint8_t* out, uint64_t* len) override;
    // The caller's bytes as the data of one APDU (at most 65535).
    COSRet importFPData(void* dev, void* ctx, const uint8_t* data, uint64_t len) override;
    COSRet importFPModule(void* dev, void* ctx, const uint8_t* data, uint64_t len) override;
    COSRet enrollImage(void* dev, void* ctx) override;
    // Kind 1 only, in chunks; a null buffer only measures (every chunk still fetched).
    COSRet getSensorImage(void* dev, void* ctx, uint8_t kind, uint8_t* out, uint64_t* len) override;

protected:
    HIDKeyApdu enrollCommand() const override;
    HIDKeyApdu verifyCommand() const override;
    HIDKeyApdu abortCommand() const override;

private:
    COSRet exportTemplate(void* dev, void* ctx, uint8_t ins, uint8_t* out, uint64_t* len);
    COSRet importTemplate(void* dev, void* ctx, uint8_t ins, const uint8_t* data, uint64_t len);
};
