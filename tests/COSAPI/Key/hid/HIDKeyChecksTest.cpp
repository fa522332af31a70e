// The objects of the HID keys built without a transport binding: every operation
// answers BASEAPI_INVALID before looking at its arguments.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "BaseAPIEx_HIDKey.h"
#include "DevAPI_HIDKeys.h"
#include "FPAPI_HIDKeys.h"
#include "ReaderAPI_HIDMultiCard.h"

namespace {

// Calls the key and reader objects directly, with no emulated device, to pin down the order of
// their argument checks. Objects built on a null binding must answer BASEAPI_INVALID whatever else
// they are given. Objects with a binding that was never opened must refuse a length too large for
// its command field before the transport is touched. The return code alone tells which check came
// first.
TEST(HIDKeyObjects, WithoutABindingEveryOperationIsRefusedFirst) {
    FPAPI_Key key(nullptr);
    FPAPI_ModuleKey moduleKey(nullptr);
    DevAPI_HIDKey hidKey(nullptr);
    DevAPI_ModuleKey moduleDev(nullptr);
    DevAPI_HIDLegacyKey legacy(nullptr);
    DevAPI_HIDMultiCard multiCard(nullptr);
    ReaderAPI_HIDMultiCard reader(nullptr);
    uint64_t n = 0;
    _COSAPI_DevInfo info{};
    // Nearly all arguments are null, so an operation that used one before checking its binding
    // would crash instead of returning the expected code.
    const std::function<COSRet()> calls[] = {
        [&] { return key.enrollFP(nullptr, nullptr, nullptr); },
        [&] { return key.getEnrollFPState(nullptr, nullptr, nullptr, nullptr); },
        [&] { return key.getFPList(nullptr, nullptr, nullptr, nullptr); },
        [&] { return key.deleteFP(nullptr, nullptr, nullptr, 0); },
        [&] { return key.getSensorImage(nullptr, nullptr, 3, nullptr, nullptr); },
        [&] { return moduleKey.getVerifyFPState(nullptr, nullptr, nullptr, nullptr, nullptr); },
        [&] { return moduleKey.importFPModule(nullptr, nullptr, nullptr, 0); },
        [&] { return moduleKey.getSensorImage(nullptr, nullptr, 9, nullptr, nullptr); },
        [&] { return hidKey.getDeviceInfo(nullptr, nullptr, 0, nullptr); },
        [&] { return hidKey.writeSN(nullptr, nullptr, nullptr, 0); },
        [&] { return hidKey.sendCommand(nullptr, nullptr, nullptr, 0, nullptr, &n); },
        [&] { return legacy.sendCommand(nullptr, nullptr, nullptr, 0, nullptr, &n); },
        [&] { return moduleDev.initdevice(nullptr, nullptr, nullptr, 0); },
        [&] { return multiCard.getDeviceInfo(nullptr, nullptr, 0x10, &info); },
        [&] { return reader.powerOn(nullptr, nullptr, 0, nullptr, nullptr); },
        [&] { return reader.sendAPDU(nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr); },
    };
    // The position is printed on failure because the entries carry no names.
    for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i) EXPECT_EQ(COSRET_BASEAPI_INVALID, calls[i]()) << i;
}

TEST(HIDKeyObjects, LengthsTheirFieldsCannotCarryAreRefusedUnsent) {
    // A binding with no device behind it: anything that reached it would fail in the
    // transport, not as DATA_LEN_ERROR.
    BaseAPIEx_HIDKey binding;
    FPAPI_ModuleKey moduleKey(&binding);
    DevAPI_HIDKey hidKey(&binding);
    ReaderAPI_HIDMultiCard reader(&binding);
    // 65536 is one more than a two-byte length can express (65535). The calls below that pass 256
    // use only the start of this buffer and exceed a one-byte length (255) by one.
    const std::vector<uint8_t> big(65536, 0x5A);
    uint8_t out[4];
    uint64_t len = sizeof out;
    EXPECT_EQ(COSRET_DATA_LEN_ERROR, moduleKey.importFPData(nullptr, nullptr, big.data(), big.size()));
    EXPECT_EQ(COSRET_DATA_LEN_ERROR, moduleKey.importFPModule(nullptr, nullptr, big.data(), big.size()));
    EXPECT_EQ(COSRET_DATA_LEN_ERROR, hidKey.writeSN(nullptr, nullptr, big.data(), 256));
    EXPECT_EQ(COSRET_DATA_LEN_ERROR, reader.sendAPDU(nullptr, nullptr, 1, big.data(), 256, out, &len));
}

}  // namespace
