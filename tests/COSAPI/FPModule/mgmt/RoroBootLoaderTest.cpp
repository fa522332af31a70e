// The Roro sensor's boot loader through the function interface (COS type 160) against
// its simulator on emulated vendor-class USB, through the unchanged USB transport and
// the vendor-USB binding: packets and addresses, the image the sensor reassembles,
// refused packets, progress, and images refused before the start packet.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "CommTime.h"
#include "DevAPI_USBRoroBootLoader.h"
#include "ProgressLog.h"
#include "RoroBootSim.h"
#include "UsbSim.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Packet = tvsim::RoroBootSim::Packet;

Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
}

class RoroBoot : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(usbsim::UsbTestbed::available()) << "needs the umockdev preload library";
        CommUtil_SetTimeScale(50);  // the transport settles after opening
        sim = std::make_shared<tvsim::RoroBootSim>();
        const std::string path = tvsim::RoroBootSim::plug(bed, sim).path(0);
        _COSAPI_ENUM_ELEMENT element{};
        element.cosType = 160;
        ASSERT_LT(path.size(), sizeof element.devName);
        std::memcpy(element.devName, path.c_str(), path.size() + 1);
        ctx.timeoutGiven = 1;
        ctx.timeoutMs = 2000;
        ASSERT_EQ(COSRET_OK, COSAPI_Connect(&element, &ctx, &context));
    }
    void TearDown() override {
        if (context) {
            EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, &ctx));
        }
        CommUtil_SetTimeScale(1);
    }

    COSRet download(const Bytes& image) {
        progress.values.clear();
        return COSAPI_FPModule_DownloadCOS(context, &ctx, image.data(), image.size(), ProgressLog::record, &progress);
    }

    usbsim::UsbTestbed bed;
    std::shared_ptr<tvsim::RoroBootSim> sim;
    _COSAPIContext* context = nullptr;
    _cosDeviceContext ctx{};
    ProgressLog progress;
};

TEST_F(RoroBoot, ImagesGoOutInPacketsFromTheLoadAddress) {
    struct Case {
        size_t length;
        std::vector<std::pair<uint32_t, uint16_t>> data;  // address and count of each data packet
    };
    const Case cases[] = {
        {10000, {{0x80000000, 4096}, {0x80001000, 4096}, {0x80002000, 1808}}},
        {8192, {{0x80000000, 4096}, {0x80001000, 4096}, {0x80002000, 0}}},
        {0, {{0x80000000, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const size_t before = sim->packets().size();
        const Bytes image = pattern(c.length);
        ASSERT_EQ(COSRET_OK, download(image));
        const std::vector<Packet> all = sim->packets();
        const std::vector<Packet> sent(all.begin() + static_cast<long>(before), all.end());
        ASSERT_EQ(c.data.size() + 3, sent.size());
        EXPECT_EQ(Bytes{0x10}, sent[0].bytes);
        EXPECT_EQ((Bytes{0x22, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00}), sent[1].bytes);
        std::vector<uint64_t> expectProgress = {0};
        for (size_t i = 0; i < c.data.size(); ++i) {
            const Packet& p = sent[2 + i];
            EXPECT_EQ(0x21, p.kind);
            EXPECT_EQ(c.data[i].first, p.address);
            EXPECT_EQ(c.data[i].second, p.count);
            EXPECT_EQ(c.data[i].second, p.dataBytes);
            EXPECT_EQ((Bytes{0x01, 0x00, 0x00}), Bytes({p.bytes[5], p.bytes[8], p.bytes[9]}));
            if (i + 1 < c.data.size()) expectProgress.push_back(percentOf(4096 * (i + 1), c.length));
        }
        EXPECT_EQ((Bytes{0x12, 0x01}), sent.back().bytes);
        EXPECT_TRUE(sim->finished());
        const Bytes memory = sim->image();
        ASSERT_GE(memory.size(), c.length);
        EXPECT_EQ(image, Bytes(memory.begin(), memory.begin() + static_cast<long>(c.length)));
        expectProgress.push_back(100);
        EXPECT_EQ(expectProgress, progress.values);
    }
}

// A reply 00 01 to any packet but the finish packet ends the download there, without
// 100; the finish packet's reply is not looked at.
TEST_F(RoroBoot, RefusedPackets) {
    const Bytes image = pattern(10000);
    const struct {
        const char* name;
        size_t packet;  // index among the packets of this download
        COSRet ret;
        size_t sent;
    } cases[] = {
        {"start", 0, COSRET_DEV_RUN_COMMAND_FAIL, 1},
        {"prepare", 1, COSRET_DEV_RUN_COMMAND_FAIL, 2},
        {"second data packet", 3, COSRET_DEV_RUN_COMMAND_FAIL, 4},
        {"last data packet", 4, COSRET_DEV_RUN_COMMAND_FAIL, 5},
        {"finish", 5, COSRET_OK, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = sim->packets().size();
        sim->answerPacket(before + c.packet, {0x00, 0x01});
        EXPECT_EQ(c.ret, download(image));
        EXPECT_EQ(c.sent, sim->packets().size() - before);
        ASSERT_FALSE(progress.values.empty());
        EXPECT_EQ(0u, progress.values.front());
        EXPECT_EQ(c.ret == COSRET_OK, progress.values.back() == 100);
    }
}

// The boot loader answers the finish packet with an empty transfer. The vendor-USB
// binding takes it for the answer (the finish packet's answer is raw bytes, and none are
// raw bytes too), and so does the transport: the next download on the same connection
// goes out at once and whole (once, the transport counted that answer owed, and the next
// start packet failed DEV_TIMEOUT without going out).
TEST_F(RoroBoot, AnEmptyAnswerToTheFinishPacketEndsItsExchange) {
    const Bytes image = pattern(5000);
    sim->answerPacket(4, {});  // start, prepare, two data packets, then finish
    ASSERT_EQ(COSRET_OK, download(image));
    ASSERT_EQ(5u, sim->packets().size());
    ASSERT_EQ(COSRET_OK, download(image));
    EXPECT_EQ(10u, sim->packets().size());
    EXPECT_TRUE(sim->finished());
}

// An image larger than the prepared region, or a null one, is refused before the
// start packet.
TEST_F(RoroBoot, ImagesRefusedBeforeAnythingIsSent) {
    const Bytes tooLarge(0x100001, 0x5A);
    EXPECT_EQ(COSRET_DATA_LEN_ERROR, download(tooLarge));
    EXPECT_EQ(std::vector<uint64_t>{0}, progress.values);
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_FPModule_DownloadCOS(context, &ctx, nullptr, 10, nullptr, nullptr));
    EXPECT_TRUE(sim->packets().empty());

    const Bytes fits(0x100000, 0xA5);
    ASSERT_EQ(COSRET_OK, download(fits));
    EXPECT_EQ(fits, sim->image());
}

TEST_F(RoroBoot, DeviceInformationAndRefusedPassThroughKinds) {
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSRET_OK, COSAPI_GetDeviceInfo(context, &ctx, 0, &info));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSAPI_GetDeviceInfo(context, &ctx, 0x10, &info));
    EXPECT_TRUE(sim->packets().empty());

    // Pass-through kinds other than module frames and byte streams are refused unsent.
    const Bytes start = {0x10};
    uint8_t reply[8];
    uint64_t replyLen = sizeof reply;
    EXPECT_EQ(COSRET_NOT_SUPPORTED,
              COSAPI_SendCommandEx(context, &ctx, static_cast<_COSAPI_CMDSET_TYPE>(5), start.data(), start.size(),
                                   reply, &replyLen));
    EXPECT_TRUE(sim->packets().empty());
}

TEST(RoroBootChecks, WithoutBinding) {
    DevAPI_USBRoroBootLoader loader(nullptr);
    _COSAPI_DevInfo info{};
    const uint8_t image[4] = {};
    uint64_t len = 4;
    EXPECT_EQ(COSRET_BASEAPI_INVALID, loader.getDeviceInfo(nullptr, nullptr, 0, &info));
    EXPECT_EQ(COSRET_BASEAPI_INVALID, loader.downloadCOS(nullptr, nullptr, image, 4, nullptr, nullptr));
    EXPECT_EQ(COSRET_BASEAPI_INVALID, loader.sendCommand(nullptr, nullptr, image, 4, nullptr, &len));
    uint32_t mask = 1;
    EXPECT_EQ(COSRET_OK, loader.getSupportedDevInfo(&mask));
    EXPECT_EQ(0u, mask);
}

}  // namespace
