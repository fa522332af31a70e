// Partitions and locking of the fingerprint disks, the KQVE and tax disks and the
// Rulv disks. Every operation is one raw vendor exchange (or two) of one 512-byte
// buffer through the disk's BaseAPIEx_Rulv binding, deciphered or enciphered with the
// object's channel record when it has one; no framed block is used.
//
//   3C 04 05 .. S .. 01 .. 4F 00   lock state, selector S (1..3); the host reads only
//                                  its first two bytes: AA 55 locked, 55 AA unlocked
//   3B 09 03 .. 01 .. 4F 00        lock control: FE, code (02 lock, 01/00 unlock),
//                                  zeros, F6 28 55 AA at 508 (Rulv: no trailer)
//   3C 04 02, zeros                partition table (fingerprint disks)
//   3C 04 02 .. 01 .. 4F 00        partition table (Rulv)
//   3B 08, zeros                   partition table write (Type2 only)
//
// A table reply holds the number of entries n at byte 7 and the entries from byte 8:
// 24 bytes little-endian (attribute1, attribute2 u32; extent1, extent2 u64) on the
// fingerprint disks and the RoruRudu line, 28 bytes big-endian (extent1, extent2,
// attribute u32; 16 bytes of the disk's own) on the Rulv disk. 512 bytes hold 21 and
// 18 entries: a table announcing more is refused (RECEIVE_DATA_INVALID), except that
// a count query (null array) reports n as read.
//
// A successful lock or unlock on the fingerprint disks and KQVE pauses 512 ms on the
// time seam; the Rulv disk does not. Lock and unlock are a state read and a write
// with nothing held between them: one caller per object.
#pragma once
#include <cstdint>

#include "BaseAPIEx_Disk.h"
#include "DiskAPI.h"
#include "RecvParser.h"

constexpr uint64_t DISKLUN_SECTOR_SIZE = 512;
constexpr uint32_t DISKLUN_LOCK_PAUSE_MS = 512;
constexpr uint64_t DISKLUN_MAX_ENTRIES = 21;       // 24-byte entries in one reply
constexpr uint64_t DISKLUN_RULV_MAX_ENTRIES = 18;  // 28-byte entries in one reply
constexpr uint64_t DISKLUN_MAX_WRITE_ENTRIES = 20; // what a table write holds before its trailer

// One partition as the Rulv disk reports it.
struct _RulvUSBDevLunInfo {
    uint32_t extent1;
    uint32_t extent2;
    uint32_t attribute;
    uint8_t extra[16];  // the disk's own, copied unchanged
};

struct _RulvUSBDevLunInfoAll {
    uint64_t count;
    _RulvUSBDevLunInfo info[4];
};

// The 24-byte table of a 512-byte reply into `luns` (validMask 0x1F, sector size
// 512). Null `count`: ARGUMENTBAD. Null `luns`: n into *count, success. *count below
// n: n into *count, BUFFER_TOO_SMALL. More than 21 entries, or a reply too short
// for them: RECEIVE_DATA_INVALID.
COSRet DiskLun_ParseTable(const uint8_t* reply, uint64_t replyLength, _COSAPI_LunInfo* luns, uint64_t* count);

// What every class here shares: the binding, the parser object, the channel record
// chosen at construction and the raw exchanges.
class DiskLunCommon : public DiskAPI {
public:
    ~DiskLunCommon() override;

    // NOT_SUPPORTED in every class here.
    COSRet readBlockData(void* dev, void* ctx, uint64_t block, uint8_t* out, uint64_t len) override;
    COSRet writeBlockData(void* dev, void* ctx, uint64_t block, const uint8_t* data, uint64_t len) override;
    // The fingerprint disks' and KQVE's: 512; null output ARGUMENTBAD; no exchange.
    COSRet getSectorSize(void* dev, void* ctx, uint64_t* size) override;
    // The fingerprint disks' and KQVE's: the 24-byte table (DiskLun_ParseTable).
    COSRet getPartitionInfo(void* dev, void* ctx, _COSAPI_LunInfo* luns, uint64_t* count) override;

    bool secureChannel() const { return m_secureChannel; }

protected:
    // `rulvForm`: lock blocks without trailer and no pause after a lock write.
    DiskLunCommon(BaseAPIEx_Rulv* binding, bool secureChannel, bool rulvForm);

    COSRet check() const;
    const CmdCryptParam* bindingChannel() const;
    // The first two state bytes of selector S.
    COSRet readState(void* dev, void* ctx, uint8_t selector, const CmdCryptParam* crypt, uint8_t state[2]);
    // The lock control block with `code`; the pause follows a successful write.
    COSRet writeLock(void* dev, void* ctx, uint8_t code, const CmdCryptParam* crypt);
    // Lock on selector S: AA 55 is DISK_ALREADY_LOCKED, else the write with code 02.
    COSRet lockOn(void* dev, void* ctx, uint8_t selector, const CmdCryptParam* crypt);
    // Unlock on selector S: 55 AA is DISK_ALREADY_UNLOCKED, else the write with `code`.
    COSRet unlockOn(void* dev, void* ctx, uint8_t selector, uint8_t code, const CmdCryptParam* crypt);
    // 0 on 55 AA, 1 on anything else.
    COSRet stateOf(void* dev, void* ctx, uint8_t selector, uint8_t* locked);
    // One 512-byte raw read of `cdb` with the object's channel record.
    COSRet rawRead(void* dev, void* ctx, const uint8_t cdb[16], CmdSet_Kelvaq* reply);

    BaseAPIEx_Rulv* m_binding;
    RecvParser_Kelvaq* m_parser;
    const CmdCryptParam* m_crypt;

private:
    bool m_secureChannel;
    bool m_rulvForm;
};

class DiskAPI_FPDiskBase : public DiskLunCommon {
public:
    DiskAPI_FPDiskBase(BaseAPIEx_RulvTV* binding, bool secureChannel);
    ~DiskAPI_FPDiskBase() override;

    // Selector 1; the target is not used.
    COSRet lockDisk(void* dev, void* ctx, uint64_t what) override;
    // Target 1 only (anything else ARGUMENTBAD, nothing sent): selector 2, code 01.
    COSRet unlockDisk(void* dev, void* ctx, uint64_t what) override;
    // Target 1 only: selector 2.
    COSRet getLockStatus(void* dev, void* ctx, uint64_t what, uint8_t* status) override;
};

class DiskAPI_FPDiskType1 : public DiskAPI_FPDiskBase {
public:
    DiskAPI_FPDiskType1(BaseAPIEx_RulvTV* binding, bool secureChannel) : DiskAPI_FPDiskBase(binding, secureChannel) {}
    ~DiskAPI_FPDiskType1() override;
};

class DiskAPI_FPDiskType2 : public DiskAPI_FPDiskBase {
public:
    DiskAPI_FPDiskType2(BaseAPIEx_RulvTV* binding, bool secureChannel) : DiskAPI_FPDiskBase(binding, secureChannel) {}
    ~DiskAPI_FPDiskType2() override;
    // 7 zeros, the count's low byte, 24 bytes per partition (validMask and sector size
    // not sent), zeros to 508, F6 28 55 AA; always on the binding's channel, no pause.
    // Null or empty: ARGUMENTBAD; more than 20: IN_DATA_INVALID, nothing sent.
    COSRet setPartitionInfo(void* dev, void* ctx, const _COSAPI_LunInfo* luns, uint64_t count) override;
};

// Its own lock codes, always on the binding's channel: unlock target 1 selector 2
// code 00, target 2 selector 3 code 01.
class DiskAPI_FPDiskType3 : public DiskAPI_FPDiskBase {
public:
    DiskAPI_FPDiskType3(BaseAPIEx_RulvTV* binding, bool secureChannel) : DiskAPI_FPDiskBase(binding, secureChannel) {}
    ~DiskAPI_FPDiskType3() override;
    COSRet lockDisk(void* dev, void* ctx, uint64_t what) override;
    COSRet unlockDisk(void* dev, void* ctx, uint64_t what) override;
};

// Always on the channel. Lock: selector 1, then 2; the first 55 AA is locked with
// code 02, neither gives DISK_ALREADY_LOCKED. Unlock and state: target 1 selector 1
// (code 00), target 2 selector 2 (code 01).
class DiskAPI_FPDiskKQVE : public DiskLunCommon {
public:
    explicit DiskAPI_FPDiskKQVE(BaseAPIEx_Rulv* binding);
    ~DiskAPI_FPDiskKQVE() override;
    COSRet lockDisk(void* dev, void* ctx, uint64_t what) override;
    COSRet unlockDisk(void* dev, void* ctx, uint64_t what) override;
    COSRet getLockStatus(void* dev, void* ctx, uint64_t what, uint8_t* status) override;
};

// Always on the channel. Lock on selector 1; unlock of any target on selector 1 with
// code 01; no trailer, no pause; no sector size and no lock state.
class DiskAPI_RulvDisk : public DiskLunCommon {
public:
    explicit DiskAPI_RulvDisk(BaseAPIEx_Rulv* binding);
    ~DiskAPI_RulvDisk() override;
    COSRet getSectorSize(void* dev, void* ctx, uint64_t* size) override;
    COSRet lockDisk(void* dev, void* ctx, uint64_t what) override;
    COSRet unlockDisk(void* dev, void* ctx, uint64_t what) override;
    // Up to 4 partitions: validMask 0x1E, attribute2 the attribute's low nibble when
    // it is 1, 2, 4 or 8 (else 0), the extents widened, sector size 512; attribute1
    // left as it was. Null array: the disk's count. More than 4 on the disk:
    // BUFFER_TOO_SMALL with *count unchanged.
    COSRet getPartitionInfo(void* dev, void* ctx, _COSAPI_LunInfo* luns, uint64_t* count) override;

    // The disk's own records; the rules of the 24-byte table on 28-byte ones.
    COSRet getPartitionInfo(void* dev, void* ctx, _RulvUSBDevLunInfo* luns, uint64_t* count);
    // Into the record's 4 entries; more on the disk: BUFFER_TOO_SMALL, all->count = n.
    COSRet getAllPartitionInfo(void* dev, void* ctx, _RulvUSBDevLunInfoAll* all);
};
