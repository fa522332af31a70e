/*
 * Parses the element nodes of the configuration from their JSON texts. Each parseJson clears its
 * node, reads the keys through the JsonRead helpers and calls setParsed last, so a node counts as
 * loaded only after every check has passed. Values may be written to members along the way, which
 * is why the failure paths clear again. Optional keys rely on that first clear for their defaults,
 * so clear must set the same values as the member initialisers.
 */
#include "DevConfigNodes.h"

#include "CommString.h"
#include "JsonRead.h"

namespace {

// A vid or pid text: hex digits converted into at most 4 bytes, the first being the
// high byte of the id and the second the low byte. Four digits is the usual form;
// odd lengths, other characters and more than eight digits are refused.
bool hexTextToId(const std::string& text, uint16_t* id) {
    unsigned char bytes[4] = {};
    uint64_t length = sizeof(bytes);
    // "2F0A" becomes the bytes 0x2F and 0x0A, and (0x2F << 8) | 0x0A gives 0x2F0A. Bytes from a
    // fifth digit on are converted but do not enter the id.
    if (CommUtil_String2Hex(text.c_str(), bytes, &length) != COMMUTIL_OK) return false;
    *id = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
    return true;
}

// Keeps the value modulo 256, negative numbers included: 257 gives 1 and -1 gives 255.
uint8_t lowByte(int value) { return static_cast<uint8_t>(static_cast<unsigned>(value) & 0xFF); }

}  // namespace

// ---------------------------------------------------------------- DevConfigUSBID

void DevConfigUSBID::clear() {
    m_vid = 0;
    m_pid = 0;
    m_desc.clear();
    // The stored text stays, but getJSON returns an empty string once this flag is off.
    m_loaded = false;
}

COSRet DevConfigUSBID::parseJson(const char* text) {
    // Null is refused before clear, so the values of an earlier parse survive it.
    if (!text) return COSRET_ARGUMENTBAD;
    clear();
    JsonTree tree = jsonParseObject(text);
    std::string vid, pid, desc;
    // The order matters: the tree is tested before its first use, and each text is read before it
    // is converted.
    if (!tree || !jsonRequireString(tree.get(), "vid", &vid) || !hexTextToId(vid, &m_vid) ||
        !jsonRequireString(tree.get(), "pid", &pid) || !hexTextToId(pid, &m_pid) ||
        !jsonRequireString(tree.get(), "description", &desc)) {
        // A valid vid is already in m_vid when the pid turns out bad; clearing again leaves no
        // half-filled node.
        clear();
        return COSRET_IN_DATA_INVALID;
    }
    m_desc = desc;
    setParsed(text);
    return COSRET_OK;
}

// ---------------------------------------------------------------- DevConfigDriverConfig

void DevConfigDriverConfig::clear() {
    m_deviceName.clear();
    m_fullName.clear();
    m_bioType = m_stoType = m_eigType = m_verType = m_idType = m_busType = 0;
    m_loaded = false;
}

COSRet DevConfigDriverConfig::parseJson(const char* text) {
    if (!text) return COSRET_ARGUMENTBAD;
    clear();
    JsonTree tree = jsonParseObject(text);
    // The numbers are read as full ints and narrowed only after all keys have passed; the two
    // names go straight into the members.
    int bio = 0, sto = 0, eig = 0, ver = 0, id = 0, bus = 0;
    if (!tree || !jsonRequireString(tree.get(), "device_name", &m_deviceName) ||
        !jsonRequireString(tree.get(), "full_name", &m_fullName) || !jsonRequireInt(tree.get(), "biotype", &bio) ||
        !jsonRequireInt(tree.get(), "stotype", &sto) || !jsonRequireInt(tree.get(), "eigtype", &eig) ||
        !jsonRequireInt(tree.get(), "vertype", &ver) || !jsonRequireInt(tree.get(), "idtype", &id) ||
        !jsonRequireInt(tree.get(), "bustype", &bus)) {
        clear();
        return COSRET_IN_DATA_INVALID;
    }
    m_bioType = lowByte(bio);
    m_stoType = lowByte(sto);
    m_eigType = lowByte(eig);
    m_verType = lowByte(ver);
    m_idType = lowByte(id);
    m_busType = lowByte(bus);
    setParsed(text);
    return COSRET_OK;
}

// ---------------------------------------------------------------- DevConfigSupportCOSType

void DevConfigSupportCOSType::clear() {
    m_cosType = 0;
    m_snBinding = 0;
    m_maxUserRecordCount = 0;
    m_maxTotalRecordCount = 0;
    m_startEnrollId = 0;
    m_startEnrollIdValid = 0;
    // The one default that is not zero: without "sync_device_records" the setting stays on.
    m_syncDeviceRecords = 1;
    m_updateFirmwareValid = 0;
    m_loaderCosType = 0;
    m_recordIsVector = 0;
    m_supportUsbSelectiveSuspend = 0;
    m_loaded = false;
}

COSRet DevConfigSupportCOSType::parseJson(const char* text) {
    if (!text) return COSRET_ARGUMENTBAD;
    clear();
    JsonTree tree = jsonParseObject(text);
    const cJSON* o = tree.get();
    // Shared exit for every refusal below, since members are filled step by step and must not
    // outlive a failed parse.
    auto fail = [this]() {
        clear();
        return COSRET_IN_DATA_INVALID;
    };
    if (!o) return fail();

    int cosType = 0, snBinding = 0, maxUser = 0, maxTotal = 0;
    // "sn_binding" has no range argument, so it takes any 32-bit whole number, while a negative
    // number in the other three refuses the node.
    if (!jsonRequireInt(o, "cos_type", &cosType, kJsonNonNegative) || !jsonRequireInt(o, "sn_binding", &snBinding) ||
        !jsonRequireInt(o, "max_user_record_count", &maxUser, kJsonNonNegative) ||
        !jsonRequireInt(o, "max_total_record_count", &maxTotal, kJsonNonNegative)) {
        return fail();
    }
    m_cosType = static_cast<uint32_t>(cosType);
    m_snBinding = lowByte(snBinding);
    m_maxUserRecordCount = static_cast<int64_t>(maxUser);
    m_maxTotalRecordCount = static_cast<int64_t>(maxTotal);

    // Reused by the reads below. It is written only when a key is present, so the Absent cases
    // must not use it: it may still hold the previous key's number.
    int value = 0;
    switch (jsonReadInt(o, "start_enroll_id", &value, kJsonNonNegative)) {
        case JsonKey::Invalid: return fail();
        case JsonKey::Present:
            m_startEnrollId = static_cast<int64_t>(value);
            // Tells a configured start id of 0 from no start id at all, as m_startEnrollId is 0 in
            // both cases.
            m_startEnrollIdValid = 1;
            break;
        case JsonKey::Absent: break;
    }
    switch (jsonReadInt(o, "sync_device_records", &value)) {
        case JsonKey::Invalid: return fail();
        case JsonKey::Present: m_syncDeviceRecords = lowByte(value); break;
        case JsonKey::Absent: break;
    }
    switch (jsonReadInt(o, "update_firmware_valid", &value)) {
        case JsonKey::Invalid: return fail();
        // Any non-zero number counts as on: 256 gives 1, where its low byte would give 0.
        case JsonKey::Present: m_updateFirmwareValid = value != 0 ? 1 : 0; break;
        case JsonKey::Absent: break;
    }
    // The loader's COS type matters only when the firmware may be updated.
    if (m_updateFirmwareValid) {
        // With updates off the key is not looked up at all, so even a wrong type there does not
        // refuse the node and the member stays 0.
        if (!jsonRequireInt(o, "loader_cos_type", &value, kJsonNonNegative)) return fail();
        m_loaderCosType = static_cast<uint32_t>(value);
    }
    switch (jsonReadInt(o, "record_is_vector", &value)) {
        case JsonKey::Invalid: return fail();
        case JsonKey::Present: m_recordIsVector = lowByte(value); break;
        case JsonKey::Absent: break;
    }
    switch (jsonReadInt(o, "support_usb_selective_suspend", &value)) {
        case JsonKey::Invalid: return fail();
        case JsonKey::Present: m_supportUsbSelectiveSuspend = lowByte(value); break;
        case JsonKey::Absent: break;
    }
    setParsed(text);
    return COSRET_OK;
}

// ---------------------------------------------------------------- DevConfigOpLog

void DevConfigOpLog::clear() {
    m_sn.clear();
    m_operation.clear();
    m_timestamp.clear();
    m_loaded = false;
}

COSRet DevConfigOpLog::parseJson(const char* text) {
    if (!text) return COSRET_ARGUMENTBAD;
    clear();
    JsonTree tree = jsonParseObject(text);
    // Only presence and type are checked: empty texts pass, and the timestamp's format is not
    // verified.
    if (!tree || !jsonRequireString(tree.get(), "device_sn", &m_sn) ||
        !jsonRequireString(tree.get(), "operation", &m_operation) ||
        !jsonRequireString(tree.get(), "timestamp", &m_timestamp)) {
        clear();
        return COSRET_IN_DATA_INVALID;
    }
    setParsed(text);
    return COSRET_OK;
}
