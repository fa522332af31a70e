// The self tests of the fingerprint modules: the module runs its SM4 routine
// (0xFE 01, or 0xFE 02 for mode 0), its SM2 routine (0xFE 00, whose answer is handed
// back unread) and a check of the device itself (0x08). The verdict is the module's
// status; the host compares nothing.
//
// One design over four bindings: vendor-class USB, HID, the USB disk interface and
// the serial line. They differ only in how a command travels (the binding's
// ModuleLink; the serial line's exchange repeats what the line spoilt), whether the
// device check waits for the module to announce it in its capability record (every
// binding but the disk interface), and the serial line's own 300 ms for the check.
//
// The objects keep no state between calls; the binding is the device's and is not
// owned. No function of the flat interface calls them: they are reached through the
// device instance's TestAPI object.
#pragma once
#include <cstdint>
#include <memory>

#include "TestAPI.h"

class BaseAPIEx_HIDKey;
class BaseAPIEx_SerialFPModule;
class BaseAPIEx_TQarnModule;
class BaseAPIEx_WBFKey;
class ModuleLink;
class RecvParser_SModule;

class TestAPI_FPModule : public TestAPI {
public:
    ~TestAPI_FPModule() override;

    // mode 0 asks for sub-function 2, any other mode for 1; the result is the
    // module's status.
    COSRet testSM4(void* dev, void* ctx, uint8_t mode) override;
    // *len carries the capacity in and the bytes delivered out; a null `out` only
    // asks for the length. A buffer shorter than the answer gives BUFFER_TOO_SMALL
    // with *len unchanged.
    COSRet testSM2(void* dev, void* ctx, uint8_t* out, uint64_t* len) override;
    // Success without an exchange where the module does not announce the check.
    COSRet checkDeviceValid(void* dev, void* ctx) override;

protected:
    struct Binding {
        std::unique_ptr<ModuleLink> link;
        bool checkGated;         // the device check needs the capability flag
        uint64_t checkTimeoutMs; // 0: the caller's time-out
        bool repeating;          // the serial line's repeating exchange
    };
    explicit TestAPI_FPModule(Binding binding);

private:
    COSRet checkObject() const;

    std::unique_ptr<ModuleLink> m_link;
    const bool m_checkGated;
    const uint64_t m_checkTimeoutMs;
    // The reply-status map the serial exchange takes; elsewhere it only marks the
    // object usable.
    RecvParser_SModule* m_parser;
    const bool m_repeating;
};

class TestAPI_WBFFPModule : public TestAPI_FPModule {
public:
    explicit TestAPI_WBFFPModule(BaseAPIEx_WBFKey* binding);
};

class TestAPI_HIDFPModule : public TestAPI_FPModule {
public:
    explicit TestAPI_HIDFPModule(BaseAPIEx_HIDKey* binding);
};

// The disk interface's module always gets the device check.
class TestAPI_TQarnModule : public TestAPI_FPModule {
public:
    explicit TestAPI_TQarnModule(BaseAPIEx_TQarnModule* binding);
};

class TestAPI_SerialFPModule : public TestAPI_FPModule {
public:
    explicit TestAPI_SerialFPModule(BaseAPIEx_SerialFPModule* binding);
};
