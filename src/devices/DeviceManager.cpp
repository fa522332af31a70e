/*
 * Creates the single manager on demand, connects its device and tears both down at unload.
 * getDevice goes through connect, which first re-checks a live connection and enumerates again
 * only if that fails. m_device and m_connected are separate states: the object outlives a lost
 * connection, and the flag is set only after a successful connect. The instance lock covers the
 * instance pointer, not the work done on the device.
 */
#include "DeviceManager.h"

#include <vector>

#include "CommMutex.h"
#include "ConfigManager.h"
#include "DeviceLog.h"
#include "tvbio_util.h"

DeviceManager* DeviceManager::m_instance = nullptr;
std::mutex DeviceManager::m_instanceLock;

DeviceManager::_GarbageCollector::~_GarbageCollector() { TVBio_Teardown(); }

DeviceManager* DeviceManager::getInstance() {
    // The collector is made on first use, after every load-time object of the library
    // (the configuration's and the mutex registry's collectors among them), so it is
    // destroyed before them and the teardown finds them all still there.
    static _GarbageCollector collector;
    std::lock_guard<std::mutex> lock(m_instanceLock);
    if (!m_instance) m_instance = new DeviceManager();
    return m_instance;
}

void DeviceManager::releaseInstance() {
    DeviceManager* instance = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_instanceLock);
        // The pointer is taken out under the lock and deleted after it is released, so the
        // device's disconnect does not run with the lock held. A later getInstance would build a
        // new manager.
        instance = m_instance;
        m_instance = nullptr;
    }
    delete instance;
}

DeviceManager::~DeviceManager() {
    if (m_device) {
        m_device->disconnect();
        delete m_device;
        m_device = nullptr;
    }
    m_connected = false;
}

COSRet DeviceManager::getDevice(FingerDevice** device, uint8_t* already_connected) {
    return TVBIO_LOGGED([&]() -> COSRet {
        if (!device) return COSRET_ARGUMENTBAD;
        *device = nullptr;
        COSRet ret = connect(already_connected);
        if (ret == COSRET_OK) *device = m_device;
        return ret;
    });
}

COSRet DeviceManager::connect(uint8_t* already_connected) {
    return TVBIO_LOGGED([&]() -> COSRet {
        uint8_t scratch = 0;
        // Lets the rest of the function write the flag without testing for null each time.
        if (!already_connected) already_connected = &scratch;
        *already_connected = 0;
        if (m_connected && m_device) {
            COSRet ret = m_device->connect(already_connected, false);
            if (ret == COSRET_OK) return COSRET_OK;
            // Clears m_connected before the new search, so an early return below leaves the
            // manager marked as not connected.
            disconnect();
        }

        std::vector<_COSAPI_ENUM_ELEMENT> elements(FINGERDEV_ENUM_MAX);
        // Goes in as the room in elements and comes back as the number found, of which only the
        // first is used.
        uint64_t count = FINGERDEV_ENUM_MAX;
        COSRet ret = FingerDevice::enumDevice(elements.data(), &count);
        TVBIO_LOG("enumDevice return %s", TVBio_Util_GetCOSAPIRetString(ret));
        if (ret != COSRET_OK) return ret;
        if (count == 0) return COSRET_ENUM_FAIL;

        if (!m_device) {
            m_device = new FingerDevice(&elements[0]);
        } else {
            // Points the existing object at the new element instead of replacing it, so addresses
            // held elsewhere stay valid.
            ret = m_device->renew(&elements[0]);
            if (ret != COSRET_OK) return ret;
        }
        ret = m_device->connect(already_connected, true);
        TVBIO_LOG("connect return %s", TVBio_Util_GetCOSAPIRetString(ret));
        if (ret != COSRET_OK) return ret;
        m_connected = true;
        return COSRET_OK;
    });
}

COSRet DeviceManager::disconnect() {
    return TVBIO_LOGGED([&]() -> COSRet {
        if (!m_connected) return COSRET_OK;
        m_connected = false;
        if (m_device) m_device->disconnect();
        return COSRET_OK;
    });
}

void TVBio_Teardown() {
    static std::once_flag once;
    // Both the collector and a direct caller may get here; call_once lets only the first do the
    // work. The device goes first, while the configuration and the mutexes still exist.
    std::call_once(once, [] {
        DeviceManager::releaseInstance();
        ConfigManager::releaseInstance();
        CommMutex::releaseInstance();
    });
}
