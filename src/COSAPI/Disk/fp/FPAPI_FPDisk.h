// Fingerprint operations of the fingerprint disks. The disk keeps the templates and
// matches on itself: it picks (or, on the KQVE disk, is told) the index of each new
// finger and answers a verification with the indexes it matched. Every operation is
// one or two disk commands ("CMDSET_KELVAQ") carried by a Rulv-line binding:
//
//   01 start enrolment (KQVE: one byte, the target index)   write only
//   02 start verification                                   write only
//   03 delete (no data: every finger; else one index byte)  write and read
//   04 abort                                                write only
//   05 list stored fingers (reply: one index byte each)     write and read
//   07 calibrate the sensor                                 write and read
//   51 verification state of one finger (index << 4)        write and read
//   56 read a finger name  (offset i*33, 00 21)             write and read
//   57 write a finger name (offset i*33, 00 21, 33 bytes)   write and read
//
// The enrolment and verification polls send nothing: each is one read of the reply
// block of the command in progress, the busy reply reading as DEV_WAITING.
//
// A name record is 33 bytes: the name's length, then the name zero-filled to 32 bytes;
// the disk keeps 200 of them. Names of 32 bytes or more (no room for the terminating
// zero) and indexes outside the records are refused before anything is sent.
//
// Classes: FPAPI_FPDiskBase (and Type1..3, built with the secure channel on) over a
// BaseAPIEx_RulvTV; FPAPI_RulvDisk over a BaseAPIEx_Rulv, always enciphered;
// FPAPI_FPDiskKQVE, a RulvDisk whose enrolment names its target index.
#pragma once
#include <cstdint>

#include "BaseAPIEx_Disk.h"
#include "FPAPI.h"
#include "RecvParser.h"

constexpr uint64_t FPDISK_MAX_FINGERS = 128;
constexpr uint64_t FPDISK_NAME_RECORDS = 200;
constexpr uint64_t FPDISK_NAME_RECORD_LEN = 33;
constexpr uint64_t FPDISK_NAME_MAX = 31;          // bytes of name a record can hold with its zero
constexpr uint64_t FPDISK_VERIFY_STATE_LIMIT = 16;  // index × 16 must fit the one command byte

enum : uint8_t {
    FPDISK_CMD_ENROLL = 0x01,
    FPDISK_CMD_VERIFY = 0x02,
    FPDISK_CMD_DELETE = 0x03,
    FPDISK_CMD_ABORT = 0x04,
    FPDISK_CMD_LIST = 0x05,
    FPDISK_CMD_CALIBRATE = 0x07,
    FPDISK_CMD_VERIFY_STATE = 0x51,
    FPDISK_CMD_READ_NAME = 0x56,
    FPDISK_CMD_WRITE_NAME = 0x57,
};

// What the three classes share: the binding, the reply parser, the two finger lists
// and the choice of channel. Not built on its own.
class FPAPI_DiskFinger : public FPAPI {
public:
    ~FPAPI_DiskFinger() override;

    static constexpr const uint8_t* m_thirdPartyWrite = g_DiskCdbWriteBuffer;
    static constexpr const uint8_t* m_thirdPartyRead = g_DiskCdbReadBuffer;

    // Lists the stored fingers, then sends 01. A failing list ends the call.
    COSRet enrollFP(void* dev, void* ctx, const _COSAPI_EnrollFPMessage* msg) override;
    // One read. Busy: DEV_WAITING. Done: the first finger stored now that was not at
    // the start of the enrolment goes to `record` (unchanged when there is none;
    // BUFFER_TOO_SMALL for more than one).
    COSRet getEnrollFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_FPRecord* record) override;
    using FPAPI::verifyFP;
    COSRet verifyFP(void* dev, void* ctx, const _COSAPI_VerifyFPMessage* msg) override;
    // One read; the matched indexes as type-1 records. *count in: room of `results`
    // (null: only count); out: the number matched (also on BUFFER_TOO_SMALL).
    COSRet getVerifyFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_VerifyFPResult* results, uint64_t* count) override;
    COSRet abortFP(void* dev, void* ctx) override;
    COSRet calibrateFP(void* dev, void* ctx) override;
    // *count as for getVerifyFPState.
    COSRet getFPList(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) override;
    // Null `records`: every finger. Otherwise one 03 per record, in order, stopping at
    // the first failure; a record that is not an index (or above 255) is refused when
    // its turn comes, after the ones before it were deleted.
    COSRet deleteFP(void* dev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count) override;
    COSRet writeFPName(void* dev, void* ctx, const _COSAPI_FPRecord* record, const char* name) override;
    // `name` receives the name and its terminating zero, *length their count; a
    // *length below that gives BUFFER_TOO_SMALL (unchanged).
    COSRet readFPName(void* dev, void* ctx, const _COSAPI_FPRecord* record, char* name, uint64_t* length) override;
    // 1 when the disk counts the finger as verified, 0 when it answers that it is not
    // (status 0D). Indexes of 16 and above are refused.
    COSRet getFPVerifyState(void* dev, void* ctx, const _COSAPI_FPRecord* record, uint8_t* state) override;

    // Whether the exchanges run under the binding's secure-channel parameters.
    bool secureChannel() const { return m_secureChannel; }

protected:
    FPAPI_DiskFinger(BaseAPIEx_Rulv* transport, bool secureChannel);

    // Start checks: binding, then reply parser.
    COSRet check() const;
    // The channel record handed to the binding, or null for plain blocks.
    const CmdCryptParam* channel() const;
    // A write-only command (reply null) or a write-and-read one whose status is mapped.
    COSRet command(BaseAPIEx_Rulv* binding, void* dev, void* ctx, uint8_t code, const uint8_t* data, uint64_t n,
                   CmdSet_Kelvaq* reply);
    // One read of the reply block of the command in progress, its status mapped.
    COSRet poll(void* dev, void* ctx, CmdSet_Kelvaq* reply);
    COSRet verifyStateOn(BaseAPIEx_Rulv* binding, void* dev, void* ctx, const _COSAPI_FPRecord* record,
                         uint8_t* state);

    BaseAPIEx_Rulv* m_transport;
    RecvParser_Kelvaq* m_parser;
    _COSAPI_FPRecord* m_startList = nullptr;
    uint64_t m_startCount = 0;
    _COSAPI_FPRecord* m_currentList = nullptr;
    uint64_t m_currentCount = 0;
    bool m_secureChannel;
};

class FPAPI_FPDiskBase : public FPAPI_DiskFinger {
public:
    FPAPI_FPDiskBase(BaseAPIEx_RulvTV* transport, bool secureChannel);
    ~FPAPI_FPDiskBase() override;
};

class FPAPI_FPDiskType1 : public FPAPI_FPDiskBase {
public:
    FPAPI_FPDiskType1(BaseAPIEx_RulvTV* transport, bool secureChannel) : FPAPI_FPDiskBase(transport, secureChannel) {}
    ~FPAPI_FPDiskType1() override;
};

class FPAPI_FPDiskType2 : public FPAPI_FPDiskBase {
public:
    FPAPI_FPDiskType2(BaseAPIEx_RulvTV* transport, bool secureChannel) : FPAPI_FPDiskBase(transport, secureChannel) {}
    ~FPAPI_FPDiskType2() override;
};

class FPAPI_FPDiskType3 : public FPAPI_FPDiskBase {
public:
    FPAPI_FPDiskType3(BaseAPIEx_RulvTV* transport, bool secureChannel) : FPAPI_FPDiskBase(transport, secureChannel) {}
    ~FPAPI_FPDiskType3() override;
};

class FPAPI_RulvDisk : public FPAPI_DiskFinger {
public:
    explicit FPAPI_RulvDisk(BaseAPIEx_Rulv* transport);
    ~FPAPI_RulvDisk() override;
};

class FPAPI_FPDiskKQVE : public FPAPI_RulvDisk {
public:
    explicit FPAPI_FPDiskKQVE(BaseAPIEx_RulvTV* transport);
    ~FPAPI_FPDiskKQVE() override;

    // The message's target record (an index of 0..255) is remembered and sent with 01;
    // no list is taken.
    COSRet enrollFP(void* dev, void* ctx, const _COSAPI_EnrollFPMessage* msg) override;
    // Done: `record` (when given) becomes the remembered index.
    COSRet getEnrollFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_FPRecord* record) override;
    COSRet getFPVerifyState(void* dev, void* ctx, const _COSAPI_FPRecord* record, uint8_t* state) override;

private:
    BaseAPIEx_RulvTV* m_transportKQVE;
    uint64_t m_enrollIndex = 0;
};
