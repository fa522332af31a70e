// The script loaders over HID (the e-wallet loader and the lock module's) against a
// device-side HID loader: records become APDUs, the status words decide, progress
// follows the records, and a script cut short never starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../../../TestBytes.h"
#include "BaseAPIEx_HIDKey.h"
#include "DevAPI_EWalletLoader.h"
#include "DevAPI_HIDLockFPLoader.h"
#include "DeviceIo.h"
#include "HidScriptDevice.h"
#include "ProgressLog.h"
#include "RecvParser.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One script record: CLA INS P1 P2, an unread byte, L low and high, L data bytes.
Bytes record(uint8_t ins, uint8_t p1, const Bytes& data) {
    // The length is split into two bytes, low one first: 200 data bytes give C8 00. The filler
    // 0xEE belongs to the script only and must not turn up in an APDU.
    Bytes r(7 + data.size());
    const uint8_t head[7] = {0x80, ins, p1, 0x00, 0xEE, static_cast<uint8_t>(data.size() & 0xFF),
                             static_cast<uint8_t>(data.size() >> 8)};
    std::copy(head, head + 7, r.begin());
    std::copy(data.begin(), data.end(), r.begin() + 7);
    return r;
}

using tvtest::cat;

// The values wrap at 256, and since 13 is odd they repeat only after 256 bytes. Within the 200
// bytes used here all differ, so a lost or swapped report shows.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
    return b;
}

enum class Kind { EWallet, LockModule };

class ScriptLoaderTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        // The lock module sends no spare report after its answer; the others do, and
        // each loader must read exactly what its device sends.
        device.reset(new HidScriptDevice(GetParam() == Kind::EWallet));
        _DEV_ENUM_ELEMENT element{};
        element.devType = HidScriptDevice::kDeviceType;
        std::strcpy(element.devPath, HidScriptDevice::kPath);
        ASSERT_EQ(DeviceIo_Connect_Ex(&element, nullptr, &dev), DEVIORET_OK);
        binding.reset(new BaseAPIEx_HIDKey());
        // Both loaders are used through the common DevAPI pointer, so the same tests run unchanged
        // for each.
        if (GetParam() == Kind::EWallet) loader.reset(new DevAPI_EWalletLoader(binding.get()));
        else loader.reset(new DevAPI_HIDLockFPLoader(binding.get()));
        ASSERT_EQ(loader->initdevice(dev, nullptr, reinterpret_cast<const uint8_t*>(element.devPath), 512), COSRET_OK);
    }
    void TearDown() override {
        // TearDown also runs when SetUp has stopped at a failed ASSERT, and dev may still be null
        // then.
        if (dev) {
            EXPECT_EQ(DeviceIo_DisConnect_Ex(dev, nullptr), DEVIORET_OK);
        }
    }

    // ProgressLog::record is the callback and progress the object it is given. Kind 1 is accepted
    // by both loaders, 2 is refused.
    COSRet update(const Bytes& image, uint32_t kind = 1) {
        return loader->updateCOS(dev, nullptr, image.data(), image.size(), ProgressLog::record, &progress, kind);
    }

    // The order matters for destruction, which runs backwards: the loader goes first, then the
    // binding it points to, and the simulated device after both.
    std::unique_ptr<HidScriptDevice> device;
    _DEV_HANDLE* dev = nullptr;
    std::unique_ptr<BaseAPIEx_HIDKey> binding;
    std::unique_ptr<DevAPI> loader;
    ProgressLog progress;
};

TEST_P(ScriptLoaderTest, SendsEveryRecordAsItsApduAndReportsProgressPerRecord) {
    const Bytes a = pattern(3, 1), b = pattern(200, 2);  // b needs several reports
    const Bytes image = cat({record(0x10, 1, a), record(0x11, 2, {}), record(0x12, 3, b)});
    ASSERT_EQ(update(image), COSRET_OK);
    const std::vector<HidScriptDevice::Apdu> want{{0x80, 0x10, 1, 0, a}, {0x80, 0x11, 2, 0, {}}, {0x80, 0x12, 3, 0, b}};
    EXPECT_EQ(device->received(), want);
    const uint64_t len = image.size();
    // Progress is 0 at the start and then follows the script bytes used up: 7 + 3 = 10 after the
    // first record, 17 after the second, and 100 after the last.
    EXPECT_EQ(progress.values, (std::vector<uint64_t>{0, percentOf(10, len), percentOf(17, len), 100}));
}

TEST_P(ScriptLoaderTest, OneRecordWithoutDataAndTheEmptyScript) {
    ASSERT_EQ(update(record(0x20, 0, {})), COSRET_OK);
    EXPECT_EQ(device->received().size(), 1u);
    EXPECT_EQ(progress.values, (std::vector<uint64_t>{0, 100}));
    progress.values.clear();
    // An empty script is a success: it reports 100 at once, without a 0 before it, and sends
    // nothing, so the count of received APDUs stays at 1.
    ASSERT_EQ(update({}), COSRET_OK);
    EXPECT_EQ(device->received().size(), 1u);
    EXPECT_EQ(progress.values, (std::vector<uint64_t>{100}));
}

TEST_P(ScriptLoaderTest, DeviceRefusalEndsTheUpdateWithoutCompletion) {
    // The index counts from 0, so the second record is refused. It counts as received, the third
    // isn't sent, and progress stops at the 15 bytes of the first.
    device->answerWith(1, 0x6A80);
    const Bytes image = cat({record(0x10, 0, pattern(8, 1)), record(0x10, 1, pattern(8, 2)), record(0x10, 2, {})});
    EXPECT_EQ(update(image), RecvParser_SKF::receiveData2COSRet(0x6A80));
    EXPECT_EQ(device->received().size(), 2u);
    EXPECT_EQ(progress.values, (std::vector<uint64_t>{0, percentOf(15, image.size())}));
}

// The whole script is checked before the first record goes out. Here the first record is complete,
// and still it isn't sent.
TEST_P(ScriptLoaderTest, ScriptCutShortIsRefusedBeforeAnythingIsSent) {
    Bytes image = cat({record(0x10, 0, pattern(8, 1)), record(0x10, 1, pattern(30, 2))});
    image.resize(image.size() - 1);  // the last record promises one byte more than there is
    EXPECT_EQ(update(image), COSRET_DATA_LEN_ERROR);
    Bytes head = record(0x10, 0, {});
    head.resize(5);  // not even a whole record head
    EXPECT_EQ(update(head), COSRET_DATA_LEN_ERROR);
    EXPECT_EQ(update(record(0x10, 0, {}), 2), COSRET_ARGUMENTBAD);
    // Counts from the opening of the device, so it also shows that initdevice in SetUp writes no
    // report.
    EXPECT_EQ(device->reportsWritten(), 0u);
    EXPECT_TRUE(progress.values.empty());
}

TEST_P(ScriptLoaderTest, RawBytesAndWhatTheLoaderDoesNotOffer) {
    const Bytes apdu{0x80, 0x30, 0x00, 0x00};
    uint8_t out[16];
    uint64_t outLen = sizeof(out);
    ASSERT_EQ(loader->sendCommand(dev, nullptr, apdu.data(), apdu.size(), out, &outLen), COSRET_OK);
    // The two status bytes come back as the answer; a raw command leaves their meaning to the
    // caller.
    EXPECT_EQ(Bytes(out, out + outLen), (Bytes{0x90, 0x00}));
    EXPECT_EQ(loader->sendCommand(dev, nullptr, apdu.data(), apdu.size(), out, nullptr), COSRET_BASEAPI_INVALID);
    _COSAPI_DevInfo info{};
    // Even an empty mask is refused, because these loaders offer no device information at all.
    EXPECT_EQ(loader->getDeviceInfo(dev, nullptr, 0, &info), COSRET_NOT_SUPPORTED);
    EXPECT_EQ(loader->sendCommandEx(dev, nullptr, COSAPI_CMDSET_BINSTREAM, apdu.data(), apdu.size(), out, &outLen),
              COSRET_NOT_SUPPORTED);
}

INSTANTIATE_TEST_SUITE_P(Loaders, ScriptLoaderTest, ::testing::Values(Kind::EWallet, Kind::LockModule),
                         [](const ::testing::TestParamInfo<Kind>& i) {
                             return std::string(i.param == Kind::EWallet ? "EWallet" : "LockModule");
                         });

}  // namespace
