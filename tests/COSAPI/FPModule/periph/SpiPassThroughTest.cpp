// The SPI pass-through against the simulated bridge on emulated vendor-class USB:
// the bytes of each command, which commands read an answer, the output rules of a
// read, and the bridge's status as the result.
#include <gtest/gtest.h>

#include <memory>

#include "BaseAPIEx_USBMockSPI.h"
#include "CommTime.h"
#include "DeviceIo.h"
#include "DeviceIoTestHook.h"
#include "SPIAPI_WBFFPModule.h"
#include "SpiBridgeSim.h"
#include "USBWBF.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr _DEV_DEVTYPE kBridgeType = 93;

// Members are destroyed in reverse order, so spi goes before the binding it points to, and the
// bridge before the test bed it was built on.
class SpiPassThrough : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(usbsim::UsbTestbed::available()) << "needs the umockdev preload library";
        // The time scale outlives the fixture object, which is why TearDown sets it back to 1 for
        // the tests that follow.
        CommUtil_SetTimeScale(20);
        bridge = std::make_unique<tvsim::SpiBridgeSim>(bed);
        // With the table emptied first, the type added next is the only one enumeration can match,
        // so exactly one element is expected below.
        DeviceIo_Test_ClearTable();
        ASSERT_EQ(DEVIORET_OK, DeviceIo_AddUserDeviceType(kBridgeType, &g_USBWBF_Mock_SPI_FuncList));
        _DEV_ENUM_ELEMENT elements[4];
        // Goes in as the room in elements and comes back as the number of devices found.
        uint64_t count = 4;
        ASSERT_EQ(DEVIORET_OK, DeviceIo_EnumDevice_Ex(nullptr, elements, &count));
        ASSERT_EQ(1u, count);
        ASSERT_EQ(DEVIORET_OK, DeviceIo_Connect_Ex(&elements[0], nullptr, &handle));
        ctx.timeoutGiven = 1;
        ctx.timeoutMs = 2000;
    }
    void TearDown() override {
        // TearDown also runs when an assertion stopped SetUp early, and handle is then still null.
        if (handle) DeviceIo_DisConnect_Ex(handle, nullptr);
        DeviceIo_Test_RestoreTable();
        CommUtil_SetTimeScale(1);
    }
    // The check comes first because back() on an empty list is undefined; a test that wrote
    // nothing compares against empty bytes instead.
    Bytes lastWrite() { return bridge->writes().empty() ? Bytes{} : bridge->writes().back(); }

    usbsim::UsbTestbed bed;
    std::unique_ptr<tvsim::SpiBridgeSim> bridge;
    _DEV_HANDLE* handle = nullptr;
    _cosDeviceContext ctx{};
    BaseAPIEx_USBMockSPI binding;
    SPIAPI_WBFFPModule spi{&binding};
};

TEST_F(SpiPassThrough, LineCommandsAreWrittenAloneAndNeverRead) {
    // A level is either zero or not: 255 gives the same byte as 1, for the reset line (0x92) as
    // for chip select (0x94).
    const struct {
        bool reset;
        uint8_t level;
        uint8_t byte;
    } cases[] = {{true, 0, 0x91}, {true, 1, 0x92}, {true, 255, 0x92}, {false, 0, 0x93}, {false, 1, 0x94},
                 {false, 255, 0x94}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.byte));
        const COSRet ret = c.reset ? spi.sensorSetReset(handle, &ctx, c.level) : spi.setCS(handle, &ctx, c.level);
        EXPECT_EQ(COSRET_OK, ret);
        EXPECT_EQ(Bytes{c.byte}, lastWrite());
    }
    // Nothing was answered, so nothing was taken: the transport's own check for a late
    // answer before each write finds none.
    EXPECT_EQ(0u, bridge->answersTaken());
    // The last case for each line used level 255, so both lines must rest at 1.
    EXPECT_EQ(1, bridge->resetLine());
    EXPECT_EQ(1, bridge->chipSelect());
}

TEST_F(SpiPassThrough, WriteSendsLengthAndDataThenReadsTheStatus) {
    const uint8_t data[] = {0x9F, 0x00, 0x00};
    ASSERT_EQ(COSRET_OK, spi.spiWrite(handle, &ctx, data, sizeof data));
    // The length follows the command byte as two bytes, high byte first: 3 bytes of data give 00
    // 03.
    EXPECT_EQ((Bytes{0xA1, 0x00, 0x03, 0x9F, 0x00, 0x00}), lastWrite());
    EXPECT_EQ((Bytes{0x9F, 0x00, 0x00}), bridge->spiWrites().back());
    // A null pointer is accepted when the length is 0. The command then goes out as its header
    // alone, and its status is still read, which makes two answers for the two writes.
    ASSERT_EQ(COSRET_OK, spi.spiWrite(handle, &ctx, nullptr, 0));
    EXPECT_EQ((Bytes{0xA1, 0x00, 0x00}), lastWrite());
    EXPECT_EQ(2u, bridge->answersTaken());
}

TEST_F(SpiPassThrough, ReadDeliversWhatCameBack) {
    bridge->setSensorData({0xDE, 0xAD, 0xBE, 0xEF});
    uint8_t out[8] = {};
    uint64_t len = 4;
    ASSERT_EQ(COSRET_OK, spi.spiRead(handle, &ctx, out, &len));
    // A read sends only the wanted count, 4 as 00 04; len is both the request and, afterwards, the
    // number delivered.
    EXPECT_EQ((Bytes{0xA2, 0x00, 0x04}), lastWrite());
    EXPECT_EQ(4u, len);
    EXPECT_EQ((Bytes{0xDE, 0xAD, 0xBE, 0xEF}), Bytes(out, out + 4));

    // Without a buffer the read still happens and reports its count.
    len = 4;
    ASSERT_EQ(COSRET_OK, spi.spiRead(handle, &ctx, nullptr, &len));
    EXPECT_EQ(4u, len);
    EXPECT_EQ(2u, bridge->answersTaken());

    // The bridge answers one byte more than there is room for.
    bridge->setReadSurplus(1);
    len = 4;
    // Five bytes come back for a request of four. The result is an error rather than a cut answer,
    // and len stays 4 instead of naming the size that came.
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, spi.spiRead(handle, &ctx, out, &len));
    EXPECT_EQ(4u, len);
}

TEST_F(SpiPassThrough, InterruptLevelAndTheBridgesStatus) {
    bridge->setIntLevel(1);
    // Starts at 7, which is no level, so the 1 found later can only have come from the bridge.
    uint8_t level = 7;
    ASSERT_EQ(COSRET_OK, spi.getIntLevel(handle, &ctx, &level));
    // The query has the same shape as a read, with a count of one byte.
    EXPECT_EQ((Bytes{0xA3, 0x00, 0x01}), lastWrite());
    EXPECT_EQ(1, level);
    // A success without the level byte names no level.
    bridge->setLevelOmitted(true);
    level = 7;
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, spi.getIntLevel(handle, &ctx, &level));
    EXPECT_EQ(7, level);
    bridge->setLevelOmitted(false);

    // One status must give the same result in all three commands that read an answer. Status 7 has
    // no result of its own here and ends as COSRET_UNKOWN.
    const struct {
        uint8_t status;
        COSRet expected;
    } cases[] = {{1, COSRET_DEV_RUN_COMMAND_FAIL}, {2, COSRET_DEV_TIMEOUT}, {7, COSRET_UNKOWN}};
    const uint8_t data[] = {0x01};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.status));
        bridge->setStatus(c.status);
        EXPECT_EQ(c.expected, spi.getIntLevel(handle, &ctx, &level));
        EXPECT_EQ(c.expected, spi.spiWrite(handle, &ctx, data, sizeof data));
        uint64_t len = 2;
        EXPECT_EQ(c.expected, spi.spiRead(handle, &ctx, nullptr, &len));
        // A failed read leaves the caller's length as it was.
        EXPECT_EQ(2u, len);
    }
}

TEST_F(SpiPassThrough, WhatTheFieldsCannotCarryIsRefusedUnsent) {
    const uint8_t data[] = {1, 2};
    // The length field has two bytes, so 65535 is the most it can carry; 65536 would need a third.
    uint64_t len = 65536;
    EXPECT_EQ(COSRET_ARGUMENTBAD, spi.spiRead(handle, &ctx, nullptr, &len));
    EXPECT_EQ(COSRET_ARGUMENTBAD, spi.spiRead(handle, &ctx, nullptr, nullptr));
    // Pointer and length must agree: data with length 0 is refused, and so is a null pointer with
    // length 2. Only null with 0 passes, as the write test shows.
    EXPECT_EQ(COSRET_ARGUMENTBAD, spi.spiWrite(handle, &ctx, data, 0));
    EXPECT_EQ(COSRET_ARGUMENTBAD, spi.spiWrite(handle, &ctx, nullptr, 2));
    EXPECT_EQ(COSRET_ARGUMENTBAD, spi.spiWrite(handle, &ctx, data, 65536));
    EXPECT_EQ(COSRET_ARGUMENTBAD, spi.getIntLevel(handle, &ctx, nullptr));
    EXPECT_TRUE(bridge->writes().empty());

    SPIAPI_WBFFPModule unbound(nullptr);
    EXPECT_EQ(COSRET_BASEAPI_INVALID, unbound.sensorSetReset(handle, &ctx, 0));
    // The null level pointer would be COSRET_ARGUMENTBAD on a bound object, so this result shows
    // that the binding is checked before the arguments.
    EXPECT_EQ(COSRET_BASEAPI_INVALID, unbound.getIntLevel(handle, &ctx, nullptr));
}

}  // namespace
