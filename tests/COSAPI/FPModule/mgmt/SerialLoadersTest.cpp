// The serial firmware loaders against their simulators behind an emulated tty,
// through the unchanged serial transport, the text-loader binding and the module
// binding: the V574 loader's text download, speed switch and resumable module-frame
// update, and the script loader's record update.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../../../TestBytes.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_SerialVUZ.h"
#include "CommTime.h"
#include "DevAPI_SerialFPLoader.h"
#include "DevAPI_SerialV574Loader.h"
#include "DeviceIo.h"
#include "ProgressLog.h"
#include "SerialLoaderSims.h"
#include "TtySim.h"

namespace {

using Bytes = std::vector<uint8_t>;

using tvtest::text;

// One module-frame record: header, L, command, data, trailer.
Bytes frameRecord(uint8_t command, const Bytes& data) {
    // L counts the command byte along with the data but not the two trailer bytes, and goes out
    // high byte first. Ten data bytes give L = 11, written 00 0B, in a record of 8 + 11 + 2 = 21
    // bytes.
    const size_t l = data.size() + 1;
    Bytes r = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, static_cast<uint8_t>(l >> 8), static_cast<uint8_t>(l)};
    r.push_back(command);
    r.insert(r.end(), data.begin(), data.end());
    r.insert(r.end(), {0xAA, 0xBB});  // trailer: not read
    return r;
}

// One script record: five header bytes, L little-endian, the data.
Bytes scriptRecord(const Bytes& data, uint8_t tag = 0x5C) {
    // Sized up front: gcc 12 at -O3 takes an insert after a short initializer list for
    // an overflow of it.
    Bytes r(7 + data.size());
    // The length goes low byte first, the reverse of the module frame: 16 data bytes read 10 00,
    // and 300 read 2C 01.
    const uint8_t header[7] = {tag, 0x01, 0x02, 0x03, 0x04, static_cast<uint8_t>(data.size()),
                               static_cast<uint8_t>(data.size() >> 8)};
    std::copy(header, header + 7, r.begin());
    std::copy(data.begin(), data.end(), r.begin() + 7);
    return r;
}

using tvtest::cat;

// A tty whose far end a loader simulator serves, connected as the serial transport's
// device type.
class LoaderLine : public ::testing::Test {
protected:
    // Derived fixtures must call this before serve(), which uses the port created here.
    void SetUp() override {
        ASSERT_TRUE(ttysim::TtyTestbed::available()) << "needs the umockdev preload library";
        CommUtil_SetTimeScale(20);  // the module binding pauses around each exchange
        port = &bed.add({});
        ctx.timeoutGiven = 1;
        ctx.timeoutMs = 2000;
    }
    void TearDown() override {
        // gtest runs TearDown even after a fatal failure in SetUp, so dev can still be null when
        // the connection was not made.
        if (dev) {
            EXPECT_EQ(DEVIORET_OK, DeviceIo_DisConnect_Ex(dev, nullptr));
        }
        // The served callable refers to the derived fixture's simulator, which is destroyed before
        // the base class's bed. Dropping it here keeps the port from calling into a dead object.
        if (port) port->serve(nullptr);
        // The scale is set through a free function and outlives this fixture, so it goes back to 1
        // for the tests that follow.
        CommUtil_SetTimeScale(1);
    }
    void serve(ttysim::TtyPort::Device device) {
        // The far end is put in place before the connection is opened, so the simulator can
        // already answer when the host's first bytes arrive.
        port->serve(std::move(device));
        // Value initialization zeroes devPath. Together with the copy limit of one byte less than
        // its size, this keeps the path terminated, because strncpy adds no terminator when the
        // source fills the limit.
        _DEV_ENUM_ELEMENT element{};
        element.devType = 20;
        std::strncpy(element.devPath, port->node().c_str(), sizeof(element.devPath) - 1);
        ASSERT_EQ(DEVIORET_OK, DeviceIo_Connect_Ex(&element, nullptr, &dev));
    }

    ttysim::TtyTestbed bed;
    // Points at a port held by bed, so it is not deleted here; dev, in contrast, is a connection
    // that TearDown has to close.
    ttysim::TtyPort* port = nullptr;
    _DEV_HANDLE* dev = nullptr;
    _cosDeviceContext ctx{};
    ProgressLog progress;
};

// ---------------------------------------------------------------- V574

class V574Loader : public LoaderLine {
protected:
    void SetUp() override {
        LoaderLine::SetUp();
        serve([this](const uint8_t* d, size_t n) { return sim.onLine(d, n); });
    }
    tvsim::V574LoaderSim sim;
    BaseAPIEx_SerialVUZ binding;
    // Holds a pointer to binding, so binding must stay declared before it: members are built in
    // declaration order and destroyed in reverse.
    DevAPI_SerialV574Loader api{&binding};
};

// The cases share one simulator whose line list keeps growing, so each case compares just the part
// added since it began. The leading U of an image line is a marker that does not reach the loader:
// "UA1" arrives as "A1".
TEST_F(V574Loader, TextDownload) {
    struct Case {
        const char* name;
        std::string image;
        // Counted from the case's own first sent line, starting at 0; the loop turns it into a
        // position in the simulator's whole run.
        size_t refusedLine;  // the line the loader answers 6A80 (SIZE_MAX: none)
        COSRet ret;
        std::vector<std::string> lines;
        std::vector<uint64_t> lineOffsets;  // progress is reported at each
        bool done;                          // and 100 at the end
    };
    // Offsets are where the image lines start. In the first case the lines take 4, 5, 6 and 1
    // bytes, which gives 0, 4, 9 and 15; the empty line at 15 is reported but not sent. An
    // unterminated line is reported at its start and then refused, so the lines before it have
    // already gone out.
    const Case cases[] = {
        {"three lines and an empty one", "UA1\nUB22\nUC333\n\n", SIZE_MAX, COSRET_OK,
         {"A1", "B22", "C333"}, {0, 4, 9, 15}, true},
        {"last line without line feed", "UA1\nUB22\nUC3", SIZE_MAX, COSRET_ARGUMENTBAD, {"A1", "B22"}, {0, 4, 9},
         false},
        {"U alone", "U", SIZE_MAX, COSRET_ARGUMENTBAD, {}, {0}, false},
        {"U and a line feed", "U\n", SIZE_MAX, COSRET_OK, {""}, {0}, true},
        {"a refused line", "UA1\nUB22\nUC333\n", 1, COSRET_IN_DATA_INVALID, {"A1"}, {0, 4}, false},
        {"empty image", "", SIZE_MAX, COSRET_OK, {}, {}, true},
    };
    size_t linesBefore = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = sim.lines().size();
        if (c.refusedLine != SIZE_MAX) sim.answerLine(linesBefore + c.refusedLine, 0x6A80);
        progress.values.clear();
        const Bytes image = text(c.image);
        EXPECT_EQ(c.ret, api.downloadCOS(dev, &ctx, image.data(), image.size(), ProgressLog::record, &progress));
        // One copy supplies both iterators below; taking begin and end from two separate calls
        // would be wrong if lines() returned by value.
        const std::vector<std::string> all = sim.lines();
        EXPECT_EQ(c.lines, std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()));
        // A failed download ends with the offset of the line it stopped at. The final 100 marks
        // success alone, and an empty image reports nothing but that.
        std::vector<uint64_t> expect;
        for (uint64_t at : c.lineOffsets) expect.push_back(percentOf(at, image.size()));
        if (c.done) expect.push_back(100);
        EXPECT_EQ(expect, progress.values);
        linesBefore += c.lines.size() + (c.refusedLine != SIZE_MAX ? 1 : 0);
    }
    // Text lines and module frames are counted apart, so this shows that the download used no
    // module frame, not even a query.
    EXPECT_EQ(0u, sim.framesSeen());
}

TEST_F(V574Loader, SpeedSwitchIsForOneSpeedOnly) {
    // Checked before the accepted speed is tried, so the empty line list proves that the refusal
    // came before anything was sent.
    EXPECT_EQ(COSRET_ARGUMENTBAD, api.switchSerialParameter(dev, &ctx, 57600, 0, 8, 0, 1));
    EXPECT_TRUE(sim.lines().empty());
    ASSERT_EQ(COSRET_OK, api.switchSerialParameter(dev, &ctx, 115200, 0, 8, 0, 1));
    EXPECT_EQ(std::vector<std::string>{"0060115200"}, sim.lines());
    EXPECT_EQ(115200u, sim.lineSpeed());
}

TEST_F(V574Loader, DeviceWordAndRawCommands) {
    // Four different bytes, so that a swapped order or a dropped byte would show in the
    // comparison.
    sim.setDeviceWord({0x57, 0x04, 0x02, 0x09});
    uint32_t mask = 0;
    ASSERT_EQ(COSRET_OK, api.getSupportedDevInfo(&mask));
    EXPECT_EQ(0x10u, mask);
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSRET_OK, api.getDeviceInfo(dev, &ctx, COSAPI_DEVINFO_DEVWORD, &info));
    // Copying the bytes out checks their order in memory, which is the order the loader sent them
    // in, whatever the byte order of the host.
    uint8_t word[4];
    std::memcpy(word, &info.ulDevWord, 4);
    EXPECT_EQ((Bytes{0x57, 0x04, 0x02, 0x09}), Bytes(word, word + 4));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, api.getDeviceInfo(dev, &ctx, 0x20, &info));
    // One query for the two getDeviceInfo calls: the unsupported kind 0x20 was turned down without
    // asking the loader.
    EXPECT_EQ(1u, sim.queries());

    const Bytes raw = {0x01, 0x02};
    uint8_t out[8];
    uint64_t outLen = sizeof out;
    // The two refusals differ: the module binary command set gets COSRET_CMDSET_NOT_SUPPORT, while
    // type 3 gets COSRET_NOT_SUPPORTED.
    EXPECT_EQ(COSRET_CMDSET_NOT_SUPPORT, api.sendCommand(dev, &ctx, raw.data(), raw.size(), out, &outLen));
    EXPECT_EQ(COSRET_CMDSET_NOT_SUPPORT,
              api.sendCommandEx(dev, &ctx, COSAPI_CMDSET_SMODULEBIN, raw.data(), raw.size(), out, &outLen));
    EXPECT_EQ(COSRET_NOT_SUPPORTED,
              api.sendCommandEx(dev, &ctx, static_cast<_COSAPI_CMDSET_TYPE>(3), raw.data(), raw.size(), out, &outLen));
    // A null length pointer yields the same code as an object without a binding, and it comes
    // ahead of the command set refusal seen above.
    EXPECT_EQ(COSRET_BASEAPI_INVALID, api.sendCommand(dev, &ctx, raw.data(), raw.size(), out, nullptr));
    EXPECT_TRUE(sim.lines().empty());
    // The one frame is the device word query from earlier in the test; the raw command attempts
    // added none.
    EXPECT_EQ(1u, sim.framesSeen());
}

// Records the module already holds are not sent again; a malformed image sends nothing.
TEST_F(V574Loader, ResumableModuleFrameUpdate) {
    std::vector<Bytes> records;
    // Data sizes 10 to 14 make records of 21 to 25 bytes, 115 in all, starting at 0, 21, 43, 66
    // and 90. Unequal sizes expose a wrong step from one record to the next.
    for (uint8_t i = 0; i < 5; ++i) records.push_back(frameRecord(static_cast<uint8_t>(0x50 + i), Bytes(10 + i, i)));
    const Bytes image = cat({records[0], records[1], records[2], records[3], records[4]});
    struct Case {
        const char* name;
        // How many leading records the module says it has; sending must start at that index, so
        // with 2 held, records 2, 3 and 4 go out.
        uint16_t held;
        size_t firstSent;
    };
    const Case cases[] = {{"2 of 5 held", 2, 2}, {"none held", 0, 0}, {"all held", 5, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new simulator per case keeps the received records apart, while the api object and the
        // open connection stay the same.
        tvsim::V574LoaderSim fresh;
        fresh.setHeld(c.held);
        port->serve([&](const uint8_t* d, size_t n) { return fresh.onLine(d, n); });
        progress.values.clear();
        ASSERT_EQ(COSRET_OK, api.updateCOS(dev, &ctx, image.data(), image.size(), ProgressLog::record, &progress, 1));
        std::vector<Bytes> expect;
        // The eight header bytes and two trailer bytes are stripped. Record 0, 21 bytes long,
        // arrives as 11: the command 0x50 and ten zero bytes.
        for (size_t i = c.firstSent; i < records.size(); ++i)
            expect.push_back(Bytes(records[i].begin() + 8, records[i].end() - 2));  // command byte and data
        EXPECT_EQ(expect, fresh.records());
        // Progress covers skipped records too: with 2 or even 5 held, the five start offsets are
        // still reported, followed by 100.
        std::vector<uint64_t> offsets;
        for (size_t i = 0, at = 0; i < records.size(); at += records[i].size(), ++i)
            offsets.push_back(percentOf(at, image.size()));
        offsets.push_back(100);
        EXPECT_EQ(offsets, progress.values);
        // The lambda captures fresh by reference, so it has to be dropped before fresh goes out of
        // scope at the end of the iteration.
        port->serve(nullptr);
    }

    // A refused record ends the update there; the next run resumes after what was kept.
    tvsim::V574LoaderSim module;
    // Record 3 is refused once with status 1, so records 0 to 2 are kept. The second run finds 3
    // held and sends 3 and 4, which makes five without a repeat.
    module.refuseRecord(3, 0x01);
    port->serve([&](const uint8_t* d, size_t n) { return module.onLine(d, n); });
    progress.values.clear();
    EXPECT_NE(COSRET_OK, api.updateFPModuleCOS(dev, &ctx, image.data(), image.size(), ProgressLog::record, &progress));
    EXPECT_EQ(3u, module.records().size());
    EXPECT_NE(100u, progress.values.back());
    // Runs without a progress callback, which the update accepts as null.
    ASSERT_EQ(COSRET_OK, api.updateFPModuleCOS(dev, &ctx, image.data(), image.size(), nullptr, nullptr));
    ASSERT_EQ(5u, module.records().size());
    EXPECT_EQ(Bytes(records[4].begin() + 8, records[4].end() - 2), module.records()[4]);
}

// Each image starts with a good record and ends in a bad one. That no frame is seen shows that the
// whole image is checked before the first record is sent.
TEST_F(V574Loader, MalformedModuleFrameImagesSendNothing) {
    const Bytes good = frameRecord(0x51, {1, 2, 3});
    // Built without data, this record has L = 1 for the command byte; the high length byte is
    // already 0, so clearing the low one gives L = 0.
    Bytes zeroLength = frameRecord(0x52, {});
    zeroLength[7] = 0;  // L = 0: not even a command byte
    // L is 21 here. Cutting three bytes removes the trailer and one data byte, leaving 20 bytes
    // where L promises 21.
    const Bytes longer = frameRecord(0x53, Bytes(20, 7));
    const struct {
        const char* name;
        Bytes image;
    } cases[] = {
        {"L = 0", cat({good, zeroLength})},
        {"last record cut short", cat({good, Bytes(longer.begin(), longer.end() - 3)})},
        {"header cut short", cat({good, Bytes(good.begin(), good.begin() + 7)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(COSRET_ARGUMENTBAD, api.updateCOS(dev, &ctx, c.image.data(), c.image.size(), nullptr, nullptr, 1));
    }
    // The image is well formed this time, so the refusal comes from the last argument: 2 is turned
    // down where the other tests pass 1.
    EXPECT_EQ(COSRET_ARGUMENTBAD, api.updateCOS(dev, &ctx, good.data(), good.size(), nullptr, nullptr, 2));
    EXPECT_EQ(0u, sim.framesSeen());
}

// ---------------------------------------------------------------- script loader

class ScriptLoader : public LoaderLine {
protected:
    void SetUp() override {
        LoaderLine::SetUp();
        serve([this](const uint8_t* d, size_t n) { return sim.onLine(d, n); });
    }
    tvsim::ScriptLoaderSim sim;
    BaseAPIEx_SerialFPModule binding;
    DevAPI_SerialFPLoader api{&binding};
};

TEST_F(ScriptLoader, RecordsGoWholeBehindTheLoaderCommand) {
    Bytes sixteen(16);
    for (uint8_t i = 0; i < 16; ++i) sixteen[i] = i;
    // The order of the length bytes matters here: read high byte first, 10 00 would mean 4096 and
    // run far past the image.
    const Bytes a = scriptRecord(sixteen);  // length bytes 10 00
    ASSERT_EQ(0x10, a[5]);
    ASSERT_EQ(0x00, a[6]);
    ASSERT_EQ(23u, a.size());
    // A record without data is valid and travels as its seven header bytes.
    const Bytes b = scriptRecord({}, 0x60);
    // 300 bytes need the second length byte, so a reader that took just the first would see 0x2C,
    // or 44.
    const Bytes c = scriptRecord(Bytes(300, 0xC3), 0x61);
    const Bytes image = cat({a, b, c});
    ASSERT_EQ(COSRET_OK, api.updateCOS(dev, &ctx, image.data(), image.size(), ProgressLog::record, &progress, 1));
    // Records arrive with their headers, unlike those of the V574 loader, which receives the
    // command byte and data alone.
    EXPECT_EQ((std::vector<Bytes>{a, b, c}), sim.records());
    // Records of 23, 7 and 307 bytes start at 0, 23 and 30 in an image of 337.
    EXPECT_EQ((std::vector<uint64_t>{0, percentOf(23, image.size()), percentOf(30, image.size()), 100}),
              progress.values);

    // A refused record stops the update there, without the final 100.
    tvsim::ScriptLoaderSim refusing;
    // Index 1 is the second record. Its offset 23 is still reported, because progress goes out
    // before the record's answer is known.
    refusing.refuseRecord(1, 0x01);
    port->serve([&](const uint8_t* d, size_t n) { return refusing.onLine(d, n); });
    progress.values.clear();
    EXPECT_NE(COSRET_OK, api.updateFPModuleCOS(dev, &ctx, image.data(), image.size(), ProgressLog::record, &progress));
    EXPECT_EQ(std::vector<Bytes>{a}, refusing.records());
    EXPECT_EQ((std::vector<uint64_t>{0, percentOf(23, image.size())}), progress.values);
}

TEST_F(ScriptLoader, MalformedImagesSendNothing) {
    const Bytes good = scriptRecord({1, 2, 3});
    // The record is 17 bytes long; one byte less leaves nine data bytes where the length says ten.
    // The other image stops after six header bytes, before the high length byte.
    const Bytes cut = scriptRecord(Bytes(10, 9));
    const struct {
        const char* name;
        Bytes image;
    } cases[] = {
        {"record running past the image", cat({good, Bytes(cut.begin(), cut.end() - 1)})},
        {"header cut short", cat({good, Bytes(good.begin(), good.begin() + 6)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(COSRET_ARGUMENTBAD, api.updateCOS(dev, &ctx, c.image.data(), c.image.size(), nullptr, nullptr, 1));
    }
    EXPECT_TRUE(sim.records().empty());
    // The check comes before any exchange, so the loader is not even queried.
    EXPECT_EQ(0u, sim.queries());
}

TEST_F(ScriptLoader, DeviceWordDownloadAndRawCommands) {
    sim.setDeviceWordLow(0x34);
    _COSAPI_DevInfo info{};
    // The upper three bytes are preset to show that the call merges its byte into the caller's
    // word and leaves the rest.
    info.ulDevWord = 0x12345600;
    ASSERT_EQ(COSRET_OK, api.getDeviceInfo(dev, &ctx, COSAPI_DEVINFO_DEVWORD, &info));
    EXPECT_EQ(0x12345634u, info.ulDevWord);  // only the lowest byte comes from the loader
    EXPECT_EQ(COSRET_OK, api.getDeviceInfo(dev, &ctx, 0, &info));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, api.getDeviceInfo(dev, &ctx, 0x11, &info));
    EXPECT_EQ(COSRET_ARGUMENTBAD, api.getDeviceInfo(dev, &ctx, COSAPI_DEVINFO_DEVWORD, nullptr));
    // Of the four calls just the first reached the loader: kind 0 succeeds without a query, and
    // the unsupported kind and the null result are refused beforehand.
    EXPECT_EQ(1u, sim.queries());

    // Three bytes are too few for a record header, yet downloadCOS returns COSRET_OK: the record
    // check of updateCOS does not apply to it.
    const Bytes image = {1, 2, 3};
    EXPECT_EQ(COSRET_OK, api.downloadCOS(dev, &ctx, image.data(), image.size(), nullptr, nullptr));

    // A raw module frame: the loader's own query, answered by the reply frame.
    const Bytes query = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x08, 0xEE, 0xE0, 0xEE, 0, 0, 0, 0, 0};
    // With a null buffer the call reports the reply's length, but the frame is still sent to find
    // it out.
    uint64_t needed = 0;
    ASSERT_EQ(COSRET_OK, api.sendCommand(dev, &ctx, query.data(), query.size(), nullptr, &needed));
    ASSERT_GT(needed, 1u);
    std::vector<uint8_t> reply(needed);
    // One byte short. The refusal leaves the caller's length as it was and does not write the
    // needed size into it.
    uint64_t small = needed - 1;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, api.sendCommand(dev, &ctx, query.data(), query.size(), reply.data(), &small));
    EXPECT_EQ(needed - 1, small);
    uint64_t len = reply.size();
    ASSERT_EQ(COSRET_OK, api.sendCommand(dev, &ctx, query.data(), query.size(), reply.data(), &len));
    EXPECT_EQ(0x33, reply[len - 1]);  // status, then the loader's byte
    // One device word query and three raw ones: the length request and the short buffer each cost
    // a full exchange.
    EXPECT_EQ(4u, sim.queries());
    EXPECT_EQ(COSRET_NOT_SUPPORTED, api.sendCommandEx(dev, &ctx, static_cast<_COSAPI_CMDSET_TYPE>(0), query.data(),
                                                      query.size(), reply.data(), &len));
}

// The checks before anything is sent, on objects without their binding.
TEST(LoaderChecks, MissingBindings) {
    DevAPI_SerialFPLoader script(nullptr);
    DevAPI_SerialV574Loader v574(nullptr);
    _COSAPI_DevInfo info{};
    // Too short for a script record and, as a lone U, malformed for the text download.
    // COSRET_BASEAPI_INVALID instead of COSRET_ARGUMENTBAD therefore shows that the binding is
    // checked before the image.
    const uint8_t image[1] = {'U'};
    uint64_t len = 1;
    EXPECT_EQ(COSRET_BASEAPI_INVALID, script.getDeviceInfo(nullptr, nullptr, 0x10, &info));
    EXPECT_EQ(COSRET_BASEAPI_INVALID, script.updateCOS(nullptr, nullptr, image, 1, nullptr, nullptr, 1));
    EXPECT_EQ(COSRET_BASEAPI_INVALID, script.downloadCOS(nullptr, nullptr, image, 1, nullptr, nullptr));
    EXPECT_EQ(COSRET_BASEAPI_INVALID, script.initdevice(nullptr, nullptr, image, 1));
    EXPECT_EQ(COSRET_BASEAPI_INVALID, script.sendCommand(nullptr, nullptr, image, 1, nullptr, &len));
    EXPECT_EQ(COSRET_BASEAPI_INVALID, v574.downloadCOS(nullptr, nullptr, image, 1, nullptr, nullptr));
    EXPECT_EQ(COSRET_BASEAPI_INVALID, v574.initdevice(nullptr, nullptr, image, 1));
    // Uses the speed the loader accepts, so the speed check cannot be the cause of the refusal.
    EXPECT_EQ(COSRET_BASEAPI_INVALID, v574.switchSerialParameter(nullptr, nullptr, 115200, 0, 8, 0, 1));
    EXPECT_EQ(COSRET_BASEAPI_INVALID, v574.sendCommand(nullptr, nullptr, image, 1, nullptr, &len));
}

}  // namespace
