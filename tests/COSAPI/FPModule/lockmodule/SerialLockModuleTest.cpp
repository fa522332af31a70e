// The serial lock module (COS type 159) through the function interface, over the
// serial transport and an emulated tty served by the lock-module simulator.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "COSAPI.h"
#include "COSInstance.h"
#include "CommTime.h"
#include "DevAPI.h"
#include "LockModuleSim.h"
#include "TtySim.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fixture for the serial tests. The port's handler stores every byte the host writes in wire and
// passes it to the simulator, whose return value is the reply. A test can therefore check the raw
// bytes with takeWire() or the parsed packages with sim.received(). The connection is made in
// SetUp, so each test starts with an open context.
class SerialLockModule : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ttysim::TtyTestbed::available()) << "needs the umockdev preload library";
        // The scale outlives the fixture, so TearDown sets it back to 1 for the tests that follow.
        CommUtil_SetTimeScale(10);
        port = &bed.add({});
        port->serve([this](const uint8_t* d, size_t n) {
            {
                // The handler and the test's own takeWire() both touch wire, hence the lock. It is
                // released before the simulator is called.
                std::lock_guard<std::mutex> lock(wireMutex);
                wire.insert(wire.end(), d, d + n);
            }
            return sim.onHostBytes(d, n);
        });
        ctx.baudRate = 57600;
        ctx.dataBits = 3;
        _COSAPI_ENUM_ELEMENT e{};
        e.cosType = 159;
        std::strncpy(e.devName, port->node().c_str(), sizeof e.devName - 1);
        ASSERT_EQ(COSRET_OK, COSAPI_Connect(&e, &ctx, &context));
    }
    void TearDown() override {
        if (context) {
            EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, nullptr));
        }
        // The handler uses sim, wire and wireMutex, which are destroyed before bed because they
        // are declared after it. It is detached here so that it cannot run on destroyed members.
        port->serve(nullptr);
        CommUtil_SetTimeScale(1);
    }

    // Hands over the bytes written since the last call and leaves wire empty, both under one lock
    // so that no byte is lost in between.
    Bytes takeWire() {
        std::lock_guard<std::mutex> lock(wireMutex);
        Bytes out;
        out.swap(wire);
        return out;
    }
    DevAPI* dev() { return context->instance->m_devAPI; }

    ttysim::TtyTestbed bed;
    ttysim::TtyPort* port = nullptr;
    tvsim::SerialLockModuleSim sim;
    std::mutex wireMutex;
    Bytes wire;
    _cosDeviceContext ctx{};
    _COSAPIContext* context = nullptr;
};

TEST_F(SerialLockModule, SpeedSwitch) {
    struct Case {
        uint32_t baud;
        COSRet expect;
        Bytes data;  // what follows code 0E; empty: nothing sent
    };
    // The second data byte is the speed divided by 9600 without remainder: 57600 gives 6, 115200
    // gives 0C, and 20000 gives 2. The last two cases lie one below and one above the accepted
    // range of 9600 to 115200.
    const Case cases[] = {
        {57600, COSRET_OK, {0x04, 0x06}},  {115200, COSRET_OK, {0x04, 0x0C}}, {20000, COSRET_OK, {0x04, 0x02}},
        {9600, COSRET_OK, {0x04, 0x01}},   {9599, COSRET_ARGUMENTBAD, {}},    {115201, COSRET_ARGUMENTBAD, {}},
    };
    for (const Case& c : cases) {
        // The simulator's list grows over the whole loop, so each case is measured against the
        // count before it.
        const size_t before = sim.received().size();
        EXPECT_EQ(c.expect, COSAPI_SwitchSerialParameter(context, &ctx, c.baud, 0, 3, 0, 0)) << c.baud;
        const auto seen = sim.received();
        if (c.data.empty()) {
            EXPECT_EQ(before, seen.size()) << c.baud << ": nothing sent";
            continue;
        }
        ASSERT_EQ(before + 1, seen.size()) << c.baud;
        Bytes content = {0x0E};
        content.insert(content.end(), c.data.begin(), c.data.end());
        EXPECT_EQ(content, seen.back().content) << c.baud;
        EXPECT_EQ(1, seen.back().identifier);
        // The module's speed follows from the byte sent, not from the speed asked for: the case of
        // 20000 ends at 19200.
        EXPECT_EQ(9600u * c.data[1], sim.speed());
    }
}

TEST_F(SerialLockModule, ToLoaderSendsTheGuardedPackage) {
    // Drops whatever was recorded up to here, so that the comparison below sees this one package
    // alone.
    takeWire();
    ASSERT_EQ(COSRET_OK, COSAPI_FPModule_ToLoader(context, &ctx, 0, 0));
    // The length 0007 counts five content bytes (FE and the guard) and the two-byte sum. The sum
    // runs from the identifier to the last content byte: 01+00+07+FE+54+56+44+52 = 0246.
    EXPECT_EQ(Bytes({0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x07, 0xFE, 0x54, 0x56, 0x44, 0x52, 0x02, 0x46}),
              takeWire());
    EXPECT_TRUE(sim.inLoader());
}

TEST_F(SerialLockModule, ConfirmationCodeOneIsCommunicateFail) {
    sim.answerNext(0x01);
    EXPECT_EQ(COSRET_COMMUNICATE_FAIL, COSAPI_FPModule_ToLoader(context, &ctx, 0, 0));
    EXPECT_FALSE(sim.inLoader());
    sim.answerNext(0x5A);
    EXPECT_EQ(COSRET_UNKOWN, COSAPI_FPModule_ClearCOS(context, &ctx)) << "a code outside the map";
}

TEST_F(SerialLockModule, ClearSendsItsByte) {
    ASSERT_EQ(COSRET_OK, COSAPI_FPModule_ClearCOS(context, &ctx));
    EXPECT_EQ(1u, sim.clears());
    EXPECT_EQ(Bytes({0x1A, 0x01}), sim.received().back().content);
}

TEST_F(SerialLockModule, MarkerAndKindsAreCheckedBeforeAnythingIsSent) {
    EXPECT_EQ(COSRET_ARGUMENTBAD, dev()->toLoader(context->devHandle, &ctx, 0, 0, 0));
    uint8_t out[32];
    uint64_t outLen = sizeof out;
    const uint8_t apdu[] = {0x80, 0xFB, 0x00, 0x00, 0x00};
    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSAPI_SendCommandEx(context, &ctx, COSAPI_CMDSET_UKEYBIN, apdu, sizeof apdu, out,
                                                         &outLen));
    EXPECT_TRUE(sim.received().empty());
    EXPECT_TRUE(takeWire().empty());
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSRET_NOT_SUPPORTED, dev()->getDeviceInfo(context->devHandle, &ctx, 0x8000, &info));
    // Starts at 1, so the 0 read back shows that the call succeeded and wrote an empty mask.
    uint32_t mask = 1;
    EXPECT_EQ(COSRET_OK, dev()->getSupportedDevInfo(&mask));
    EXPECT_EQ(0u, mask);
}

TEST_F(SerialLockModule, RawPacketsComeBackUnmapped) {
    // A speed package built by the caller: the framing adds the sum, the reply comes
    // back without its own.
    const uint8_t packet[] = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x05, 0x0E, 0x04, 0x0C};
    uint8_t out[32];
    uint64_t outLen = sizeof out;
    ASSERT_EQ(COSRET_OK, COSAPI_SendCommand(context, &ctx, packet, sizeof packet, out, &outLen));
    // The request's length 5 already counts the two sum bytes that the framing appends to its
    // three content bytes. Likewise the reply says 3 for its code and sum, although the sum has
    // been cut off.
    EXPECT_EQ(Bytes({0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x03, 0x00}), Bytes(out, out + outLen));
    EXPECT_EQ(115200u, sim.speed());

    // Refused by the module: still no mapping.
    const uint8_t unknown[] = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x03, 0x77};
    outLen = sizeof out;
    ASSERT_EQ(COSRET_OK, COSAPI_SendCommand(context, &ctx, unknown, sizeof unknown, out, &outLen));
    // The confirmation code follows 2 start, 4 address, 1 identifier and 2 length bytes, so it is
    // at index 9.
    EXPECT_EQ(0x01, out[9]);

    // The byte stream kind: bytes out unchanged, the whole package back.
    const Bytes whole = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x04, 0x1A, 0x01, 0x00, 0x20};
    outLen = sizeof out;
    // This package brings its own sum, 01+00+04+1A+01 = 0020, since nothing is added for this
    // kind. The reply accordingly keeps its sum too.
    ASSERT_EQ(COSRET_OK, COSAPI_SendCommandEx(context, &ctx, COSAPI_CMDSET_BINSTREAM, whole.data(), whole.size(), out,
                                              &outLen));
    EXPECT_EQ(tvsim::SerialLockModuleSim::ackPackage(0x00), Bytes(out, out + outLen));
    EXPECT_EQ(1u, sim.clears());

    // A buffer too small keeps the length; a null buffer asks for it.
    outLen = 4;
    // The reply takes 10 bytes and only 4 are offered.
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, COSAPI_SendCommand(context, &ctx, packet, sizeof packet, out, &outLen));
    EXPECT_EQ(4u, outLen);
}

}  // namespace
