// The bulk-only mass-storage transport, unchanged, over real libusb against an
// emulated bulk-only device.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BulkOnlyModel.h"
#include "CommTime.h"
#include "DeviceIo.h"
#include "DeviceIoTestHook.h"
#include "MassStorage_libusb.h"
#include "UsbSim.h"
#include "../EmulatedUsbTest.h"
#include "../TransportTestUtil.h"

using namespace std::chrono_literals;

namespace {

constexpr uint8_t kIn = 0x81;
constexpr uint8_t kOut = 0x02;
// The time-out of an exchange that must succeed: the transport's own bound, room for a
// loaded machine (a read judges it on the time seam: three seconds of real time at the
// fixture's speed). Only cases about a time-out give a short one.
constexpr uint32_t kInTimeMs = MASS_DEFAULT_TIMEOUT_MS;

using Bytes = std::vector<uint8_t>;
using transport_test::input;
using transport_test::options;
using transport_test::returnsOrEnd;

// A READ BUFFER-like block: 0x3C, then the allocation length in bytes 6..8.
Bytes readBlock(uint32_t length) {
    return {0x3C, 0x02, 0, 0, 0, 0, static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length), 0};
}

// The disk's target: a READ answers a counting pattern of `answerLength` bytes (the
// asked length when negative); anything else passes with no data.
struct Disk {
    long answerLength = -1;
    std::shared_ptr<usbsim::BulkOnlyModel> model = std::make_shared<usbsim::BulkOnlyModel>(
        kIn, kOut, [this](const usbsim::BulkOnlyCommand& c) {
            usbsim::BulkOnlyOutcome outcome;
            if (c.toHost) {
                const size_t n = answerLength < 0 ? c.dataLength : static_cast<size_t>(answerLength);
                for (size_t i = 0; i < n; ++i) outcome.dataIn.push_back(static_cast<uint8_t>(i * 7 + 1));
            }
            return outcome;
        });
};

Bytes pattern(size_t n) {
    Bytes p;
    for (size_t i = 0; i < n; ++i) p.push_back(static_cast<uint8_t>(i * 7 + 1));
    return p;
}

usbsim::UsbDeviceConfig massDevice(uint16_t vendorId, uint16_t productId, uint8_t address) {
    usbsim::UsbDeviceConfig config;
    config.device.vendorId = vendorId;
    config.device.productId = productId;
    config.deviceAddress = address;
    config.device.interfaces = {usbsim::massStorageInterface(0, kIn, kOut)};
    return config;
}

class BulkOnlyTest : public EmulatedUsbTest {
protected:
    void SetUp() override {
        EmulatedUsbTest::SetUp();
        // Each case's disks are new to the process, also at a path an earlier case's had:
        // their first connection starts at tag 1 and owes nothing.
        DeviceIo_Test_ForgetMassStorageOwed();
    }
    void TearDown() override {
        for (void* c : m_connections) EXPECT_EQ(MassStorage_DisConnect_Ex_Libusb(c, nullptr), DEVIORET_OK);
        EmulatedUsbTest::TearDown();
    }

    usbsim::UsbSimDevice& plug(Disk& disk, bool usbStorageBound = false) {
        usbsim::UsbDeviceConfig config = massDevice(TV_USB_VID_WOQ_LOADER, 0x807A, 2);
        if (usbStorageBound) config.kernelDrivers[0] = usbsim::kMassStorageDriver;
        return bed.add(config, disk.model);
    }

    MASS_LIBUSB_DEVICE* connect(const usbsim::UsbSimDevice& dev) {
        void* connection = nullptr;
        EXPECT_EQ(MassStorage_Connect_Ex_Libusb(dev.path(0).c_str(), nullptr, &connection), DEVIORET_OK);
        if (connection) m_connections.push_back(connection);
        return static_cast<MASS_LIBUSB_DEVICE*>(connection);
    }

    DeviceIoRet write(void* connection, const Bytes& in, _deviceContext ctx = options(DEVCTX_MODE_WRITE_ONLY, kInTimeMs)) {
        uint8_t none = 0;
        uint64_t length = 0;
        return MassStorage_SendCmd_Ex_Libusb(connection, &ctx, in.data(), in.size(), &none, &length);
    }

    DeviceIoRet read(void* connection, const Bytes& in, Bytes* reply, size_t room,
                     _deviceContext ctx = options(DEVCTX_MODE_READ_ONLY, kInTimeMs)) {
        reply->assign(room, 0xEE);
        uint64_t length = room;
        DeviceIoRet ret = MassStorage_SendCmd_Ex_Libusb(connection, &ctx, in.data(), in.size(), reply->data(), &length);
        if (ret == DEVIORET_OK) {
            EXPECT_EQ(length, room);
        }
        return ret;
    }

    usbsim::UsbTestbed bed;
    std::vector<void*> m_connections;
};

// ---------------------------------------------------------------- enumeration

TEST_F(BulkOnlyTest, LoaderTypeListsBulkOnlyMassStorageOfItsIdOnly) {
    Disk disk;
    usbsim::UsbSimDevice& loader = bed.add(massDevice(TV_USB_VID_WOQ_LOADER, 0x807A, 2), disk.model);
    usbsim::UsbDeviceConfig rbc = massDevice(TV_USB_VID_WOQ_LOADER, 0x807A, 3);
    rbc.device.interfaces[0].subClass = 1;  // RBC is served too
    usbsim::UsbSimDevice& rbcLoader = bed.add(rbc, disk.model);
    usbsim::UsbDeviceConfig cbi = massDevice(TV_USB_VID_WOQ_LOADER, 0x807A, 4);
    cbi.device.interfaces[0].protocol = 0x00;  // not bulk-only
    bed.add(cbi, disk.model);
    bed.add(massDevice(TV_USB_VID_MAKER, 0x0D01, 5), disk.model);  // a disk id: no table row

    std::vector<_DEV_ENUM_ELEMENT> elements(16);
    uint64_t count = elements.size();
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, elements.data(), &count), DEVIORET_OK);
    std::multiset<std::string> loaders;
    for (uint64_t i = 0; i < count; ++i) {
        EXPECT_EQ(elements[i].devType, 28u) << elements[i].devPath;
        loaders.insert(elements[i].devPath);
    }
    EXPECT_EQ(loaders, (std::multiset<std::string>{loader.path(0), rbcLoader.path(0)}));

    // The enumerators without a row find their own ids.
    char buffer[256];
    uint64_t length = sizeof(buffer);
    ASSERT_EQ(MassStorage_EnumDevice_KQVEDisk_Ex_Libusb(nullptr, buffer, &length, &count), DEVIORET_OK);
    EXPECT_EQ(count, 3u);  // the disk id and both loaders it also accepts
    ASSERT_EQ(MassStorage_EnumDevice_TVDisk_Ex_Libusb(nullptr, buffer, &length, &count), DEVIORET_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(MassStorage_Inner_IsValidDevice_FPDiskLoader_Libusb(nullptr), DEVIORET_ARGUMENTBAD);
}

// ---------------------------------------------------------------- command blocks

TEST_F(BulkOnlyTest, CommandBlockWrappersCarryTagLengthDirectionAndLogicalUnit) {
    Disk disk;
    usbsim::UsbSimDevice& dev = plug(disk);
    void* connection = connect(dev);
    ASSERT_NE(connection, nullptr);

    const Bytes block = {0x3B, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    _deviceContext lun3 = options(DEVCTX_MODE_WRITE_ONLY, kInTimeMs);
    lun3.lunGiven = 1;
    lun3.lun = 0x103;  // only its low byte counts
    ASSERT_EQ(write(connection, input(block, {0xA1, 0xA2, 0xA3}), lun3), DEVIORET_OK);
    Bytes reply;
    ASSERT_EQ(read(connection, input(readBlock(0x20)), &reply, 0x20), DEVIORET_OK);
    EXPECT_EQ(reply, pattern(0x20));

    auto lock = dev.lock();
    ASSERT_EQ(disk.model->commands.size(), 2u);
    EXPECT_EQ(disk.model->commands[0].cbw,
              (Bytes{0x55, 0x53, 0x42, 0x43, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x03, 0x0A,
                     0x3B, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(disk.model->commands[0].dataOut, (Bytes{0xA1, 0xA2, 0xA3}));
    EXPECT_EQ(disk.model->commands[1].cbw,
              (Bytes{0x55, 0x53, 0x42, 0x43, 0x02, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x80, 0x00, 0x0A,
                     0x3C, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(BulkOnlyTest, CommandWithoutDataReadsTheStatusRightAfterTheWrapper) {
    Disk disk;
    usbsim::UsbSimDevice& dev = plug(disk);
    void* connection = connect(dev);
    ASSERT_NE(connection, nullptr);
    ASSERT_EQ(write(connection, input({0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9})), DEVIORET_OK);
    const usbsim::UsbSimStats stats = dev.stats();
    EXPECT_EQ(stats.submits.at(kOut), 1u);
    EXPECT_EQ(stats.submits.at(kIn), 1u);
    auto lock = dev.lock();
    ASSERT_EQ(disk.model->commands.size(), 1u);
    EXPECT_EQ(disk.model->commands[0].dataLength, 0u);
    EXPECT_TRUE(disk.model->commands[0].dataOut.empty());
}

TEST_F(BulkOnlyTest, StatusWrapperDecidesTheResult) {
    // A read waits for data and status together: a status that stays short is a time-out there.
    struct Case {
        const char* what;
        std::function<void(Bytes&)> edit;
        DeviceIoRet expected;
        DeviceIoRet expectedRead;
    };
    const std::vector<Case> cases = {
        {"passed", nullptr, DEVIORET_OK, DEVIORET_OK},
        {"another signature is not checked", [](Bytes& c) { c[0] = 'X'; }, DEVIORET_OK, DEVIORET_OK},
        {"tag of another command", [](Bytes& c) { ++c[4]; }, DEVIORET_RECEIVE_DATA_INVALID,
         DEVIORET_RECEIVE_DATA_INVALID},
        {"status 1, failed", [](Bytes& c) { c[12] = 1; }, DEVIORET_COMMAND_INVALID, DEVIORET_COMMAND_INVALID},
        {"status 2, phase error", [](Bytes& c) { c[12] = 2; }, DEVIORET_COMMUNICATE_FAIL, DEVIORET_COMMUNICATE_FAIL},
        {"fewer than 13 bytes", [](Bytes& c) { c.resize(12); }, DEVIORET_RECEIVE_DATA_INVALID, DEVIORET_TIMEOUT},
    };
    Disk disk;
    usbsim::UsbSimDevice& dev = plug(disk);
    void* connection = connect(dev);
    ASSERT_NE(connection, nullptr);
    for (const Case& c : cases) {
        {
            auto lock = dev.lock();
            disk.model->editStatus = c.edit;
        }
        EXPECT_EQ(write(connection, input({0x00, 0, 0, 0, 0, 0})), c.expected) << c.what;
        Bytes reply;
        // Only the read that must time out waits briefly; the others get room for a loaded machine.
        const uint32_t timeoutMs = c.expectedRead == DEVIORET_TIMEOUT ? 300 : kInTimeMs;
        EXPECT_EQ(read(connection, input(readBlock(16)), &reply, 16, options(DEVCTX_MODE_READ_ONLY, timeoutMs)),
                  c.expectedRead)
            << c.what << " (read)";
    }
}

TEST_F(BulkOnlyTest, StalledWrapperIsClearedAndSentAgainFiveTimesAtMost) {
    struct Case {
        unsigned stalls;
        DeviceIoRet expected;
        size_t clears;
    };
    Disk disk;
    usbsim::UsbSimDevice& dev = plug(disk);
    auto* connection = connect(dev);
    ASSERT_NE(connection, nullptr);
    const Bytes block = {0x00, 0, 0, 0, 0, 0};
    uint32_t tag = 100;
    for (const Case& c : {Case{4, DEVIORET_OK, 4}, Case{5, DEVIORET_COMMUNICATE_FAIL, 5}}) {
        {
            auto lock = dev.lock();
            disk.model->stallCommands = c.stalls;
            disk.model->clearedHalts.clear();
        }
        EXPECT_EQ(MassStorage_Inner_SendCommand_Libusb(connection, tag, 0, MASS_CBW_FLAG_OUT, 0, block.data(),
                                                       static_cast<uint8_t>(block.size()), 1000),
                  c.expected);
        {
            auto lock = dev.lock();
            EXPECT_EQ(disk.model->clearedHalts, Bytes(c.clears, kOut)) << c.stalls << " stalls";
        }
        if (c.expected == DEVIORET_OK) {
            EXPECT_EQ(MassStorage_Inner_GetStatus_Libusb(connection, tag, 1000), DEVIORET_OK);
        }
        ++tag;
    }
}

TEST_F(BulkOnlyTest, StalledDataAndStatusAreClearedAndRepeated) {
    Disk disk;
    usbsim::UsbSimDevice& dev = plug(disk);
    void* connection = connect(dev);
    ASSERT_NE(connection, nullptr);
    {
        auto lock = dev.lock();
        disk.model->stallDataOut = 2;
        disk.model->stallStatus = 4;
    }
    EXPECT_EQ(write(connection, input({0x3B, 0, 0, 0, 0, 0}, {1, 2, 3})), DEVIORET_OK);
    {
        auto lock = dev.lock();
        EXPECT_EQ(disk.model->clearedHalts, (Bytes{kOut, kOut, kIn, kIn, kIn, kIn}));
        disk.model->stallDataOut = 5;
    }
    EXPECT_EQ(write(connection, input({0x3B, 0, 0, 0, 0, 0}, {1, 2, 3})), DEVIORET_UNKOWN);
}

TEST_F(BulkOnlyTest, InterfaceHeldByUsbStorageIsClaimedAndTheWrapperSentOnceMore) {
    Disk disk;
    usbsim::UsbSimDevice& dev = plug(disk, true);
    void* connection = connect(dev);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(dev.stats().claimAttempts, 0u) << "connect claims nothing";
    Bytes reply;
    ASSERT_EQ(read(connection, input(readBlock(8)), &reply, 8), DEVIORET_OK);
    EXPECT_EQ(reply, pattern(8));
    EXPECT_EQ(dev.stats().detaches, 1u);
    {
        auto lock = dev.lock();
        ASSERT_EQ(disk.model->cbws.size(), 1u) << "the refused wrapper never reached the device";
        EXPECT_EQ(disk.model->cbws[0][4], 1) << "tag 1";
    }
    EXPECT_EQ(MassStorage_DisConnect_Ex_Libusb(connection, nullptr), DEVIORET_OK);
    m_connections.clear();
    EXPECT_EQ(dev.stats().attaches, 1u);
    EXPECT_EQ(dev.kernelDriver(0), usbsim::kMassStorageDriver);
}

TEST_F(BulkOnlyTest, FailedWrapperGoesOnceMoreWithTheSameTagAfterTheClaim) {
    Disk disk;
    usbsim::UsbSimDevice& dev = plug(disk);
    void* connection = connect(dev);
    ASSERT_NE(connection, nullptr);
    {
        auto lock = dev.lock();
        disk.model->failCommands = 1;
    }
    ASSERT_EQ(write(connection, input({0x00, 0, 0, 0, 0, 0})), DEVIORET_OK);
    {
        auto lock = dev.lock();
        ASSERT_EQ(disk.model->cbws.size(), 2u);
        EXPECT_EQ(disk.model->cbws[0], disk.model->cbws[1]);
        disk.model->failCommands = 2;  // the resend fails too: nothing more is tried
    }
    EXPECT_EQ(write(connection, input({0x00, 0, 0, 0, 0, 0})), DEVIORET_COMMUNICATE_FAIL);
    auto lock = dev.lock();
    EXPECT_EQ(disk.model->cbws.size(), 4u);
}

TEST_F(BulkOnlyTest, InputsOutsideTheConventionAreRefusedBeforeAnyTransfer) {
    Disk disk;
    usbsim::UsbSimDevice& dev = plug(disk);
    void* connection = connect(dev);
    ASSERT_NE(connection, nullptr);
    Bytes seventeen = input(Bytes(17, 0x11));
    EXPECT_EQ(write(connection, seventeen), DEVIORET_ARGUMENTBAD);
    EXPECT_EQ(write(connection, input({}, {})), DEVIORET_ARGUMENTBAD);        // block length 0
    EXPECT_EQ(write(connection, Bytes{6, 0x00, 0, 0}), DEVIORET_ARGUMENTBAD);  // shorter than its block
    Bytes reply;
    EXPECT_EQ(read(connection, input(readBlock(8), {1}), &reply, 8), DEVIORET_ARGUMENTBAD);  // data on a read
    EXPECT_EQ(read(connection, seventeen, &reply, 8), DEVIORET_ARGUMENTBAD);
    for (uint32_t mode : {uint32_t{DEVCTX_MODE_WRITE_THEN_READ}, uint32_t{7}}) {
        EXPECT_EQ(read(connection, input(readBlock(8)), &reply, 8, options(mode, 100)), DEVIORET_CALL_NOT_SUPPORTED);
    }
    uint64_t length = 8;
    const Bytes in = input(readBlock(8));
    EXPECT_EQ(MassStorage_SendCmd_Ex_Libusb(connection, nullptr, in.data(), in.size(), reply.data(), &length),
              DEVIORET_CALL_NOT_SUPPORTED);
    _deviceContext ctx = options(DEVCTX_MODE_WRITE_ONLY, 100);
    EXPECT_EQ(MassStorage_SendCmd_Ex_Libusb(connection, &ctx, in.data(), in.size(), nullptr, &length),
              DEVIORET_ARGUMENTBAD);
    auto lock = dev.lock();
    EXPECT_TRUE(disk.model->cbws.empty());
}

// ---------------------------------------------------------------- reads

TEST_F(BulkOnlyTest, DataAndStatusInPiecesMakeOneReply) {
    Disk disk;
    usbsim::UsbSimDevice& dev = plug(disk);
    void* connection = connect(dev);
    ASSERT_NE(connection, nullptr);
    {
        auto lock = dev.lock();
        disk.model->inPiece = 7;
    }
    Bytes reply;
    ASSERT_EQ(read(connection, input(readBlock(40)), &reply, 40), DEVIORET_OK);
    EXPECT_EQ(reply, pattern(40));
}

TEST_F(BulkOnlyTest, EarlyStatusEndsTheReadAtOnceWithTheRestZeroed) {
    Disk disk;
    disk.answerLength = 10;
    usbsim::UsbSimDevice& dev = plug(disk);
    void* connection = connect(dev);
    ASSERT_NE(connection, nullptr);
    CommUtil_SetTimeScale(1);  // the default 60 s time-out in real time
    Bytes reply;
    const auto started = std::chrono::steady_clock::now();
    _deviceContext noTimeOut = options(DEVCTX_MODE_READ_ONLY);
    ASSERT_EQ(read(connection, input(readBlock(64)), &reply, 64, noTimeOut), DEVIORET_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    Bytes expected = pattern(10);
    expected.resize(64, 0);
    EXPECT_EQ(reply, expected);

    // A failed status that comes early still decides.
    {
        auto lock = dev.lock();
        disk.model->editStatus = [](Bytes& c) { c[12] = 1; };
    }
    EXPECT_EQ(read(connection, input(readBlock(64)), &reply, 64, noTimeOut), DEVIORET_COMMAND_INVALID);
}

TEST_F(BulkOnlyTest, ReadThatNeverCompletesTimesOut) {
    Disk disk;
    usbsim::UsbSimDevice& dev = plug(disk);
    void* connection = connect(dev);
    ASSERT_NE(connection, nullptr);
    {
        auto lock = dev.lock();
        disk.model->editStatus = [](Bytes& c) { c.resize(6); };  // the status never completes
    }
    Bytes reply;
    EXPECT_EQ(read(connection, input(readBlock(16)), &reply, 16, options(DEVCTX_MODE_READ_ONLY, 200)),
              DEVIORET_TIMEOUT);
}

// Options that give a time-out of 0: no phase may wait without end. The transport's own
// bound (60 s on the time seam, sped up here) ends a device that goes silent in any
// phase, and a device that answers is read as with no time-out given.
TEST_F(BulkOnlyTest, TimeOutOfZeroStillBoundsEveryPhase) {
    CommUtil_SetTimeScale(100);  // the own bound of 60 s: 600 ms
    struct Case {
        const char* what;
        bool read;
        bool holdCommands, holdDataOut, holdStatus;
        DeviceIoRet expected;
    };
    const Case cases[] = {
        {"wrapper never taken (write)", false, true, false, false, DEVIORET_COMMUNICATE_FAIL},
        {"wrapper never taken (read)", true, true, false, false, DEVIORET_COMMUNICATE_FAIL},
        {"data never taken", false, false, true, false, DEVIORET_TIMEOUT},
        {"status never comes (write)", false, false, false, true, DEVIORET_COMMUNICATE_FAIL},
        {"status never comes (read)", true, false, false, true, DEVIORET_TIMEOUT},
        {"a disk that answers (read)", true, false, false, false, DEVIORET_OK},
    };
    std::deque<Disk> disks;
    uint8_t address = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Disk& disk = disks.emplace_back();
        disk.model->holdCommands = c.holdCommands;
        disk.model->holdDataOut = c.holdDataOut;
        disk.model->holdStatus = c.holdStatus;
        usbsim::UsbSimDevice& dev = bed.add(massDevice(TV_USB_VID_WOQ_LOADER, 0x807A, address++), disk.model);
        void* connection = connect(dev);
        ASSERT_NE(connection, nullptr);
        _deviceContext zero = options(c.read ? DEVCTX_MODE_READ_ONLY : DEVCTX_MODE_WRITE_ONLY);
        zero.timeoutGiven = 1;
        zero.timeoutMs = 0;
        auto exchange = std::async(std::launch::async, [&] {
            Bytes reply;
            return c.read ? read(connection, input(readBlock(16)), &reply, 16, zero)
                          : write(connection, input({0x3B, 0, 0, 0, 0, 0}, {1, 2, 3}), zero);
        });
        if (exchange.wait_for(20s) != std::future_status::ready) {
            // A thread stuck for ever can be neither joined nor unwound: end the process here.
            ADD_FAILURE() << "the exchange waits without end";
            std::fflush(stdout);
            std::_Exit(1);
        }
        EXPECT_EQ(exchange.get(), c.expected);
    }
}

TEST_F(BulkOnlyTest, ReplyBufferChecksOfTheReadItself) {
    Disk disk;
    usbsim::UsbSimDevice& dev = plug(disk);
    MASS_LIBUSB_DEVICE* connection = connect(dev);
    ASSERT_NE(connection, nullptr);
    const Bytes in = input(readBlock(64));
    uint64_t length = 0;
    EXPECT_EQ(MassStorage_Inner_ReadInputReport_Libusb(connection, in.data(), in.size(), 64, nullptr, &length, 0, 1000),
              DEVIORET_OK);
    EXPECT_EQ(length, 64u);
    Bytes reply(10);
    length = reply.size();
    EXPECT_EQ(
        MassStorage_Inner_ReadInputReport_Libusb(connection, in.data(), in.size(), 64, reply.data(), &length, 0, 1000),
        DEVIORET_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 64u);
    {
        auto lock = dev.lock();
        EXPECT_TRUE(disk.model->cbws.empty());
    }

    // Through the dispatcher, whose entry checks its arguments first.
    _DEV_ENUM_ELEMENT element{};
    element.devType = 28;
    std::snprintf(element.devPath, sizeof(element.devPath), "%s", dev.path(0).c_str());
    _DEV_HANDLE* handle = nullptr;
    ASSERT_EQ(DeviceIo_Connect_Ex(&element, nullptr, &handle), DEVIORET_OK);
    _deviceContext ctx = options(DEVCTX_MODE_READ_ONLY, 1000);
    length = 64;
    EXPECT_EQ(DeviceIo_SendCmd_Ex(handle, &ctx, in.data(), in.size(), nullptr, &length), DEVIORET_ARGUMENTBAD);
    EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DEVIORET_OK);
}

}  // namespace

// ---------------------------------------------------------------- keeping step

namespace late {

using Busy = usbsim::BulkOnlyModel::BusyWrapper;

// A disk whose reads answer bytes that name the command: every data byte is byte 2 of
// the command block. Writes pass with no data back.
struct NamingDisk {
    std::shared_ptr<usbsim::BulkOnlyModel> model = std::make_shared<usbsim::BulkOnlyModel>(
        kIn, kOut, [](const usbsim::BulkOnlyCommand& c) {
            usbsim::BulkOnlyOutcome outcome;
            if (c.toHost) outcome.dataIn.assign(c.dataLength, c.commandBlock.size() > 2 ? c.commandBlock[2] : 0);
            return outcome;
        });
};

Bytes namedRead(uint8_t name, uint32_t length) {
    Bytes block = readBlock(length);
    block[2] = name;
    return block;
}

Bytes namedWrite(uint8_t name) { return {0x3B, 0x02, name, 0, 0, 0, 0, 0, 0, 0}; }

// When the answer of the command the host gave up on comes.
enum class When {
    BeforeNext,       // before the next command starts
    WithNextWrapper,  // when the next command's wrapper reaches the device
    AfterNextGaveUp,  // only after the next command ended
};

struct Step {
    bool read;
    uint32_t length;  // data bytes a read asks for
};

}  // namespace late

// Command N is answered after the host gave up on it. Command N+1 gets its own answer
// or a clear error, never N's; the command after it gets its own, and the one after
// that costs no more transfers than a device answering in time makes.
TEST_F(BulkOnlyTest, AnswerAfterTheTimeOutNeverBecomesTheNextCommandsAnswer) {
    using late::When;
    struct Case {
        const char* what;
        late::Busy busy;
        late::Step late;
        When when;
        late::Step next;
        DeviceIoRet nextExpected;
    };
    const Case cases[] = {
        {"read answered before the next command; wrappers wait meanwhile", late::Busy::Nak, {true, 32},
         When::BeforeNext, {true, 32}, DEVIORET_OK},
        {"read answered before the next command; the device keeps one wrapper", late::Busy::Queue, {true, 32},
         When::BeforeNext, {true, 64}, DEVIORET_OK},
        {"write's status before the next command; wrappers stall meanwhile", late::Busy::Stall, {false, 0},
         When::BeforeNext, {false, 0}, DEVIORET_OK},
        {"read answered when the next wrapper comes", late::Busy::Queue, {true, 32}, When::WithNextWrapper,
         {true, 64}, DEVIORET_OK},
        {"write's status when the next wrapper comes", late::Busy::Queue, {false, 0}, When::WithNextWrapper,
         {false, 0}, DEVIORET_OK},
        {"read answered when the next wrapper comes, more data than the next asks", late::Busy::Queue, {true, 64},
         When::WithNextWrapper, {true, 32}, DEVIORET_RECEIVE_DATA_INVALID},
        {"read answered after the next command ended; wrappers wait meanwhile", late::Busy::Nak, {true, 32},
         When::AfterNextGaveUp, {true, 32}, DEVIORET_COMMUNICATE_FAIL},
        {"write's status after the next command ended; wrappers stall meanwhile", late::Busy::Stall, {false, 0},
         When::AfterNextGaveUp, {true, 32}, DEVIORET_COMMUNICATE_FAIL},
    };
    std::deque<late::NamingDisk> disks;
    uint8_t address = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        late::NamingDisk& disk = disks.emplace_back();
        usbsim::UsbSimDevice& dev = bed.add(massDevice(TV_USB_VID_WOQ_LOADER, 0x807A, address++), disk.model);
        void* connection = connect(dev);
        ASSERT_NE(connection, nullptr);
        // Each exchange ends well within its bound, or the test ends with that failure.
        auto run = [&](uint8_t name, const late::Step& step, uint32_t timeoutMs, Bytes* reply) {
            return returnsOrEnd(
                [&] {
                    if (step.read)
                        return read(connection, input(late::namedRead(name, step.length)), reply, step.length,
                                    options(DEVCTX_MODE_READ_ONLY, timeoutMs));
                    reply->clear();
                    return write(connection,
                                 input(late::namedWrite(name), step.length ? Bytes(step.length, name) : Bytes{}),
                                 options(DEVCTX_MODE_WRITE_ONLY, timeoutMs));
                },
                "an exchange did not end");
        };
        {
            auto lock = dev.lock();
            disk.model->busyWrapper = c.busy;
            disk.model->holdNextAnswer = true;
            disk.model->releaseOnWrapper = c.when == When::WithNextWrapper;
        }
        Bytes reply;
        // N: the host gives up (a read times out, a write's status read fails).
        EXPECT_EQ(run(0x11, c.late, 200, &reply), c.late.read ? DEVIORET_TIMEOUT : DEVIORET_COMMUNICATE_FAIL);
        if (c.when == When::BeforeNext) {
            auto lock = dev.lock();
            disk.model->releaseAnswer();
        }
        // N+1: its own answer, or a clear error. Only a device that may answer takes
        // the long time-out; one that cannot take the wrapper fails in the short one.
        const uint32_t nextTimeoutMs = c.nextExpected == DEVIORET_OK ? kInTimeMs : 300;
        const DeviceIoRet next = run(0x22, c.next, nextTimeoutMs, &reply);
        EXPECT_EQ(next, c.nextExpected);
        if (next == DEVIORET_OK && c.next.read) {
            EXPECT_EQ(reply, Bytes(c.next.length, 0x22));
        }
        if (c.when == When::AfterNextGaveUp) {
            auto lock = dev.lock();
            disk.model->releaseAnswer();
        }
        // N+2 in step; N+3 reads the device's data and status and nothing more.
        EXPECT_EQ(run(0x33, {true, 32}, kInTimeMs, &reply), DEVIORET_OK);
        EXPECT_EQ(reply, Bytes(32, 0x33));
        const unsigned inBefore = dev.stats().submits.at(kIn);
        EXPECT_EQ(run(0x44, {true, 32}, kInTimeMs, &reply), DEVIORET_OK);
        EXPECT_EQ(reply, Bytes(32, 0x44));
        EXPECT_EQ(dev.stats().submits.at(kIn) - inBefore, 2u) << "data and status only";
    }
}

// Two commands in a row are answered only after the host gave up on each (the device
// keeps the second wrapper while it works on the first, and answers both once done).
// The command after them drops both late answers and reads no further: its wrapper
// goes out as soon as the last owed status has come, not after the line has been
// silent for the late wait, and it and the commands after it each get their own data
// and status.
TEST_F(BulkOnlyTest, TwoLateAnswersInARowAreDroppedUpToTheLastOwedStatus) {
    struct Case {
        const char* what;
        late::Step first, second;
    };
    const Case cases[] = {
        {"two reads", {true, 32}, {true, 32}},
        {"a write with data, then a read", {false, 16}, {true, 32}},
        {"a read, then a write without data", {true, 32}, {false, 0}},
    };
    // The IN transfers one late answer takes: its data (reads), then its status.
    const auto piecesOf = [](const late::Step& s) { return s.read ? 2u : 1u; };
    std::deque<late::NamingDisk> disks;
    uint8_t address = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        late::NamingDisk& disk = disks.emplace_back();
        usbsim::UsbSimDevice& dev = bed.add(massDevice(TV_USB_VID_WOQ_LOADER, 0x807A, address++), disk.model);
        void* connection = connect(dev);
        ASSERT_NE(connection, nullptr);
        // Each exchange ends well within its bound, or the test ends with that failure.
        auto run = [&](uint8_t name, const late::Step& step, uint32_t timeoutMs, Bytes* reply) {
            return returnsOrEnd(
                [&] {
                    if (step.read)
                        return read(connection, input(late::namedRead(name, step.length)), reply, step.length,
                                    options(DEVCTX_MODE_READ_ONLY, timeoutMs));
                    reply->clear();
                    return write(connection,
                                 input(late::namedWrite(name), step.length ? Bytes(step.length, name) : Bytes{}),
                                 options(DEVCTX_MODE_WRITE_ONLY, timeoutMs));
                },
                "an exchange did not end");
        };
        const auto given = [](const late::Step& s) { return s.read ? DEVIORET_TIMEOUT : DEVIORET_COMMUNICATE_FAIL; };
        {
            auto lock = dev.lock();
            disk.model->busyWrapper = late::Busy::Queue;
            disk.model->holdNextAnswer = true;
        }
        Bytes reply;
        EXPECT_EQ(run(0x11, c.first, 200, &reply), given(c.first));
        EXPECT_EQ(run(0x22, c.second, 200, &reply), given(c.second));
        {
            auto lock = dev.lock();
            ASSERT_EQ(disk.model->cbws.size(), 2u) << "both wrappers reached the device";
            ASSERT_EQ(disk.model->commands.size(), 1u) << "the second waits in the device's buffer";
            disk.model->releaseAnswer();
        }
        const unsigned inBefore = dev.stats().submits.at(kIn);
        EXPECT_EQ(run(0x33, {true, 32}, kInTimeMs, &reply), DEVIORET_OK);
        EXPECT_EQ(reply, Bytes(32, 0x33));
        EXPECT_EQ(dev.stats().submits.at(kIn) - inBefore, piecesOf(c.first) + piecesOf(c.second) + 2)
            << "both late answers, then its own data and status";
        uint8_t name = 0x44;
        for (const late::Step& after : {late::Step{true, 48}, late::Step{false, 8}, late::Step{true, 16}}) {
            const unsigned before = dev.stats().submits.at(kIn);
            EXPECT_EQ(run(name, after, kInTimeMs, &reply), DEVIORET_OK);
            if (after.read) {
                EXPECT_EQ(reply, Bytes(after.length, name));
            }
            EXPECT_EQ(dev.stats().submits.at(kIn) - before, piecesOf(after)) << "its own data and status only";
            ++name;
        }
        auto lock = dev.lock();
        ASSERT_EQ(disk.model->commands.size(), 6u);
        EXPECT_EQ(disk.model->commands[1].commandBlock[2], 0x22);
    }
}

// A connection closed while the device still owed an answer: the next connection to
// the device in this process goes on from its tags, so that the late status is told
// apart from its own, however the device takes the new wrapper.
TEST_F(BulkOnlyTest, LateAnswerToAClosedConnectionIsNotTheNextConnectionsAnswer) {
    for (late::Busy busy : {late::Busy::Queue, late::Busy::Nak}) {
        SCOPED_TRACE(busy == late::Busy::Queue ? "the device keeps one wrapper" : "wrappers wait meanwhile");
        late::NamingDisk disk;
        usbsim::UsbSimDevice& dev =
            bed.add(massDevice(TV_USB_VID_WOQ_LOADER, 0x807A, busy == late::Busy::Queue ? 40 : 41), disk.model);
        void* first = connect(dev);
        ASSERT_NE(first, nullptr);
        {
            auto lock = dev.lock();
            disk.model->busyWrapper = busy;
            disk.model->holdNextAnswer = true;
            disk.model->releaseOnWrapper = busy == late::Busy::Queue;
        }
        Bytes reply;
        // Each exchange ends well within its bound, or the test ends with that failure.
        auto run = [&](void* connection, uint8_t name, uint32_t timeoutMs) {
            return returnsOrEnd(
                [&] {
                    return read(connection, input(late::namedRead(name, 32)), &reply, 32,
                                options(DEVCTX_MODE_READ_ONLY, timeoutMs));
                },
                "an exchange did not end");
        };
        EXPECT_EQ(run(first, 0x11, 200), DEVIORET_TIMEOUT);
        ASSERT_EQ(MassStorage_DisConnect_Ex_Libusb(first, nullptr), DEVIORET_OK);
        m_connections.pop_back();
        if (busy == late::Busy::Nak) {
            auto lock = dev.lock();
            disk.model->releaseAnswer();
        }

        void* second = connect(dev);
        ASSERT_NE(second, nullptr);
        for (uint8_t name : {0x22, 0x33}) {
            EXPECT_EQ(run(second, name, kInTimeMs), DEVIORET_OK);
            EXPECT_EQ(reply, Bytes(32, name));
        }
        auto lock = dev.lock();
        ASSERT_EQ(disk.model->commands.size(), 3u);
        EXPECT_NE(disk.model->commands[1].tag, disk.model->commands[0].tag);
    }
}
