// The fingerprint disks' finger operations against the disk simulator, on each
// channel: the plain fingerprint disk, an enciphered one (Type1), the Rulv disk and
// the KQVE disk, which names the index it enrolls.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "COSAPI_Biometric.h"
#include "DiskFixture.h"
#include "FPAPI_FPDisk.h"

using namespace disktest;

namespace {

enum class Kind { Plain, Type1, Rulv, KQVE };

// `name` becomes the suffix of the test names, so it must be unique and hold only letters, digits
// or underscores.
struct Variant {
    const char* name;
    Kind kind;
};

const Variant kVariants[] = {
    {"FPDiskBase", Kind::Plain},
    {"FPDiskType1", Kind::Type1},
    {"RulvDisk", Kind::Rulv},
    {"FPDiskKQVE", Kind::KQVE},
};

// Zeroes the record before marking it as an index, so no field is left undefined. The tests free
// data records only, not these.
_COSAPI_FPRecord indexRecord(uint64_t index) {
    _COSAPI_FPRecord r{};
    COSAPI_InitFPRecord_Index(&r, index);
    return r;
}

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Variant;
// failures then show the name instead of raw bytes.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

// Runs each TEST_P once per entry of kVariants. The tests speak to the disk only through the FPAPI
// interface, and settle the differences between the channels with kqve().
class DiskFingerTest : public DiskFixture, public ::testing::WithParamInterface<Variant> {
protected:
    void SetUp() override {
        DiskFixture::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that method only, so it has to
        // be asked for here before going on without a connected disk.
        if (IsSkipped() || HasFatalFailure()) return;
        switch (GetParam().kind) {
        case Kind::Plain:
            // The plain channel: no encipherment, and the simulator is given no key.
            fp.reset(new FPAPI_FPDiskBase(&rulvtv, false));
            break;
        case Kind::Type1:
            // The same binding as the plain disk but enciphered, so the simulator needs the key
            // that belongs to RulvTV.
            fp.reset(new FPAPI_FPDiskType1(&rulvtv, true));
            sim.setKey(installedKeys().at(COSKEY_DISK_TRANSPORT_KEY_RULVTV));
            break;
        case Kind::Rulv:
            // This disk runs over the other binding, so the simulator gets the Rulv key instead.
            fp.reset(new FPAPI_RulvDisk(&rulv));
            sim.setKey(installedKeys().at(COSKEY_DISK_TRANSPORT_KEY_RULV));
            break;
        case Kind::KQVE:
            fp.reset(new FPAPI_FPDiskKQVE(&rulvtv));
            sim.setKey(installedKeys().at(COSKEY_DISK_TRANSPORT_KEY_RULVTV));
            break;
        }
    }

    bool kqve() const { return GetParam().kind == Kind::KQVE; }

    // The command bytes the disk accepted, in order, and how many blocks it refused.
    std::vector<uint8_t> codes() {
        auto g = sim.lock();
        // Checked on every call, so a test that looks at the commands also fails if a block was
        // enciphered under the wrong key.
        EXPECT_EQ(sim.rejectedBlocks, 0u);
        std::vector<uint8_t> out;
        for (const auto& c : sim.commands) out.push_back(c.code);
        return out;
    }
    // Returns a copy made under the lock, so callers can look through it without holding the
    // simulator.
    std::vector<disksim::Command> commands() {
        auto g = sim.lock();
        return sim.commands;
    }
    void clearCommands() {
        auto g = sim.lock();
        sim.commands.clear();
        sim.transfers.clear();
    }
    // Counts exchanges rather than accepted commands, so zero shows that nothing reached the disk.
    size_t transferCount() {
        auto g = sim.lock();
        return sim.transfers.size();
    }

    // Only the KQVE disk is told `target`; on the other channels the disk chooses the index
    // itself.
    COSRet enroll(uint64_t target) {
        _COSAPI_EnrollFPMessage msg{};
        COSAPI_InitFPRecord_Index(&msg.record, target);
        return fp->enrollFP(handle, &ctx, &msg);
    }

    BaseAPIEx_RulvTV rulvtv;
    BaseAPIEx_Rulv rulv;
    // Declared after the bindings it points to, so it is destroyed before them.
    std::unique_ptr<FPAPI> fp;
};

}  // namespace

// Except on KQVE, enrolling first reads the finger list (05) and then starts (01). The poll reads
// the list again, and the finger missing from the first list is the new one.
TEST_P(DiskFingerTest, EnrollingOnAnEmptyDiskThenPollingFindsTheNewFinger) {
    ASSERT_EQ(enroll(0), COSRET_OK);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(codes(), (kqve() ? std::vector<uint8_t>{0x01} : std::vector<uint8_t>{0x05, 0x01}));
    _COSAPI_FPRecord got{};
    ASSERT_EQ(fp->getEnrollFPState(handle, &ctx, nullptr, &got), COSRET_OK);
    EXPECT_EQ(got.dataType, static_cast<uint32_t>(COSAPI_FPDATA_INDEX));
    EXPECT_EQ(got.data.fingerIndex, 0u);
}

TEST_P(DiskFingerTest, APollFindingFingerThreeReturnsIndexThree) {
    {
        auto g = sim.lock();
        // Index 3 is the lowest free one. Finger 9 lies above the gap, so taking the last finger
        // of the list would give the wrong answer.
        sim.fingers = {0, 1, 2, 9};
    }
    ASSERT_EQ(enroll(3), COSRET_OK);
    if (kqve()) {
        EXPECT_EQ(commands().back().data, hex("03")) << "the KQVE disk is told its target";
    }
    {
        auto g = sim.lock();
        // Set after enroll(), whose own exchanges would otherwise use up the busy reply before the
        // poll.
        sim.busyReads = 1;
    }
    // 77 is on no list here, so it shows whether the poll wrote to the record.
    _COSAPI_FPRecord got = indexRecord(77);
    EXPECT_EQ(fp->getEnrollFPState(handle, &ctx, nullptr, &got), COSRET_DEV_WAITING);
    EXPECT_EQ(got.data.fingerIndex, 77u) << "nothing found yet";
    ASSERT_EQ(fp->getEnrollFPState(handle, &ctx, nullptr, &got), COSRET_OK);
    EXPECT_EQ(got.data.fingerIndex, 3u);
}

// Starting the enrolment succeeds whatever the status; it is the poll that reports it. Each case
// therefore enrolls anew, and the record must keep its 77 because none of these statuses yields a
// finger.
TEST_P(DiskFingerTest, EnrollmentStatusesComeBackMapped) {
    const struct {
        uint8_t status;
        COSRet rc;
    } cases[] = {{0x25, COSRET_DEV_WAITING}, {0x19, COSRET_DEV_FP_REDUNDANT}, {0x21, COSRET_DEV_FP_GOOD_FINGER},
                 {0x03, COSRET_DEV_FP_NO_FINGER}};
    for (const auto& c : cases) {
        {
            auto g = sim.lock();
            sim.enrollStatus = c.status;
        }
        ASSERT_EQ(enroll(5), COSRET_OK);
        _COSAPI_FPRecord got = indexRecord(77);
        EXPECT_EQ(fp->getEnrollFPState(handle, &ctx, nullptr, &got), c.rc) << std::hex << int(c.status);
        EXPECT_EQ(got.data.fingerIndex, 77u);
    }
}

TEST_P(DiskFingerTest, VerificationResultsFillTheCallersRoom) {
    {
        auto g = sim.lock();
        sim.fingers = {2, 5};
        sim.verifyMatches = {2, 5};
    }
    // The cast gives null a pointer type, so overload resolution settles on the form that takes a
    // message.
    ASSERT_EQ(fp->verifyFP(handle, &ctx, static_cast<const _COSAPI_VerifyFPMessage*>(nullptr)), COSRET_OK);
    _COSAPI_VerifyFPResult results[2] = {};
    // A marker, to show that filling in the record leaves this field alone.
    results[0].result = 1234;
    // The count is the room on entry and the number of matches on return: 1 goes in, 2 comes out.
    uint64_t count = 1;
    EXPECT_EQ(fp->getVerifyFPState(handle, &ctx, nullptr, results, &count), COSRET_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);

    // The disk keeps its answer; the next read with room takes it.
    ASSERT_EQ(fp->getVerifyFPState(handle, &ctx, nullptr, results, &count), COSRET_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(results[0].record.dataType, static_cast<uint32_t>(COSAPI_FPDATA_INDEX));
    EXPECT_EQ(results[0].record.data.fingerIndex, 2u);
    EXPECT_EQ(results[1].record.data.fingerIndex, 5u);
    EXPECT_EQ(results[0].result, 1234) << "the result word is not touched";

    // Without a results array the call only reports how many there are, so zero room is accepted.
    uint64_t only = 0;
    EXPECT_EQ(fp->getVerifyFPState(handle, &ctx, nullptr, nullptr, &only), COSRET_OK);
    EXPECT_EQ(only, 2u);
    EXPECT_EQ(fp->getVerifyFPState(handle, &ctx, nullptr, results, nullptr), COSRET_ARGUMENTBAD);
    EXPECT_EQ(codes(), std::vector<uint8_t>{0x02}) << "the polls send nothing";
}

TEST_P(DiskFingerTest, VerifyStateOfOneFinger) {
    {
        auto g = sim.lock();
        sim.fingers = {7};
        sim.verified[7] = true;
    }
    const _COSAPI_FPRecord seven = indexRecord(7), four = indexRecord(4);
    // 9 is neither of the two answers, so a state that was not written can be told apart.
    uint8_t state = 9;
    ASSERT_EQ(fp->getFPVerifyState(handle, &ctx, &seven, &state), COSRET_OK);
    EXPECT_EQ(state, 1);
    // The index sits in the upper half of the byte: 7 becomes 70. Index 16 would no longer fit,
    // and RefusalsSendNothing checks that it is refused.
    EXPECT_EQ(commands().back().data, hex("70"));
    ASSERT_EQ(fp->getFPVerifyState(handle, &ctx, &four, &state), COSRET_OK) << "status 0D is an answer";
    EXPECT_EQ(state, 0);
    {
        auto g = sim.lock();
        // Unlike 0D, this status is an error, so the caller's state must keep its 9.
        sim.forcedStatus[0x51] = 0x0C;
    }
    state = 9;
    EXPECT_EQ(fp->getFPVerifyState(handle, &ctx, &seven, &state), COSRET_DEV_STORAGE_ERROR);
    EXPECT_EQ(state, 9);
}

TEST_P(DiskFingerTest, ListAbortAndCalibrate) {
    {
        auto g = sim.lock();
        sim.fingers = {1, 4, 6};
    }
    uint64_t count = 0;
    ASSERT_EQ(fp->getFPList(handle, &ctx, nullptr, &count), COSRET_OK);
    EXPECT_EQ(count, 3u);
    _COSAPI_FPRecord records[3] = {};
    // Room for two of three fingers: the call fails but sets the count to 3, which the next call
    // uses as its room.
    count = 2;
    EXPECT_EQ(fp->getFPList(handle, &ctx, records, &count), COSRET_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(fp->getFPList(handle, &ctx, records, &count), COSRET_OK);
    EXPECT_EQ(records[2].data.fingerIndex, 6u);

    ASSERT_EQ(fp->calibrateFP(handle, &ctx), COSRET_OK);
    ASSERT_EQ(fp->verifyFP(handle, &ctx, static_cast<const _COSAPI_VerifyFPMessage*>(nullptr)), COSRET_OK);
    ASSERT_EQ(fp->abortFP(handle, &ctx), COSRET_OK);
    uint64_t n = 4;
    // The abort shows up here: the poll of the stopped verification reports a cancel instead of
    // results.
    EXPECT_EQ(fp->getVerifyFPState(handle, &ctx, nullptr, nullptr, &n), COSRET_DEV_OP_CANCEL);
    // Three list calls, of which the count query and the refused one also ask the disk, then
    // calibrate, verify and abort. The poll adds no command.
    EXPECT_EQ(codes(), (std::vector<uint8_t>{0x05, 0x05, 0x05, 0x07, 0x02, 0x04}));
    // Taken only now because codes() locks the simulator itself.
    auto g = sim.lock();
    EXPECT_TRUE(sim.calibrated);
}

TEST_P(DiskFingerTest, DeleteNoneAllOrAList) {
    {
        auto g = sim.lock();
        sim.fingers = {1, 2, 3, 4};
    }
    // A real array with count zero, as opposed to the null array further down, which stands for
    // every finger.
    const _COSAPI_FPRecord none[1] = {indexRecord(1)};
    EXPECT_EQ(fp->deleteFP(handle, &ctx, none, 0), COSRET_OK);
    EXPECT_EQ(transferCount(), 0u) << "an empty list deletes nothing and sends nothing";

    // A data record in the middle stops the list after the fingers before it.
    _COSAPI_FPRecord mixed[3] = {indexRecord(1), {}, indexRecord(3)};
    const uint8_t blob[2] = {1, 2};
    ASSERT_EQ(COSAPI_InitFPRecord_Data(&mixed[1], blob, sizeof(blob)), COSRET_OK);
    // Records are checked one at a time while deleting: finger 1 is already gone when the data
    // record is met, and finger 3 is never reached.
    EXPECT_EQ(fp->deleteFP(handle, &ctx, mixed, 3), COSRET_ARGUMENTBAD);
    COSAPI_FreeFPRecord(&mixed[1]);
    {
        auto g = sim.lock();
        EXPECT_EQ(sim.fingers, (std::set<uint8_t>{2, 3, 4}));
    }
    // A finger the disk does not have ends the list with the disk's status.
    const _COSAPI_FPRecord list[3] = {indexRecord(2), indexRecord(8), indexRecord(4)};
    // Finger 2 is deleted, 8 is not on the disk, and 4 stays because the list ends there.
    EXPECT_EQ(fp->deleteFP(handle, &ctx, list, 3), COSRET_IN_DATA_INVALID);
    {
        auto g = sim.lock();
        EXPECT_EQ(sim.fingers, (std::set<uint8_t>{3, 4}));
    }
    // With a null array the count of 5 plays no part.
    EXPECT_EQ(fp->deleteFP(handle, &ctx, nullptr, 5), COSRET_OK);
    const auto c = commands();
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c.back().code, 0x03);
    EXPECT_TRUE(c.back().data.empty()) << "no data: every finger";
    auto g = sim.lock();
    EXPECT_TRUE(sim.fingers.empty());
}

// Each finger owns 33 bytes: a length byte, then the text padded with zeros. Finger 7 starts at 7
// * 33 = 231, which is 00E7, and 0021 is the record size of 33.
TEST_P(DiskFingerTest, FingerNamesLiveInThirtyThreeByteRecords) {
    const _COSAPI_FPRecord seven = indexRecord(7);
    ASSERT_EQ(fp->writeFPName(handle, &ctx, &seven, "alice"), COSRET_OK);
    EXPECT_EQ(commands().back().data, hex("00E7 0021 05 616C696365 000000000000000000000000000000000000000000000000000000"));
    {
        auto g = sim.lock();
        EXPECT_EQ(sim.names[231], 5);
        EXPECT_EQ(std::memcmp(&sim.names[232], "alice", 5), 0);
    }
    char name[40];
    // Filled with x so that the terminator found below must come from readFPName.
    std::memset(name, 'x', sizeof(name));
    // Five bytes hold the letters but not the terminator. Unlike the list calls, this refusal does
    // not report the room needed.
    uint64_t length = 5;
    EXPECT_EQ(fp->readFPName(handle, &ctx, &seven, name, &length), COSRET_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 5u);
    length = 6;
    ASSERT_EQ(fp->readFPName(handle, &ctx, &seven, name, &length), COSRET_OK);
    EXPECT_EQ(length, 6u);
    EXPECT_STREQ(name, "alice");
    EXPECT_EQ(commands().back().data, hex("00E7 0021"));

    // The longest name accepted, on the last finger that has a record: 199 * 33 = 6567, so the
    // record ends at 6600. A 32-byte name and finger 200 are refused in RefusalsSendNothing.
    const std::string longest(31, 'n');
    const _COSAPI_FPRecord last = indexRecord(199);
    ASSERT_EQ(fp->writeFPName(handle, &ctx, &last, longest.c_str()), COSRET_OK);
    length = sizeof(name);
    ASSERT_EQ(fp->readFPName(handle, &ctx, &last, name, &length), COSRET_OK);
    EXPECT_EQ(std::string(name), longest);
}

TEST_P(DiskFingerTest, NameRepliesThatAreNoRecordAreRefused) {
    const _COSAPI_FPRecord seven = indexRecord(7);
    const struct {
        const char* what;
        std::function<void(Bytes&)> edit;
    } cases[] = {
        {"length byte beyond the record", [](Bytes& b) { b[8] = 32; }},
        {"a record short", [](Bytes& b) {
             // Cuts the data from 33 bytes to 32. The checksum follows the data, so it moves to
             // bytes 40 and 41, right after the 8 header bytes and the 32 of data.
             b[7] = 32;
             const uint16_t c = crc(b.data(), 8 + 32);
             b[40] = static_cast<uint8_t>(c >> 8);
             b[41] = static_cast<uint8_t>(c);
         }},
    };
    for (const auto& c : cases) {
        {
            auto g = sim.lock();
            sim.editReply = [&c](Bytes& b) {
                // The hook sees the replies to other commands too; only those to 56, the name
                // read, are changed.
                if (b[3] != 0x56) return;
                c.edit(b);
                // The checksum is worked out again after the edit, so the refusal must come from
                // the record's own checks and not from a checksum mismatch. With 33 data bytes it
                // covers 41 bytes and lands at 41 and 42.
                const uint64_t n = static_cast<uint64_t>(b[6]) << 8 | b[7];
                const uint16_t sum = crc(b.data(), 8 + n);
                b[8 + n] = static_cast<uint8_t>(sum >> 8);
                b[9 + n] = static_cast<uint8_t>(sum);
            };
        }
        char name[40] = "unchanged";
        uint64_t length = sizeof(name);
        EXPECT_EQ(fp->readFPName(handle, &ctx, &seven, name, &length), COSRET_RECEIVE_DATA_INVALID) << c.what;
        EXPECT_EQ(length, sizeof(name));
        EXPECT_STREQ(name, "unchanged");
    }
    auto g = sim.lock();
    // The hook refers to a local case, and the simulator outlives this test body, so it is removed
    // before returning.
    sim.editReply = nullptr;
}

TEST_P(DiskFingerTest, RefusalsSendNothing) {
    // Each of the first three is the first index beyond a limit: 16 for the verify state, 200 for
    // names, 256 for a single byte. Finger 3 is valid, so its cases fail for their other argument.
    const _COSAPI_FPRecord i16 = indexRecord(16), i200 = indexRecord(200), i256 = indexRecord(256),
                           i3 = indexRecord(3);
    _COSAPI_FPRecord data{};
    const uint8_t blob[3] = {1, 2, 3};
    ASSERT_EQ(COSAPI_InitFPRecord_Data(&data, blob, sizeof(blob)), COSRET_OK);
    const std::string name32(32, 'a');
    char name[40];
    uint64_t length = sizeof(name);
    uint8_t state = 0;
    uint64_t count = 0;
    const struct {
        const char* what;
        std::function<COSRet()> call;
    } cases[] = {
        {"verify state of finger 16", [&] { return fp->getFPVerifyState(handle, &ctx, &i16, &state); }},
        {"verify state without a record", [&] { return fp->getFPVerifyState(handle, &ctx, nullptr, &state); }},
        {"verify state without room", [&] { return fp->getFPVerifyState(handle, &ctx, &i3, nullptr); }},
        {"delete finger 256", [&] { return fp->deleteFP(handle, &ctx, &i256, 1); }},
        {"delete a data record", [&] { return fp->deleteFP(handle, &ctx, &data, 1); }},
        {"a 32-byte name", [&] { return fp->writeFPName(handle, &ctx, &i3, name32.c_str()); }},
        {"name of finger 200", [&] { return fp->writeFPName(handle, &ctx, &i200, "x"); }},
        {"read the name of finger 200", [&] { return fp->readFPName(handle, &ctx, &i200, name, &length); }},
        {"a name of a data record", [&] { return fp->writeFPName(handle, &ctx, &data, "x"); }},
        {"no name", [&] { return fp->writeFPName(handle, &ctx, &i3, nullptr); }},
        {"read a name without a length", [&] { return fp->readFPName(handle, &ctx, &i3, name, nullptr); }},
        {"a list without a count", [&] { return fp->getFPList(handle, &ctx, nullptr, nullptr); }},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), COSRET_ARGUMENTBAD) << c.what;
    // Only this disk sends the target, so only here is a message with a usable index required.
    if (kqve()) {
        _COSAPI_EnrollFPMessage msg{};
        ASSERT_EQ(COSAPI_InitFPRecord_Data(&msg.record, blob, sizeof(blob)), COSRET_OK);
        EXPECT_EQ(fp->enrollFP(handle, &ctx, &msg), COSRET_ARGUMENTBAD) << "a data record as the target";
        COSAPI_FreeFPRecord(&msg.record);
        EXPECT_EQ(enroll(256), COSRET_ARGUMENTBAD);
        EXPECT_EQ(fp->enrollFP(handle, &ctx, nullptr), COSRET_ARGUMENTBAD);
    }
    COSAPI_FreeFPRecord(&data);
    // Checked after all the calls, so a single exchange from one of them would show.
    EXPECT_EQ(transferCount(), 0u);
    (void)count;
}

// The third argument names each instance after its variant instead of gtest's running number.
INSTANTIATE_TEST_SUITE_P(Channels, DiskFingerTest, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& p) { return std::string(p.param.name); });

// An object that did not start the enrolment compares with an empty start list: the
// one finger the disk now holds is the new one.
class DiskFingerStartTest : public DiskFixture {};

TEST_F(DiskFingerStartTest, APollWithoutAnEnrolmentOfItsOwnComparesWithAnEmptyStart) {
    BaseAPIEx_RulvTV rulvtv;
    FPAPI_FPDiskBase starter(&rulvtv, false);
    // A second object on the same binding: the list read by `starter` is kept in that object, so
    // this one has nothing to compare with.
    FPAPI_FPDiskType2 poller(&rulvtv, false);
    ASSERT_EQ(starter.enrollFP(handle, &ctx, nullptr), COSRET_OK);
    _COSAPI_FPRecord got = indexRecord(77);
    ASSERT_EQ(poller.getEnrollFPState(handle, &ctx, nullptr, &got), COSRET_OK);
    EXPECT_EQ(got.data.fingerIndex, 0u);

    // With two fingers on the disk and none at the start, both look new.
    ASSERT_EQ(starter.enrollFP(handle, &ctx, nullptr), COSRET_OK);
    // Both fingers count as new to this object, but the caller's single record has room for one,
    // hence the refusal.
    FPAPI_FPDiskType3 fresh(&rulvtv, false);
    EXPECT_EQ(fresh.getEnrollFPState(handle, &ctx, nullptr, &got), COSRET_BUFFER_TOO_SMALL);
}

// Needs no disk. The other arguments are null as well, so getting COSRET_BASEAPI_INVALID shows
// that the binding is checked before them.
TEST(DiskFingerChecks, NoBindingComesFirst) {
    FPAPI_FPDiskBase base(nullptr, false);
    FPAPI_FPDiskKQVE kqve(nullptr);
    uint64_t count = 0;
    EXPECT_EQ(base.getFPList(nullptr, nullptr, nullptr, nullptr), COSRET_BASEAPI_INVALID);
    EXPECT_EQ(base.enrollFP(nullptr, nullptr, nullptr), COSRET_BASEAPI_INVALID);
    EXPECT_EQ(kqve.enrollFP(nullptr, nullptr, nullptr), COSRET_BASEAPI_INVALID);
    EXPECT_EQ(kqve.getFPVerifyState(nullptr, nullptr, nullptr, nullptr), COSRET_BASEAPI_INVALID);
    EXPECT_EQ(base.getVerifyFPState(nullptr, nullptr, nullptr, nullptr, &count), COSRET_BASEAPI_INVALID);
    // Not supported here at all, and reported as such even without a binding.
    EXPECT_EQ(base.getFPSensorParam(nullptr, nullptr, nullptr), COSRET_NOT_SUPPORTED);
}
