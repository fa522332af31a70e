// The simulated match-on-chip module on each of the four module transports, reached
// the way the library reaches a real one: vendor-class USB, HID reports and the USB
// disk interface over emulated USB, and an emulated serial port. A rig owns the
// emulation, the simulator, the connection, the binding and a capability record the
// test sets; the object under test is made on the rig's binding.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_TQarnModule.h"
#include "BaseAPIEx_WBFKey.h"
#include "COSFeature_FPModule.h"
#include "CommTime.h"
#include "DeviceIo.h"
#include "DeviceIoTestHook.h"
#include "FpModuleHid.h"
#include "FpModuleScsi.h"
#include "FpModuleSim.h"
#include "FpModuleTty.h"
#include "FpModuleUsb.h"
#include "HidEWallet.h"
#include "MassStorage.h"
#include "ScsiSim.h"
#include "TtySim.h"
#include "USBWBF.h"
#include "UsbSim.h"

namespace rigs {

// Builds a record that names a finger by number. The record is value-initialised, so its other
// fields start at zero. The index goes in unchecked, which lets tests pass 256 or 1024 to provoke
// a refusal.
inline _COSAPI_FPRecord indexRecord(uint64_t index) {
    _COSAPI_FPRecord r{};
    r.dataType = COSAPI_FPDATA_INDEX;
    r.data.fingerIndex = index;
    return r;
}

// What every rig offers the tests.
class Rig {
public:
    virtual ~Rig() = default;
    // Valid once start() has created m_sim; before that there is nothing to dereference.
    tvsim::FpModuleSim& sim() { return *m_sim; }
    void* dev() { return m_handle; }
    void* ctx() { return &m_ctx; }
    COSFeature_FPModule& features() { return m_features; }

protected:
    Rig() {
        // The context carries an explicit time-out of 3000 ms, handed to each call through ctx().
        m_ctx.timeoutGiven = 1;
        m_ctx.timeoutMs = 3000;
    }
    // Connects the one element of `type` whose path holds `path`.
    void connect(_DEV_DEVTYPE type, const _DEV_FUNCLIST* list, const std::string& path) {
        // The device table is emptied first, so that enumeration sees the one type added next.
        // disconnect() puts the table back, which is why the rigs using connect() also call
        // disconnect().
        DeviceIo_Test_ClearTable();
        ASSERT_EQ(DEVIORET_OK, DeviceIo_AddUserDeviceType(type, list));
        _DEV_ENUM_ELEMENT elements[8];
        // Goes in as the room in `elements` and comes back as the number found, which bounds the
        // loop below.
        uint64_t count = 8;
        ASSERT_EQ(DEVIORET_OK, DeviceIo_EnumDevice_Ex(nullptr, elements, &count));
        for (uint64_t i = 0; i < count; ++i) {
            if (elements[i].devType != type || std::string(elements[i].devPath).find(path) == std::string::npos)
                continue;
            ASSERT_EQ(DEVIORET_OK, DeviceIo_Connect_Ex(&elements[i], nullptr, &m_handle));
            return;
        }
        FAIL() << "no element of type " << type << " on " << path;
    }
    // Runs from the destructors of the derived rigs, while their emulation members are still
    // alive; a destructor of Rig would come too late, after those members are gone. The null check
    // covers a start() that stopped before connecting, and the table is restored in either case.
    void disconnect() {
        if (m_handle) DeviceIo_DisConnect_Ex(m_handle, nullptr);
        m_handle = nullptr;
        DeviceIo_Test_RestoreTable();
    }

    std::shared_ptr<tvsim::FpModuleSim> m_sim;
    _DEV_HANDLE* m_handle = nullptr;
    _cosDeviceContext m_ctx{};
    // The bindings receive a pointer to this record, so a test can change a field after start()
    // and the next call follows the new value.
    COSFeature_FPModule m_features;
};

// start() builds from the bottom up: simulator, emulated USB device on the test bed, connection by
// the device's path, then the capabilities on the binding.
class UsbRig : public Rig {
public:
    using Binding = BaseAPIEx_WBFKey;
    // The fixtures pass this to CommUtil_SetTimeScale before start() and set the scale back to 1
    // in TearDown.
    static constexpr uint32_t kTimeScale = 20;
    ~UsbRig() override { disconnect(); }
    void start(tvsim::FpModuleConfig cfg) {
        ASSERT_TRUE(usbsim::UsbTestbed::available()) << "needs the umockdev preload library";
        // The rig picks the link itself, overriding whatever the caller's configuration held;
        // `cfg` is a copy, so the caller's stays unchanged.
        cfg.link = tvsim::FpLink::Usb;
        m_sim = std::make_shared<tvsim::FpModuleSim>(cfg);
        m_module = std::make_unique<tvsim::FpModuleUsb>(m_bed, m_sim);
        connect(106, &g_USBWBF_Common80_FuncList, m_module->path());
        m_binding.setFeatures(&m_features);
    }
    Binding& binding() { return m_binding; }

private:
    // Declared before m_module, which is built on it: members are destroyed in reverse order, so
    // the test bed goes last.
    usbsim::UsbTestbed m_bed;
    std::unique_ptr<tvsim::FpModuleUsb> m_module;
    Binding m_binding;
};

// Same sequence as the USB rig, with the simulator on the Frame link and the element looked up
// among HID devices.
class HidRig : public Rig {
public:
    using Binding = BaseAPIEx_HIDKey;
    static constexpr uint32_t kTimeScale = 20;
    ~HidRig() override { disconnect(); }
    void start(tvsim::FpModuleConfig cfg) {
        ASSERT_TRUE(usbsim::UsbTestbed::available()) << "needs the umockdev preload library";
        cfg.link = tvsim::FpLink::Frame;
        m_sim = std::make_shared<tvsim::FpModuleSim>(cfg);
        m_module = std::make_unique<tvsim::FpModuleHid>(m_bed, m_sim);
        connect(29, &g_Hid_FPModule_FuncList, m_module->path());
        m_binding.setFeatures(&m_features);
    }
    Binding& binding() { return m_binding; }

private:
    usbsim::UsbTestbed m_bed;
    std::unique_ptr<tvsim::FpModuleHid> m_module;
    Binding m_binding;
};

// One layer more than the other USB rigs: the SCSI test bed sits on the USB one, and the module
// sits on the SCSI one. The element is found by the module's node().
class DiskRig : public Rig {
public:
    using Binding = BaseAPIEx_TQarnModule;
    static constexpr uint32_t kTimeScale = 20;
    ~DiskRig() override { disconnect(); }
    void start(tvsim::FpModuleConfig cfg) {
        ASSERT_TRUE(usbsim::UsbTestbed::available()) << "needs the umockdev preload library";
        cfg.link = tvsim::FpLink::Frame;
        m_sim = std::make_shared<tvsim::FpModuleSim>(cfg);
        m_scsi = std::make_unique<scsisim::ScsiTestbed>(m_bed.umockdevTestbed());
        m_module = std::make_unique<tvsim::FpModuleScsi>(*m_scsi, m_sim);
        connect(34, &g_MassTQarnV491_FuncList, m_module->node());
        m_binding.setFeatures(&m_features);
    }
    Binding& binding() { return m_binding; }
    tvsim::FpModuleScsi& disk() { return *m_module; }

private:
    usbsim::UsbTestbed m_bed;
    // Keep the order m_bed, m_scsi, m_module, since each is built on the one before and has to be
    // destroyed ahead of it.
    std::unique_ptr<scsisim::ScsiTestbed> m_scsi;
    std::unique_ptr<tvsim::FpModuleScsi> m_module;
    Binding m_binding;
};

class SerialRig : public Rig {
public:
    using Binding = BaseAPIEx_SerialFPModule;
    // The line's read time-outs run on the clock: in real time, an answer never comes
    // late on a loaded machine.
    static constexpr uint32_t kTimeScale = 1;
    // Closes the handle while the emulated port still exists, then drops the port. There is no
    // table to restore, because start() leaves the device table alone.
    ~SerialRig() override {
        if (m_handle) DeviceIo_DisConnect_Ex(m_handle, nullptr);
        m_handle = nullptr;
        m_tty.reset();
    }
    void start(tvsim::FpModuleConfig cfg) {
        ASSERT_TRUE(ttysim::TtyTestbed::available()) << "needs the umockdev preload library";
        cfg.link = tvsim::FpLink::Serial;
        m_sim = std::make_shared<tvsim::FpModuleSim>(cfg);
        m_tty = std::make_unique<tvsim::FpModuleTty>(m_bed, m_sim);
        // The port describes its own element, so the rig connects to it directly, without
        // registering a type or enumerating.
        _DEV_ENUM_ELEMENT element = m_tty->element();
        ASSERT_EQ(DEVIORET_OK, DeviceIo_Connect_Ex(&element, nullptr, &m_handle));
        m_binding.setFeatures(&m_features);
    }
    Binding& binding() { return m_binding; }

private:
    ttysim::TtyTestbed m_bed;
    std::unique_ptr<tvsim::FpModuleTty> m_tty;
    Binding m_binding;
};

}  // namespace rigs
