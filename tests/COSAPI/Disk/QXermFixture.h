// Opens the QXerm TF card simulator through the function interface, registered as a
// user device type of the transport layer.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../../TestBytes.h"
#include "COSAPI.h"
#include "COSInstance.h"
#include "DeviceIo.h"
#include "DeviceIoTestHook.h"
#include "TFCardSim.h"

namespace qxtest {

using Bytes = std::vector<uint8_t>;

using tvtest::cat;
using tvtest::hex;

using tvtest::text;

// Enumerates and connects the element with the COS type and path; null on failure.
inline _COSAPIContext* openElement(_COSAPI_COSTYPE cos, const char* path, _cosDeviceContext* options) {
    _COSAPI_ENUM_ELEMENT elements[64];
    uint64_t count = 64;
    EXPECT_EQ(COSRET_OK, COSAPI_EnumDevice(options, elements, &count));
    for (uint64_t i = 0; i < count && i < 64; ++i) {
        if (elements[i].cosType != cos || strcmp(elements[i].devName, path) != 0) continue;
        _COSAPIContext* context = nullptr;
        EXPECT_EQ(COSRET_OK, COSAPI_Connect(&elements[i], options, &context));
        return context;
    }
    ADD_FAILURE() << "COS type " << cos << " at " << path << " not enumerated";
    return nullptr;
}

// The card as device type 40 (COS type 43), alone in the transport table.
class TFCardFixture : public ::testing::Test {
protected:
    void SetUp() override {
        DeviceIo_Test_ClearTable();
        tfsim::Attach(&card);
        ASSERT_EQ(DEVIORET_OK, DeviceIo_AddUserDeviceType(40, tfsim::FuncList()));
        context = openElement(43, "tfcard0", &options);
        ASSERT_NE(nullptr, context);
        card.log.clear();
    }

    void TearDown() override {
        if (context) {
            EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, &options));
        }
        tfsim::Attach(nullptr);
        DeviceIo_Test_RestoreTable();
    }

    KWTNAPI* store() { return context->instance->m_kwtnAPI; }
    void* dev() { return context->devHandle; }

    tfsim::TFCard card;
    _cosDeviceContext options{};
    _COSAPIContext* context = nullptr;
};

}  // namespace qxtest
