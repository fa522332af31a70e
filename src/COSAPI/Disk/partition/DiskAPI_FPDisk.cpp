/*
 * Turns partition-table and lock requests into raw vendor exchanges of one 512-byte block through
 * a disk binding. The public methods that reach the disk call check() first, then pick a selector,
 * a lock code and a channel record and leave lock exchanges and table reads to the helpers of
 * DiskLunCommon. A lock change reads the state, compares it and only then writes, so a disk
 * already reported in the wanted state gets no write. Table replies are decoded after their count
 * and length have been checked. The objects cache no disk state, so every lock change starts from
 * a fresh read.
 */
#include "DiskAPI_FPDisk.h"

#include <cstring>
#include <new>

#include "COSAPI_ObjectCheck.h"
#include "CommTime.h"

namespace {

constexpr uint64_t kBlock = 512;
// The trailer fills the last four bytes of a block (508 + 4 = 512), so payload has to end at or
// before 508.
constexpr uint64_t kTrailerAt = 508;
constexpr uint8_t kTrailer[4] = {0xF6, 0x28, 0x55, 0xAA};
constexpr uint64_t kCountAt = 7;
constexpr uint64_t kEntriesAt = 8;
constexpr uint64_t kEntry = 24;
constexpr uint64_t kRulvEntry = 28;

constexpr uint8_t kCdbLock[16] = {0x3B, 0x09, 0x03, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0x00};
constexpr uint8_t kCdbTable[16] = {0x3C, 0x04, 0x02};
constexpr uint8_t kCdbRulvTable[16] = {0x3C, 0x04, 0x02, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0x00};
constexpr uint8_t kCdbTableWrite[16] = {0x3B, 0x08};

enum : uint8_t { kLockCode = 0x02, kUnlockCode = 0x01, kUnlockCode0 = 0x00 };

// The two patterns are not each other's negation: a reply such as 00 00 is neither locked nor
// unlocked, and callers differ in how they treat it depending on which test they use.
bool begins(const uint8_t s[2], uint8_t a, uint8_t b) { return s[0] == a && s[1] == b; }
bool lockedState(const uint8_t s[2]) { return begins(s, 0xAA, 0x55); }
bool unlockedState(const uint8_t s[2]) { return begins(s, 0x55, 0xAA); }

// Built byte by byte, so neither the alignment of the entry nor the host's byte order matters. The
// cast comes before the shift because a plain uint8_t would be promoted to int, and a shift by 24
// could reach its sign bit.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint64_t le64(const uint8_t* p) { return static_cast<uint64_t>(le32(p)) | static_cast<uint64_t>(le32(p + 4)) << 32; }
uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}
// Writes the low `bytes` bytes, least significant first: 0x1234 with 4 bytes becomes 34 12 00 00.
// Higher bits of the value are dropped.
void putLE(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The Rulv attribute's low nibble when it names one kind (1, 2, 4 or 8), else 0.
uint32_t rulvKind(uint32_t attribute) {
    // Only a single set bit counts as a kind: 0x14 gives 4, while 0x13 leaves 3, two bits, and
    // gives 0.
    const uint32_t k = attribute & 0x0F;
    return (k == 1 || k == 2 || k == 4 || k == 8) ? k : 0;
}

}  // namespace

COSRet DiskLun_ParseTable(const uint8_t* reply, uint64_t replyLength, _COSAPI_LunInfo* luns, uint64_t* count) {
    if (count == nullptr) return COSRET_ARGUMENTBAD;
    // Byte 7 must exist before it is read, so the shortest reply accepted here has 8 bytes.
    if (reply == nullptr || replyLength <= kCountAt) return COSRET_RECEIVE_DATA_INVALID;
    const uint64_t n = reply[kCountAt];
    if (luns == nullptr) {
        *count = n;
        return COSRET_OK;
    }
    // 21 entries fill the reply exactly: 8 + 21 * 24 = 512. The count comes from the disk, so both
    // limits have to hold before the loop follows it into the buffer.
    if (n > DISKLUN_MAX_ENTRIES || replyLength < kEntriesAt + n * kEntry) return COSRET_RECEIVE_DATA_INVALID;
    // The caller's array is still untouched here; with room for 2 and a table of 3, the caller
    // gets 3 back and can retry with a larger array.
    if (*count < n) {
        *count = n;
        return COSRET_BUFFER_TOO_SMALL;
    }
    for (uint64_t i = 0; i < n; ++i) {
        const uint8_t* e = reply + kEntriesAt + i * kEntry;
        luns[i].validMask = 0x1F;
        luns[i].attribute1 = le32(e);
        luns[i].attribute2 = le32(e + 4);
        luns[i].extent1 = le64(e + 8);
        luns[i].extent2 = le64(e + 16);
        luns[i].sectorSize = DISKLUN_SECTOR_SIZE;
    }
    *count = n;
    return COSRET_OK;
}

// ---------------------------------------------------------------- shared

DiskLunCommon::DiskLunCommon(BaseAPIEx_Rulv* binding, bool secureChannel, bool rulvForm)
    : m_binding(binding),
      m_parser(new (std::nothrow) RecvParser_Kelvaq()),
      m_crypt(secureChannel && binding ? binding->getCryptParam() : nullptr),
      m_secureChannel(secureChannel),
      m_rulvForm(rulvForm) {}

// The parser comes from a nothrow new and may be null, which delete accepts. The binding is not
// deleted here: it belongs to someone else and must stay alive as long as operations are called on
// this object.
DiskLunCommon::~DiskLunCommon() { delete m_parser; }

COSRet DiskLunCommon::readBlockData(void*, void*, uint64_t, uint8_t*, uint64_t) { return COSRET_NOT_SUPPORTED; }
COSRet DiskLunCommon::writeBlockData(void*, void*, uint64_t, const uint8_t*, uint64_t) {
    return COSRET_NOT_SUPPORTED;
}

// Answers from a constant and skips check(), so it needs neither the binding nor the parser.
COSRet DiskLunCommon::getSectorSize(void*, void*, uint64_t* size) {
    if (size == nullptr) return COSRET_ARGUMENTBAD;
    *size = DISKLUN_SECTOR_SIZE;
    return COSRET_OK;
}

COSRet DiskLunCommon::getPartitionInfo(void* dev, void* ctx, _COSAPI_LunInfo* luns, uint64_t* count) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    if (count == nullptr) return COSRET_ARGUMENTBAD;
    CmdSet_Kelvaq reply;
    rc = rawRead(dev, ctx, kCdbTable, &reply);
    if (rc != COSRET_OK) return rc;
    return DiskLun_ParseTable(reply.getInData(), reply.getInDataLen(), luns, count);
}

// The constructor cannot report a null binding or a failed parser allocation, so both are tested
// here. The helpers below use m_binding without testing it; any new public method has to call this
// before them.
COSRet DiskLunCommon::check() const { return COSAPI_Inner_CheckObject(m_binding, m_parser); }

// Asks the binding at the time of the call, whatever the object was built with. m_crypt, by
// contrast, is fixed at construction and null for an object without the secure channel.
const CmdCryptParam* DiskLunCommon::bindingChannel() const { return m_binding->getCryptParam(); }

// The reply belongs to the caller because the table is parsed from its buffer after this returns;
// it has to outlive any pointer taken from it.
COSRet DiskLunCommon::rawRead(void* dev, void* ctx, const uint8_t cdb[16], CmdSet_Kelvaq* reply) {
    COSRet rc = reply->resetInData();
    if (rc != COSRET_OK) return rc;
    ProtocalParam_Rulv param;
    param.rawMode = 1;
    param.cdb = cdb;
    param.cdbLength = DISK_CDB_LEN;
    return m_binding->sendInput(dev, ctx, m_crypt, nullptr, &param, reply);
}

COSRet DiskLunCommon::readState(void* dev, void* ctx, uint8_t selector, const CmdCryptParam* crypt,
                                uint8_t state[2]) {
    // The selector travels in byte 6: selector 2 sends 3C 04 05 00 00 00 02 00 01, then zeros up
    // to 4F 00.
    const uint8_t cdb[16] = {0x3C, 0x04, 0x05, 0, 0, 0, selector, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0x00};
    CmdSet_Kelvaq reply;
    COSRet rc = reply.resetInData();
    if (rc != COSRET_OK) return rc;
    ProtocalParam_Rulv param;
    param.rawMode = 1;
    param.cdb = cdb;
    param.cdbLength = DISK_CDB_LEN;
    rc = m_binding->sendInput(dev, ctx, crypt, nullptr, &param, &reply);
    if (rc != COSRET_OK) return rc;
    // A successful exchange may still deliver too little. `state` is written only past this point,
    // so callers must not look at it after an error.
    if (reply.getInDataLen() < 2) return COSRET_RECEIVE_DATA_INVALID;
    state[0] = reply.getInData()[0];
    state[1] = reply.getInData()[1];
    return COSRET_OK;
}

COSRet DiskLunCommon::writeLock(void* dev, void* ctx, uint8_t code, const CmdCryptParam* crypt) {
    // The initializer sets the first two bytes and zeroes the other 510, so no stack contents
    // reach the disk.
    uint8_t block[kBlock] = {0xFE, code};
    if (!m_rulvForm) std::memcpy(block + kTrailerAt, kTrailer, sizeof kTrailer);
    CmdSet_Kelvaq request;
    COSRet rc = request.compose(0x00, block, sizeof block);
    if (rc != COSRET_OK) return rc;
    ProtocalParam_Rulv param;
    param.rawMode = 1;
    param.cdb = kCdbLock;
    param.cdbLength = DISK_CDB_LEN;
    rc = m_binding->sendOutput(dev, ctx, crypt, nullptr, &param, &request);
    if (rc != COSRET_OK) return rc;
    // Reached only after a successful write; a failed one returns at once. The same flag decides
    // trailer and pause, so the two cannot be chosen separately.
    if (!m_rulvForm) CommUtil_Sleep(DISKLUN_LOCK_PAUSE_MS);
    return COSRET_OK;
}

COSRet DiskLunCommon::lockOn(void* dev, void* ctx, uint8_t selector, const CmdCryptParam* crypt) {
    uint8_t state[2];
    COSRet rc = readState(dev, ctx, selector, crypt, state);
    if (rc != COSRET_OK) return rc;
    // Only AA 55 stops the write. An unrecognised state such as 00 00 still gets the lock code.
    if (lockedState(state)) return COSRET_DISK_ALREADY_LOCKED;
    return writeLock(dev, ctx, kLockCode, crypt);
}

// The selector decides only which state is read. The write does not carry it, so the code alone
// tells the disk what to unlock, and selector and code must be passed as a matching pair.
COSRet DiskLunCommon::unlockOn(void* dev, void* ctx, uint8_t selector, uint8_t code, const CmdCryptParam* crypt) {
    uint8_t state[2];
    COSRet rc = readState(dev, ctx, selector, crypt, state);
    if (rc != COSRET_OK) return rc;
    if (unlockedState(state)) return COSRET_DISK_ALREADY_UNLOCKED;
    return writeLock(dev, ctx, code, crypt);
}

// Tests for unlocked rather than for locked, so a state of 00 00 is reported as 1 although lockOn
// would still write a lock for it.
COSRet DiskLunCommon::stateOf(void* dev, void* ctx, uint8_t selector, uint8_t* locked) {
    uint8_t state[2];
    COSRet rc = readState(dev, ctx, selector, m_crypt, state);
    if (rc != COSRET_OK) return rc;
    *locked = unlockedState(state) ? 0 : 1;
    return COSRET_OK;
}

// ---------------------------------------------------------------- fingerprint disks

DiskAPI_FPDiskBase::DiskAPI_FPDiskBase(BaseAPIEx_RulvTV* binding, bool secureChannel)
    : DiskLunCommon(binding, secureChannel, false) {}
DiskAPI_FPDiskBase::~DiskAPI_FPDiskBase() = default;
DiskAPI_FPDiskType1::~DiskAPI_FPDiskType1() = default;
DiskAPI_FPDiskType2::~DiskAPI_FPDiskType2() = default;
DiskAPI_FPDiskType3::~DiskAPI_FPDiskType3() = default;

COSRet DiskAPI_FPDiskBase::lockDisk(void* dev, void* ctx, uint64_t) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    // Locking is judged by selector 1, while unlocking and the status query of this class read
    // selector 2.
    return lockOn(dev, ctx, 1, m_crypt);
}

COSRet DiskAPI_FPDiskBase::unlockDisk(void* dev, void* ctx, uint64_t what) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    if (what != 1) return COSRET_ARGUMENTBAD;
    return unlockOn(dev, ctx, 2, kUnlockCode, m_crypt);
}

COSRet DiskAPI_FPDiskBase::getLockStatus(void* dev, void* ctx, uint64_t what, uint8_t* status) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    if (what != 1 || status == nullptr) return COSRET_ARGUMENTBAD;
    return stateOf(dev, ctx, 2, status);
}

COSRet DiskAPI_FPDiskType2::setPartitionInfo(void* dev, void* ctx, const _COSAPI_LunInfo* luns, uint64_t count) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    if (luns == nullptr || count == 0) return COSRET_ARGUMENTBAD;
    // 20 entries end at 8 + 20 * 24 = 488. A 21st would end at 512 and lose its last four bytes to
    // the trailer copied in at 508. The limit also keeps the count within its one byte.
    if (count > DISKLUN_MAX_WRITE_ENTRIES) return COSRET_IN_DATA_INVALID;
    uint8_t block[kBlock] = {};
    block[kCountAt] = static_cast<uint8_t>(count);
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t* e = block + kEntriesAt + i * kEntry;
        // Same offsets and byte order as DiskLun_ParseTable reads; a change to the entry layout
        // has to be made in both.
        putLE(e, luns[i].attribute1, 4);
        putLE(e + 4, luns[i].attribute2, 4);
        putLE(e + 8, luns[i].extent1, 8);
        putLE(e + 16, luns[i].extent2, 8);
    }
    std::memcpy(block + kTrailerAt, kTrailer, sizeof kTrailer);
    CmdSet_Kelvaq request;
    rc = request.compose(0x00, block, sizeof block);
    if (rc != COSRET_OK) return rc;
    ProtocalParam_Rulv param;
    param.rawMode = 1;
    param.cdb = kCdbTableWrite;
    param.cdbLength = DISK_CDB_LEN;
    return m_binding->sendOutput(dev, ctx, bindingChannel(), nullptr, &param, &request);
}

// Differs from the base class only in the channel record: the binding's own is used even when the
// object was built without the secure channel.
COSRet DiskAPI_FPDiskType3::lockDisk(void* dev, void* ctx, uint64_t) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    return lockOn(dev, ctx, 1, bindingChannel());
}

COSRet DiskAPI_FPDiskType3::unlockDisk(void* dev, void* ctx, uint64_t what) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    // Target 1 takes code 00 here, where the base class sends 01 for it; on this type 01 belongs
    // to target 2.
    if (what == 1) return unlockOn(dev, ctx, 2, kUnlockCode0, bindingChannel());
    if (what == 2) return unlockOn(dev, ctx, 3, kUnlockCode, bindingChannel());
    return COSRET_ARGUMENTBAD;
}

// ---------------------------------------------------------------- KQVE

DiskAPI_FPDiskKQVE::DiskAPI_FPDiskKQVE(BaseAPIEx_Rulv* binding) : DiskLunCommon(binding, true, false) {}
DiskAPI_FPDiskKQVE::~DiskAPI_FPDiskKQVE() = default;

COSRet DiskAPI_FPDiskKQVE::lockDisk(void* dev, void* ctx, uint64_t) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    // One call writes at most one lock. With selector 1 at AA 55 and selector 2 at 55 AA it reads
    // twice and writes once; with both at 55 AA it writes after the first read and never looks at
    // selector 2.
    for (uint8_t selector = 1; selector <= 2; ++selector) {
        uint8_t state[2];
        rc = readState(dev, ctx, selector, m_crypt, state);
        if (rc != COSRET_OK) return rc;
        // Requires an exact 55 AA, unlike lockOn. An unrecognised state is passed over, and if
        // neither selector shows 55 AA the call ends as already locked. A failed read of selector
        // 1 ends it before selector 2 is tried.
        if (unlockedState(state)) return writeLock(dev, ctx, kLockCode, m_crypt);
    }
    return COSRET_DISK_ALREADY_LOCKED;
}

COSRet DiskAPI_FPDiskKQVE::unlockDisk(void* dev, void* ctx, uint64_t what) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    // On this disk the selector equals the target number, which is also why getLockStatus can pass
    // the target straight on as the selector.
    if (what == 1) return unlockOn(dev, ctx, 1, kUnlockCode0, m_crypt);
    if (what == 2) return unlockOn(dev, ctx, 2, kUnlockCode, m_crypt);
    return COSRET_ARGUMENTBAD;
}

COSRet DiskAPI_FPDiskKQVE::getLockStatus(void* dev, void* ctx, uint64_t what, uint8_t* status) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    if ((what != 1 && what != 2) || status == nullptr) return COSRET_ARGUMENTBAD;
    // The narrowing cast loses nothing, since only 1 and 2 get past the check above.
    return stateOf(dev, ctx, static_cast<uint8_t>(what), status);
}

// ---------------------------------------------------------------- Rulv

DiskAPI_RulvDisk::DiskAPI_RulvDisk(BaseAPIEx_Rulv* binding) : DiskLunCommon(binding, true, true) {}
DiskAPI_RulvDisk::~DiskAPI_RulvDisk() = default;

COSRet DiskAPI_RulvDisk::getSectorSize(void*, void*, uint64_t*) { return COSRET_NOT_SUPPORTED; }

COSRet DiskAPI_RulvDisk::lockDisk(void* dev, void* ctx, uint64_t) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    return lockOn(dev, ctx, 1, m_crypt);
}

COSRet DiskAPI_RulvDisk::unlockDisk(void* dev, void* ctx, uint64_t) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    return unlockOn(dev, ctx, 1, kUnlockCode, m_crypt);
}

COSRet DiskAPI_RulvDisk::getPartitionInfo(void* dev, void* ctx, _RulvUSBDevLunInfo* luns, uint64_t* count) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    if (count == nullptr) return COSRET_ARGUMENTBAD;
    CmdSet_Kelvaq reply;
    rc = rawRead(dev, ctx, kCdbRulvTable, &reply);
    if (rc != COSRET_OK) return rc;
    const uint8_t* d = reply.getInData();
    const uint64_t got = reply.getInDataLen();
    if (got <= kCountAt) return COSRET_RECEIVE_DATA_INVALID;
    const uint64_t n = d[kCountAt];
    if (luns == nullptr) {
        *count = n;
        return COSRET_OK;
    }
    // 18 entries of 28 bytes fill the reply exactly: 8 + 18 * 28 = 512. As in the 24-byte parser,
    // this must come before any entry is touched, while a count query has already returned.
    if (n > DISKLUN_RULV_MAX_ENTRIES || got < kEntriesAt + n * kRulvEntry) return COSRET_RECEIVE_DATA_INVALID;
    if (*count < n) {
        *count = n;
        return COSRET_BUFFER_TOO_SMALL;
    }
    for (uint64_t i = 0; i < n; ++i) {
        const uint8_t* e = d + kEntriesAt + i * kRulvEntry;
        luns[i].extent1 = be32(e);
        luns[i].extent2 = be32(e + 4);
        luns[i].attribute = be32(e + 8);
        // The three big-endian words take 12 bytes and this field the other 16, which completes
        // the 28-byte entry.
        std::memcpy(luns[i].extra, e + 12, sizeof luns[i].extra);
    }
    *count = n;
    return COSRET_OK;
}

COSRet DiskAPI_RulvDisk::getAllPartitionInfo(void* dev, void* ctx, _RulvUSBDevLunInfoAll* all) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    if (all == nullptr) return COSRET_ARGUMENTBAD;
    // Sets the capacity, 4, from the array itself, so whatever the caller left in count is
    // ignored. The call below then replaces it with the disk's number of partitions.
    all->count = sizeof all->info / sizeof all->info[0];
    return getPartitionInfo(dev, ctx, all->info, &all->count);
}

COSRet DiskAPI_RulvDisk::getPartitionInfo(void* dev, void* ctx, _COSAPI_LunInfo* luns, uint64_t* count) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    if (count == nullptr) return COSRET_ARGUMENTBAD;
    // The typed null picks the overload for the disk's own records; a bare nullptr would fit both
    // overloads. The query goes there directly, so a count above 4 can still be reported.
    if (luns == nullptr) return getPartitionInfo(dev, ctx, static_cast<_RulvUSBDevLunInfo*>(nullptr), count);
    _RulvUSBDevLunInfoAll all{};
    // Goes through a local record of 4 entries, because the 28-byte form has to be converted
    // before it fits the caller's type. An error here returns before the caller's array or count
    // is changed.
    rc = getAllPartitionInfo(dev, ctx, &all);
    if (rc != COSRET_OK) return rc;
    // Concerns the caller's room, not the local record's: with 3 partitions and room for 2, *count
    // becomes 3 and nothing is copied.
    if (all.count > *count) {
        *count = all.count;
        return COSRET_BUFFER_TOO_SMALL;
    }
    for (uint64_t i = 0; i < all.count; ++i) {
        // 0x1E is the 0x1F of the 24-byte table without its lowest bit. attribute1 is not written
        // here, so callers must not rely on its contents.
        luns[i].validMask = 0x1E;
        luns[i].attribute2 = rulvKind(all.info[i].attribute);
        luns[i].extent1 = all.info[i].extent1;
        luns[i].extent2 = all.info[i].extent2;
        luns[i].sectorSize = DISKLUN_SECTOR_SIZE;
    }
    *count = all.count;
    return COSRET_OK;
}
