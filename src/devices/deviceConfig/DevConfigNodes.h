// The configuration's element nodes: a USB id, the driver's names and framework type
// numbers, the settings of one COS type and one operation-log entry. Each parses the
// JSON text of its own object; a missing required key or a key of another JSON type
// refuses the whole node with "IN_DATA_INVALID" and leaves it cleared.
#pragma once
#include <cstdint>
#include <string>

#include "COSAPI_Types.h"
#include "JsonObject.h"

// COS types are kept as their 32-bit numbers (the device library's type numbers).
// One element of "usb_id_table".
class DevConfigUSBID : public JsonObject {
public:
    void clear() override;
    COSRet parseJson(const char* text) override;

    uint16_t getVID() const { return m_vid; }
    uint16_t getPID() const { return m_pid; }
    const std::string& getDesc() const { return m_desc; }

private:
    uint16_t m_vid = 0;
    uint16_t m_pid = 0;
    std::string m_desc;
};

// "driver_config": names and the framework's type numbers (low byte of each number).
class DevConfigDriverConfig : public JsonObject {
public:
    void clear() override;
    COSRet parseJson(const char* text) override;

    const std::string& getDeviceName() const { return m_deviceName; }
    const std::string& getFullName() const { return m_fullName; }
    uint8_t getBioType() const { return m_bioType; }
    uint8_t getStoType() const { return m_stoType; }
    uint8_t getEigType() const { return m_eigType; }
    uint8_t getVerType() const { return m_verType; }
    uint8_t getIdType() const { return m_idType; }
    uint8_t getBusType() const { return m_busType; }

private:
    std::string m_deviceName;
    std::string m_fullName;
    uint8_t m_bioType = 0;
    uint8_t m_stoType = 0;
    uint8_t m_eigType = 0;
    uint8_t m_verType = 0;
    uint8_t m_idType = 0;
    uint8_t m_busType = 0;
};

// One element of "support_cos_types".
class DevConfigSupportCOSType : public JsonObject {
public:
    void clear() override;
    COSRet parseJson(const char* text) override;

    uint32_t getCOSType() const { return m_cosType; }
    uint8_t getSnBinding() const { return m_snBinding; }
    int64_t get_max_user_record_count() const { return m_maxUserRecordCount; }
    // 0: the device's capacity less its start id.
    int64_t get_max_total_record_count() const { return m_maxTotalRecordCount; }
    // 0 when the configuration gives no start id (the device's own is used then).
    uint8_t get_start_enroll_id_valid() const { return m_startEnrollIdValid; }
    int64_t get_start_enroll_id() const { return m_startEnrollId; }
    uint8_t get_sync_device_records() const { return m_syncDeviceRecords; }
    uint8_t get_update_firmware_valid() const { return m_updateFirmwareValid; }
    // Read only when the firmware update is on.
    uint32_t get_loader_cos_type() const { return m_loaderCosType; }
    uint8_t get_record_is_vector() const { return m_recordIsVector; }
    uint8_t get_support_usb_selective_suspend() const { return m_supportUsbSelectiveSuspend; }

private:
    uint32_t m_cosType = 0;
    uint8_t m_snBinding = 0;
    int64_t m_maxUserRecordCount = 0;
    int64_t m_maxTotalRecordCount = 0;
    int64_t m_startEnrollId = 0;
    uint8_t m_startEnrollIdValid = 0;
    uint8_t m_syncDeviceRecords = 1;
    uint8_t m_updateFirmwareValid = 0;
    uint32_t m_loaderCosType = 0;
    uint8_t m_recordIsVector = 0;
    uint8_t m_supportUsbSelectiveSuspend = 0;
};

// One element of "operation_logs".
class DevConfigOpLog : public JsonObject {
public:
    void clear() override;
    COSRet parseJson(const char* text) override;

    const std::string& getSN() const { return m_sn; }
    const std::string& getOperation() const { return m_operation; }
    const std::string& getTimeStamp() const { return m_timestamp; }

private:
    std::string m_sn;
    std::string m_operation;
    std::string m_timestamp;
};
