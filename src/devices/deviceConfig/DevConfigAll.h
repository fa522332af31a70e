// The whole driver configuration: the parsed values of every top-level key and the
// operation log, whose new entries are also kept in the object's JSON text so that
// the configuration can be written back whole.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DevConfigBIOSFinger.h"
#include "DevConfigNodes.h"
#include "JsonObject.h"

// Most entries the operation log keeps. An entry records a one-time action: the
// calibration of one device (one entry per serial number ever seen) or the firmware
// update (one per installation), so a machine needs a handful; 64 leave room for
// every module a machine meets in its life and keep the log at about 10 KiB. When an
// entry comes beyond the count, the oldest entries go, except the newest of each
// operation, so the firmware-update mark is never dropped. A dropped calibration
// entry costs at most one more calibration of a device not seen for long.
#define DEVCONFIG_MAX_OPLOGS 64

enum _devConfigHardwareType : uint32_t {
    DEVCONFIG_HW_INVALID = 0,
    DEVCONFIG_HW_USB = 1,   // "usb"
    DEVCONFIG_HW_UART = 2,  // "uart"
};

class DevConfigAll : public JsonObject {
public:
    // The BIOS user table is read from the fixed path; tests hand in another one.
    DevConfigAll();
    explicit DevConfigAll(const char* biosInfoPath);
    ~DevConfigAll() override;

    void clear() override;
    // Parses a whole configuration. Every top-level key but "bios_fingers" is
    // required; a missing key, a value of another JSON type or an invalid element
    // gives "IN_DATA_INVALID" and leaves the object cleared.
    COSRet parseJson(const char* text) override;
    // The text as read, or as re-printed after the last appendOpLog.
    std::string getJSON() const override;

    // Puts a new entry (timestamp: local time now) in front of the operation log, in
    // the parsed list and in the JSON text alike. The file is not touched: the caller
    // writes it back with ConfigManager::storeConfig. Safe against concurrent readers
    // of the operation log.
    COSRet appendOpLog(const char* deviceSN, const char* operation);

    _devConfigHardwareType getHardwareType() const { return m_hardwareType; }
    size_t getUSBIDTableCount() const { return m_usbIds.size(); }
    const DevConfigUSBID* getUSBID(size_t i) const { return i < m_usbIds.size() ? m_usbIds[i].get() : nullptr; }
    // Null while nothing is loaded.
    const DevConfigDriverConfig* getDriverConfig() const { return m_driverConfig.get(); }
    size_t getSupportPIDCount() const { return m_supportPids.size(); }
    // 0 for an index beyond the count.
    _COSAPI_PID getSupportPID(size_t i) const { return i < m_supportPids.size() ? m_supportPids[i] : 0; }
    size_t getSupportCOSTypeCount() const { return m_cosTypes.size(); }
    const DevConfigSupportCOSType* getSupportCOSType(size_t i) const {
        return i < m_cosTypes.size() ? m_cosTypes[i].get() : nullptr;
    }
    // Newest entry first. Entries stay valid for the life of the loaded configuration.
    size_t getOpLogCount() const;
    const DevConfigOpLog* getOpLog(size_t i) const;
    // Whether an entry has exactly this operation text and, when deviceSN is not null,
    // exactly this serial-number text (one look under the log's lock).
    bool hasOpLog(const char* operation, const char* deviceSN) const;
    int32_t getUartBaudrate() const { return m_uartBaudrate; }
    size_t getUartPathCount() const { return m_uartPaths.size(); }
    // Null for an index beyond the count.
    const char* getUartPath(size_t i) const { return i < m_uartPaths.size() ? m_uartPaths[i].c_str() : nullptr; }
    const DevConfigBIOSFinger& getBiosFingers() const { return m_biosFingers; }

    // 1 "usb", 2 "uart", anything else "invalid".
    static const char* getHwTypeString(uint32_t type);
    // Exact match of "usb" or "uart", else 0.
    static _devConfigHardwareType getHwTypeFromString(const char* text);
    // "YYYY-MM-DD hh:mm:ss:mmm" in local time; false when the buffer is too small.
    static bool getTimeString(char* buffer, size_t size);

private:
    COSRet parseTopLevel(const char* text);

    _devConfigHardwareType m_hardwareType = DEVCONFIG_HW_INVALID;
    std::vector<std::unique_ptr<DevConfigUSBID>> m_usbIds;
    std::unique_ptr<DevConfigDriverConfig> m_driverConfig;
    std::vector<_COSAPI_PID> m_supportPids;
    std::vector<std::unique_ptr<DevConfigSupportCOSType>> m_cosTypes;
    std::vector<std::unique_ptr<DevConfigOpLog>> m_opLogs;
    int32_t m_uartBaudrate = 0;
    std::vector<std::string> m_uartPaths;
    DevConfigBIOSFinger m_biosFingers;

    // Guards the operation log and the JSON text: the framework's threads read
    // settings while another thread may be adding an entry.
    mutable std::mutex m_lock;
};
