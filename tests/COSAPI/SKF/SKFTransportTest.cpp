// The smart-key interface on each transport: the frames a command leaves as, HID
// report packing and the closing report, the serial line's sync hunt and link cipher,
// the 6958 key's command ids and busy answers, and the UART bridge's pieces.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "../Key/Watchdog.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_WBFKey.h"
#include "ProtocalParam_6958Lovrix.h"
#include "SKFAPIFixture.h"

using namespace skftest;

namespace {

const KeyKind kHid9{"Hid9", 21, 9, Wire::Hid};
const KeyKind kHid140{"Hid140", 21, 140, Wire::Hid, true};
const KeyKind kSerial{"Serial195", 20, 195, Wire::Serial};
const KeyKind kSerialCipher{"SerialCipher195", 20, 195, Wire::Serial, false, true};
const KeyKind kLovrix{"Lovrix188", 114, 188, Wire::Lovrix};
const KeyKind kUart{"UartBridge193", 115, 193, Wire::Uart};

const Bytes kGetChallenge = hex("80 50 00 00 00 00 08");

Bytes padded(Bytes b, size_t size) {
    b.resize(size, 0);
    return b;
}

Bytes join(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

using tvtest::Watchdog;

class SKFTransport : public ::testing::Test, public KeyFixture {
protected:
    void TearDown() override { close(); }
    SKFAPI* api() const { return context->instance->m_skfAPI; }

    COSRet challenge(uint8_t* out = nullptr) {
        uint8_t room[8];
        return api()->genRandom(dev(), &options, out ? out : room, 8);
    }

    // A file "F" of `size` bytes in a fresh application; its id.
    uint16_t fileOf(uint32_t size) {
        Struct_cosAPPLICATIONINFO info{};
        std::memcpy(info.appName, "APP", 3);
        std::memcpy(info.adminPin, "admin123", 8);
        std::memcpy(info.userPin, "123456", 6);
        info.adminPinRetryCount = 6;
        info.userPinRetryCount = 5;
        info.createFileRights = 0xFF;
        EXPECT_EQ(COSRET_OK, api()->createApplication(dev(), &options, &info));
        _COSAPI_SKF_AppOpenInfo opened{};
        EXPECT_EQ(COSRET_OK, api()->openApplication(dev(), &options, reinterpret_cast<const uint8_t*>("APP"), 3, &opened));
        const auto app = static_cast<uint16_t>(opened.info1);
        _COSAPI_SKF_FileAttr attr{};
        std::memcpy(attr.fileName, "F", 1);
        attr.fileSize = size;
        attr.readRights = 0xFF;
        attr.writeRights = 0xFF;
        EXPECT_EQ(COSRET_OK, api()->createFile(dev(), &options, app, &attr));
        engine.log.clear();
        front->writes.clear();
        return app;
    }
};

// GET CHALLENGE as each transport frames it, and a 6982 answer mapped the same way.
TEST_F(SKFTransport, GetChallengeOnEachWire) {
    const Watchdog watchdog(std::chrono::seconds(60));
    const struct {
        KeyKind kind;
        Bytes frame;  // every byte the host wrote
    } wires[] = {
        {kHid9, padded(hex("54 56 44 52 D0 00 07 80 50 00 00 00 00 08"), 64)},
        {kSerial, hex("EF 01 FF FF 00 00 00 07 80 50 00 00 00 00 08 4A 34")},
        {kLovrix, padded(hex("53 41 46 45 12 34 70 04 00 07 FD 47 80 50 00 00 00 00 08"), 8192)},
    };
    for (const auto& w : wires) {
        SCOPED_TRACE(w.kind.name);
        open(w.kind);
        ProtocalParam_6958Lovrix::setNextCommandIdForTest(0x1234);
        engine.fixedRandom = hex("01 02 03 04 05 06 07 08");
        uint8_t out[8] = {};
        ASSERT_EQ(COSRET_OK, challenge(out));
        EXPECT_EQ(hex("01 02 03 04 05 06 07 08"), Bytes(out, out + 8));
        EXPECT_EQ(w.frame, join(front->writes));
        EXPECT_EQ(kGetChallenge, lastApdu());
        engine.injections.push_back(statusWord(0x6982));
        EXPECT_EQ(COSRET_DEV_NEED_PIN, challenge());
        close();
    }
}

// A command over several reports: the first carries the report id and the length,
// the others a sequence number from 0; the reply comes back over several reports.
// COS 140's key sends a closing report after each reply, which its binding reads and
// drops; COS 9's binding reads none.
TEST_F(SKFTransport, HidPacksReportsAndReadsTheClosingReportWhereTheKeySendsOne) {
    const Watchdog watchdog(std::chrono::seconds(60));
    for (const KeyKind& kind : {kHid9, kHid140}) {
        SCOPED_TRACE(kind.name);
        engine.gmt = skfsim::GmtState();  // a fresh key
        open(kind);
        const uint16_t app = fileOf(300);
        Bytes data(150);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
        ASSERT_EQ(COSRET_OK, api()->writeFile(dev(), &options, app, 0, reinterpret_cast<const uint8_t*>("F"), 1,
                                              data.data(), data.size()));
        // 80 3A 00 00 00 00 9F | app, offset, name length, "F", data length | data
        const Bytes apdu = engine.log.back();
        ASSERT_EQ(7u + 9 + 150, apdu.size());
        ASSERT_EQ(3u, front->writes.size());
        EXPECT_EQ(hex("54 56 44 52 D0 00 A6") + Bytes(apdu.begin(), apdu.begin() + 57), front->writes[0]);
        EXPECT_EQ(hex("54 56 44 52 00") + Bytes(apdu.begin() + 57, apdu.begin() + 116), front->writes[1]);
        EXPECT_EQ(padded(hex("54 56 44 52 01") + Bytes(apdu.begin() + 116, apdu.end()), 64), front->writes[2]);
        EXPECT_EQ(0u, front->pending());

        uint8_t back[150];
        uint64_t len = sizeof back;
        const size_t readsBefore = front->reads();
        ASSERT_EQ(COSRET_OK, api()->readFile(dev(), &options, app, 0, sizeof back,
                                             reinterpret_cast<const uint8_t*>("F"), 1, back, &len));
        EXPECT_EQ(data, Bytes(back, back + sizeof back));
        // 152 reply bytes: 57 + 59 + 36, and the closing report where there is one.
        EXPECT_EQ(3u + (kind.trailingReport ? 1 : 0), front->reads() - readsBefore);
        EXPECT_EQ(0u, front->pending());
        // Nothing left over from one exchange reaches the next.
        EXPECT_EQ(COSRET_OK, challenge());
        EXPECT_EQ(kGetChallenge, lastApdu());
        close();
    }
}

// Bytes on the line before the reply's sync bytes are skipped.
TEST_F(SKFTransport, SerialHuntsTheSyncBytesPastNoise) {
    open(kSerial);
    engine.fixedRandom = hex("A1 A2 A3 A4 A5 A6 A7 A8");
    engine.injections.push_back(fault(skfsim::Injection::Noise, 0, hex("00 EF 01 FF 13 EF EF 01 42")));
    uint8_t out[8] = {};
    ASSERT_EQ(COSRET_OK, challenge(out));
    EXPECT_EQ(hex("A1 A2 A3 A4 A5 A6 A7 A8"), Bytes(out, out + 8));
    EXPECT_EQ(COSRET_OK, challenge());
    EXPECT_EQ(2u, engine.log.size());
}

// Under the binding's link cipher every frame is flagged enciphered and the key reads
// it with its own SM4-CBC; the pointer is read at each command, so a binding that
// drops its cipher speaks in the clear from the next command on.
TEST_F(SKFTransport, SerialLinkCipherIsTheBindingsAtEachCommand) {
    open(kSerialCipher);
    auto* line = dynamic_cast<skfsim::SerialFront*>(front.get());
    ASSERT_NE(nullptr, line);
    engine.fixedRandom = hex("B1 B2 B3 B4 B5 B6 B7 B8");
    uint8_t out[8] = {};
    ASSERT_EQ(COSRET_OK, challenge(out));
    EXPECT_EQ(hex("B1 B2 B3 B4 B5 B6 B7 B8"), Bytes(out, out + 8));
    EXPECT_EQ(kGetChallenge, lastApdu());
    EXPECT_EQ(1u, line->encipheredFrames);
    EXPECT_EQ(0u, line->plainFrames);
    const Bytes frame = join(front->writes);
    ASSERT_EQ(8u + 16 + 2, frame.size());  // one enciphered block
    EXPECT_EQ(hex("EF 01 FF FF 00 01 00 10"), Bytes(frame.begin(), frame.begin() + 8));
    Bytes block(frame.begin() + 8, frame.begin() + 24);
    EXPECT_EQ(kGetChallenge + Bytes(9, 0x09), sm4("SM4-CBC", kLinkKey, kLinkIv, block, false));

    // A 6982 answer comes back enciphered and is mapped as any other.
    engine.injections.push_back(statusWord(0x6982));
    EXPECT_EQ(COSRET_DEV_NEED_PIN, challenge());
    EXPECT_EQ(2u, line->encipheredFrames);

    static_cast<BaseAPIEx_SerialFPModule*>(context->instance->m_baseAPI)->setActiveCrypt(nullptr);
    front->writes.clear();
    EXPECT_EQ(COSRET_OK, challenge());
    EXPECT_EQ(1u, line->plainFrames);
    EXPECT_EQ(hex("EF 01 FF FF 00 00 00 07") + kGetChallenge + hex("4A 34"), join(front->writes));
}

uint16_t idOf(const Bytes& frame) {
    return static_cast<uint16_t>(frame.at(4) << 8 | frame.at(5));
}

// readFile and writeFile send their chunks under one command id; the next operation
// has the next one.
TEST_F(SKFTransport, LovrixChunksOfOneOperationShareTheirCommandId) {
    open(kLovrix);
    const uint16_t app = fileOf(10000);
    Bytes data(10000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 5);
    ProtocalParam_6958Lovrix::setNextCommandIdForTest(0xFFFE);
    ASSERT_EQ(COSRET_OK, api()->writeFile(dev(), &options, app, 0, reinterpret_cast<const uint8_t*>("F"), 1,
                                          data.data(), data.size()));
    ASSERT_EQ(3u, front->writes.size());  // pieces of 4085 bytes
    for (const Bytes& f : front->writes) EXPECT_EQ(0xFFFE, idOf(f));
    front->writes.clear();
    Bytes back(10000);
    uint64_t len = back.size();
    ASSERT_EQ(COSRET_OK, api()->readFile(dev(), &options, app, 0, back.size(), reinterpret_cast<const uint8_t*>("F"),
                                         1, back.data(), &len));
    EXPECT_EQ(data, back);
    ASSERT_EQ(3u, front->writes.size());  // chunks of 4096 bytes
    for (const Bytes& f : front->writes) EXPECT_EQ(0xFFFF, idOf(f));
    front->writes.clear();
    ASSERT_EQ(COSRET_OK, challenge());
    ASSERT_EQ(1u, front->writes.size());
    EXPECT_EQ(0x0000, idOf(front->writes[0]));
}

// Busy answers are read through, with a pause that grows by a millisecond each time;
// an APDU reply is not held to the request's id, a raw reply is.
TEST_F(SKFTransport, LovrixReadsThroughBusyAnswersAndChecksTheRawReplysId) {
    open(kLovrix);
    auto* key = dynamic_cast<skfsim::LovrixFront*>(front.get());
    ASSERT_NE(nullptr, key);
    for (unsigned busy : {1u, 6u}) {
        SCOPED_TRACE(busy);
        key->busyReplies = busy;
        const size_t before = front->reads();
        EXPECT_EQ(COSRET_OK, challenge());
        EXPECT_EQ(busy + 1, front->reads() - before);
        EXPECT_EQ(0u, front->pending());
    }

    key->otherId = true;
    EXPECT_EQ(COSRET_OK, challenge());
    key->otherId = true;
    uint8_t reply[16];
    uint64_t len = sizeof reply;
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID,
              api()->sendCommand(dev(), &options, kGetChallenge.data(), kGetChallenge.size(), reply, &len));
    EXPECT_EQ(sizeof reply, len);
    len = sizeof reply;
    ASSERT_EQ(COSRET_OK, api()->sendCommand(dev(), &options, kGetChallenge.data(), kGetChallenge.size(), reply, &len));
    EXPECT_EQ(10u, len);

    // A raw command that does not fit one frame is refused before anything goes out.
    front->writes.clear();
    const Bytes big(8181, 0x80);
    len = sizeof reply;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, api()->sendCommand(dev(), &options, big.data(), big.size(), reply, &len));
    EXPECT_TRUE(front->writes.empty());
}

// The UART bridge takes the module frame in pieces of at most 53 bytes and answers in
// such pieces; the frame is never enciphered, even when the binding holds a channel
// cipher that another object set.
TEST_F(SKFTransport, UartBridgeCarriesPlainFramesInPiecesBothWays) {
    open(kUart);
    CmdCryptParam channel;
    const Bytes key(16, 0x5A);
    ASSERT_EQ(COSRET_OK, channel.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key.data(), 16, key.data(), 16));
    static_cast<BaseAPIEx_WBFKey*>(context->instance->m_baseAPI)->setActiveCrypt(&channel);
    const uint16_t app = fileOf(300);
    Bytes data(200);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xC0 ^ i);
    ASSERT_EQ(COSRET_OK, api()->writeFile(dev(), &options, app, 0, reinterpret_cast<const uint8_t*>("F"), 1,
                                          data.data(), data.size()));
    const Bytes apdu = engine.log.back();
    Bytes inner;
    ASSERT_GT(front->writes.size(), 1u);
    for (size_t i = 0; i < front->writes.size(); ++i) {
        const Bytes& piece = front->writes[i];
        ASSERT_GE(piece.size(), 7u);
        EXPECT_EQ(hex("54 56 44 52"), Bytes(piece.begin(), piece.begin() + 4));
        EXPECT_EQ(i + 1 == front->writes.size() ? 0xC0 : 0xC1, piece[4]);
        const size_t n = static_cast<size_t>(piece[5] << 8 | piece[6]);
        EXPECT_LE(n, 53u);
        ASSERT_EQ(7u + n, piece.size());
        inner.insert(inner.end(), piece.begin() + 7, piece.end());
    }
    EXPECT_EQ(tvsim::buildModuleFrame(apdu, false), inner);  // cipher flag 0

    uint8_t back[200];
    uint64_t len = sizeof back;
    const size_t before = front->reads();
    ASSERT_EQ(COSRET_OK, api()->readFile(dev(), &options, app, 0, sizeof back, reinterpret_cast<const uint8_t*>("F"),
                                         1, back, &len));
    EXPECT_EQ(data, Bytes(back, back + sizeof back));
    // 202 reply bytes in a 212-byte frame: four pieces of 53 bytes at most.
    EXPECT_EQ(4u, front->reads() - before);
    static_cast<BaseAPIEx_WBFKey*>(context->instance->m_baseAPI)->setActiveCrypt(nullptr);
}

// One session of calls on all seven lines in turn, each on a fresh key: the APDUs the
// key received, the results and the outputs are the same on every line.
TEST_F(SKFTransport, OneSessionGivesTheSameApdusResultsAndOutputsOnEveryLine) {
    const Watchdog watchdog(std::chrono::seconds(120));
    struct Run {
        std::vector<Bytes> log;
        std::vector<COSRet> results;
        Bytes outputs;
    };
    std::vector<Run> runs;
    for (const KeyKind& kind : kConformanceKeys) {
        SCOPED_TRACE(kind.name);
        engine.gmt = skfsim::GmtState();
        engine.injections.clear();
        engine.fixedRandom = hex("21 43 65 87 A9 CB ED 0F");
        open(kind);
        Run run;
        auto note = [&run](COSRet rc) { run.results.push_back(rc); };
        auto keep = [&run](const uint8_t* p, uint64_t n) { run.outputs.insert(run.outputs.end(), p, p + n); };
        const auto* name = reinterpret_cast<const uint8_t*>("F");

        const uint16_t app = fileOf(6000);
        const auto* pin = reinterpret_cast<const uint8_t*>("123456");
        const auto* next = reinterpret_cast<const uint8_t*>("65432100");
        note(api()->verifyPin(dev(), &options, 1, app, pin, 6));
        note(api()->changePin(dev(), &options, 1, app, pin, 6, next, 8));
        note(api()->verifyPin(dev(), &options, 1, app, pin, 6));
        _COSAPI_SKF_PinInfo pinInfo{};
        note(api()->getPinInfo(dev(), &options, 1, app, &pinInfo));
        keep(&pinInfo.maxRetryCount, 3);
        note(api()->getPinInfo(dev(), &options, 7, app, &pinInfo));  // refused, nothing sent

        Bytes data(6000);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ (i >> 8));
        note(api()->writeFile(dev(), &options, app, 0, name, 1, data.data(), data.size()));
        Bytes back(6000);
        uint64_t len = back.size();
        note(api()->readFile(dev(), &options, app, 0, back.size(), name, 1, back.data(), &len));
        keep(back.data(), len);

        uint16_t container = 0;
        note(api()->createContainer(dev(), &options, app, name, 1, &container));
        keep(reinterpret_cast<const uint8_t*>(&container), sizeof container);
        const Bytes cert(1000, 0x3C);
        note(api()->importCertificate(dev(), &options, app, container, 0, cert.data(), cert.size()));
        uint8_t certBack[1100];
        len = sizeof certBack;
        note(api()->exportCertificate(dev(), &options, app, container, 0, certBack, &len));
        keep(certBack, len);

        uint8_t digest[32];
        len = sizeof digest;
        note(api()->digestInit(dev(), &options, 1, 0, nullptr, 0, nullptr, 0));
        note(api()->digest(dev(), &options, 1, data.data(), 700, digest, &len));
        keep(digest, len);

        uint16_t handle = 0;
        const Bytes key(16, 0x6B);
        const Bytes iv(16, 0x01);
        note(api()->setSymmKey(dev(), &options, app, container, 0x402, key.data(), key.size(), &handle));
        note(api()->encryptInit(dev(), &options, app, container, handle, 0x402, iv.data(), iv.size(), 1, 0));
        uint8_t sealed[64];
        len = sizeof sealed;
        note(api()->encrypt(dev(), &options, app, container, handle, data.data(), 40, sealed, &len));
        keep(sealed, len);

        // A malformed reply and a refusing key.
        engine.injections.push_back(replyWith(hex("01 02 90 00")));
        _COSAPI_SKF_FileInfo fileInfo{};
        note(api()->getFileInfo(dev(), &options, app, name, 1, &fileInfo));
        engine.injections.push_back(statusWord(0x6982));
        note(api()->clearSecureState(dev(), &options, app));

        run.log = engine.log;
        runs.push_back(run);
        close();
    }
    ASSERT_EQ(std::size(kConformanceKeys), runs.size());
    const std::vector<COSRet> expected = {
        COSRET_OK, COSRET_OK, COSRET_DEV_PIN_VERIFY_FAIL, COSRET_OK, COSRET_ARGUMENTBAD, COSRET_OK,
        COSRET_OK, COSRET_OK, COSRET_OK,                  COSRET_OK, COSRET_OK,          COSRET_OK,
        COSRET_OK, COSRET_OK, COSRET_OK,                  COSRET_RECEIVE_DATA_INVALID,   COSRET_DEV_NEED_PIN};
    EXPECT_EQ(expected, runs[0].results);
    for (size_t r = 1; r < runs.size(); ++r) {
        SCOPED_TRACE(kConformanceKeys[r].name);
        EXPECT_EQ(runs[0].results, runs[r].results);
        EXPECT_EQ(runs[0].outputs, runs[r].outputs);
        ASSERT_EQ(runs[0].log.size(), runs[r].log.size());
        for (size_t i = 0; i < runs[0].log.size(); ++i) EXPECT_EQ(runs[0].log[i], runs[r].log[i]) << "APDU " << i;
    }
}

// ---- how long each line waits

// The options of every transfer that reads, on the way to the key's front.
std::vector<_deviceContext> g_readOptions;

DeviceIoRet recordingSend(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length,
                          uint8_t* reply, uint64_t* replyLength) {
    if (options && options->mode != DEVCTX_MODE_WRITE_ONLY) g_readOptions.push_back(*options);
    return skfsim::FuncList(0)->sendCmd(connection, options, data, length, reply, replyLength);
}
DeviceIoRet recordingEnum(_deviceContext* o, char* b, uint64_t* l, uint64_t* c) {
    return skfsim::FuncList(0)->enumDevice(o, b, l, c);
}
DeviceIoRet recordingConnect(const char* p, _deviceContext* o, void** c) {
    return skfsim::FuncList(0)->connect(p, o, c);
}
DeviceIoRet recordingDisconnect(void* c, _deviceContext* o) { return skfsim::FuncList(0)->disConnect(c, o); }
DeviceIoRet recordingReset(void* c, _deviceContext* o, uint8_t* out, uint64_t* len) {
    return skfsim::FuncList(0)->reset(c, o, out, len);
}
const _DEV_FUNCLIST kRecordingLine = {recordingEnum, recordingConnect, recordingDisconnect, recordingSend,
                                      recordingReset};

// An RSA key pair takes a key's chip half a minute and more: on every line that bounds
// its waits, the reads of that command wait far longer than those of an ordinary APDU,
// which keep the line's usual bound (10 s; on the serial line its own measure), while
// the caller names no time-out.
TEST_F(SKFTransport, KeyPairGenerationWaitsLongerThanOrdinaryCommandsOnEveryLine) {
    constexpr uint64_t kKeyPairAtLeastMs = 60000;
    constexpr uint64_t kOrdinaryAtMostMs = 10000;
    const KeyKind lines[] = {{"VendorUsb169", 105, 169, Wire::Tagged}, kUart, kHid9, kHid140, kSerial};
    for (const KeyKind& kind : lines) {
        SCOPED_TRACE(kind.name);
        engine.gmt = skfsim::GmtState();  // a fresh key store on every line
        open(kind, &kRecordingLine);
        ASSERT_NE(nullptr, context);
        Struct_cosAPPLICATIONINFO info{};
        std::memcpy(info.appName, "APP", 3);
        info.adminPinRetryCount = 6;
        info.userPinRetryCount = 5;
        ASSERT_EQ(COSRET_OK, api()->createApplication(dev(), &options, &info));
        _COSAPI_SKF_AppOpenInfo opened{};
        ASSERT_EQ(COSRET_OK,
                  api()->openApplication(dev(), &options, reinterpret_cast<const uint8_t*>("APP"), 3, &opened));
        const auto app = static_cast<uint16_t>(opened.info1);
        uint16_t container = 0;
        ASSERT_EQ(COSRET_OK, api()->createContainer(dev(), &options, app, reinterpret_cast<const uint8_t*>("C"), 1,
                                                    &container));

        g_readOptions.clear();
        ASSERT_EQ(COSRET_OK, challenge());
        ASSERT_FALSE(g_readOptions.empty());
        for (const _deviceContext& read : g_readOptions) {
            EXPECT_TRUE(!read.timeoutGiven || read.timeoutMs <= kOrdinaryAtMostMs) << read.timeoutMs;
        }

        g_readOptions.clear();
        uint64_t len = 0;
        ASSERT_EQ(COSRET_OK, api()->genRSAKeyPair(dev(), &options, app, container, 1024, nullptr, &len));
        ASSERT_FALSE(g_readOptions.empty());
        for (const _deviceContext& read : g_readOptions) {
            EXPECT_EQ(1, read.timeoutGiven);
            EXPECT_GE(read.timeoutMs, kKeyPairAtLeastMs);
        }
        close();
    }
}

}  // namespace
