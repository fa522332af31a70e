// The disk bindings against the disk simulator behind an emulated SCSI node: what
// each exchange puts on the wire, busy polling and its bound, the transport keys.
#include <gtest/gtest.h>

#include <functional>

#include "CmdSet_Kinds.h"
#include "DiskFixture.h"

using namespace disktest;

namespace {

// The node records each request with the sg driver's negative direction code, so the tests compare
// against these two values.
constexpr int kToDevice = -2;    // SG_DXFER_TO_DEV
constexpr int kFromDevice = -3;  // SG_DXFER_FROM_DEV

// Both command blocks are copied with their full 16 bytes, so comparing the vectors checks the
// length of what went out as well as its content.
const Bytes kWriteCdb(g_DiskCdbWriteBuffer, g_DiskCdbWriteBuffer + 16);
const Bytes kReadCdb(g_DiskCdbReadBuffer, g_DiskCdbReadBuffer + 16);

// The two block lines behind one face, so that a case runs on both.
struct Line {
    const char* name;
    // `useTransfer` matters to the Rulv lines only. `enciphered` makes a line pass its binding's
    // own key parameter; otherwise it passes null, which means a plain exchange.
    std::function<COSRet(void* dev, void* ctx, const CmdControlParam*, uint64_t transferLength, bool useTransfer,
                         bool enciphered, const CmdSet*, CmdSet*)>
        command;
    // Reads a reply without sending a command first, and passes no key.
    std::function<COSRet(void* dev, void* ctx, const CmdControlParam*, CmdSet*)> input;
};

// The lambdas in a Line refer to the bindings held here, so this object must stay in place and
// outlive each Line taken from it.
struct Lines {
    BaseAPIEx_RoruRudu roru;
    BaseAPIEx_Rulv rulv;
    BaseAPIEx_RulvTV rulvtv;

    Line roruLine() {
        // The fifth argument stays unnamed because this line passes no such flag on; the transfer
        // length is handed over as it is.
        return {"RoruRudu",
                [this](void* dev, void* ctx, const CmdControlParam* control, uint64_t transfer, bool, bool enc,
                       const CmdSet* rq, CmdSet* rp) {
                    ProtocalParam_RoruRudu p;
                    p.transferLength = transfer;
                    return roru.sendCommand(dev, ctx, enc ? roru.getCryptParam() : nullptr, control, &p, rq, rp);
                },
                [this](void* dev, void* ctx, const CmdControlParam* control, CmdSet* rp) {
                    ProtocalParam_RoruRudu p;
                    // A lone read has to name its command block and the block's length; the
                    // sendCommand call above sets neither.
                    p.cdb = BaseAPIEx_RoruRudu::m_thirdPartyRead;
                    p.cdbLength = 16;
                    p.transferLength = 512;
                    return roru.sendInput(dev, ctx, nullptr, control, &p, rp);
                }};
    }
    // Takes the base type so that one body serves both Rulv and RulvTV; the key parameter comes
    // from whichever object `b` refers to.
    Line rulvLine(BaseAPIEx_Rulv& b, const char* name) {
        return {name,
                [&b](void* dev, void* ctx, const CmdControlParam* control, uint64_t transfer, bool use, bool enc,
                     const CmdSet* rq, CmdSet* rp) {
                    ProtocalParam_Rulv p;
                    p.transferLength = transfer;
                    p.useTransferLength = use ? 1 : 0;
                    return b.sendCommand(dev, ctx, enc ? b.getCryptParam() : nullptr, control, &p, rq, rp);
                },
                [&b](void* dev, void* ctx, const CmdControlParam* control, CmdSet* rp) {
                    ProtocalParam_Rulv p;
                    p.cdb = BaseAPIEx_Rulv::m_thirdPartyRead;
                    p.cdbLength = 16;
                    return b.sendInput(dev, ctx, nullptr, control, &p, rp);
                }};
    }
    // Builds new Line values on each call. In a range-for the temporary vector lives until the
    // loop ends, so a `Line&` into it stays valid.
    std::vector<Line> all() { return {roruLine(), rulvLine(rulv, "Rulv"), rulvLine(rulvtv, "RulvTV")}; }
};

class DiskBindingTest : public DiskFixture {
protected:
    // The list command (05) with its reply.
    COSRet list(Line& line, Bytes* indexes, const CmdControlParam* control = nullptr, uint64_t transfer = 0,
                bool useTransfer = false, bool enciphered = false) {
        CmdSet_Kelvaq rq;
        // EXPECT rather than ASSERT: gtest's fatal macros return without a value, which a method
        // returning COSRet does not allow.
        EXPECT_EQ(rq.compose(0x05, nullptr, 0), COSRET_OK);
        CmdSet_Kelvaq rp;
        rp.resetInData();
        const COSRet rc = line.command(handle, &ctx, control, transfer, useTransfer, enciphered, &rq, &rp);
        // `indexes` is filled on success only; callers that need just the return code pass null.
        if (rc == COSRET_OK && indexes) indexes->assign(rp.getInData(), rp.getInData() + rp.getInDataLen());
        return rc;
    }

    Lines lines;
};

}  // namespace

TEST_F(DiskBindingTest, ACommandIsOneWriteOfTheBlockThenAReadOfTheReply) {
    for (Line& line : lines.all()) {
        SCOPED_TRACE(line.name);
        {
            // The guard ends with this block, so the test does not hold the simulator while the
            // disk serves the exchange.
            auto g = sim.lock();
            sim.fingers = {3, 7};
        }
        // The node's log keeps growing from line to line, so the positions below are counted from
        // its size here.
        const size_t before = requests().size();
        Bytes indexes;
        ASSERT_EQ(list(line, &indexes), COSRET_OK);
        EXPECT_EQ(indexes, hex("0307"));
        const auto r = requests();
        // Fatal, because the checks below index both new entries.
        ASSERT_EQ(r.size(), before + 2);
        EXPECT_EQ(r[before].direction, kToDevice);
        EXPECT_EQ(r[before].commandBlock, kWriteCdb);
        EXPECT_EQ(r[before].dataOut.size(), 512u);
        // The command carries no data, yet a full 512-byte block goes out. 000A is 10, matching
        // the ten bytes after it: 55AA, the command 0005, two zero words and the checksum 8375.
        EXPECT_EQ(Bytes(r[before].dataOut.begin(), r[before].dataOut.begin() + 12), hex("000A 55AA 0005 0000 0000 8375"));
        EXPECT_EQ(r[before + 1].direction, kFromDevice);
        EXPECT_EQ(r[before + 1].commandBlock, kReadCdb);
        EXPECT_EQ(r[before + 1].dataLength, 512u);
    }
}

TEST_F(DiskBindingTest, BusyRepliesAreReadAgainUntilTheReplyComes) {
    for (Line& line : lines.all()) {
        SCOPED_TRACE(line.name);
        {
            auto g = sim.lock();
            // The reads use this count up and `reads` adds up across exchanges, so both are set
            // again for each line.
            sim.busyReads = 3;
            sim.reads = 0;
        }
        ASSERT_EQ(list(line, nullptr), COSRET_OK);
        auto g = sim.lock();
        EXPECT_EQ(sim.reads, 4u) << "three busy replies, then the good one";
    }
}

// With the flag clear, a busy reply comes back to the caller as COSRET_DEV_RETURN_IDLE instead of
// starting another read. No command is sent first, since only the read is of interest.
TEST_F(DiskBindingTest, AClearControlFlagReadsOnce) {
    CmdControlParam once;
    once.waitUntilReady = 0;
    for (Line& line : lines.all()) {
        SCOPED_TRACE(line.name);
        {
            auto g = sim.lock();
            // More busy replies than one read can use up, so a binding that went on polling would
            // show in `reads`.
            sim.busyReads = 5;
            sim.reads = 0;
        }
        CmdSet_Kelvaq rp;
        EXPECT_EQ(line.input(handle, &ctx, &once, &rp), COSRET_DEV_RETURN_IDLE);
        auto g = sim.lock();
        EXPECT_EQ(sim.reads, 1u);
    }
}

TEST_F(DiskBindingTest, ADeviceBusyBeyondFifteenSecondsTimesOutOnBothLines) {
    // At a scale of 200, fifteen seconds last about 75 ms of real time. The tick count below
    // follows the same scale, and TearDown sets it back to 1.
    CommUtil_SetTimeScale(200);
    {
        auto g = sim.lock();
        // Unlike `busyReads` this is not used up, so one setting holds for every pass of the loop.
        sim.alwaysBusy = true;
    }
    for (Line& line : lines.all()) {
        SCOPED_TRACE(line.name);
        const uint64_t start = CommUtil_GetTickCount();
        EXPECT_EQ(list(line, nullptr), COSRET_DEV_TIMEOUT);
        // A lower bound only: giving up early fails the test, while the time beyond the limit is
        // not checked.
        EXPECT_GE(CommUtil_GetTickCount() - start, DISK_BUSY_LIMIT_MS);
    }
}

TEST_F(DiskBindingTest, ReadLengthOfEachLine) {
    Lines l;
    Line roru = l.roruLine();
    Line rulv = l.rulvLine(l.rulv, "Rulv");
    // The cases hold pointers, so `roru` and `rulv` must live through the loop, and so must `l`,
    // whose bindings they use.
    struct Case {
        Line* line;
        uint64_t transfer;
        bool use;
        unsigned asked;
    } cases[] = {
        {&roru, 100, false, 512},   // the reply block, whatever the caller set
        {&roru, 4096, true, 512},
        {&rulv, 100, false, 512},   // without the flag the length is not read
        {&rulv, 1024, true, 1024},  // with it, the caller's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line->name) + " " + std::to_string(c.transfer));
        ASSERT_EQ(list(*c.line, nullptr, nullptr, c.transfer, c.use), COSRET_OK);
        // An exchange ends with its read, so the last request is the one whose length is compared.
        EXPECT_EQ(requests().back().dataLength, c.asked);
    }
}

TEST_F(DiskBindingTest, AFailedWriteReadsNothing) {
    {
        auto g = sim.lock();
        sim.failWrites = true;
    }
    for (Line& line : lines.all()) {
        SCOPED_TRACE(line.name);
        const size_t before = requests().size();
        EXPECT_EQ(list(line, nullptr), COSRET_COMMUNICATE_FAIL);
        // The failed write is still logged, so one new request is expected; a second would be the
        // read that must not happen.
        ASSERT_EQ(requests().size(), before + 1);
        EXPECT_EQ(requests().back().direction, kToDevice);
    }
}

TEST_F(DiskBindingTest, EachBindingEnciphersUnderItsOwnInstalledKey) {
    struct Case {
        Line line;
        const char* key;
    } cases[] = {{lines.roruLine(), COSKEY_DISK_TRANSPORT_KEY_RORURUDU},
                 {lines.rulvLine(lines.rulv, "Rulv"), COSKEY_DISK_TRANSPORT_KEY_RULV},
                 {lines.rulvLine(lines.rulvtv, "RulvTV"), COSKEY_DISK_TRANSPORT_KEY_RULVTV}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.line.name);
        // The simulator is switched to the installed key of the binding under test. A block
        // enciphered under another binding's key would be counted in `rejectedBlocks`.
        sim.setKey(installedKeys().at(c.key));
        {
            auto g = sim.lock();
            sim.fingers = {9};
            sim.rejectedBlocks = 0;
        }
        Bytes indexes;
        ASSERT_EQ(list(c.line, &indexes, nullptr, 0, false, true), COSRET_OK);
        EXPECT_EQ(indexes, hex("09"));
        auto g = sim.lock();
        EXPECT_EQ(sim.rejectedBlocks, 0u);
        EXPECT_NE(Bytes(sim.transfers.back().cdb), Bytes()) << "the exchange reached the disk";
    }
}

TEST_F(DiskBindingTest, AMissingKeySendsNothingAndPlainExchangesDoNotNeedIt) {
    // Rewrites this test's key file without one entry. The file itself exists, so the error is
    // about the key and not about the file.
    writeKeyFile({COSKEY_DISK_TRANSPORT_KEY_RULVTV});
    Line rulvtv = lines.rulvLine(lines.rulvtv, "RulvTV");
    EXPECT_EQ(list(rulvtv, nullptr, nullptr, 0, false, true), COSRET_KEY_NOT_FOUND);
    // The log can be compared with empty because connecting leaves no request in it and this is
    // the first exchange.
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(list(rulvtv, nullptr), COSRET_OK) << "a plain exchange goes without the key";

    // Sets the path directly, so `keyFile` still names the file written above and TearDown removes
    // that one.
    COSCommon_SetKeyFilePath("/nonexistent/tv-disk-keys.json");
    Line rulv = lines.rulvLine(lines.rulv, "Rulv");
    const size_t before = requests().size();
    EXPECT_EQ(list(rulv, nullptr, nullptr, 0, false, true), COSRET_FILE_NOT_FOUND);
    EXPECT_EQ(requests().size(), before);
}

TEST_F(DiskBindingTest, RawReadsAndSplitCallsBehaveAsTheirLineSays) {
    BaseAPIEx_Rulv& b = lines.rulv;
    {
        auto g = sim.lock();
        sim.busyReads = 1;
        sim.reads = 0;
    }
    // A raw read never polls: the busy reply comes back whole.
    ProtocalParam_Rulv p;
    p.rawMode = 1;
    p.cdb = BaseAPIEx_Rulv::m_thirdPartyRead;
    p.cdbLength = 16;
    CmdSet_Kelvaq raw;
    raw.resetInData();
    // This read uses up the single busy reply, so the reads below meet a ready disk.
    ASSERT_EQ(b.sendInput(handle, &ctx, nullptr, nullptr, &p, &raw), COSRET_OK);
    ASSERT_EQ(raw.getInDataLen(), 512u);
    EXPECT_EQ(Bytes(raw.getInData(), raw.getInData() + 4), hex("00D00001"));

    // sendInputCore: a reply longer than the room leaves the length as it was.
    CmdSet_Kelvaq cmd;
    uint8_t small[100];
    // On entry the length is the room: 100 bytes cannot take the 512-byte block.
    uint64_t len = sizeof(small);
    p.rawMode = 0;
    EXPECT_EQ(b.sendInputCore(handle, &ctx, nullptr, nullptr, &p, &cmd, small, &len), COSRET_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, sizeof(small));
    // With a null buffer the call reports the length alone, so a room of zero is no error here.
    len = 0;
    EXPECT_EQ(b.sendInputCore(handle, &ctx, nullptr, nullptr, &p, &cmd, nullptr, &len), COSRET_OK);
    EXPECT_EQ(len, 512u);

    // sendOutput succeeds once the write went; the disk's answer waits for a read.
    CmdSet_Kelvaq unknown;
    ASSERT_EQ(unknown.compose(0x6E, nullptr, 0), COSRET_OK);
    p.cdb = BaseAPIEx_Rulv::m_thirdPartyWrite;
    EXPECT_EQ(b.sendOutput(handle, &ctx, nullptr, nullptr, &p, &unknown), COSRET_OK);
    CmdSet_Kelvaq answer;
    // `p` serves both directions, so its command block has to be switched at each change between
    // writing and reading.
    p.cdb = BaseAPIEx_Rulv::m_thirdPartyRead;
    ASSERT_EQ(b.sendInput(handle, &ctx, nullptr, nullptr, &p, &answer), COSRET_OK);
    // The reply repeats the command byte, which ties the status to the write above.
    EXPECT_EQ(answer.getCommand(), 0x6E);
    EXPECT_EQ(answer.getStatus(), disksim::kStatusBadCommand);

    EXPECT_EQ(b.sendOutput(handle, &ctx, nullptr, nullptr, nullptr, &unknown), COSRET_ARGUMENTBAD);
    EXPECT_EQ(b.sendOutput(handle, &ctx, nullptr, nullptr, &p, nullptr), COSRET_ARGUMENTBAD);
    EXPECT_EQ(b.sendInputCore(handle, &ctx, nullptr, nullptr, &p, &cmd, nullptr, nullptr), COSRET_ARGUMENTBAD);
    EXPECT_EQ(b.sendCommand(handle, &ctx, nullptr, nullptr, nullptr, &unknown, &answer), COSRET_ARGUMENTBAD);
}

TEST_F(DiskBindingTest, TheLoaderBindingWritesAndReadsSingleCommands) {
    BaseAPIEx_SimpleDisk loader;
    ProtocalParam_SimpleDisk p;
    CmdSet_WOQ rq, rp;
    // The combined call is refused as such, even with commands that were never composed; the
    // loader's write has to go through sendOutput.
    EXPECT_EQ(loader.sendCommand(handle, &ctx, nullptr, nullptr, &p, &rq, &rp), COSRET_NOT_SUPPORTED);
    const Bytes header = hex("0001"), body = hex("A1A2A3");
    ASSERT_EQ(rq.compose(0xC3, header.data(), header.size(), body.data(), body.size()), COSRET_OK);
    // The fingerprint disk itself refuses the loader's vendor command.
    EXPECT_EQ(loader.sendOutput(handle, &ctx, nullptr, nullptr, &p, &rq), COSRET_COMMUNICATE_FAIL);
    // The node logs a command the disk refuses, so its bytes can still be checked.
    const auto r = requests().back();
    EXPECT_EQ(r.direction, kToDevice);
    // FC, the command C3 and the two header bytes make four; twelve zeros bring the block to 16.
    // The body travels as data at its own three bytes, without padding to 512.
    EXPECT_EQ(r.commandBlock, hex("FCC3 0001 000000000000000000000000"));
    EXPECT_EQ(r.dataOut, body);
}
