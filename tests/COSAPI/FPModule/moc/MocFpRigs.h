// A match-on-chip module simulator reached the way the device library reaches a
// real one: over emulated vendor-class USB through the USB binding, or over an
// emulated serial port through the serial transport and the serial binding. A rig
// owns the simulator, the connection, the binding, the capability record and the
// fingerprint object under test.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_WBFKey.h"
#include "COSFeature_FPModule.h"
#include "CommTime.h"
#include "DeviceIo.h"
#include "FPAPI_SerialMOCFPModule.h"
#include "FPAPI_WBFMOCFPModule.h"
#include "FpModuleSim.h"
#include "FpModuleUsb.h"
#include "FpModuleTty.h"
#include "TtySim.h"
#include "UsbSim.h"

inline _COSAPI_FPRecord indexRecord(uint64_t index) {
    _COSAPI_FPRecord r{};
    r.dataType = COSAPI_FPDATA_INDEX;
    r.data.fingerIndex = index;
    return r;
}

inline _DEV_ENUM_ELEMENT enumElement(_DEV_DEVTYPE type, const std::string& path) {
    _DEV_ENUM_ELEMENT e{};
    e.devType = type;
    std::strncpy(e.devPath, path.c_str(), sizeof(e.devPath) - 1);
    return e;
}

class RigBase {
public:
    virtual ~RigBase() {
        if (m_handle) DeviceIo_DisConnect_Ex(m_handle, nullptr);
    }
    tvsim::FpModuleSim& sim() { return *m_sim; }
    void* dev() { return m_handle; }
    // Every call passes options with a time-out the operations may replace.
    void* ctx() { return &m_ctx; }
    COSFeature_FPModule& features() { return m_features; }

protected:
    RigBase() {
        m_ctx.timeoutGiven = 1;
        m_ctx.timeoutMs = 3000;
    }
    std::shared_ptr<tvsim::FpModuleSim> m_sim;
    _DEV_HANDLE* m_handle = nullptr;
    _cosDeviceContext m_ctx{};
    COSFeature_FPModule m_features;
};

class UsbRig : public RigBase {
public:
    using Api = FPAPI_WBFMOCFPModule;
    static constexpr bool kUsb = true;
    static constexpr unsigned kCrcRepeats = 0;  // the USB binding sends once
    static constexpr uint32_t kTimeScale = 20;

    // Asked once the rig (and so its testbed) exists.
    static bool available() { return usbsim::UsbTestbed::available(); }

    ~UsbRig() override {
        m_api.reset();
        if (m_handle) DeviceIo_DisConnect_Ex(m_handle, nullptr);
        m_handle = nullptr;
    }

    void start(tvsim::FpModuleConfig cfg) {
        cfg.link = tvsim::FpLink::Usb;
        m_sim = std::make_shared<tvsim::FpModuleSim>(cfg);
        tvsim::FpModuleUsbConfig usb;
        usb.appProductId = 0x1000;  // a match-on-chip module type of the vendor-class table
        m_module = std::make_unique<tvsim::FpModuleUsb>(m_bed, m_sim, usb);
        _DEV_ENUM_ELEMENT element = enumElement(68, m_module->path());
        ASSERT_EQ(DEVIORET_OK, DeviceIo_Connect_Ex(&element, nullptr, &m_handle));
        m_binding.setFeatures(&m_features);
        m_api = std::make_unique<Api>(&m_binding);
    }
    Api& api() { return *m_api; }
    BaseAPIEx_WBFKey& binding() { return m_binding; }


private:
    // The testbed outlives the attachment on it; both go only after the connection
    // is closed (in the destructor's body).
    usbsim::UsbTestbed m_bed;
    std::unique_ptr<tvsim::FpModuleUsb> m_module;
    BaseAPIEx_WBFKey m_binding;
    std::unique_ptr<Api> m_api;
};

class SerialRig : public RigBase {
public:
    using Api = FPAPI_SerialMOCFPModule;
    static constexpr bool kUsb = false;
    // The serial module exchange repeats a command whose answer says "CRC error".
    static constexpr unsigned kCrcRepeats = BaseAPIEx_SerialFPModule::CRC_REPEATS;
    // Read time-outs on the line run on the clock, so the line runs in real time: even
    // four times faster, a sanitizer build on a loaded machine saw a prompt answer come
    // late and the next exchange read it.
    static constexpr uint32_t kTimeScale = 1;

    // Asked once the rig (and so its testbed) exists.
    static bool available() { return ttysim::TtyTestbed::available(); }

    ~SerialRig() override {
        m_api.reset();
        if (m_handle) DeviceIo_DisConnect_Ex(m_handle, nullptr);
        m_handle = nullptr;
        m_tty.reset();
    }

    void start(tvsim::FpModuleConfig cfg) {
        cfg.link = tvsim::FpLink::Serial;
        m_sim = std::make_shared<tvsim::FpModuleSim>(cfg);
        m_tty = std::make_unique<tvsim::FpModuleTty>(m_bed, m_sim);
        _DEV_ENUM_ELEMENT element = m_tty->element();
        ASSERT_EQ(DEVIORET_OK, DeviceIo_Connect_Ex(&element, nullptr, &m_handle));
        m_binding.setFeatures(&m_features);
        m_api = std::make_unique<Api>(&m_binding);
    }
    Api& api() { return *m_api; }
    BaseAPIEx_SerialFPModule& binding() { return m_binding; }
    tvsim::FpModuleTty& line() { return *m_tty; }


private:
    ttysim::TtyTestbed m_bed;
    std::unique_ptr<tvsim::FpModuleTty> m_tty;
    BaseAPIEx_SerialFPModule m_binding;
    std::unique_ptr<Api> m_api;
};

// A test on one rig: skipped where the USB rig cannot run, pauses shortened.
template <class Rig>
class RigTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Rig::available()) GTEST_SKIP() << "needs the umockdev preload library";
        CommUtil_SetTimeScale(Rig::kTimeScale);
    }
    void TearDown() override { CommUtil_SetTimeScale(1); }

    // Commands the module received, by code.
    std::vector<uint8_t> codesSeen() {
        std::vector<uint8_t> out;
        for (const auto& c : rig.sim().commandLog()) out.push_back(c.code);
        return out;
    }

    Rig rig;
};
