// One simulated HID key or reader on an emulated HID node, connected through the
// function interface as the COS type asked for. The device's answers come from the
// simulator; what the host wrote is read back from it (APDUs) or from the report layer
// (whole reports).
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../Watchdog.h"
#include "COSAPI.h"
#include "COSInstance.h"
#include "HidKeySim.h"
#include "HidKeyUsb.h"

namespace hidkeytest {

using hidkeysim::Bytes;

using tvtest::Watchdog;

class HIDKeyNode : public ::testing::Test {
protected:
    void TearDown() override {
        if (context) {
            EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, &options));
        }
        context = nullptr;
        node.reset();
    }

    // Plugs the device in and connects to it as `cosType`.
    void open(hidkeysim::HidKeyUsbConfig config, hidkeysim::HidKeyUsb::Answer answer, int cosType) {
        node = std::make_unique<hidkeysim::HidKeyUsb>(bed, config, std::move(answer));
        _COSAPI_ENUM_ELEMENT elements[16];
        uint64_t count = 16;
        ASSERT_EQ(COSRET_OK, COSAPI_EnumDevice(&options, elements, &count));
        for (uint64_t i = 0; i < count && i < 16; ++i) {
            if (elements[i].cosType != cosType) continue;
            ASSERT_EQ(COSRET_OK, COSAPI_Connect(&elements[i], &options, &context));
            return;
        }
        FAIL() << "COS type " << cosType << " not enumerated";
    }

    // Runs f under the device's lock (the simulator and the report layer are called
    // under it).
    template <typename F>
    auto locked(F f) {
        auto guard = node->device().lock();
        return f();
    }
    std::vector<Bytes> outputReports() {
        return locked([&] { return node->reports().outputReports(); });
    }

    FPAPI* fp() { return context->instance->m_fpAPI; }
    DevAPI* dev() { return context->instance->m_devAPI; }
    ReaderAPI* reader() { return context->instance->m_readerAPI; }
    void* handle() { return context->devHandle; }

    usbsim::UsbTestbed bed;
    std::unique_ptr<hidkeysim::HidKeyUsb> node;
    _cosDeviceContext options{};
    _COSAPIContext* context = nullptr;
    Watchdog watchdog{std::chrono::seconds(120)};
};

// The bytes of an extended APDU with data.
inline Bytes withData(Bytes header, const Bytes& data) {
    header.push_back(0x00);
    header.push_back(static_cast<uint8_t>(data.size() >> 8));
    header.push_back(static_cast<uint8_t>(data.size()));
    header.insert(header.end(), data.begin(), data.end());
    return header;
}

inline Bytes text(const char* t) { return Bytes(t, t + std::char_traits<char>::length(t)); }

}  // namespace hidkeytest
