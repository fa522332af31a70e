// The CCID transport, unchanged, over real libusb against an emulated smart-card reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CCID_io.h"
#include "CcidReaderModel.h"
#include "CommTime.h"
#include "DeviceIo.h"
#include "UsbSim.h"
#include "../EmulatedUsbTest.h"
#include "../TransportTestUtil.h"

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using transport_test::returnsOrEnd;

namespace {

constexpr uint8_t kBulkIn = 0x81;
constexpr uint8_t kBulkOut = 0x02;
constexpr uint8_t kInterrupt = 0x83;
constexpr const char* kText = "Tovendral Reader 0";

// How long a disconnect may take. Exchanges have no time-out of their own unless the
// caller gives one, so a disconnect that waited on the listener would hang: the bound
// tells a hang from a machine busy with other tests (a tighter one failed under load).
// ThreadSanitizer slows every exchange several times over, so its build widens it.
#ifndef TV_CCID_TIME_SLACK
#define TV_CCID_TIME_SLACK 1
#endif
constexpr auto kStopBound = 2000ms * TV_CCID_TIME_SLACK;

usbsim::UsbDeviceConfig reader(uint16_t vendorId, uint16_t productId, uint8_t address) {
    usbsim::UsbDeviceConfig config;
    config.device.vendorId = vendorId;
    config.device.productId = productId;
    config.deviceAddress = address;
    config.strings = {kText};
    config.device.interfaces = {usbsim::ccidInterface(0, kBulkIn, kBulkOut, kInterrupt, 1)};
    return config;
}

std::shared_ptr<usbsim::CcidReaderModel> readerModel() {
    return std::make_shared<usbsim::CcidReaderModel>(kBulkIn, kBulkOut, kInterrupt);
}

Bytes header(uint8_t type, uint32_t length, uint8_t sequence, uint8_t status = 0, uint8_t error = 0) {
    return {type, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length >> 16),
            static_cast<uint8_t>(length >> 24), 0, sequence, status, error, 0};
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The emulated node sees a close a moment after the call that made it returned.
bool allClosed(const usbsim::UsbSimDevice& dev) {
    return dev.waitFor([](const usbsim::UsbSimStats& stats) { return stats.openFiles() == 0; }, 3000ms);
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 3000ms) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Waits until the host has more bulk IN reads submitted than `reads`: an exchange that
// sent its command is then waiting on its reply.
bool bulkReadsPass(const usbsim::UsbSimDevice& dev, unsigned reads) {
    return dev.waitFor(
        [reads](const usbsim::UsbSimStats& stats) {
            const auto found = stats.submits.find(kBulkIn);
            return found != stats.submits.end() && found->second > reads;
        },
        3000ms);
}

class CcidTest : public EmulatedUsbTest {
protected:
    void TearDown() override {
        for (_DEV_HANDLE* h : m_handles) EXPECT_EQ(DeviceIo_DisConnect_Ex(h, nullptr), DEVIORET_OK);
        CCID_Test_SetListenerStartDelay(0);
        EmulatedUsbTest::TearDown();
    }

    usbsim::UsbSimDevice& plug(const std::shared_ptr<usbsim::CcidReaderModel>& model,
                               const std::string& kernelDriver = "") {
        usbsim::UsbDeviceConfig config = reader(0x1122, 0x0010, 2);
        if (!kernelDriver.empty()) config.kernelDrivers[0] = kernelDriver;
        return bed.add(config, model);
    }

    // Another reader of the same kind, at its own address.
    usbsim::UsbSimDevice& plugAt(const std::shared_ptr<usbsim::CcidReaderModel>& model, uint8_t address) {
        return bed.add(reader(0x1122, 0x0010, address), model);
    }

    _DEV_HANDLE* connect(const std::string& path, _DEV_DEVTYPE type = 13) {
        _DEV_ENUM_ELEMENT element{};
        element.devType = type;
        std::snprintf(element.devPath, sizeof(element.devPath), "%s", path.c_str());
        _DEV_HANDLE* handle = nullptr;
        EXPECT_EQ(DeviceIo_Connect_Ex(&element, nullptr, &handle), DEVIORET_OK) << path;
        if (handle) m_handles.push_back(handle);
        return handle;
    }

    DeviceIoRet disconnect(_DEV_HANDLE* handle) {
        m_handles.erase(std::find(m_handles.begin(), m_handles.end(), handle));
        return DeviceIo_DisConnect_Ex(handle, nullptr);
    }

    static CCID_DEVICE* record(_DEV_HANDLE* handle) { return static_cast<CCID_DEVICE*>(handle->connection); }

    DeviceIoRet send(_DEV_HANDLE* handle, _deviceContext* ctx, const Bytes& apdu, Bytes* reply, uint64_t room = 256) {
        reply->assign(room, 0xEE);
        uint64_t length = room;
        const DeviceIoRet ret = DeviceIo_SendCmd_Ex(handle, ctx, apdu.data(), apdu.size(), reply->data(), &length);
        if (ret == DEVIORET_OK) reply->resize(length);
        m_lastLength = length;
        return ret;
    }

    template <typename F>
    auto locked(usbsim::UsbSimDevice& dev, F f) {
        auto guard = dev.lock();
        return f();
    }

    usbsim::UsbTestbed bed;
    std::vector<_DEV_HANDLE*> m_handles;
    uint64_t m_lastLength = 0;
};

const std::string kPath = std::string("0001:0002:00:") + kText;

// ---------------------------------------------------------------- enumeration and paths

TEST_F(CcidTest, EveryCcidInterfaceIsListedWithItsTextOncePerTypeThatAcceptsTheDevice) {
    auto model = readerModel();
    std::map<std::string, std::set<_DEV_DEVTYPE>> expected;

    bed.add(reader(0x1122, 0x0010, 2), model);  // in the rows of types 13 and 51
    expected["0001:0002:00:Tovendral Reader 0"] = {13, 51};

    usbsim::UsbDeviceConfig twoSlots = reader(0x0925, 0x9026, 3);  // the chip loader, two reader interfaces
    twoSlots.strings = {"Slot A", "Slot B"};
    twoSlots.device.interfaces = {usbsim::ccidInterface(0, 0x81, 0x02, 0x83, 1),
                                  usbsim::ccidInterface(1, 0x84, 0x05, 0x86, 2)};
    bed.add(twoSlots, model);
    expected["0001:0003:00:Slot A"] = {52};
    expected["0001:0003:01:Slot B"] = {52};

    usbsim::UsbDeviceConfig noText = reader(0x2012, 0x2011, 4);
    noText.device.interfaces[0].stringIndex = 0;
    bed.add(noText, model);
    expected["0001:0004:00:"] = {51};

    usbsim::UsbDeviceConfig second = reader(0x04E6, 0x5720, 5);  // the reader is its second interface
    second.device.interfaces = {usbsim::vendorBulkInterface(0, 0x81, 0x02),
                                usbsim::ccidInterface(1, 0x84, 0x05, 0x86, 1)};
    bed.add(second, model);
    expected["0001:0005:01:Tovendral Reader 0"] = {13};

    usbsim::UsbDeviceConfig notReader = reader(0x23A4, 0x020B, 6);  // right ids, no class 0x0B
    notReader.device.interfaces = {usbsim::vendorBulkInterface(0, 0x81, 0x02)};
    bed.add(notReader, model);
    bed.add(reader(0x1122, 0x0011, 7), model);  // a reader in no row

    std::vector<_DEV_ENUM_ELEMENT> elements(64);
    uint64_t count = elements.size();
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, elements.data(), &count), DEVIORET_OK);
    std::map<std::string, std::set<_DEV_DEVTYPE>> listed;
    for (uint64_t i = 0; i < count; ++i)
        EXPECT_TRUE(listed[elements[i].devPath].insert(elements[i].devType).second) << elements[i].devPath;
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(model->messages.size(), 0u);  // enumeration sends nothing
}

TEST_F(CcidTest, ConnectMatchesBusAddressAndInterfaceWhateverTheText) {
    auto model = readerModel();
    usbsim::UsbDeviceConfig noBulkOut = reader(0x1122, 0x0010, 3);
    noBulkOut.device.interfaces[0].endpoints[1].attributes = 3;  // OUT is an interrupt endpoint
    usbsim::UsbSimDevice& good = plug(model);
    usbsim::UsbSimDevice& bad = bed.add(noBulkOut, readerModel());

    struct Row {
        std::string path;
        DeviceIoRet expected;
    };
    const std::vector<Row> table = {
        {kPath, DEVIORET_OK},
        {"0001:0002:00:some other text", DEVIORET_OK},
        {"0001:0002:00:", DEVIORET_OK},
        {"0001:0002:00:a:b", DEVIORET_OK},           // cut after the third ':' only
        {"0001:0002:00", DEVIORET_DEVNAME_PARSE_FAIL},  // no text field at all
        {"0001:0002", DEVIORET_DEVNAME_PARSE_FAIL},
        {"0001:0063:00:" + std::string(kText), DEVIORET_UNKOWN},  // nobody there
        {"0001:0002:01:", DEVIORET_UNKOWN},                        // no such interface
        {"0001:0003:00:" + std::string(kText), DEVIORET_UNKOWN},   // no bulk OUT endpoint
        {"", DEVIORET_ARGUMENTBAD},
        {std::string(600, '0'), DEVIORET_DEVNAME_TOO_LONG},
    };
    for (const Row& row : table) {
        void* connection = nullptr;
        EXPECT_EQ(CCID_Connect_Ex(row.path.c_str(), nullptr, &connection), row.expected) << row.path;
        if (connection) {
            EXPECT_STREQ(static_cast<CCID_DEVICE*>(connection)->m_text, kText);
            EXPECT_EQ(static_cast<CCID_DEVICE*>(connection)->m_interruptEndpoint, kInterrupt);
            EXPECT_EQ(CCID_DisConnect_Ex(connection, nullptr), DEVIORET_OK);
        } else {
            EXPECT_NE(row.expected, DEVIORET_OK) << row.path;
        }
    }
    EXPECT_TRUE(allClosed(good));
    EXPECT_TRUE(allClosed(bad));
    EXPECT_EQ(good.stats().resets, 4u);  // every connect resets the device
}

// ---------------------------------------------------------------- exchanges

TEST_F(CcidTest, CommandTravelsAsOneXfrBlockForSlotZeroWithTheSequenceByte) {
    auto model = readerModel();
    const Bytes select = {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00};
    model->script[select] = {0x90, 0x00};
    usbsim::UsbSimDevice& dev = plug(model);
    _DEV_HANDLE* handle = connect(kPath);
    ASSERT_NE(handle, nullptr);

    Bytes reply;
    ASSERT_EQ(send(handle, nullptr, select, &reply), DEVIORET_OK);
    EXPECT_EQ(reply, (Bytes{0x90, 0x00}));
    const Bytes golden = {0x6F, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00};
    EXPECT_EQ(locked(dev, [&] { return model->messages.back().raw; }), golden);

    // A long command: the length field is little-endian over four bytes.
    const Bytes longApdu(300, 0x5A);
    ASSERT_EQ(send(handle, nullptr, longApdu, &reply), DEVIORET_OK);
    EXPECT_EQ(reply, (Bytes{0x6D, 0x00}));  // the card does not know it
    EXPECT_EQ(locked(dev, [&] { return model->messages.back().raw; }),
              concat({0x6F, 0x2C, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, longApdu));

    // The mode is not read: every exchange writes, then reads.
    for (uint32_t mode : {DEVCTX_MODE_WRITE_ONLY, DEVCTX_MODE_READ_ONLY}) {
        _deviceContext ctx{};
        ctx.mode = mode;
        ASSERT_EQ(send(handle, &ctx, select, &reply), DEVIORET_OK) << mode;
        EXPECT_EQ(reply, (Bytes{0x90, 0x00}));
    }

    // The sequence byte wraps: message 256 carries 0 again.
    while (locked(dev, [&] { return model->messages.size(); }) < 258) ASSERT_EQ(send(handle, nullptr, select, &reply), DEVIORET_OK);
    // While replies come in time, each message costs one read: nothing is looked for
    // before a command goes out.
    EXPECT_EQ(dev.stats().submits[kBulkIn], 258u);
    auto guard = dev.lock();
    for (size_t i = 0; i < model->messages.size(); ++i)
        ASSERT_EQ(model->messages[i].sequence, static_cast<uint8_t>(i)) << i;
    EXPECT_EQ(model->messages[256].sequence, 0);
    EXPECT_EQ(model->messages[257].sequence, 1);
}

// Each row's command carries its own P1, and the card's answer names it: a reply taken
// for the wrong command shows.
TEST_F(CcidTest, ReplyHeaderDecidesWhatTheCallerGets) {
    using Model = usbsim::CcidReaderModel;
    using Message = usbsim::CcidMessage;
    struct Row {
        const char* name;
        std::function<void(Model&)> fault;
        uint64_t room;
        DeviceIoRet expected;
        uint64_t expectedLength;             // written back on success and on "BUFFER_TOO_SMALL"
        std::optional<Bytes> expectedData;   // none: the card's answer to the row's command
    };
    // The reply the reader built, replaced by one of the same sequence.
    auto replaced = [](Bytes (*make)(uint8_t sequence)) {
        return [make](Model& m) { m.reshape = [make](const Message&, Bytes& reply) { reply = make(reply[6]); }; };
    };
    // Replies that go out before the answer.
    auto before = [](std::function<std::vector<Bytes>(uint8_t sequence)> make) {
        return [make](Model& m) { m.strays = [make](const Message& message) { return make(message.sequence); }; };
    };
    auto dataBlock = [](uint8_t sequence) { return header(0x80, 0, sequence); };
    auto earlier = [](uint8_t sequence) { return static_cast<uint8_t>(sequence - 1); };
    const std::vector<Row> table = {
        {"plain answer", [](Model&) {}, 4, DEVIORET_OK, 4, std::nullopt},
        {"nine bytes", [](Model& m) { m.cutReplyTo = 9; }, 256, DEVIORET_RECEIVE_DATA_INVALID, 256, Bytes{}},
        {"bare header", replaced(dataBlock), 256, DEVIORET_OK, 0, Bytes{}},
        {"error byte", [](Model& m) { m.errorByte = 0xFE; }, 256, DEVIORET_DEV_COMMAND_FAIL, 256, Bytes{}},
        {"stated 300, carried 300, room 256",
         replaced([](uint8_t q) { return concat(header(0x80, 300, q), Bytes(300, 0x33)); }), 256,
         DEVIORET_BUFFER_TOO_SMALL, 300, Bytes{}},
        {"stated 300, carried 300, room 300",
         replaced([](uint8_t q) { return concat(header(0x80, 300, q), Bytes(300, 0x33)); }), 300, DEVIORET_OK, 300,
         Bytes(300, 0x33)},
        {"stated 300, carried 20", replaced([](uint8_t q) { return concat(header(0x80, 300, q), Bytes(20, 0x33)); }),
         256, DEVIORET_RECEIVE_DATA_INVALID, 256, Bytes{}},
        {"stated one more than carried", [](Model& m) { m.overstateBy = 1; }, 256, DEVIORET_RECEIVE_DATA_INVALID,
         256, Bytes{}},
        // The answer stays with the reader: the next row's exchange meets it first.
        {"I/O error on the reply", [](Model& m) { m.bulkInIoErrors = 1; }, 256, DEVIORET_COMMUNICATE_FAIL, 256,
         Bytes{}},
        // Replies that are not this message's are dropped, whatever they say.
        {"a SlotStatus of this sequence first",
         before([](uint8_t q) { return std::vector<Bytes>{header(0x81, 0, q)}; }), 256, DEVIORET_OK, 4, std::nullopt},
        {"the previous message's DataBlock first",
         before([=](uint8_t q) {
             return std::vector<Bytes>{concat(header(0x80, 34, earlier(q)), concat(Bytes(32, 0x5A), {0x90, 0x00}))};
         }),
         256, DEVIORET_OK, 4, std::nullopt},
        {"a DataBlock of a sequence still to come first",
         before([](uint8_t q) { return std::vector<Bytes>{concat(header(0x80, 2, uint8_t(q + 1)), {0x90, 0x00})}; }),
         256, DEVIORET_OK, 4, std::nullopt},
        {"an earlier failure first",
         before([=](uint8_t q) { return std::vector<Bytes>{header(0x80, 0, earlier(q), 0x40, 0xFE)}; }), 256,
         DEVIORET_OK, 4, std::nullopt},
        {"an earlier reply stating more than it carries first",
         before([=](uint8_t q) { return std::vector<Bytes>{header(0x80, 300, earlier(q))}; }), 256, DEVIORET_OK, 4,
         std::nullopt},
        {"three stray replies first",
         before([=](uint8_t q) {
             return std::vector<Bytes>{header(0x81, 0, q, 0x01), concat(header(0x80, 2, earlier(q)), {0x6A, 0x82}),
                                       header(0x80, 0, uint8_t(q + 7))};
         }),
         256, DEVIORET_OK, 4, std::nullopt},
        // A request for more time ends the exchange; the answer that follows it has this
        // message's sequence and is dropped by the next row's exchange.
        {"time extension, then the answer",
         before([](uint8_t q) { return std::vector<Bytes>{header(0x80, 0, q, 0x80, 1)}; }), 256,
         DEVIORET_DEV_COMMAND_FAIL, 256, Bytes{}},
    };
    auto model = readerModel();
    model->card = [](const Bytes& apdu) { return Bytes{0x01, apdu[2], 0x90, 0x00}; };
    usbsim::UsbSimDevice& dev = plug(model);
    _DEV_HANDLE* handle = connect(kPath);
    ASSERT_NE(handle, nullptr);
    // A reply dropped by mistake ends in a time-out, not a hang.
    _deviceContext ctx = transport_test::options(DEVCTX_MODE_WRITE_THEN_READ, 5000);
    uint8_t p1 = 0;
    for (const Row& row : table) {
        locked(dev, [&] {
            row.fault(*model);
            return 0;
        });
        ++p1;
        Bytes reply;
        EXPECT_EQ(send(handle, &ctx, {0x00, 0xB0, p1, 0x00, 0x02}, &reply, row.room), row.expected) << row.name;
        EXPECT_EQ(m_lastLength, row.expectedLength) << row.name;
        const Bytes expectedData = row.expectedData ? *row.expectedData : Bytes{0x01, p1, 0x90, 0x00};
        if (row.expected == DEVIORET_OK) EXPECT_EQ(reply, expectedData) << row.name;
        else EXPECT_EQ(reply, Bytes(row.room, 0xEE)) << row.name << ": nothing is copied";
        // Replies may carry secrets: none stays in the connection's buffer, dropped ones included.
        const uint8_t* kept = record(handle)->m_recvBuffer;
        EXPECT_TRUE(std::all_of(kept, kept + CCID_RECV_BUFFER_SIZE, [](uint8_t b) { return b == 0; })) << row.name;
    }
    // The reader is still in step after every refused reply.
    Bytes reply;
    EXPECT_EQ(send(handle, &ctx, {0x00, 0xB0, 0x77, 0x00, 0x02}, &reply), DEVIORET_OK);
    EXPECT_EQ(reply, (Bytes{0x01, 0x77, 0x90, 0x00}));
}

TEST_F(CcidTest, RefusedRequestsNeverReachTheReader) {
    auto model = readerModel();
    usbsim::UsbSimDevice& dev = plug(model);
    _DEV_HANDLE* handle = connect(kPath);
    ASSERT_NE(handle, nullptr);
    const Bytes apdu = {0x00, 0x84, 0x00, 0x00, 0x08};
    Bytes reply(256);
    uint64_t room = reply.size();
    for (uint32_t special : {2u, 3u, 4u, 6u, 7u, 8u, 0xFFFFFFFFu}) {
        _deviceContext ctx{};
        ctx.specialOp = special;
        EXPECT_EQ(DeviceIo_SendCmd_Ex(handle, &ctx, apdu.data(), apdu.size(), reply.data(), &room),
                  DEVIORET_CALL_NOT_SUPPORTED)
            << special;
    }
    EXPECT_EQ(DeviceIo_SendCmd_Ex(handle, nullptr, nullptr, 5, reply.data(), &room), DEVIORET_ARGUMENTBAD);
    EXPECT_EQ(DeviceIo_SendCmd_Ex(handle, nullptr, apdu.data(), apdu.size(), nullptr, &room), DEVIORET_ARGUMENTBAD);
    EXPECT_EQ(DeviceIo_SendCmd_Ex(handle, nullptr, apdu.data(), apdu.size(), reply.data(), nullptr),
              DEVIORET_ARGUMENTBAD);
    EXPECT_EQ(CCID_SendCmd_Ex(nullptr, nullptr, apdu.data(), apdu.size(), reply.data(), &room), DEVIORET_ARGUMENTBAD);
    EXPECT_EQ(dev.stats().submits[kBulkOut], 0u);
    EXPECT_EQ(locked(dev, [&] { return model->messages.size(); }), 0u);
}

TEST_F(CcidTest, WriteOnAnInterfaceHeldByAKernelDriverClaimsItAndDisconnectGivesItBack) {
    auto model = readerModel();
    usbsim::UsbSimDevice& dev = plug(model, "usbccid");
    _DEV_HANDLE* handle = connect(kPath);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(dev.kernelDriver(0), "usbccid");
    Bytes reply;
    ASSERT_EQ(send(handle, nullptr, {0x00, 0xCA, 0x9F, 0x7F, 0x00}, &reply), DEVIORET_OK);
    EXPECT_EQ(reply, (Bytes{0x6D, 0x00}));
    EXPECT_EQ(dev.stats().detaches, 1u);
    EXPECT_TRUE(dev.claimed(0));
    EXPECT_EQ(locked(dev, [&] { return model->messages.size(); }), 1u);  // written once, after the claim

    ASSERT_EQ(disconnect(handle), DEVIORET_OK);
    EXPECT_EQ(dev.kernelDriver(0), "usbccid");
    EXPECT_EQ(dev.stats().attaches, 1u);
    EXPECT_FALSE(dev.claimed(0));
    EXPECT_TRUE(allClosed(dev));
}

TEST_F(CcidTest, ResetPowersTheSlotOnAndReturnsTheAnswerToReset) {
    auto model = readerModel();
    model->answerToReset = {0x3B, 0x9F, 0x95, 0x81, 0x31, 0xFE, 0x9F, 0x00, 0x66, 0x46, 0x53};
    usbsim::UsbSimDevice& dev = plug(model);
    _DEV_HANDLE* handle = connect(kPath);
    ASSERT_NE(handle, nullptr);

    uint64_t length = 0;
    ASSERT_EQ(DeviceIo_Reset_Ex(handle, nullptr, nullptr, &length), DEVIORET_OK);  // the length only
    EXPECT_EQ(length, model->answerToReset.size());
    Bytes atr(4);
    length = atr.size();
    EXPECT_EQ(DeviceIo_Reset_Ex(handle, nullptr, atr.data(), &length), DEVIORET_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 11u);
    atr.assign(64, 0);
    length = atr.size();
    ASSERT_EQ(DeviceIo_Reset_Ex(handle, nullptr, atr.data(), &length), DEVIORET_OK);
    atr.resize(length);
    EXPECT_EQ(atr, model->answerToReset);
    EXPECT_EQ(locked(dev, [&] { return model->messages.back().raw; }), header(0x62, 0, 2));

    EXPECT_EQ(DeviceIo_Reset_Ex(handle, nullptr, atr.data(), nullptr), DEVIORET_ARGUMENTBAD);
    locked(dev, [&] { return model->cardPresent = false; });
    length = 64;
    EXPECT_EQ(DeviceIo_Reset_Ex(handle, nullptr, atr.data(), &length), DEVIORET_DEV_COMMAND_FAIL);
}

TEST_F(CcidTest, LibusbCodesMapToTransportCodes) {
    const std::map<int, DeviceIoRet> table = {
        {LIBUSB_SUCCESS, DEVIORET_OK},
        {LIBUSB_ERROR_IO, DEVIORET_COMMUNICATE_FAIL},
        {LIBUSB_ERROR_INVALID_PARAM, DEVIORET_ARGUMENTBAD},
        {LIBUSB_ERROR_ACCESS, DEVIORET_PERMISSION_INVALID},
        {LIBUSB_ERROR_NO_DEVICE, DEVIORET_UNKOWN},
        {LIBUSB_ERROR_NOT_FOUND, DEVIORET_UNKOWN},
        {LIBUSB_ERROR_BUSY, DEVIORET_DEV_BUSY},
        {LIBUSB_ERROR_TIMEOUT, DEVIORET_TIMEOUT},
        {LIBUSB_ERROR_OVERFLOW, DEVIORET_UNKOWN},
        {LIBUSB_ERROR_PIPE, DEVIORET_UNKOWN},
        {LIBUSB_ERROR_INTERRUPTED, DEVIORET_DEV_COMMUNICATE_INTER},
        {LIBUSB_ERROR_NO_MEM, DEVIORET_HOST_MEMORY},
        {LIBUSB_ERROR_NOT_SUPPORTED, DEVIORET_CALL_NOT_SUPPORTED},
        {LIBUSB_ERROR_OTHER, DEVIORET_UNKOWN},
    };
    for (const auto& [code, expected] : table) EXPECT_EQ(CCID_Inner_Ret_Libusb2DeviceIo(code), expected) << code;
}

// ---------------------------------------------------------------- late replies

// The reader holds a reply back until the exchange that asked for it has given up, then
// lets it go: before the next command, or while the next exchange waits for its own.
// The next exchange gets its own reply (or, from a reader that refuses commands while it
// still works, a clear failure), and the one after it is in step. Each row has a reader
// of its own.
TEST_F(CcidTest, AReplyThatComesAfterItsExchangeGaveUpIsNeverTheNextOnesAnswer) {
    enum class Op { Command, Reset };
    enum class Release { BeforeTheNext, WhileTheNextWaits, AfterTheNext };
    struct Row {
        const char* name;
        Op late;
        Op next;
        Release release;
        bool busyReader;
        DeviceIoRet nextExpected;
    };
    const std::vector<Row> table = {
        {"command, then a command", Op::Command, Op::Command, Release::BeforeTheNext, false, DEVIORET_OK},
        {"command, then a command that waits", Op::Command, Op::Command, Release::WhileTheNextWaits, false,
         DEVIORET_OK},
        {"command, then a reset", Op::Command, Op::Reset, Release::BeforeTheNext, false, DEVIORET_OK},
        {"command, then a reset that waits", Op::Command, Op::Reset, Release::WhileTheNextWaits, false, DEVIORET_OK},
        {"reset, then a command", Op::Reset, Op::Command, Release::BeforeTheNext, false, DEVIORET_OK},
        {"reset, then a command that waits", Op::Reset, Op::Command, Release::WhileTheNextWaits, false, DEVIORET_OK},
        {"command, then a command the busy reader refuses", Op::Command, Op::Command, Release::AfterTheNext, true,
         DEVIORET_DEV_COMMAND_FAIL},
    };
    auto check = [this](const Row& row, uint8_t address) {
        SCOPED_TRACE(row.name);
        auto model = readerModel();
        model->card = [](const Bytes& apdu) { return Bytes{0x01, apdu[2], 0x90, 0x00}; };
        usbsim::UsbSimDevice& dev = plugAt(model, address);
        _DEV_HANDLE* handle = connect(dev.path(0) + ":");
        ASSERT_NE(handle, nullptr);
        uint8_t p1 = 0;
        // A command whose P1 the card's answer names, or a reset, answered with the
        // answer-to-reset.
        auto run = [&](Op op, _deviceContext* ctx, Bytes* got) {
            if (op == Op::Command) return send(handle, ctx, {0x00, 0xB0, ++p1, 0x00, 0x02}, got);
            got->assign(64, 0xEE);
            uint64_t length = got->size();
            const DeviceIoRet ret = DeviceIo_Reset_Ex(handle, ctx, got->data(), &length);
            if (ret == DEVIORET_OK) got->resize(length);
            return ret;
        };
        auto own = [&](Op op) { return op == Op::Reset ? model->answerToReset : Bytes{0x01, p1, 0x90, 0x00}; };
        auto release = [&] { locked(dev, [&] { model->release(); return 0; }); };

        locked(dev, [&] {
            model->held.insert(row.late == Op::Reset ? CCID_PC_TO_RDR_ICC_POWER_ON : CCID_PC_TO_RDR_XFR_BLOCK);
            model->busyWhileHeld = row.busyReader;
            return 0;
        });
        _deviceContext brief = transport_test::options(DEVCTX_MODE_WRITE_THEN_READ, 50);
        Bytes got;
        ASSERT_EQ(run(row.late, &brief, &got), DEVIORET_TIMEOUT);
        const uint8_t lateSequence = locked(dev, [&] { return model->messages.back().sequence; });
        if (row.release == Release::BeforeTheNext) release();

        _deviceContext generous = transport_test::options(DEVCTX_MODE_WRITE_THEN_READ, 5000);
        DeviceIoRet next;
        if (row.release == Release::WhileTheNextWaits) {
            const unsigned reads = dev.stats().submits[kBulkIn];
            auto pending = std::async(std::launch::async, [&] { return run(row.next, &generous, &got); });
            EXPECT_TRUE(bulkReadsPass(dev, reads));  // the next exchange waits on its reply
            release();
            next = pending.get();
        } else {
            next = run(row.next, &generous, &got);
        }
        EXPECT_EQ(next, row.nextExpected);
        if (row.nextExpected == DEVIORET_OK) {
            EXPECT_EQ(got, own(row.next));
        }
        release();

        // In step: the exchange after it gets its own reply too.
        EXPECT_EQ(run(Op::Command, &generous, &got), DEVIORET_OK);
        EXPECT_EQ(got, own(Op::Command));
        // The late reply did reach the host, and was dropped there.
        const auto delivered = locked(dev, [&] { return model->delivered; });
        EXPECT_TRUE(std::any_of(delivered.begin(), delivered.end(),
                                [&](const Bytes& r) { return r[6] == lateSequence && r[8] == 0; }));
    };
    for (size_t i = 0; i < table.size(); ++i) check(table[i], static_cast<uint8_t>(10 + i));
}

// The disconnect's power-off waits within a bound of its own; a reader that answers it
// only after the disconnect gave up leaves its SlotStatus behind, and keeps it over the
// next connection's reset of the device. The next connection's first exchange (whose
// sequence byte may be the power-off's: a new connection counts from 0 again) gets its
// own reply, and every later one is in step. Each row has a reader of its own.
TEST_F(CcidTest, APowerOffAnsweredAfterDisconnectGaveUpIsNotTheNextConnectionsReply) {
    enum class First { Command, Reset };
    struct Row {
        const char* name;
        int commandsBefore;  // exchanges of the first connection before its power-off
        First first;
        bool releaseWhileTheFirstWaits;
    };
    const std::vector<Row> table = {
        {"same sequence byte, a command first", 0, First::Command, false},
        {"same sequence byte, a reset first", 0, First::Reset, false},
        {"same sequence byte, a command first that waits for it", 0, First::Command, true},
        {"another sequence byte, a command first", 2, First::Command, false},
        {"another sequence byte, a reset first that waits for it", 2, First::Reset, true},
    };
    auto check = [this](const Row& row, uint8_t address) {
        SCOPED_TRACE(row.name);
        auto model = readerModel();
        model->card = [](const Bytes& apdu) { return Bytes{0x01, apdu[2], 0x90, 0x00}; };
        usbsim::UsbSimDevice& dev = plugAt(model, address);
        const std::string path = dev.path(0) + ":";
        uint8_t p1 = 0;
        _deviceContext generous = transport_test::options(DEVCTX_MODE_WRITE_THEN_READ, 5000);
        auto command = [&](_DEV_HANDLE* handle, Bytes* got) {
            return send(handle, &generous, {0x00, 0xB0, ++p1, 0x00, 0x02}, got);
        };
        auto release = [&] { locked(dev, [&] { model->release(); return 0; }); };

        _DEV_HANDLE* first = connect(path);
        ASSERT_NE(first, nullptr);
        Bytes got;
        for (int i = 0; i < row.commandsBefore; ++i) ASSERT_EQ(command(first, &got), DEVIORET_OK);
        locked(dev, [&] { return model->held.insert(CCID_PC_TO_RDR_ICC_POWER_OFF); });
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(disconnect(first), DEVIORET_OK);
        EXPECT_LT(std::chrono::steady_clock::now() - start, kStopBound);
        ASSERT_EQ(locked(dev, [&] { return model->heldReplies(); }), 1u) << "the power-off's reply is owed";
        if (!row.releaseWhileTheFirstWaits) release();

        _DEV_HANDLE* second = connect(path);
        ASSERT_NE(second, nullptr);
        auto firstExchange = [&] {
            if (row.first == First::Command) {
                const DeviceIoRet ret = command(second, &got);
                return ret == DEVIORET_OK && got == Bytes{0x01, p1, 0x90, 0x00};
            }
            got.assign(64, 0xEE);
            uint64_t length = got.size();
            const DeviceIoRet ret = DeviceIo_Reset_Ex(second, &generous, got.data(), &length);
            got.resize(length);
            return ret == DEVIORET_OK && got == model->answerToReset;
        };
        bool own = false;
        if (row.releaseWhileTheFirstWaits) {
            const unsigned reads = dev.stats().submits[kBulkIn];
            auto pending = std::async(std::launch::async, firstExchange);
            EXPECT_TRUE(bulkReadsPass(dev, reads));  // the first exchange waits on its reply
            release();
            own = pending.get();
        } else {
            own = firstExchange();
        }
        EXPECT_TRUE(own) << "the first exchange took another reply";
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(command(second, &got), DEVIORET_OK) << i;
            EXPECT_EQ(got, (Bytes{0x01, p1, 0x90, 0x00})) << i;
        }
        const auto messages = locked(dev, [&] { return model->messages; });
        const auto delivered = locked(dev, [&] { return model->delivered; });
        const size_t powerOff = static_cast<size_t>(row.commandsBefore);
        ASSERT_GT(delivered.size(), powerOff);
        EXPECT_EQ(messages[powerOff].sequence, powerOff);
        EXPECT_EQ(messages[powerOff + 1].sequence, 0) << "the new connection counts from 0";
        EXPECT_EQ(delivered[powerOff][0], 0x81) << "the power-off's reply reached the next connection";
        EXPECT_EQ(disconnect(second), DEVIORET_OK);
        EXPECT_TRUE(allClosed(dev));
    };
    for (size_t i = 0; i < table.size(); ++i) check(table[i], static_cast<uint8_t>(10 + i));
}

// A reader that never answers but sends replies to no message of this connection on
// every read: the exchange, the reset and the disconnect's power-off each end within
// their time, and once the reader is sane again, exchanges are in step.
TEST_F(CcidTest, AReaderThatKeepsSendingOtherRepliesCannotKeepAnExchangePastItsTime) {
    enum class Op { Command, Reset, Disconnect };
    struct Row {
        const char* name;
        Op op;
        Bytes chatter;
    };
    const std::vector<Row> table = {
        {"a command among old DataBlocks", Op::Command, concat(header(0x80, 2, 0xF0), {0x90, 0x00})},
        {"a command among SlotStatus replies", Op::Command, header(0x81, 0, 0x00)},
        {"a reset among old DataBlocks", Op::Reset, concat(header(0x80, 2, 0xF0), {0x90, 0x00})},
        {"a disconnect among old SlotStatus replies", Op::Disconnect, header(0x81, 0, 0xF0, 0x01)},
    };
    constexpr auto kTimeout = 300ms;
    auto check = [this, kTimeout](const Row& row, uint8_t address) {
        SCOPED_TRACE(row.name);
        auto model = readerModel();
        model->card = [](const Bytes& apdu) { return Bytes{0x01, apdu[2], 0x90, 0x00}; };
        usbsim::UsbSimDevice& dev = plugAt(model, address);
        const std::string path = dev.path(0) + ":";
        _DEV_HANDLE* handle = connect(path);
        ASSERT_NE(handle, nullptr);
        locked(dev, [&] {
            model->held = {CCID_PC_TO_RDR_XFR_BLOCK, CCID_PC_TO_RDR_ICC_POWER_ON, CCID_PC_TO_RDR_ICC_POWER_OFF};
            model->chatter = row.chatter;
            return 0;
        });
        _deviceContext ctx = transport_test::options(DEVCTX_MODE_WRITE_THEN_READ, kTimeout.count());
        const auto start = std::chrono::steady_clock::now();
        const DeviceIoRet result = returnsOrEnd(
            [&] {
                if (row.op == Op::Disconnect) return disconnect(handle);
                Bytes got;
                if (row.op == Op::Command) return send(handle, &ctx, {0x00, 0xB0, 0x01, 0x00, 0x02}, &got);
                got.assign(64, 0);
                uint64_t length = got.size();
                return DeviceIo_Reset_Ex(handle, &ctx, got.data(), &length);
            },
            "the exchange reads other replies for ever");
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(result, row.op == Op::Disconnect ? DEVIORET_OK : DEVIORET_TIMEOUT);
        EXPECT_LT(took, row.op == Op::Disconnect ? kStopBound : kTimeout + kStopBound);
        EXPECT_GT(locked(dev, [&] { return model->chatterTaken; }), 1u) << "the reader did chatter";
        locked(dev, [&] {
            model->chatter.clear();
            model->held.clear();
            model->release();
            return 0;
        });
        if (row.op == Op::Disconnect) {
            handle = connect(path);
            ASSERT_NE(handle, nullptr);
        }
        _deviceContext generous = transport_test::options(DEVCTX_MODE_WRITE_THEN_READ, 5000);
        Bytes got;
        EXPECT_EQ(send(handle, &generous, {0x00, 0xB0, 0x02, 0x00, 0x02}, &got), DEVIORET_OK);
        EXPECT_EQ(got, (Bytes{0x01, 0x02, 0x90, 0x00}));
    };
    for (size_t i = 0; i < table.size(); ++i) check(table[i], static_cast<uint8_t>(10 + i));
}

// A reply to an earlier message that comes late in an exchange's wait is dropped, and the
// read goes on for what is left of the exchange's time-out, not for a whole one more: a
// reader that never answers this message ends the exchange within its own bound. Then,
// its reply let go, the next exchange is in step. The reply comes some 1300 ms into
// that exchange: 700 ms before its end, so that a loaded host still meets it within
// the exchange, and a read that began its time-out again would outlast the bound by
// 1300 ms, more than twice the slack of a plain build.
TEST_F(CcidTest, AReplyDroppedLateInTheWaitLeavesTheExchangeItsOwnBound) {
    constexpr auto kEarlier = 100ms;     // the earlier exchange's time-out
    constexpr auto kLateBy = 1400ms;     // when the earlier message's reply comes, from the message
    constexpr auto kTimeout = 2000ms;    // the exchange that drops it
    constexpr auto kSlack = 600ms * TV_CCID_TIME_SLACK;  // well below kLateBy - kEarlier
    auto model = readerModel();
    model->card = [](const Bytes& apdu) { return Bytes{0x01, apdu[2], 0x90, 0x00}; };
    usbsim::UsbSimDevice& dev = plugAt(model, 10);
    _DEV_HANDLE* handle = connect(dev.path(0) + ":");
    ASSERT_NE(handle, nullptr);

    locked(dev, [&] {
        model->held = {CCID_PC_TO_RDR_XFR_BLOCK};
        model->heldFor = kLateBy;
        return 0;
    });
    _deviceContext brief = transport_test::options(DEVCTX_MODE_WRITE_THEN_READ, kEarlier.count());
    Bytes got;
    ASSERT_EQ(send(handle, &brief, {0x00, 0xB0, 0x01, 0x00, 0x02}, &got), DEVIORET_TIMEOUT);
    const uint8_t lateSequence = locked(dev, [&] {
        model->held = {CCID_PC_TO_RDR_XFR_BLOCK};  // the next exchange's reply is never sent
        model->heldFor = 0ms;
        return model->messages.back().sequence;
    });

    _deviceContext bounded = transport_test::options(DEVCTX_MODE_WRITE_THEN_READ, kTimeout.count());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send(handle, &bounded, {0x00, 0xB0, 0x02, 0x00, 0x02}, &got), DEVIORET_TIMEOUT);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, kTimeout - 50ms);
    EXPECT_LT(took, kTimeout + kSlack) << "the read began its whole time-out again after the dropped reply";
    const auto delivered = locked(dev, [&] { return model->delivered; });
    EXPECT_TRUE(std::any_of(delivered.begin(), delivered.end(), [&](const Bytes& r) { return r[6] == lateSequence; }))
        << "the earlier message's reply did not come during the exchange";

    locked(dev, [&] {
        model->held.clear();
        model->release();
        return 0;
    });
    _deviceContext generous = transport_test::options(DEVCTX_MODE_WRITE_THEN_READ, 5000);
    EXPECT_EQ(send(handle, &generous, {0x00, 0xB0, 0x03, 0x00, 0x02}, &got), DEVIORET_OK);
    EXPECT_EQ(got, (Bytes{0x01, 0x03, 0x90, 0x00}));
    EXPECT_EQ(disconnect(handle), DEVIORET_OK);
}

// ---------------------------------------------------------------- disconnect and the listener

TEST_F(CcidTest, DisconnectPowersTheSlotOffAndStopsTheListener) {
    auto model = readerModel();
    usbsim::UsbSimDevice& dev = plug(model);
    _DEV_HANDLE* handle = connect(kPath);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(eventually([&] { return locked(dev, [&] { return model->interruptReads; }) >= 2; }));

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(disconnect(handle), DEVIORET_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kStopBound);

    auto guard = dev.lock();
    ASSERT_FALSE(model->messages.empty());
    EXPECT_EQ(model->messages.back().raw, header(0x63, 0, 0));
    const unsigned reads = model->interruptReads;
    guard.unlock();
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(locked(dev, [&] { return model->interruptReads; }), reads) << "the listener still reads";
    EXPECT_TRUE(allClosed(dev));
}

TEST_F(CcidTest, DisconnectRightAfterConnectStillStopsTheListener) {
    auto model = readerModel();
    usbsim::UsbSimDevice& dev = plug(model);
    for (int i = 0; i < 20; ++i) {
        void* connection = nullptr;
        ASSERT_EQ(CCID_Connect_Ex(kPath.c_str(), nullptr, &connection), DEVIORET_OK);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(CCID_DisConnect_Ex(connection, nullptr), DEVIORET_OK);
        ASSERT_LT(std::chrono::steady_clock::now() - start, kStopBound) << i;
    }
    EXPECT_TRUE(allClosed(dev));
}

// The reader takes the power-off and never answers it. Disconnect holds the path's
// exchange lock while it waits for that answer: it must give up, free the device and
// leave the lock to the next connection.
TEST_F(CcidTest, DisconnectReturnsWhenTheReaderNeverAnswersThePowerOff) {
    auto model = readerModel();
    usbsim::UsbSimDevice& dev = plug(model);
    locked(dev, [&] { return model->unanswered.insert(CCID_PC_TO_RDR_ICC_POWER_OFF); });
    void* connection = nullptr;
    ASSERT_EQ(CCID_Connect_Ex(kPath.c_str(), nullptr, &connection), DEVIORET_OK);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(returnsOrEnd([connection] { return CCID_DisConnect_Ex(connection, nullptr); },
                           "disconnect waits for the power-off's answer for ever"),
              DEVIORET_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kStopBound);
    EXPECT_EQ(locked(dev, [&] { return model->messages.back().type; }), CCID_PC_TO_RDR_ICC_POWER_OFF);
    EXPECT_TRUE(allClosed(dev));

    // The lock went with the connection: the next one exchanges on the same path.
    _DEV_HANDLE* next = connect(kPath);
    ASSERT_NE(next, nullptr);
    locked(dev, [&] {
        model->script[{0x00, 0xA4, 0x00, 0x00}] = {0x90, 0x00};
        return 0;
    });
    _deviceContext ctx{};
    ctx.timeoutGiven = 1;
    ctx.timeoutMs = 5000;
    Bytes reply;
    EXPECT_EQ(send(next, &ctx, {0x00, 0xA4, 0x00, 0x00}, &reply), DEVIORET_OK);
    EXPECT_EQ(reply, (Bytes{0x90, 0x00}));
}

TEST_F(CcidTest, DisconnectStopsAListenerThatStartedLate) {
    // The listener takes its stop lock only after this pause. Had connect returned before
    // that, disconnect's stop handshake would pass the listener by (it clears the stop flag
    // before the listener ever looks), and disconnect would wait for it for ever.
    CCID_Test_SetListenerStartDelay(150);
    auto model = readerModel();
    usbsim::UsbSimDevice& dev = plug(model);
    const DeviceIoRet result = returnsOrEnd(
        [] {
            void* connection = nullptr;
            const DeviceIoRet connected = CCID_Connect_Ex(kPath.c_str(), nullptr, &connection);
            if (connected != DEVIORET_OK) return connected;
            return CCID_DisConnect_Ex(connection, nullptr);
        },
        "disconnect hangs: the listener missed the stop handshake");
    EXPECT_EQ(result, DEVIORET_OK);
    EXPECT_TRUE(allClosed(dev));
}

TEST_F(CcidTest, SlotChangesArePrintedTwoBitsPerSlot) {
    struct Row {
        Bytes message;
        std::string printed;
    };
    const std::vector<Row> table = {
        {{0x50, 0x03}, "slot 0 connected\n"},
        {{0x50, 0x02}, "slot 0 disconnected\n"},
        {{0x50, 0x0C}, "slot 1 connected\n"},
        {{0x50, 0x01}, ""},  // present, unchanged
        {{0x50, 0x00, 0x02}, "slot 4 disconnected\n"},
        {{0x50, 0xE4}, "slot 2 disconnected\nslot 3 connected\n"},
        {{0x51, 0x03}, ""},  // not a slot change
        {{0x50}, ""},        // too short
    };
    auto model = readerModel();
    usbsim::UsbSimDevice& dev = plug(model);
    _DEV_HANDLE* handle = connect(kPath);
    ASSERT_NE(handle, nullptr);
    for (const Row& row : table) {
        testing::internal::CaptureStdout();
        locked(dev, [&] {
            model->notify(row.message);
            return 0;
        });
        // Taken, then the listener has come back for the next one (so it has printed):
        // one listener has one read at a time, and the model sees every poll of it.
        bool done = eventually([&] { return locked(dev, [&] { return model->queuedNotifications() == 0; }); });
        const unsigned taken = locked(dev, [&] { return model->interruptReads; });
        done = done && eventually([&] { return locked(dev, [&] { return model->interruptReads > taken; }); });
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(done);
        EXPECT_EQ(printed, row.printed) << int(row.message[0]) << " size " << row.message.size();
    }
    // Exchanges go on beside the listener.
    Bytes reply;
    EXPECT_EQ(send(handle, nullptr, {0x00, 0xC0, 0x00, 0x00, 0x00}, &reply), DEVIORET_OK);
}

TEST_F(CcidTest, InterruptIoErrorEndsTheListenerButNotTheExchanges) {
    auto model = readerModel();
    usbsim::UsbSimDevice& dev = plug(model);
    locked(dev, [&] { return model->interruptIoErrors = 1; });
    _DEV_HANDLE* handle = connect(kPath);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(eventually([&] { return !record(handle)->m_running.load(); }));
    const unsigned reads = locked(dev, [&] { return model->interruptReads; });
    Bytes reply;
    EXPECT_EQ(send(handle, nullptr, {0x00, 0xC0, 0x00, 0x00, 0x00}, &reply), DEVIORET_OK);
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(locked(dev, [&] { return model->interruptReads; }), reads);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(disconnect(handle), DEVIORET_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kStopBound);
    EXPECT_EQ(locked(dev, [&] { return model->messages.back().type; }), 0x63);
}

TEST_F(CcidTest, AfterAnUnplugTheListenerWaitsOutEachPeriodAndDisconnectIsClean) {
    CommUtil_SetTimeScale(1);  // the pacing under test is the real 50 ms period
    auto model = readerModel();
    usbsim::UsbSimDevice& dev = plug(model);
    _DEV_HANDLE* handle = connect(kPath);
    ASSERT_NE(handle, nullptr);
    dev.unplug();
    const auto unplugged = std::chrono::steady_clock::now();
    const uint64_t atUnplug = record(handle)->m_interruptReads.load();
    const auto readsSince = [&] { return record(handle)->m_interruptReads.load() - atUnplug; };
    std::this_thread::sleep_for(500ms);
    // Counted against the time that passed, not a fixed one: a loaded host may hold the
    // listener up for much of any wait, and a listener that waits out each period can
    // read no more often than once a period.
    EXPECT_TRUE(eventually([&] { return readsSince() >= 3; })) << "it keeps polling until it is stopped";
    const uint64_t reads = readsSince();
    const auto periods =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - unplugged) / 50ms;
    EXPECT_LE(reads, static_cast<uint64_t>(periods) + 4) << "about one read per 50 ms, not a spin";
    EXPECT_TRUE(record(handle)->m_running.load());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(disconnect(handle), DEVIORET_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kStopBound);
    EXPECT_TRUE(allClosed(dev));
}

TEST_F(CcidTest, TwoConnectionsToOneReaderEachStopTheirOwnListener) {
    auto model = readerModel();
    usbsim::UsbSimDevice& dev = plug(model);
    _DEV_HANDLE* first = connect(kPath);
    _DEV_HANDLE* second = connect("0001:0002:00:");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The first listener holds the interface, so the second one's reads fail and it may
    // end by itself; either way each disconnect stops only its own listener, at once.
    ASSERT_TRUE(eventually([&] { return record(first)->m_interruptReads.load() > 1; }));
    CCID_DEVICE* firstRecord = record(first);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(disconnect(second), DEVIORET_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kStopBound);
    EXPECT_TRUE(firstRecord->m_running.load()) << "the other connection's listener goes on";
    const uint64_t reads = firstRecord->m_interruptReads.load();
    EXPECT_TRUE(eventually([&] { return firstRecord->m_interruptReads.load() > reads + 1; }));
    Bytes reply;
    EXPECT_EQ(send(first, nullptr, {0x00, 0xC0, 0x00, 0x00, 0x00}, &reply), DEVIORET_OK);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(disconnect(first), DEVIORET_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kStopBound);
    EXPECT_TRUE(allClosed(dev));
}

}  // namespace
