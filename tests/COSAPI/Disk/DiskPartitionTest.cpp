// Locking and partition tables of the fingerprint, KQVE and Rulv disks on their
// objects, against the disk simulator on an emulated SCSI node: which state selector
// is read, which lock block goes out (checked byte for byte as the disk receives it),
// and the table layouts of both lines.
#include <gtest/gtest.h>

#include <memory>

#include "CommTime.h"
#include "DiskAPI_FPDisk.h"
#include "FPDiskFixture.h"

using namespace disktest;

namespace {

// Checks lock, unlock, status and partition-table calls of the disk objects by comparing return
// codes and output values with what a simulated disk recorded. The fixture builds a disk object on
// the binding of its line, and the tests put state into the simulator, make calls and then read
// back its transfer, write and selector records. Simulator state is set and inspected under its
// lock, which is released before the disk object is called. Locking is driven by a case table,
// while partition tables have tests of their own, ending with a round trip in which a written
// table is read back.
enum class Kind { Base, Type3, KQVE, Rulv };
enum class Op { Lock, Unlock, Status };

// A state is two bytes, and the locked and unlocked values are the same pair swapped. The third
// value matches neither, which shows what a class does with a state it does not recognise: Base
// lock goes ahead, while KQVE lock treats it as not unlocked.
const Bytes kLocked = {0xAA, 0x55};
const Bytes kUnlocked = {0x55, 0xAA};
const Bytes kOther = {0x00, 0x00};

// The lock control block as the disk expects it.
Bytes lockBlock(uint8_t code, bool trailer) {
    Bytes b(512, 0);
    b[0] = 0xFE;
    b[1] = code;
    // The trailer fills the last four bytes of the 512. The Rulv cases expect those bytes to stay
    // zero, so the flag is part of the comparison and not a convenience.
    if (trailer) {
        b[508] = 0xF6;
        b[509] = 0x28;
        b[510] = 0x55;
        b[511] = 0xAA;
    }
    return b;
}

class DiskObjectFixture : public FPDiskFixture {
protected:
    // The object of a kind on a binding of its line; the simulator takes the line's key.
    void make(Kind kind) {
        if (kind == Kind::Rulv) {
            rulvBinding = std::make_unique<BaseAPIEx_Rulv>();
            sim.setKey(installedKeys().at(COSKEY_DISK_TRANSPORT_KEY_RULV));
            // The guard lasts until the return, so the line switch and the creation of the disk
            // object happen under one hold of the simulator lock.
            auto g = sim.lock();
            sim.storage.rulvLine = true;
            rulvDisk = new DiskAPI_RulvDisk(rulvBinding.get());
            // The unique_ptr takes ownership here; the raw pointer beside it stays as a typed view
            // for the calls that the DiskAPI interface does not offer with Rulv records.
            disk.reset(rulvDisk);
            return;
        }
        tvBinding = std::make_unique<BaseAPIEx_RulvTV>();
        useChannel(true);
        if (kind == Kind::Base) disk = std::make_unique<DiskAPI_FPDiskBase>(tvBinding.get(), true);
        if (kind == Kind::Type3) disk = std::make_unique<DiskAPI_FPDiskType3>(tvBinding.get(), true);
        if (kind == Kind::KQVE) disk = std::make_unique<DiskAPI_FPDiskKQVE>(tvBinding.get());
    }

    // With announced left at -1 the table reports as many entries as it holds. Another value makes
    // the announced count disagree with the entries, for example 22 announced over three present.
    void setLuns(const std::vector<disksim::StorageModel::Lun>& luns, int announced = -1) {
        auto g = sim.lock();
        sim.storage.luns = luns;
        sim.storage.announcedCount = announced;
    }

    // The bindings are declared before the disk because members are destroyed in reverse order:
    // the disk object, which was given a raw binding pointer, goes first.
    std::unique_ptr<BaseAPIEx_RulvTV> tvBinding;
    std::unique_ptr<BaseAPIEx_Rulv> rulvBinding;
    std::unique_ptr<DiskAPI> disk;
    // Not an owner. It is set only when a Rulv disk is made, and is usable only as long as that
    // object is still the one held by the unique_ptr.
    DiskAPI_RulvDisk* rulvDisk = nullptr;
};

// One call and everything it may leave behind. The states s1, s2 and s3 are what selectors 1, 2
// and 3 answer.
struct LockCase {
    const char* name;
    Kind kind;
    Op op;
    uint64_t target;
    Bytes s1, s2, s3;
    COSRet expected;
    // The selectors in the order they are read. An empty list means the call must end before any
    // transfer.
    std::vector<uint8_t> selectorsRead;
    int codeWritten;  // -1: no lock block
    uint8_t status;   // Status: the state reported
};

// Selectors that should not be consulted often hold a misleading state, so that reading the wrong
// one changes the result: BaseStatusUnlocked has locked in 1 and 3 but unlocked in 2. In
// KQVELockSecondUnlocked selector 1 answers AA 55, which is not unlocked, so selector 2 is read as
// well; it answers 55 AA and the block goes out with code 0x02.
const LockCase kLockCases[] = {
    {"BaseLockOnLockedState", Kind::Base, Op::Lock, 1, kLocked, kOther, kOther, COSRET_DISK_ALREADY_LOCKED, {1}, -1, 0},
    {"BaseLockOnUnlockedState", Kind::Base, Op::Lock, 1, kUnlocked, kOther, kOther, COSRET_OK, {1}, 0x02, 0},
    {"BaseLockOnOtherState", Kind::Base, Op::Lock, 9, kOther, kOther, kOther, COSRET_OK, {1}, 0x02, 0},
    {"BaseUnlock", Kind::Base, Op::Unlock, 1, kUnlocked, kLocked, kOther, COSRET_OK, {2}, 0x01, 0},
    {"BaseUnlockAlreadyUnlocked", Kind::Base, Op::Unlock, 1, kLocked, kUnlocked, kOther,
     COSRET_DISK_ALREADY_UNLOCKED, {2}, -1, 0},
    {"BaseUnlockTarget2", Kind::Base, Op::Unlock, 2, kLocked, kLocked, kLocked, COSRET_ARGUMENTBAD, {}, -1, 0},
    {"BaseStatusUnlocked", Kind::Base, Op::Status, 1, kLocked, kUnlocked, kLocked, COSRET_OK, {2}, -1, 0},
    {"BaseStatusLocked", Kind::Base, Op::Status, 1, kUnlocked, kLocked, kUnlocked, COSRET_OK, {2}, -1, 1},
    {"BaseStatusOther", Kind::Base, Op::Status, 1, kUnlocked, kOther, kUnlocked, COSRET_OK, {2}, -1, 1},
    {"BaseStatusTarget2", Kind::Base, Op::Status, 2, kLocked, kLocked, kLocked, COSRET_ARGUMENTBAD, {}, -1, 0},
    {"Type3UnlockTarget1", Kind::Type3, Op::Unlock, 1, kOther, kLocked, kOther, COSRET_OK, {2}, 0x00, 0},
    {"Type3UnlockTarget2", Kind::Type3, Op::Unlock, 2, kOther, kOther, kLocked, COSRET_OK, {3}, 0x01, 0},
    {"Type3UnlockTarget3", Kind::Type3, Op::Unlock, 3, kLocked, kLocked, kLocked, COSRET_ARGUMENTBAD, {}, -1, 0},
    {"KQVELockFirstUnlocked", Kind::KQVE, Op::Lock, 1, kUnlocked, kOther, kOther, COSRET_OK, {1}, 0x02, 0},
    {"KQVELockSecondUnlocked", Kind::KQVE, Op::Lock, 1, kLocked, kUnlocked, kOther, COSRET_OK, {1, 2}, 0x02, 0},
    {"KQVELockNeitherUnlocked", Kind::KQVE, Op::Lock, 1, kOther, kLocked, kUnlocked, COSRET_DISK_ALREADY_LOCKED,
     {1, 2}, -1, 0},
    {"KQVEUnlockTarget1", Kind::KQVE, Op::Unlock, 1, kLocked, kOther, kOther, COSRET_OK, {1}, 0x00, 0},
    {"KQVEUnlockTarget2", Kind::KQVE, Op::Unlock, 2, kOther, kLocked, kOther, COSRET_OK, {2}, 0x01, 0},
    {"KQVEStatusTarget2", Kind::KQVE, Op::Status, 2, kUnlocked, kLocked, kUnlocked, COSRET_OK, {2}, -1, 1},
    {"KQVEStatusTarget3", Kind::KQVE, Op::Status, 3, kLocked, kLocked, kLocked, COSRET_ARGUMENTBAD, {}, -1, 0},
    {"RulvLock", Kind::Rulv, Op::Lock, 1, kUnlocked, kOther, kOther, COSRET_OK, {1}, 0x02, 0},
    {"RulvLockOnLockedState", Kind::Rulv, Op::Lock, 1, kLocked, kOther, kOther, COSRET_DISK_ALREADY_LOCKED, {1}, -1,
     0},
    {"RulvUnlockAnyTarget", Kind::Rulv, Op::Unlock, 7, kLocked, kUnlocked, kUnlocked, COSRET_OK, {1}, 0x01, 0},
    {"RulvStatus", Kind::Rulv, Op::Status, 1, kLocked, kLocked, kLocked, COSRET_NOT_SUPPORTED, {}, -1, 0},
};

// GoogleTest finds this overload through the namespace of the argument and prints the case name in
// failures; otherwise it would dump the raw bytes of the struct.
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class DiskLockTest : public DiskObjectFixture, public ::testing::WithParamInterface<LockCase> {};

TEST_P(DiskLockTest, ReadsTheStateItsClassNamesAndWritesTheBlockOnlyWhenThereIsSomethingToDo) {
    const LockCase& c = GetParam();
    make(c.kind);
    CommUtil_SetTimeScale(50);
    {
        auto g = sim.lock();
        // The empty first element makes the selector number usable as the index, since selectors
        // start at 1.
        sim.storage.lockState = {Bytes{}, c.s1, c.s2, c.s3};
    }
    // Drops what the setup may have recorded, because the checks below compare whole lists and
    // expect exact counts for this one call.
    clearRecords();
    const uint64_t before = CommUtil_GetTickCount();
    // Neither 0 nor 1, so a status call that reports success without writing its output fails the
    // comparison at the end.
    uint8_t status = 0xEE;
    COSRet rc = COSRET_OK;
    if (c.op == Op::Lock) rc = disk->lockDisk(handle, &ctx, c.target);
    if (c.op == Op::Unlock) rc = disk->unlockDisk(handle, &ctx, c.target);
    if (c.op == Op::Status) rc = disk->getLockStatus(handle, &ctx, c.target, &status);
    const uint64_t elapsed = CommUtil_GetTickCount() - before;
    EXPECT_EQ(rc, c.expected);

    auto g = sim.lock();
    EXPECT_EQ(sim.storage.stateReads, c.selectorsRead);
    // Covers refused targets and the Rulv status query: they must be turned down without a single
    // transfer, not after a wasted read.
    if (c.selectorsRead.empty()) {
        EXPECT_TRUE(sim.transfers.empty());
    }
    if (c.codeWritten < 0) {
        EXPECT_TRUE(sim.vendorWrites.empty());
    } else {
        // A fatal assertion, because the next lines index element 0.
        ASSERT_EQ(sim.vendorWrites.size(), 1u);
        EXPECT_EQ(sim.vendorWrites[0].cdb,
                  cdbOf({0x3B, 0x09, 0x03, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0x00}));
        // The comparison covers all 512 bytes, so stray data between the code and the trailer
        // fails too.
        EXPECT_EQ(sim.vendorWrites[0].data, lockBlock(static_cast<uint8_t>(c.codeWritten), c.kind != Kind::Rulv));
        EXPECT_EQ(sim.storage.lockCodes, std::vector<uint8_t>{static_cast<uint8_t>(c.codeWritten)});
        // The block travels under the transport key, never plain.
        ASSERT_FALSE(sim.transfers.empty());
        EXPECT_NE(sim.transfers.back().dataOut, sim.vendorWrites[0].data);
        // Except on Rulv, a written lock block has to be accompanied by at least 512 ticks between
        // call and return. This guards a wait in the call, which a change could drop without
        // altering any byte sent.
        if (c.kind != Kind::Rulv) {
            EXPECT_GE(elapsed, 512u);
        }
    }
    // The output value is judged only after a successful status call; refused ones leave it
    // unspecified here.
    if (c.op == Op::Status && c.expected == COSRET_OK) {
        EXPECT_EQ(status, c.status);
    }
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, DiskLockTest, ::testing::ValuesIn(kLockCases),
                         [](const ::testing::TestParamInfo<LockCase>& i) { return std::string(i.param.name); });

TEST_F(DiskObjectFixture, AFailedLockWriteReturnsTheTransportsCode) {
    make(Kind::Base);
    {
        auto g = sim.lock();
        sim.failWrites = true;
    }
    const COSRet rc = disk->lockDisk(handle, &ctx, 1);
    EXPECT_NE(rc, COSRET_OK);
    // Rules out that the call stopped at the state check. The failure has to come from the write
    // itself.
    EXPECT_NE(rc, COSRET_DISK_ALREADY_LOCKED);
    auto g = sim.lock();
    EXPECT_TRUE(sim.storage.lockCodes.empty());
}

TEST_F(DiskObjectFixture, SectorSizeIs512OnTheFingerprintDisksAndAbsentOnRulv) {
    make(Kind::KQVE);
    uint64_t size = 0;
    EXPECT_EQ(disk->getSectorSize(handle, &ctx, &size), COSRET_OK);
    EXPECT_EQ(size, 512u);
    EXPECT_EQ(disk->getSectorSize(handle, &ctx, nullptr), COSRET_ARGUMENTBAD);
    // The answer is "not supported" even with a null buffer, so support is decided ahead of the
    // argument check. The Rulv partition write below behaves the same way.
    EXPECT_EQ(disk->readBlockData(handle, &ctx, 0, nullptr, 1), COSRET_NOT_SUPPORTED);
    // Replaces the KQVE object in the same test, so the final transfer count of zero covers the
    // calls on both disks.
    make(Kind::Rulv);
    EXPECT_EQ(disk->getSectorSize(handle, &ctx, &size), COSRET_NOT_SUPPORTED);
    EXPECT_EQ(disk->setPartitionInfo(handle, &ctx, nullptr, 1), COSRET_NOT_SUPPORTED);
    EXPECT_EQ(transferCount(), 0u);
}

// ---------------------------------------------------------------- partition tables

std::vector<disksim::StorageModel::Lun> threeLuns() {
    std::vector<disksim::StorageModel::Lun> l(3);
    for (size_t i = 0; i < l.size(); ++i) {
        l[i].attribute1 = 0x11223344u + static_cast<uint32_t>(i);
        l[i].attribute2 = static_cast<uint32_t>(i + 1);
        // Rows and fields get different values, so a swapped field or a wrong row shows. The first
        // extent uses all eight bytes, which also exposes truncation and wrong byte order.
        l[i].extent1 = 0x0102030405060708ull * (i + 1);
        l[i].extent2 = 0x100000 + i;
    }
    return l;
}

TEST_F(DiskObjectFixture, FingerprintTableIsReadWithItsCountRules) {
    make(Kind::Base);
    setLuns(threeLuns());
    _COSAPI_LunInfo luns[4]{};
    // Room for two rows on a disk with three: the call fails, raises the count to the three needed
    // and leaves the array alone.
    uint64_t count = 2;
    EXPECT_EQ(disk->getPartitionInfo(handle, &ctx, luns, &count), COSRET_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(luns[0].validMask, 0u);  // nothing filled

    // A null array with a count of zero is the size query and succeeds.
    count = 0;
    EXPECT_EQ(disk->getPartitionInfo(handle, &ctx, nullptr, &count), COSRET_OK);
    EXPECT_EQ(count, 3u);

    count = 4;
    ASSERT_EQ(disk->getPartitionInfo(handle, &ctx, luns, &count), COSRET_OK);
    ASSERT_EQ(count, 3u);
    const auto want = threeLuns();
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Five bits for the five fields checked below. The Rulv test expects 0x1E with the first
        // attribute untouched, which makes bit 0 the mark of that attribute.
        EXPECT_EQ(luns[i].validMask, 0x1Fu);
        EXPECT_EQ(luns[i].attribute1, want[i].attribute1);
        EXPECT_EQ(luns[i].attribute2, want[i].attribute2);
        EXPECT_EQ(luns[i].extent1, want[i].extent1);
        EXPECT_EQ(luns[i].extent2, want[i].extent2);
        EXPECT_EQ(luns[i].sectorSize, 512u);
    }
    EXPECT_EQ(disk->getPartitionInfo(handle, &ctx, luns, nullptr), COSRET_ARGUMENTBAD);

    auto g = sim.lock();
    ASSERT_FALSE(sim.transfers.empty());
    EXPECT_EQ(sim.transfers.back().cdb, cdbOf({0x3C, 0x04, 0x02}));
    // The whole block is read whatever the number of rows; three entries would take just 8 + 3 *
    // 24 = 80 bytes.
    EXPECT_EQ(sim.transfers.back().length, 512u);
}

TEST_F(DiskObjectFixture, ATableAnnouncingMoreThanFitsIsRefusedButCounted) {
    make(Kind::KQVE);
    // With an 8-byte header and 24-byte entries, 22 entries would need 8 + 22 * 24 = 536 bytes,
    // more than the 512 read. The array has room for 32, so the refusal comes from the table and
    // not from the caller's buffer.
    setLuns(threeLuns(), 22);
    _COSAPI_LunInfo luns[32]{};
    uint64_t count = 32;
    EXPECT_EQ(disk->getPartitionInfo(handle, &ctx, luns, &count), COSRET_RECEIVE_DATA_INVALID);
    // On invalid data the caller's count stays as passed, unlike the too-small case, where it is
    // replaced.
    EXPECT_EQ(count, 32u);
    count = 0;
    EXPECT_EQ(disk->getPartitionInfo(handle, &ctx, nullptr, &count), COSRET_OK);
    EXPECT_EQ(count, 22u);
    // An empty table is a success with zero rows, not an error.
    setLuns({});
    count = 5;
    EXPECT_EQ(disk->getPartitionInfo(handle, &ctx, luns, &count), COSRET_OK);
    EXPECT_EQ(count, 0u);
}

TEST_F(DiskObjectFixture, RulvTableConvertsItsAttributeAndKeepsTheCallersFirstOne) {
    make(Kind::Rulv);
    std::vector<disksim::StorageModel::Lun> l(3);
    // The expected values 4, 0 and 8 agree with keeping bits 2 and 3 alone: 0x24 & 0x0C is 4, 0x03
    // & 0x0C is 0 and 0x18 & 0x0C is 8.
    const uint32_t attributes[3] = {0x24, 0x03, 0x18};
    for (size_t i = 0; i < 3; ++i) {
        l[i].attribute1 = attributes[i];
        l[i].extent1 = 0x80000000u + i;
        l[i].extent2 = 0x1000 * (i + 1);
        l[i].extra.fill(static_cast<uint8_t>(0xC0 + i));
    }
    setLuns(l);

    _COSAPI_LunInfo luns[4]{};
    // The pattern makes an untouched field visible, since this line must leave the first attribute
    // to the caller and clear its bit in the mask.
    for (auto& lun : luns) lun.attribute1 = 0xDEADBEEF;
    uint64_t count = 4;
    ASSERT_EQ(disk->getPartitionInfo(handle, &ctx, luns, &count), COSRET_OK);
    ASSERT_EQ(count, 3u);
    const uint32_t kinds[3] = {4, 0, 8};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(luns[i].validMask, 0x1Eu);
        EXPECT_EQ(luns[i].attribute1, 0xDEADBEEFu);
        EXPECT_EQ(luns[i].attribute2, kinds[i]);
        EXPECT_EQ(luns[i].extent1, 0x80000000u + i);
        EXPECT_EQ(luns[i].extent2, 0x1000u * (i + 1));
        EXPECT_EQ(luns[i].sectorSize, 512u);
    }

    // The disk's own records, extra bytes included.
    _RulvUSBDevLunInfo rulv[3]{};
    count = 3;
    ASSERT_EQ(rulvDisk->getPartitionInfo(handle, &ctx, rulv, &count), COSRET_OK);
    EXPECT_EQ(rulv[2].attribute, 0x18u);
    EXPECT_EQ(rulv[2].extra[15], 0xC2);
    auto g = sim.lock();
    EXPECT_EQ(sim.transfers.back().cdb, cdbOf({0x3C, 0x04, 0x02, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0x00}));
}

TEST_F(DiskObjectFixture, RulvDiskWithMoreThanFourPartitionsAnswersOnlyTheCountQuery) {
    make(Kind::Rulv);
    setLuns(std::vector<disksim::StorageModel::Lun>(5));
    _COSAPI_LunInfo luns[8]{};
    uint64_t count = 8;
    // Room for eight is enough for five partitions, yet the call is refused and the count stays 8.
    // The caller learns the real number from the query with a null array further down.
    EXPECT_EQ(disk->getPartitionInfo(handle, &ctx, luns, &count), COSRET_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 8u);
    _RulvUSBDevLunInfoAll all{};
    EXPECT_EQ(rulvDisk->getAllPartitionInfo(handle, &ctx, &all), COSRET_BUFFER_TOO_SMALL);
    EXPECT_EQ(all.count, 5u);
    count = 0;
    EXPECT_EQ(disk->getPartitionInfo(handle, &ctx, nullptr, &count), COSRET_OK);
    EXPECT_EQ(count, 5u);
    // An array of 2 on a disk of 3: the count needed comes back.
    setLuns(std::vector<disksim::StorageModel::Lun>(3));
    count = 2;
    EXPECT_EQ(disk->getPartitionInfo(handle, &ctx, luns, &count), COSRET_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3u);
    // Nineteen records announced and room for 32, so the array size cannot be the reason for the
    // refusal.
    setLuns(std::vector<disksim::StorageModel::Lun>(3), 19);
    _RulvUSBDevLunInfo rulv[32]{};
    count = 32;
    EXPECT_EQ(rulvDisk->getPartitionInfo(handle, &ctx, rulv, &count), COSRET_RECEIVE_DATA_INVALID);
}

TEST_F(DiskObjectFixture, Type2WritesTheTableTheDiskReadsBack) {
    tvBinding = std::make_unique<BaseAPIEx_RulvTV>();
    useChannel(true);
    // A local object on the fixture's binding, as the fixture's factory has no case for this
    // class. It is destroyed before the binding.
    DiskAPI_FPDiskType2 type2(tvBinding.get(), true);
    std::vector<_COSAPI_LunInfo> luns(21);
    for (size_t i = 0; i < luns.size(); ++i) {
        luns[i] = _COSAPI_LunInfo{0x1F, 0x11223344u, static_cast<uint32_t>(i), 0x0102030405060708ull, i * 100, 512};
    }
    clearRecords();
    // 21 entries would end at 8 + 21 * 24 = 512 and leave no room for the four-byte trailer, so 20
    // is the limit. 256 would become 0 in a single count byte, and as the vector holds 21 rows it
    // must be refused before the rows are read.
    EXPECT_EQ(type2.setPartitionInfo(handle, &ctx, luns.data(), 21), COSRET_IN_DATA_INVALID);
    EXPECT_EQ(type2.setPartitionInfo(handle, &ctx, luns.data(), 256), COSRET_IN_DATA_INVALID);
    EXPECT_EQ(type2.setPartitionInfo(handle, &ctx, luns.data(), 0), COSRET_ARGUMENTBAD);
    EXPECT_EQ(type2.setPartitionInfo(handle, &ctx, nullptr, 1), COSRET_ARGUMENTBAD);
    EXPECT_EQ(transferCount(), 0u);

    ASSERT_EQ(type2.setPartitionInfo(handle, &ctx, luns.data(), 20), COSRET_OK);
    {
        auto g = sim.lock();
        ASSERT_EQ(sim.storage.tableWrites.size(), 1u);
        // A reference into the simulator's records, so it is used only inside this block while the
        // lock is held.
        const Bytes& b = sim.storage.tableWrites[0];
        EXPECT_EQ(sim.vendorWrites.back().cdb, cdbOf({0x3B, 0x08}));
        EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), (Bytes{0, 0, 0, 0, 0, 0, 0, 20}));
        // First entry on the wire: attribute1, attribute2, extent1, extent2, little-endian.
        EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 32),
                  hex("44332211 00000000 0807060504030201 0000000000000000"));
        // 20 entries end at byte 488; zeros up to the trailer.
        EXPECT_NE(Bytes(b.begin() + 464, b.begin() + 488), Bytes(24, 0));
        EXPECT_EQ(Bytes(b.begin() + 488, b.begin() + 508), Bytes(20, 0));
        // The same four trailer bytes that close the lock block of the fingerprint disks.
        EXPECT_EQ(Bytes(b.begin() + 508, b.end()), hex("F62855AA"));
    }
    _COSAPI_LunInfo back[21]{};
    uint64_t count = 21;
    ASSERT_EQ(type2.getPartitionInfo(handle, &ctx, back, &count), COSRET_OK);
    ASSERT_EQ(count, 20u);
    // Row 19 is the last one written, with 19 as its second attribute and 19 * 100 = 1900 as its
    // second extent, so the end of the table survives the round trip.
    EXPECT_EQ(back[19].attribute2, 19u);
    EXPECT_EQ(back[19].extent2, 1900u);
}

}  // namespace
