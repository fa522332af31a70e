// The 6958 key through the function interface: builder, binding and services against
// the key simulator registered as device type 114, with the clock sped up.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "COSInstance.h"
#include "CommTime.h"
#include "DevAPI.h"
#include "DeviceIo.h"
#include "DeviceIoTestHook.h"
#include "FPModuleTransport.h"
#include "ProtocalParam_6958Lovrix.h"
#include "SKFAPI.h"
#include "SkfKeySim.h"
#include "TestAPI.h"
#include "../Watchdog.h"

namespace {

using namespace std::chrono_literals;

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kTimeScale = 100;

uint16_t idOf(const Bytes& frame) { return static_cast<uint16_t>(frame[4] << 8 | frame[5]); }

class LovrixKey : public ::testing::Test {
protected:
    void SetUp() override {
        CommUtil_SetTimeScale(kTimeScale);
        DeviceIo_Test_ClearTable();
        skfsim::Attach(0, &front, "lovrix0");
        ASSERT_EQ(DEVIORET_OK, DeviceIo_AddUserDeviceType(114, skfsim::FuncList(0)));
        _COSAPI_ENUM_ELEMENT elements[8];
        uint64_t count = 8;
        ASSERT_EQ(COSRET_OK, COSAPI_EnumDevice(&options, elements, &count));
        ASSERT_EQ(1u, count);
        ASSERT_EQ(188, elements[0].cosType);
        ASSERT_EQ(COSRET_OK, COSAPI_Connect(&elements[0], &options, &context));
        ASSERT_NE(nullptr, context->instance->m_testAPI);
    }
    void TearDown() override {
        if (context) {
            EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, &options));
        }
        skfsim::Attach(0, nullptr, "");
        DeviceIo_Test_RestoreTable();
        CommUtil_SetTimeScale(1);
    }

    TestAPI* service() { return context->instance->m_testAPI; }
    void* dev() { return context->devHandle; }
    COSRet raw(const Bytes& cmd, Bytes* out) {
        out->assign(16384, 0);
        uint64_t len = out->size();
        COSRet rc = COSAPI_SendCommand(context, &options, cmd.data(), cmd.size(), out->data(), &len);
        out->resize(rc == COSRET_OK ? len : 0);
        return rc;
    }

    skfsim::KeyEngine engine;
    skfsim::LovrixFront front{&engine};
    _cosDeviceContext options{};
    _COSAPIContext* context = nullptr;
};

TEST_F(LovrixKey, UsageCounterGoesOutAsTheKnownFrameAndComesBack) {
    engine.usage[5] = 0xA1B2C3D4;
    ProtocalParam_6958Lovrix::setNextCommandIdForTest(0x1234);
    uint32_t usage = 0;
    ASSERT_EQ(COSRET_OK, service()->getQuantumKeyUsage(dev(), &options, 5, &usage));
    EXPECT_EQ(0xA1B2C3D4u, usage);
    ASSERT_EQ(1u, front.writes.size());
    const Bytes& frame = front.writes[0];
    ASSERT_EQ(8192u, frame.size());
    const Bytes head{0x53, 0x41, 0x46, 0x45, 0x12, 0x34, 0x70, 0x04, 0x00, 0x08,
                     0xFC, 0xAD, 0x80, 0xEB, 0x00, 0x00, 0x00, 0x00, 0x01, 0x05};
    EXPECT_EQ(head, Bytes(frame.begin(), frame.begin() + 20));
    EXPECT_EQ(Bytes(8192 - 20, 0), Bytes(frame.begin() + 20, frame.end()));

    uint32_t* none = nullptr;
    EXPECT_EQ(COSRET_ARGUMENTBAD, service()->getQuantumKeyUsage(dev(), &options, 5, none));
    engine.injections.push_back({skfsim::Injection::Reply, {1, 2, 3, 4, 5, 6, 7, 0x90, 0x00}});
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, service()->getQuantumKeyUsage(dev(), &options, 5, &usage));
    engine.injections.push_back({skfsim::Injection::StatusWord, {}, 0x6A82});
    EXPECT_EQ(COSRET_FILE_NOT_FOUND, service()->getQuantumKeyUsage(dev(), &options, 5, &usage));
}

TEST_F(LovrixKey, BusyKeyIsReadAgainWithGrowingPausesUntilTheHundredthRead) {
    Bytes out;
    front.busyReplies = 3;
    EXPECT_EQ(COSRET_OK, raw({0x80, 0x04, 0x00, 0x00}, &out));
    EXPECT_EQ(4u, front.reads());
    EXPECT_EQ(1u, front.writes.size());  // the request went out once

    front.busyReplies = 100;
    const uint64_t start = CommUtil_GetTickCount();
    EXPECT_EQ(COSRET_DEV_TIMEOUT, raw({0x80, 0x04, 0x00, 0x00}, &out));
    // Pauses of 1 + 2 + ... + 99 ms on the sped-up clock.
    EXPECT_GE(CommUtil_GetTickCount() - start, 4950u);
    EXPECT_EQ(104u, front.reads());
    EXPECT_EQ(1u, front.pending());  // the answer behind the hundredth busy one
}

// A command the key answers only after the hundredth busy read: its reply comes after
// the exchange ended and waits for the next read. The next command gets its own reply,
// never that one, raw or APDU, also after two such commands in a row; nothing is left
// behind for the command after it.
TEST_F(LovrixKey, ReplyAfterTheLastReadNeverBecomesTheNextCommandsReply) {
    struct Case {
        const char* what;
        unsigned late;
        bool rawLate;
        bool rawNext;
    };
    const Case cases[] = {
        {"raw, then raw", 1, true, true},
        {"APDU, then APDU", 1, false, false},
        {"two APDUs, then raw", 2, false, true},
        {"two raw, then APDU", 2, true, false},
    };
    for (uint8_t s = 1; s <= 9; ++s) engine.usage[s] = 0x01010101u * s;
    // The usage counter through the service, or its APDU raw: the reply data hold bits
    // 23..0 of the count in bytes 1 to 3 and bits 31..24 in byte 7, then 9000.
    auto usageOf = [&](bool rawCommand, uint8_t selector, uint32_t* usage) {
        if (!rawCommand) return service()->getQuantumKeyUsage(dev(), &options, selector, usage);
        Bytes out;
        const COSRet rc = raw({0x80, 0xEB, 0x00, 0x00, 0x00, 0x00, 0x01, selector}, &out);
        *usage = out.size() == 10 ? static_cast<uint32_t>(out[7] << 24 | out[1] << 16 | out[2] << 8 | out[3]) : 0;
        return rc;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t usage = 0;
        for (unsigned i = 0; i < c.late; ++i) {
            front.busyReplies = 100;
            EXPECT_EQ(COSRET_DEV_TIMEOUT, usageOf(c.rawLate, static_cast<uint8_t>(1 + i), &usage));
        }
        EXPECT_LT(0u, front.pending()) << "the key's late reply waits";
        EXPECT_EQ(COSRET_OK, usageOf(c.rawNext, 7, &usage));
        EXPECT_EQ(0x07070707u, usage);
        EXPECT_EQ(0u, front.pending());
        EXPECT_EQ(COSRET_OK, usageOf(!c.rawNext, 8, &usage));
        EXPECT_EQ(0x08080808u, usage);
    }
}

// The usual cure for a time-out is a new connection: the late reply still waits in the
// key and reaches the new connection's first command, which gets its own reply, never
// that one, raw or APDU.
TEST_F(LovrixKey, ReplyOwedToAnEarlierConnectionIsNotTheNewOnesReply) {
    for (uint8_t s = 1; s <= 9; ++s) engine.usage[s] = 0x01010101u * s;
    for (const bool rawNext : {false, true}) {
        SCOPED_TRACE(rawNext ? "raw" : "APDU");
        front.busyReplies = 100;
        uint32_t usage = 0;
        EXPECT_EQ(COSRET_DEV_TIMEOUT, service()->getQuantumKeyUsage(dev(), &options, 1, &usage));
        ASSERT_EQ(1u, front.pending()) << "the key's late reply waits";

        ASSERT_EQ(COSRET_OK, COSAPI_DisConnect(context, &options));
        context = nullptr;
        _COSAPI_ENUM_ELEMENT elements[8];
        uint64_t count = 8;
        ASSERT_EQ(COSRET_OK, COSAPI_EnumDevice(&options, elements, &count));
        ASSERT_EQ(1u, count);
        ASSERT_EQ(COSRET_OK, COSAPI_Connect(&elements[0], &options, &context));

        if (rawNext) {
            Bytes out;
            ASSERT_EQ(COSRET_OK, raw({0x80, 0xEB, 0x00, 0x00, 0x00, 0x00, 0x01, 0x07}, &out));
            ASSERT_EQ(10u, out.size());
            usage = static_cast<uint32_t>(out[7] << 24 | out[1] << 16 | out[2] << 8 | out[3]);
        } else {
            ASSERT_EQ(COSRET_OK, service()->getQuantumKeyUsage(dev(), &options, 7, &usage));
        }
        EXPECT_EQ(0x07070707u, usage);
        EXPECT_EQ(0u, front.pending());
    }
}

// ---- commands the key works on for long

// genRSAKeyPair (application 0, container 1, 2048 bits) and an ordinary command, raw.
const Bytes kKeyPair{0x80, 0x54, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00};
const Bytes kOrdinary{0x80, 0x04, 0x00, 0x00};

// The usage counter `selector` holds, through the service; 0 when the call fails.
uint32_t usageOf(TestAPI* service, void* dev, _cosDeviceContext* options, uint8_t selector) {
    uint32_t usage = 0;
    return service->getQuantumKeyUsage(dev, options, selector, &usage) == COSRET_OK ? usage : 0;
}

// A key-pair generation is read past the hundredth busy answer for as long as the key
// says it is busy: one that keeps the key busy longer than the 5 s of those reads is
// answered. An ordinary command still ends at the hundredth read, and so does a long
// one whose key answers something other than busy. A key that answers in time costs no
// more reads on a long command than on an ordinary one. After each, the next command
// gets its own reply.
TEST_F(LovrixKey, ALongCommandIsReadForAsLongAsTheKeyIsBusy) {
    struct Row {
        const char* name;
        Bytes command;
        unsigned busy;     // busy answers before the reply
        unsigned foreign;  // reads that are not reply frames, before those
        COSRet expected;
        size_t reads;
        uint64_t atLeastMs;  // on the sped-up clock
    };
    const Row table[] = {
        {"key pair, busy for 3 reads", kKeyPair, 3, 0, COSRET_OK, 4, 0},
        {"key pair, busy for 150 reads", kKeyPair, 150, 0, COSRET_OK, 151, 5000},
        {"ordinary, busy for 150 reads", kOrdinary, 150, 0, COSRET_DEV_TIMEOUT, 100, 4950},
        {"key pair, 150 foreign reads", kKeyPair, 0, 150, COSRET_DEV_TIMEOUT, 100, 4950},
    };
    engine.usage[7] = 0x07070707;
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        front.busyReplies = row.busy;
        front.foreignReplies = row.foreign;
        const size_t reads = front.reads();
        const uint64_t started = CommUtil_GetMonotonicMs();
        Bytes out;
        testing::internal::CaptureStdout();  // foreign reads are shown there
        EXPECT_EQ(row.expected, raw(row.command, &out));
        (void)testing::internal::GetCapturedStdout();
        EXPECT_GE(CommUtil_GetMonotonicMs() - started, row.atLeastMs);
        EXPECT_EQ(row.reads, front.reads() - reads);
        EXPECT_EQ(0x07070707u, usageOf(service(), dev(), &options, 7));
        EXPECT_EQ(0u, front.pending());
    }
}

// A key that stays busy: a key-pair generation ends with DEV_TIMEOUT once its bound has
// passed on the sped-up clock (and long before twice that), an ordinary command at the
// hundredth read. The reply the key sends when it is done at last is not the next
// command's.
TEST_F(LovrixKey, AKeyThatStaysBusyEndsWithinTheBound) {
    tvtest::Watchdog watchdog(60s);
    struct Row {
        const char* name;
        Bytes command;
        uint64_t boundMs;   // the exchange waits at least this long
        uint64_t beforeMs;  // and ends before this (0: not checked)
        size_t reads;       // 0: more than 100
    };
    const Row table[] = {
        {"key pair", kKeyPair, FPMODULE_BOUND_RSA_KEY_PAIR_MS, 2 * FPMODULE_BOUND_RSA_KEY_PAIR_MS, 0},
        {"ordinary", kOrdinary, 4950, 0, 100},
    };
    engine.usage[7] = 0x07070707;
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        front.busyForEver = true;
        const size_t reads = front.reads();
        const uint64_t started = CommUtil_GetMonotonicMs();
        Bytes out;
        EXPECT_EQ(COSRET_DEV_TIMEOUT, raw(row.command, &out));
        const uint64_t waited = CommUtil_GetMonotonicMs() - started;
        EXPECT_GE(waited, row.boundMs);
        if (row.beforeMs) {
            EXPECT_LT(waited, row.beforeMs);
        }
        if (row.reads) {
            EXPECT_EQ(row.reads, front.reads() - reads);
        } else {
            EXPECT_LT(100u, front.reads() - reads);
        }
        front.finish();
        EXPECT_EQ(0x07070707u, usageOf(service(), dev(), &options, 7));
        EXPECT_EQ(0u, front.pending());
    }
}

// The pace of the key-pair exchange below. The simulated key makes its RSA-2048 pair on
// the machine while the exchange runs, and on the sped-up clock every millisecond the
// machine spends counts that many times against the key pair's bound: at the fixture's
// pace 1.8 s of prime search on a loaded machine pass for the whole 180 s. At this pace
// the 150 busy reads cost 1.1 s and the machine has 16 s to make the pair.
constexpr uint32_t kKeyPairTimeScale = 10;
constexpr uint64_t kBusyPausesMs = 150 * 151 / 2;  // the pauses after 150 busy reads
static_assert(FPMODULE_BOUND_RSA_KEY_PAIR_MS - kBusyPausesMs >= 15000 * kKeyPairTimeScale,
              "the machine keeps 15 s of its own time for the simulated key pair");

// Through the smart-key interface: an RSA-2048 key pair that keeps the key busy for 150
// reads is generated, and the public key the key hands out next is that one.
TEST_F(LovrixKey, SmartKeyInterfaceWaitsForAKeyPairTheKeyIsLongBusyWith) {
    SKFAPI* skf = context->instance->m_skfAPI;
    ASSERT_NE(nullptr, skf);
    Struct_cosAPPLICATIONINFO info{};
    std::memcpy(info.appName, "APP", 3);
    info.adminPinRetryCount = 6;
    info.userPinRetryCount = 5;
    ASSERT_EQ(COSRET_OK, skf->createApplication(dev(), &options, &info));
    _COSAPI_SKF_AppOpenInfo opened{};
    ASSERT_EQ(COSRET_OK, skf->openApplication(dev(), &options, reinterpret_cast<const uint8_t*>("APP"), 3, &opened));
    const auto app = static_cast<uint16_t>(opened.info1);
    uint16_t container = 0;
    ASSERT_EQ(COSRET_OK,
              skf->createContainer(dev(), &options, app, reinterpret_cast<const uint8_t*>("C"), 1, &container));

    CommUtil_SetTimeScale(kKeyPairTimeScale);
    front.busyReplies = 150;
    const size_t reads = front.reads();
    uint8_t generated[600];
    uint64_t len = sizeof generated;
    ASSERT_EQ(COSRET_OK, skf->genRSAKeyPair(dev(), &options, app, container, 2048, generated, &len));
    EXPECT_EQ(151u, front.reads() - reads);
    ASSERT_EQ(4u + 256 + 4, len);
    uint8_t type = 0xFF;
    uint32_t bits = 0;
    uint8_t exported[600];
    uint64_t exportedLen = sizeof exported;
    ASSERT_EQ(COSRET_OK, skf->exportPublicKey(dev(), &options, app, container, 1, &type, &bits, exported, &exportedLen));
    EXPECT_EQ(2048u, bits);
    EXPECT_EQ(Bytes(generated + 4, generated + len), Bytes(exported, exported + exportedLen));
}

TEST_F(LovrixKey, ErrorFieldOfTheKeyMapsToResults) {
    const struct {
        uint16_t error;
        COSRet expected;
    } cases[] = {{1, COSRET_COMMAND_INVALID}, {2, COSRET_DEV_TIMEOUT}, {3, COSRET_COMMUNICATE_FAIL},
                 {5, COSRET_CMD_TYPE_INVALID}, {6, COSRET_UNKOWN},       {0x7FFF, COSRET_UNKOWN}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        front.errorCode = c.error;
        Bytes out;
        EXPECT_EQ(c.expected, raw({0x80, 0x04, 0x00, 0x00}, &out));
        uint32_t usage = 0;
        front.errorCode = c.error;
        EXPECT_EQ(c.expected, service()->getQuantumKeyUsage(dev(), &options, 1, &usage));
    }
}

TEST_F(LovrixKey, ForeignReadsArePrintedAndReadAgain) {
    front.foreignReplies = 2;
    Bytes out;
    testing::internal::CaptureStdout();
    const COSRet rc = raw({0x80, 0x04, 0x00, 0x00}, &out);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(COSRET_OK, rc);
    EXPECT_EQ(std::string("invalid response: 534146450102030405060708\n") +
                  "invalid response: 534146450102030405060708\n",
              printed);
    EXPECT_EQ(3u, front.reads());
}

TEST_F(LovrixKey, ReplyIdIsComparedForRawCommandsOnly) {
    Bytes out;
    front.otherId = true;
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, raw({0x80, 0x04, 0x00, 0x00}, &out));
    front.otherId = true;
    uint32_t usage = 0;
    EXPECT_EQ(COSRET_OK, service()->getQuantumKeyUsage(dev(), &options, 1, &usage));
}

TEST_F(LovrixKey, BadChecksumIsRefused) {
    Bytes out;
    front.badChecksum = true;
    EXPECT_EQ(COSRET_DEV_CHECKDATA_FAIL, raw({0x80, 0x04, 0x00, 0x00}, &out));
    front.badChecksum = true;
    uint32_t usage = 0;
    EXPECT_EQ(COSRET_DEV_CHECKDATA_FAIL, service()->getQuantumKeyUsage(dev(), &options, 1, &usage));
}

TEST_F(LovrixKey, RawPassThroughCarriesOneFrameAtMost) {
    Bytes out;
    const Bytes tooLong(8181, 0x80);
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, raw(tooLong, &out));
    EXPECT_TRUE(front.writes.empty());

    // A well-formed extended APDU filling the frame: 80 04 00 00, Lc 8173, data.
    Bytes longest(8180, 0x55);
    const Bytes header{0x80, 0x04, 0x00, 0x00, 0x00, 0x1F, 0xED};
    std::copy(header.begin(), header.end(), longest.begin());
    ASSERT_EQ(COSRET_OK, raw(longest, &out));
    ASSERT_EQ(1u, front.writes.size());
    EXPECT_EQ(8192u, front.writes[0].size());
    EXPECT_EQ(longest, engine.log.back());
    // The whole reply payload, status word included, uninterpreted.
    EXPECT_EQ(engine.devInfo.size() + 2, out.size());
    EXPECT_EQ(0x90, out[out.size() - 2]);

    // An empty command is an empty payload.
    EXPECT_EQ(COSRET_OK, raw({}, &out));
    EXPECT_EQ(0u, front.writes.back()[9]);
}

TEST_F(LovrixKey, RawPassThroughReplyRoom) {
    DevAPI* api = context->instance->m_devAPI;
    const Bytes cmd{0x80, 0x04, 0x00, 0x00};
    uint8_t buffer[16];
    // A reply buffer without its length has no known room: refused, through the function
    // interface as well, and nothing is sent or written.
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(COSRET_ARGUMENTBAD, api->sendCommand(dev(), &options, cmd.data(), cmd.size(), buffer, nullptr));
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_SendCommand(context, &options, cmd.data(), cmd.size(), buffer, nullptr));
    EXPECT_TRUE(front.writes.empty());
    EXPECT_EQ(Bytes(sizeof buffer, 0xEE), Bytes(buffer, buffer + sizeof buffer));

    uint64_t len = sizeof buffer;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, api->sendCommand(dev(), &options, cmd.data(), cmd.size(), buffer, &len));
    EXPECT_EQ(sizeof buffer, len);
    ASSERT_EQ(COSRET_OK, api->sendCommand(dev(), &options, cmd.data(), cmd.size(), nullptr, &len));
    EXPECT_EQ(engine.devInfo.size() + 2, len);
    EXPECT_EQ(COSRET_OK, api->sendCommand(dev(), &options, cmd.data(), cmd.size(), nullptr, nullptr));
    EXPECT_EQ(COSRET_ARGUMENTBAD, api->sendCommand(dev(), &options, nullptr, 4, nullptr, &len));

    uint32_t mask = 0xFF;
    EXPECT_EQ(COSRET_OK, api->getSupportedDevInfo(&mask));
    EXPECT_EQ(0u, mask);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSRET_NOT_SUPPORTED, api->getDeviceInfo(dev(), &options, 0x40000, &info));
}

TEST_F(LovrixKey, IndexTableGoesOutInThreePartsPerEntryUnderOneId) {
    Bytes entries(3 * 8194);
    for (size_t i = 0; i < entries.size(); ++i) entries[i] = static_cast<uint8_t>(i * 31 + i / 8194);
    ASSERT_EQ(COSRET_OK, service()->writeIndexFile(dev(), &options, 2, 3, entries.data()));
    ASSERT_EQ(9u, front.writes.size());
    const std::vector<std::pair<uint16_t, uint8_t>> expected{{6, 0}, {6, 1}, {6, 2}, {7, 0}, {7, 1},
                                                             {7, 2}, {8, 0}, {8, 1}, {8, 2}};
    EXPECT_EQ(expected, engine.indexParts);
    std::set<uint16_t> ids;
    for (const Bytes& f : front.writes) {
        ids.insert(idOf(f));
        EXPECT_EQ(0x70, f[6]);
        EXPECT_EQ(0x05, f[7]);
    }
    EXPECT_EQ(1u, ids.size());
    // The last part announces 0x0800 and carries the entry's last 2050 bytes.
    const Bytes& last = front.writes[2];
    EXPECT_EQ(2055u, static_cast<size_t>(last[8] << 8 | last[9]));
    EXPECT_EQ(0x08, last[15]);
    EXPECT_EQ(0x00, last[16]);
    for (uint16_t i = 0; i < 3; ++i)
        EXPECT_EQ(Bytes(entries.begin() + i * 8194, entries.begin() + (i + 1) * 8194), engine.indexTable[6 + i]);

    front.writes.clear();
    EXPECT_EQ(COSRET_ARGUMENTBAD, service()->writeIndexFile(dev(), &options, 0x80, 3, entries.data()));
    EXPECT_EQ(COSRET_ARGUMENTBAD, service()->writeIndexFile(dev(), &options, 1, 3, nullptr));
    EXPECT_EQ(COSRET_OK, service()->writeIndexFile(dev(), &options, 1, 0, entries.data()));
    EXPECT_TRUE(front.writes.empty());

    // A failing frame ends the download.
    front.errorCode = 3;
    EXPECT_EQ(COSRET_COMMUNICATE_FAIL, service()->writeIndexFile(dev(), &options, 0, 3, entries.data()));
    EXPECT_EQ(1u, front.writes.size());
}

TEST_F(LovrixKey, CommandsCarryDistinctIdsAndLeaveRandAlone) {
    srand(77);
    const int first = rand();
    srand(77);
    Bytes out;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(COSRET_OK, raw({0x80, 0x04, 0x00, 0x00}, &out));
    uint32_t usage = 0;
    ASSERT_EQ(COSRET_OK, service()->getQuantumKeyUsage(dev(), &options, 1, &usage));
    EXPECT_EQ(first, rand());
    std::set<uint16_t> ids;
    for (const Bytes& f : front.writes) ids.insert(idOf(f));
    EXPECT_EQ(front.writes.size(), ids.size());
}

TEST(LovrixUnregistered, KeyCannotConnectWithoutATransport) {
    DeviceIo_Test_RestoreTable();
    _COSAPI_ENUM_ELEMENT element{};
    element.cosType = 188;
    std::strcpy(element.devName, "lovrix0");
    _cosDeviceContext options{};
    _COSAPIContext* context = nullptr;
    EXPECT_NE(COSRET_OK, COSAPI_Connect(&element, &options, &context));
    EXPECT_EQ(nullptr, context);
}

}  // namespace
