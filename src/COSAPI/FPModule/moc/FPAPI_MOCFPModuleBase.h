// Fingerprint operations of a module that keeps its templates and matches on the
// chip, whatever line it is reached over. Every operation is one module command (or
// a short fixed row of them): the module enrolls, matches and keeps the record
// table; the host starts operations, polls their state and reads results.
//
// Calling order: enrollFP, then getEnrollFPState until it answers something other
// than DEV_WAITING or a press result; verifyFP, then getVerifyFPState likewise;
// abortFP at any time, also from another thread while a poll loop runs. The
// transport's lock keeps one call whole (a write, a read, or a write and its read), not
// an exchange of several: where a line's exchange is several calls that no binding
// lock holds together (a serial line, the cascade behind the UART bridge, a proof of
// step over vendor USB, the USB disk interface), an abort sent during a poll can
// interleave with it, and each can read the other's answer (README: one exchange at a
// time on a device). The driver sends its abort under its own abort mutex, which its
// enroll and verify poll loops let go of only between two polls, so during those loops
// the abort reaches the module between two polls; a stop while another of its
// operations runs sends the abort beside it.
//
// A class per line supplies how one module command travels (its binding and the
// binding's channel parameters), the time-outs its line needs and how much of the
// index bitmap it reads; everything else is here.
//
// The line carries no request id in its answers, so an answer that belongs to another
// command can pass for this one's. The two results that change what the module holds
// are therefore held against its record list (0x1F) before they are reported: an
// enroll the module reports complete must have its index listed, and deleted records
// must be listed no more. Where the list contradicts the report the result is
// DEV_CHECKDATA_FAIL. This costs one list read per completion and per delete, none per
// poll. A reply that cannot be a bitmap (shorter than the line's bitmap, or empty) is
// RECEIVE_DATA_INVALID.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "AutoModuleSysParam.h"
#include "FPAPI.h"

class CmdSet_SModule;
class COSFeature_FPModule;

class FPAPI_MOCFPModuleBase : public FPAPI {
public:
    // Time-outs of the exchanges, in ms; 0 runs the exchange on the caller's options.
    // Deletes always run on the caller's options.
    struct Timeouts {
        uint64_t command;    // system parameters, lists, enroll and verify starts
        uint64_t poll;       // the state polls
        uint64_t abort;
        uint64_t calibrate;
        uint64_t image;
    };

    ~FPAPI_MOCFPModuleBase() override;

    // Starts an enroll into the message's index (0x31). The index is remembered for
    // the completion report of getEnrollFPState once the module has accepted it.
    COSRet enrollFP(void* dev, void* ctx, const _COSAPI_EnrollFPMessage* msg) override;
    // One poll of the running enroll (0xF1). OK: complete, and `record` (if given)
    // becomes the enrolled index; DEV_WAITING: the module waits for a press; the
    // press results (good finger, redundant, bad image, no finger, partial, wait
    // finger off, several fingers) tell the last press; anything else ends it. A
    // completion whose index the record list does not show is DEV_CHECKDATA_FAIL.
    COSRet getEnrollFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_FPRecord* record) override;
    // Starts a verify over an index range (0x32) or, where the module offers it, a
    // list of indexes (0x33).
    COSRet verifyFP(void* dev, void* ctx, const _COSAPI_VerifyFPMessage* msg) override;
    using FPAPI::verifyFP;
    // One poll of the running verify (0xF1). OK: a match; the first result (if an
    // array is given; it must have room for one) receives the index and the score,
    // and *count becomes 1.
    COSRet getVerifyFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_VerifyFPResult* results, uint64_t* count) override;
    COSRet abortFP(void* dev, void* ctx) override;
    COSRet calibrateFP(void* dev, void* ctx) override;
    // The stored indexes; *count carries in the room of `records` (null: count only).
    COSRet getFPList(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) override;
    // Deletes the listed index records one by one (null: all records). A record
    // that is not an index stops with ARGUMENTBAD; the ones before it are deleted.
    // Once every delete was answered OK, the record list must show none of them (no
    // record at all after deleting all), else DEV_CHECKDATA_FAIL.
    COSRet deleteFP(void* dev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count) override;
    // Image types 0, 1 and 2; a null buffer asks for the length.
    COSRet getSensorImage(void* dev, void* ctx, uint8_t kind, uint8_t* out, uint64_t* len) override;

    COSRet readSysPara(void* dev, void* ctx, _AutoModuleSysParam* out);
    COSRet deleteCharacter(void* dev, void* ctx, uint64_t first, uint64_t count);
    COSRet deleteAllCharacters(void* dev, void* ctx);

    FPAPI_MOCFPModuleBase(const FPAPI_MOCFPModuleBase&) = delete;
    FPAPI_MOCFPModuleBase& operator=(const FPAPI_MOCFPModuleBase&) = delete;

protected:
    // bitmapLen: the bytes of the index bitmap that are read (fewer received is
    // RECEIVE_DATA_INVALID); 0 reads the whole bitmap the module sends.
    FPAPI_MOCFPModuleBase(const Timeouts& timeouts, uint64_t bitmapLen);

    // The start checks of every operation: binding, then alive marker.
    virtual COSRet checkObject() const = 0;
    // One module command through the binding: `request` is composed, `answer` is
    // filled from the reply. The status byte is not looked at here.
    virtual COSRet transmit(void* dev, void* options, const CmdSet_SModule* request, CmdSet_SModule* answer) = 0;
    // One module command with the operation's time-out (0: none of its own). By
    // default the time-out travels on a copy of the caller's options; lines whose
    // binding carries it in its own per-call record override this.
    virtual COSRet transmitWithin(void* dev, void* ctx, uint64_t timeoutMs, const CmdSet_SModule* request,
                                  CmdSet_SModule* answer);
    // The module's capability record, or null.
    virtual const COSFeature_FPModule* features() const = 0;
    // Whether a verify over a list of indexes may be sent: by default where the
    // capability record offers it.
    virtual bool verifyListAllowed() const;

    // One state poll (0xF1) with the poll time-out, repeated at once while the module
    // answers COMMAND_CRC_ERROR, m_pollAttempts exchanges at most.
    COSRet pollState(void* dev, void* ctx, uint64_t timeoutMs, std::vector<uint8_t>* reply);
    // getEnrollFPState with the poll's time-out given.
    COSRet enrollState(void* dev, void* ctx, uint64_t timeoutMs, _COSAPI_FPRecord* record);
    // The type-3 image in chunks: 0x46 starts it; 0x47 00 00 is asked until the
    // module has a finger and answers the chunk count; 0x47 01 k fetches chunk k (at
    // most 3400 bytes). waitLimitMs nonzero bounds the wait for the finger: once that
    // long has passed since the first 0x47 the read ends with DEV_TIMEOUT. The abort
    // is sent afterwards whatever came of the read.
    COSRet readChunkedImage(void* dev, void* ctx, uint64_t waitLimitMs, uint8_t* out, uint64_t* len);

    // One module command: compose, transmit, map the status byte. With timeoutMs
    // nonzero the exchange runs on a copy of the caller's options with that
    // time-out, else on the caller's options. When `reply` is given and the status
    // maps to OK it receives the reply data.
    COSRet exchange(void* dev, void* ctx, uint64_t timeoutMs, uint8_t code, const uint8_t* data, uint64_t len,
                    std::vector<uint8_t>* reply);
    // The index bitmap answered to `code`, decoded into records. A missing count is
    // ARGUMENTBAD.
    COSRet readIndexBitmap(void* dev, void* ctx, uint8_t code, _COSAPI_FPRecord* records, uint64_t* count);
    // The bytes of the bitmap answered to `code` that are used: the line's bitmap
    // length of them, or all the module sent. A reply shorter than the line's bitmap,
    // or an empty one where the whole bitmap is read, is RECEIVE_DATA_INVALID.
    COSRet readBitmap(void* dev, void* ctx, uint8_t code, std::vector<uint8_t>* bitmap);
    // Holds a result against the record list (0x1F): with `listed`, every index must
    // be in it; without, none may be (a null `indexes`: no record at all). Indexes
    // past the part of the bitmap the line reads cannot be told and pass.
    // DEV_CHECKDATA_FAIL when the list says otherwise; a list that cannot be read
    // gives its failure, and a status no list command answers (a running operation's)
    // RECEIVE_DATA_INVALID, so that no poll loop takes it for its own.
    COSRet confirmByList(void* dev, void* ctx, const std::vector<uint64_t>* indexes, bool listed);
    // The enroll index the module reported complete is in the record list.
    COSRet confirmEnrolled(void* dev, void* ctx);
    // The module index a record names for deleteFP: index records only here.
    virtual COSRet indexToDelete(const _COSAPI_FPRecord& record, uint64_t* index) const;

    const Timeouts m_timeouts;
    const uint64_t m_bitmapLen;
    // Exchanges a state poll may take (see pollState); 1 unless a line says otherwise.
    unsigned m_pollAttempts = 1;
    // enrollFP remembers the index before sending, whatever the module answers
    // (else only once the module has accepted it).
    bool m_rememberBeforeSend = false;
    // Index of the last enroll the module accepted.
    std::atomic<uint64_t> m_enrollIndex{0};
};
