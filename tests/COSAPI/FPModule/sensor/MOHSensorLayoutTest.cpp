// The data layouts of the sensor commands, without a module: the parameter block,
// the parameter reply and the image types.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "MOHSensorCommands.h"

namespace {

// Calls the packing, parsing and image type functions with literal values and compares exact bytes
// and return codes. The last two tests look at the frame sizes of the sensor constants and at a
// MOHSensorCommands built on a null binding. Each test builds its own data, so their order does
// not matter.
TEST(MOHSensorLayout, ParameterBlockCarriesTheLowBytesThenZeros) {
    const _COSAPI_FPSensorParam param = {0x1FF, 2, 3};
    uint8_t data[MOHSENSOR_PARAM_DATA_LEN];
    // Filled with 0xAA first so that a byte the packer leaves alone would fail the comparison with
    // the trailing zeros; 0x1FF shows that the high bits are dropped, leaving 0xFF.
    std::memset(data, 0xAA, sizeof(data));
    ASSERT_EQ(COSRET_OK, MOHSensor_ParamData(&param, data));
    const std::vector<uint8_t> expected = {0xFF, 0x02, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(expected, std::vector<uint8_t>(data, data + sizeof(data)));
    EXPECT_EQ(COSRET_ARGUMENTBAD, MOHSensor_ParamData(nullptr, data));
}

TEST(MOHSensorLayout, ParameterReplyNeedsThreeBytes) {
    _COSAPI_FPSensorParam param = {7, 8, 9};
    const uint8_t two[] = {1, 2};
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, MOHSensor_ParseParam(two, sizeof(two), &param));
    EXPECT_EQ(7u, param.param1);  // left as it was
    EXPECT_EQ(8u, param.param2);
    EXPECT_EQ(9u, param.param3);
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, MOHSensor_ParseParam(nullptr, 0, &param));

    const uint8_t more[] = {0xFF, 2, 3, 4, 5};
    ASSERT_EQ(COSRET_OK, MOHSensor_ParseParam(more, sizeof(more), &param));
    EXPECT_EQ(255u, param.param1);
    EXPECT_EQ(2u, param.param2);
    EXPECT_EQ(3u, param.param3);

    EXPECT_EQ(COSRET_ARGUMENTBAD, MOHSensor_ParseParam(more, sizeof(more), nullptr));
    // A null pointer with length 3 is a bad argument, while null with length 0 above counts as a
    // reply that is too short.
    EXPECT_EQ(COSRET_ARGUMENTBAD, MOHSensor_ParseParam(nullptr, 3, &param));
}

TEST(MOHSensorLayout, ImageTypesAndTheirCommands) {
    struct Case {
        uint8_t type;
        COSRet ret;
        uint8_t command;
    };
    const Case cases[] = {
        {0, COSRET_OK, 0x43},           {1, COSRET_OK, 0x44},           {2, COSRET_OK, 0x45},
        {3, COSRET_NOT_SUPPORTED, 0},   {4, COSRET_OK, 0x22},           {5, COSRET_NOT_SUPPORTED, 0},
        {255, COSRET_NOT_SUPPORTED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        uint8_t command = 0;
        EXPECT_EQ(c.ret, MOHSensor_ImageCommand(c.type, &command));
        // Refused types have a placeholder 0 in the table; their command byte is not compared.
        if (c.ret == COSRET_OK) {
            EXPECT_EQ(c.command, command);
        }
    }
}

TEST(MOHSensorLayout, FrameSizesOfTheThreeSensors) {
    // One byte per pixel: 144 * 64 = 9216.
    EXPECT_EQ(9216u, MOHSENSOR_144x64.frameBytes());
    EXPECT_EQ(25600u, MOHSENSOR_160x160.frameBytes());
    EXPECT_EQ(10752u, MOHSENSOR_96x112.frameBytes());
}

TEST(MOHSensorLayout, WithoutBindingNothingIsSent) {
    MOHSensorCommands sensor(static_cast<BaseAPIEx_WBFKey*>(nullptr));
    uint64_t len = 0;
    std::vector<uint8_t> frame;
    EXPECT_FALSE(sensor.hasBinding());
    // The other arguments are null as well, so the missing binding has to be reported before the
    // arguments are looked at.
    EXPECT_EQ(COSRET_BASEAPI_INVALID, sensor.abortFP(nullptr, nullptr));
    EXPECT_EQ(COSRET_BASEAPI_INVALID, sensor.getSensorImage(nullptr, nullptr, 0, nullptr, &len));
    EXPECT_EQ(COSRET_BASEAPI_INVALID, sensor.readFrame(nullptr, nullptr, 9216, &frame));
    EXPECT_EQ(COSRET_BASEAPI_INVALID, sensor.startCapture(nullptr, nullptr));
}

}  // namespace
