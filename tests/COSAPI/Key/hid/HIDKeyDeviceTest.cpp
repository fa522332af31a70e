// Device operations of the HID keys and the HID multi-card reader, and the report
// handling under them, through the function interface on emulated HID nodes answered
// by the key simulator.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "CommTime.h"
#include "HIDKeyNode.h"

namespace hidkeytest {
namespace {

using hidkeysim::FingerKey;
using hidkeysim::HidKeyUsb;
using hidkeysim::KeyLine;
using hidkeysim::LegacyKey;
using hidkeysim::MultiCardReader;

class DeviceTest : public HIDKeyNode {
protected:
    void openKey(FingerKey& key, int cosType, hidkeysim::HidKeyUsbConfig config) {
        open(config, [&key](const Bytes& f) { return key.answer(f); }, cosType);
    }
    COSRet info(uint32_t mask, _COSAPI_DevInfo* out) { return COSAPI_GetDeviceInfo(context, &options, mask, out); }
};

// The key's information answer with bytes 0, 1, 2 ... of the given length.
Bytes counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i);
    return b;
}

// ---- the HID keys (COS 7, 40, 41) ----

TEST_F(DeviceTest, HIDKeySerialIsBytesNineToSixteenOfItsAnswer) {
    FingerKey key(KeyLine::Index);
    openKey(key, 7, HidKeyUsb::indexKey());
    struct Case {
        size_t answer;
        COSRet result;
    };
    for (const Case& c : {Case{16, COSRET_RECEIVE_DATA_INVALID}, Case{17, COSRET_OK}, Case{25, COSRET_OK}}) {
        SCOPED_TRACE(c.answer);
        locked([&] { key.information = counting(c.answer); });
        _COSAPI_DevInfo out;
        std::memset(&out, 0xEE, sizeof out);
        ASSERT_EQ(c.result, info(0x8, &out));
        if (c.result != COSRET_OK) continue;
        uint8_t expected[32] = {9, 10, 11, 12, 13, 14, 15, 16};
        EXPECT_EQ(0, std::memcmp(expected, out.pbSerialNumber, 32));
    }
    EXPECT_EQ(Bytes({0x80, 0x30, 0x00, 0x00, 0x00, 0x00, 0x19}), locked([&] { return key.requests.back(); }));

    // An item outside the mask refuses the whole request before anything is sent.
    const size_t before = locked([&] { return key.requests.size(); });
    _COSAPI_DevInfo out{};
    EXPECT_EQ(COSRET_NOT_SUPPORTED, info(0x18, &out));
    EXPECT_EQ(before, locked([&] { return key.requests.size(); }));
}

TEST_F(DeviceTest, HIDKeyWritesItsSerialAndPassesRawCommandsThrough) {
    FingerKey key(KeyLine::Index);
    openKey(key, 40, HidKeyUsb::indexKey());
    const Bytes serial = {'S', 'N', '0', '0', '0', '0', '4', '2'};
    ASSERT_EQ(COSRET_OK, COSAPI_FPModule_WriteSN(context, &options, serial.data(), serial.size()));
    Bytes expected = {0x80, 0x38, 0x00, 0x00, 0x08};
    expected.insert(expected.end(), serial.begin(), serial.end());
    EXPECT_EQ(expected, locked([&] { return key.requests.back(); }));
    EXPECT_EQ(serial, locked([&] { return key.writtenSerial; }));

    // One length byte: a longer serial is refused unsent.
    const Bytes tooLong(256, 'x');
    EXPECT_EQ(COSRET_DATA_LEN_ERROR, COSAPI_FPModule_WriteSN(context, &options, tooLong.data(), tooLong.size()));
    EXPECT_EQ(1u, locked([&] { return key.requests.size(); }));

    // The raw command: the bytes unchanged, the whole answer back, status word included.
    const Bytes command = {0xFE, 0x76, 0x80, 0x00, 0x00, 0x00, 0x00};
    locked([&] { key.indexes = {5}; });
    uint8_t reply[16];
    uint64_t len = sizeof reply;
    ASSERT_EQ(COSRET_OK, COSAPI_SendCommand(context, &options, command.data(), command.size(), reply, &len));
    EXPECT_EQ(Bytes({0x05, 0x90, 0x00}), Bytes(reply, reply + len));
    EXPECT_EQ(command, locked([&] { return key.requests.back(); }));
    len = 2;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, COSAPI_SendCommand(context, &options, command.data(), command.size(), reply, &len));
    EXPECT_EQ(2u, len);
    EXPECT_EQ(COSRET_BASEAPI_INVALID, COSAPI_SendCommand(context, &options, nullptr, 0, reply, &len));
}

// ---- the legacy key (COS 70) ----

TEST_F(DeviceTest, LegacyKeySerialComesAsHexTextThroughItsOwnReports) {
    LegacyKey key;
    key.information = Bytes(25, 0x00);
    const Bytes serial = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    std::copy(serial.begin(), serial.end(), key.information.begin() + 9);
    open(HidKeyUsb::legacyKey(), [&key](const Bytes& f) { return key.answer(f); }, 70);

    _COSAPI_DevInfo out;
    std::memset(&out, 0xEE, sizeof out);
    ASSERT_EQ(COSRET_OK, info(0x8, &out));
    EXPECT_STREQ("0123456789ABCDEF", reinterpret_cast<const char*>(out.pbSerialNumber));

    // One 255-byte report: F1, the length, the short APDU, zeros.
    Bytes report(255, 0);
    const Bytes head = {0xF1, 0x00, 0x05, 0x80, 0x30, 0x00, 0x00, 0x19};
    std::copy(head.begin(), head.end(), report.begin());
    EXPECT_EQ(std::vector<Bytes>{report}, outputReports());

    // A short answer is no serial.
    locked([&] { key.information.resize(16); });
    EXPECT_EQ(COSRET_UNKOWN, info(0x8, &out));

    // Raw commands use the same framing; the answer comes back whole.
    const Bytes command = {0x00, 0x84, 0x00, 0x00, 0x08};
    uint8_t reply[8];
    uint64_t len = sizeof reply;
    ASSERT_EQ(COSRET_OK, COSAPI_SendCommand(context, &options, command.data(), command.size(), reply, &len));
    EXPECT_EQ(Bytes({0x6D, 0x00}), Bytes(reply, reply + len));
}

TEST_F(DeviceTest, LegacyKeyRequestsLongerThanOneReportContinueWithSequenceBytes) {
    LegacyKey key;
    open(HidKeyUsb::legacyKey(), [&key](const Bytes& f) { return key.answer(f); }, 70);
    Bytes command = counting(300);
    uint8_t reply[8];
    uint64_t len = sizeof reply;
    ASSERT_EQ(COSRET_OK, COSAPI_SendCommand(context, &options, command.data(), command.size(), reply, &len));
    EXPECT_EQ(command, locked([&] { return key.requests.back(); }));
    const std::vector<Bytes> reports = outputReports();
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ(Bytes({0xF1, 0x01, 0x2C, 0x00, 0x01}), Bytes(reports[0].begin(), reports[0].begin() + 5));
    // 251 bytes went in the first report; the second carries F1, sequence 0, byte 251 on.
    EXPECT_EQ(Bytes({0xF1, 0x00, 251, 252}), Bytes(reports[1].begin(), reports[1].begin() + 4));
}

// ---- the module key (COS 16) ----

TEST_F(DeviceTest, ModuleKeyReadsWordSerialAndVersionInThatOrder) {
    FingerKey key(KeyLine::Module);
    key.devWord = 0x11223344;
    openKey(key, 16, HidKeyUsb::moduleKey());
    _COSAPI_DevInfo out{};
    ASSERT_EQ(COSRET_OK, info(0x8018, &out));
    EXPECT_EQ(0x11223344u, out.ulDevWord);
    EXPECT_EQ(0, std::memcmp("MK000001", out.pbSerialNumber, 8));
    EXPECT_STREQ("HID module key 1.0", out.szVersion);
    const std::vector<Bytes> expected = {
        {0x80, 0x3A, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x80, 0x39, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0xFE, 0x77, 0x00, 0x00, 0x00, 0x00, 0x00},
    };
    EXPECT_EQ(expected, locked([&] { return key.requests; }));
}

TEST_F(DeviceTest, ModuleKeyAnswerLengthsAreChecked) {
    FingerKey key(KeyLine::Module);
    openKey(key, 16, HidKeyUsb::moduleKey());
    struct Case {
        const char* name;
        size_t serial;
        size_t version;
        COSRet result;
        size_t sent;  // commands that went out
    };
    const Case cases[] = {
        {"SerialOf40Bytes", 40, 10, COSRET_RECEIVE_DATA_INVALID, 2},
        {"SerialShorterThanEight", 7, 10, COSRET_RECEIVE_DATA_INVALID, 2},
        {"SerialOf32Bytes", 32, 10, COSRET_OK, 3},
        {"VersionOf127Bytes", 8, 127, COSRET_OK, 3},
        {"VersionOf1Byte", 8, 1, COSRET_OK, 3},
        {"EmptyVersion", 8, 0, COSRET_RECEIVE_DATA_INVALID, 3},
        {"VersionOf128Bytes", 8, 128, COSRET_RECEIVE_DATA_INVALID, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        locked([&] {
            key.requests.clear();
            key.moduleSerial = Bytes(c.serial, 'S');
            key.version = std::string(c.version, 'v');
        });
        _COSAPI_DevInfo out{};
        EXPECT_EQ(c.result, info(0x8018, &out));
        EXPECT_EQ(c.sent, locked([&] { return key.requests.size(); }));
        EXPECT_EQ(0x00010203u, out.ulDevWord);  // read first, kept whatever follows
        if (c.result == COSRET_OK) {
            EXPECT_EQ(c.version, std::strlen(out.szVersion));
        }
    }
}

// ---- the multi-card reader (COS 21) ----

TEST_F(DeviceTest, MultiCardReaderPowersASlotAndCarriesAnApdu) {
    MultiCardReader device;
    MultiCardReader::Card card;
    card.atr = {0x3B, 0x8F, 0x80, 0x01};
    card.respond = [](const Bytes& apdu) {
        return apdu.size() >= 2 && apdu[1] == 0xA4 ? Bytes{0x6F, 0x00, 0x90, 0x00} : Bytes{0x6D, 0x00};
    };
    device.slots[2] = card;
    open(HidKeyUsb::multiCard(), [&device](const Bytes& f) { return device.answer(f); }, 21);

    // The device word is 0 without an exchange; nothing else is offered.
    _COSAPI_DevInfo out;
    out.ulDevWord = 7;
    ASSERT_EQ(COSRET_OK, info(0x10, &out));
    EXPECT_EQ(0u, out.ulDevWord);
    EXPECT_EQ(COSRET_NOT_SUPPORTED, info(0x8, &out));
    EXPECT_TRUE(locked([&] { return device.requests.empty(); }));

    ReaderAPI* slots = reader();
    ASSERT_NE(nullptr, slots);
    uint8_t atr[32];
    uint64_t atrLen = sizeof atr;
    ASSERT_EQ(COSRET_OK, slots->powerOn(handle(), &options, 2, atr, &atrLen));
    EXPECT_EQ(card.atr, Bytes(atr, atr + atrLen));

    const Bytes select = {0x00, 0xA4, 0x04, 0x00};
    uint8_t response[16];
    uint64_t responseLen = sizeof response;
    ASSERT_EQ(COSRET_OK, slots->sendAPDU(handle(), &options, 2, select.data(), select.size(), response, &responseLen));
    EXPECT_EQ(Bytes({0x6F, 0x00, 0x90, 0x00}), Bytes(response, response + responseLen));
    ASSERT_EQ(COSRET_OK, slots->powerOff(handle(), &options, 2));

    const std::vector<Bytes> expected = {
        {0x80, 0x20, 0x02, 0x00, 0x00},
        {0x80, 0x22, 0x02, 0x00, 0x04, 0x00, 0xA4, 0x04, 0x00},
        {0x80, 0x24, 0x02, 0x00, 0x00},
    };
    EXPECT_EQ(expected, locked([&] { return device.requests; }));

    // An APDU the one-byte Lc cannot carry, and an empty slot.
    const Bytes huge(256, 0);
    EXPECT_EQ(COSRET_DATA_LEN_ERROR, slots->sendAPDU(handle(), &options, 2, huge.data(), huge.size(), response, &responseLen));
    EXPECT_EQ(3u, locked([&] { return device.requests.size(); }));
    atrLen = sizeof atr;
    EXPECT_NE(COSRET_OK, slots->powerOn(handle(), &options, 1, atr, &atrLen));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, slots->warmReset(handle(), &options, 2, atr, &atrLen));
}

// ---- a device that never answers ----

// Commands that share CLA and INS with smart-key commands a key's chip works on for 30 s
// (80 30 creates a file, 80 20 an application on a smart key): on a device that never
// answers (every read empty) they give up after the 10 s of an ordinary command, on the
// time seam's clock (sped up here).
TEST_F(DeviceTest, CommandsOfASilentDeviceEndAfterTheOrdinaryBound) {
    FingerKey key(KeyLine::Index);
    MultiCardReader device;
    MultiCardReader::Card card;
    card.atr = {0x3B, 0x00};
    device.slots[2] = card;
    struct Case {
        const char* what;
        std::function<void()> open;
        std::function<COSRet()> send;
    };
    const Case cases[] = {
        {"HID key: serial number, 80 30", [&] { openKey(key, 7, HidKeyUsb::indexKey()); },
         [&] {
             _COSAPI_DevInfo out{};
             return info(0x8, &out);
         }},
        {"multi-card reader: power on, 80 20",
         [&] { open(HidKeyUsb::multiCard(), [&device](const Bytes& f) { return device.answer(f); }, 21); },
         [&] {
             uint8_t atr[32];
             uint64_t atrLen = sizeof atr;
             return reader()->powerOn(handle(), &options, 2, atr, &atrLen);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.open();
        ASSERT_NE(nullptr, context);
        locked([&] { node->reports().emptyReads(~0u); });
        CommUtil_SetTimeScale(20);
        const uint64_t started = CommUtil_GetMonotonicMs();
        const COSRet rc = c.send();
        const uint64_t waited = CommUtil_GetMonotonicMs() - started;
        CommUtil_SetTimeScale(1);
        EXPECT_EQ(COSRET_DEV_TIMEOUT, rc);
        EXPECT_GE(waited, 10000u);
        EXPECT_LT(waited, 30000u);
        locked([&] { node->reports().emptyReads(0); });
        EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, &options));
        context = nullptr;
        node.reset();
    }
}

// ---- report handling ----

TEST_F(DeviceTest, EmptyAndForeignReportsBeforeTheReplyAreSkipped) {
    FingerKey key(KeyLine::Index);
    key.indexes = {1, 6};
    openKey(key, 7, HidKeyUsb::indexKey());
    locked([&] {
        node->reports().emptyReads(2);
        node->reports().strayReports(2);
    });
    uint64_t count = 0;
    ASSERT_EQ(COSRET_OK, COSAPI_GetFPList(context, &options, nullptr, &count));
    EXPECT_EQ(2u, count);
    // The next exchange starts clean.
    ASSERT_EQ(COSRET_OK, COSAPI_GetFPList(context, &options, nullptr, &count));
    EXPECT_EQ(2u, count);
}

TEST_F(DeviceTest, KeyboardKeyReadsNoTrailingReport) {
    FingerKey key(KeyLine::Index);
    key.information = counting(25);
    // The device sends none: a host waiting for one would never finish.
    openKey(key, 41, HidKeyUsb::keyboardKey());
    _COSAPI_DevInfo out{};
    ASSERT_EQ(COSRET_OK, info(0x8, &out));
    ASSERT_EQ(COSRET_OK, info(0x8, &out));
    EXPECT_EQ(9, out.pbSerialNumber[0]);
    EXPECT_EQ(2u, locked([&] { return node->reports().reportsOut(); }));
    // The keyboard key has no fingerprint object.
    EXPECT_EQ(nullptr, fp());
}

}  // namespace
}  // namespace hidkeytest
