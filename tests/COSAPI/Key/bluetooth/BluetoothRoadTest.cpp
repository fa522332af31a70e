// The Bluetooth keyboard (COS 42) and printer (COS 69) through the function interface,
// against the device simulator registered in place of the built-in entries of device
// types 39 and 60.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "BluetoothFrames.h"
#include "BluetoothSim.h"
#include "COSAPI.h"
#include "COSInstance.h"
#include "DeviceIo.h"
#include "DeviceIoTestHook.h"
#include "PrinterAPI.h"

namespace {

using Bytes = std::vector<uint8_t>;

using tvtest::moduleFrame;

// Connects to a path without enumerating first, by filling in the element by hand. Returns null on
// a failure, so the caller checks the pointer and the status is lost.
_COSAPIContext* connect(_COSAPI_COSTYPE cos, const char* path, _cosDeviceContext* options) {
    _COSAPI_ENUM_ELEMENT element{};
    element.cosType = cos;
    // strncpy writes no terminator when the path fills its limit. The limit is one less than the
    // array, and the element was zeroed, so the last byte stays 0.
    std::strncpy(element.devName, path, sizeof element.devName - 1);
    _COSAPIContext* context = nullptr;
    return COSAPI_Connect(&element, options, &context) == COSRET_OK ? context : nullptr;
}

class BluetoothRoad : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the simulators in the table: the enumeration reaches nothing of the machine.
        DeviceIo_Test_ClearTable();
        // Slot 0 is the keyboard and slot 1 the printer. FuncList takes the same slot number
        // below, so the two must be changed together.
        btsim::Attach(0, &keyboard, "bt-keyboard");
        btsim::Attach(1, &printer, "bt-printer");
        ASSERT_EQ(DEVIORET_OK, DeviceIo_AddUserDeviceType(39, btsim::FuncList(0)));
        ASSERT_EQ(DEVIORET_OK, DeviceIo_AddUserDeviceType(60, btsim::FuncList(1)));
    }
    // Connections are closed first, while the simulators are still attached to answer, then the
    // slots are emptied and the table is put back. It also runs after a failed ASSERT, when kbd or
    // prn may still be null.
    void TearDown() override {
        for (_COSAPIContext* c : {kbd, prn}) {
            if (c) {
                EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(c, &options));
            }
        }
        btsim::Attach(0, nullptr, "");
        btsim::Attach(1, nullptr, "");
        DeviceIo_Test_RestoreTable();
    }

    btsim::BluetoothDevice keyboard{"TV keyboard", false};
    btsim::BluetoothDevice printer{"TV printer", true};
    _cosDeviceContext options{};
    _COSAPIContext* kbd = nullptr;
    _COSAPIContext* prn = nullptr;
};

TEST_F(BluetoothRoad, BothDevicesEnumerateConnectAndPassRawCommands) {
    _COSAPI_ENUM_ELEMENT elements[16];
    // Goes in as the room in elements and comes back as the number found.
    uint64_t count = 16;
    ASSERT_EQ(COSRET_OK, COSAPI_EnumDevice(&options, elements, &count));
    std::vector<std::pair<int, std::string>> seen;
    for (uint64_t i = 0; i < count; ++i) seen.emplace_back(elements[i].cosType, elements[i].devName);
    EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), std::make_pair(42, std::string("bt-keyboard"))));
    EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), std::make_pair(69, std::string("bt-printer"))));

    kbd = connect(42, "bt-keyboard", &options);
    prn = connect(69, "bt-printer", &options);
    ASSERT_NE(nullptr, kbd);
    ASSERT_NE(nullptr, prn);
    // The printer's COS type gets a printer object and the keyboard's does not, so code that uses
    // m_printerAPI must check it for null.
    EXPECT_EQ(nullptr, kbd->instance->m_printerAPI);
    EXPECT_NE(nullptr, prn->instance->m_printerAPI);

    // Command 01 without data; the simulator answers it with status 00 followed by its name.
    const Bytes identify = moduleFrame(0, {0x01});
    for (auto [context, name] : {std::make_pair(kbd, std::string("TV keyboard")),
                                 std::make_pair(prn, std::string("TV printer"))}) {
        SCOPED_TRACE(name);
        uint64_t len = 0;
        // The null reply buffer asks for the length alone, which then sizes the buffer for the
        // second call.
        ASSERT_EQ(COSRET_OK, COSAPI_SendCommand(context, &options, identify.data(), identify.size(), nullptr, &len));
        Bytes reply(len);
        ASSERT_EQ(COSRET_OK,
                  COSAPI_SendCommand(context, &options, identify.data(), identify.size(), reply.data(), &len));
        Bytes payload{0x00};
        payload.insert(payload.end(), name.begin(), name.end());
        // The caller gets the whole frame back, header and CRC included. For "TV keyboard" the
        // payload is 1 + 11 bytes and the frame 8 + 12 + 2 = 22.
        EXPECT_EQ(moduleFrame(0, payload), reply);
        uint64_t tight = len - 1;
        EXPECT_EQ(COSRET_BUFFER_TOO_SMALL,
                  COSAPI_SendCommand(context, &options, identify.data(), identify.size(), reply.data(), &tight));
        // The refusal leaves the caller's length as it was and does not report the size needed.
        EXPECT_EQ(len - 1, tight);
    }
    // The caller's frame arrives unchanged, and connecting put no other frame before it in the
    // log.
    EXPECT_EQ(identify, keyboard.log.front());
    EXPECT_EQ(COSRET_BASEAPI_INVALID, COSAPI_SendCommand(kbd, &options, identify.data(), identify.size(), nullptr,
                                                         nullptr));
}

TEST_F(BluetoothRoad, PrinterTakesItsConfigurationAndReportsItsStatus) {
    prn = connect(69, "bt-printer", &options);
    ASSERT_NE(nullptr, prn);
    PrinterAPI* api = prn->instance->m_printerAPI;
    void* dev = prn->devHandle;
    ASSERT_EQ(COSRET_OK, api->setPrinterConfig(dev, &options, "ABC"));
    EXPECT_EQ("ABC", printer.config);
    // The text follows command code 50 without its terminating NUL.
    EXPECT_EQ(moduleFrame(0, {0x50, 'A', 'B', 'C'}), printer.log.back());

    // Status bytes the printer answers with and the result each one must turn into. 42 stands for
    // a code with no result of its own, which ends as COSRET_UNKOWN.
    const struct {
        int status;
        COSRet expected;
    } cases[] = {{0xFC, COSRET_COMMAND_INVALID}, {0xE2, COSRET_DEV_FP_COMMON_ERROR}, {0xFA, COSRET_DEV_STATE_INVALID},
                 {0x42, COSRET_UNKOWN}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        printer.statusOverride = c.status;
        EXPECT_EQ(c.expected, api->setPrinterConfig(dev, &options, "X"));
    }
    // The status override from the loop is still 0x42, so a result other than COSRET_UNKOWN shows
    // that the CRC is checked before the status is looked at.
    printer.corruptCrc = true;
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, api->setPrinterConfig(dev, &options, "ABC"));
    // A null text is refused before anything goes out: the log keeps its length.
    const size_t sent = printer.log.size();
    EXPECT_EQ(COSRET_ARGUMENTBAD, api->setPrinterConfig(dev, &options, nullptr));
    EXPECT_EQ(sent, printer.log.size());
    char buffer[8];
    EXPECT_EQ(COSRET_NOT_SUPPORTED, api->getPrinterConfig(dev, &options, buffer, sizeof buffer));
}

TEST(BluetoothUnregistered, BuiltInEntriesRefuseTheConnectionUntilReplaced) {
    // This test has no fixture, so it first puts the built-in table back itself.
    DeviceIo_Test_RestoreTable();
    btsim::BluetoothDevice keyboard{"TV keyboard", false};
    btsim::Attach(0, &keyboard, "bt-keyboard");
    _cosDeviceContext options{};
    // The simulator is attached, but the built-in entry of device type 39 does not lead to it;
    // that takes the registration below.
    EXPECT_EQ(nullptr, connect(42, "bt-keyboard", &options));
    EXPECT_EQ(nullptr, connect(69, "bt-printer", &options));
    // A registration takes the built-in entry's place.
    ASSERT_EQ(DEVIORET_OK, DeviceIo_AddUserDeviceType(39, btsim::FuncList(0)));
    _COSAPIContext* kbd = connect(42, "bt-keyboard", &options);
    ASSERT_NE(nullptr, kbd);
    EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(kbd, &options));
    btsim::Attach(0, nullptr, "");
    DeviceIo_Test_RestoreTable();
}

}  // namespace
