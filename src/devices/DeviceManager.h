// Owner of the one fingerprint device the driver serves.
//
// The manager connects the device on the first open and re-checks it on every later
// one; a device that no longer answers is disconnected and found again by a fresh
// enumeration. The FingerDevice object itself is made once and kept until the driver
// unloads, because the framework's record (and with it the stop and notification
// hooks on other threads) points at it.
#pragma once
#include <cstdint>
#include <mutex>

#include "FingerDevice.h"

class DeviceManager {
public:
    static DeviceManager* getInstance();

    // connect, then hands out the device (null on failure). "ARGUMENTBAD" for a null
    // device address.
    COSRet getDevice(FingerDevice** device, uint8_t* already_connected);
    // Connects the one device, or re-checks the connected one.
    COSRet connect(uint8_t* already_connected);
    // When connected: closes the device's connection (the object stays).
    COSRet disconnect();

    bool isConnected() const { return m_connected; }
    // The device object, connected or not; null before the first connect found one.
    FingerDevice* peekDevice() const { return m_device; }

    // Disconnects and deletes the device and the manager. Only the unload teardown
    // (and tests) call it, once no other thread can reach the device.
    static void releaseInstance();

private:
    DeviceManager() = default;
    ~DeviceManager();
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    bool m_connected = false;
    FingerDevice* m_device = nullptr;

    static DeviceManager* m_instance;
    static std::mutex m_instanceLock;

    // Runs the driver's teardown at unload (see TVBio_Teardown).
    class _GarbageCollector {
    public:
        ~_GarbageCollector();
    };
};

// The driver's teardown, in this order: the device manager (device disconnected and
// deleted), the loaded configuration, the named-mutex registry. The vendor-class USB
// transport's mutex table goes by itself once its last connection closed. Runs once;
// later calls do nothing.
void TVBio_Teardown();
