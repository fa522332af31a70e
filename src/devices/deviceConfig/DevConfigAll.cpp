/*
 * Holds the parsed configuration as typed members beside its JSON text, and keeps the two in step
 * when an operation log entry is added. parseJson empties the object, fills the members through
 * parseTopLevel, then lets the BIOS finger part read the same text, and records the text last.
 * appendOpLog changes a tree parsed from the recorded text, prints it back and makes the same
 * change to m_opLogs, so a position means the same entry in both. Nothing here writes to disk;
 * ConfigManager fetches the text with getJSON and stores it.
 */
#include "DevConfigAll.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "CommTime.h"
#include "DeviceLog.h"
#include "JsonRead.h"

DevConfigAll::DevConfigAll() = default;

DevConfigAll::DevConfigAll(const char* biosInfoPath) : m_biosFingers(biosInfoPath) {}

DevConfigAll::~DevConfigAll() = default;

// Takes m_lock itself, and std::mutex is not recursive, so a caller must not hold the lock
// already.
void DevConfigAll::clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_hardwareType = DEVCONFIG_HW_INVALID;
    m_usbIds.clear();
    m_driverConfig.reset();
    m_supportPids.clear();
    m_cosTypes.clear();
    m_opLogs.clear();
    m_uartBaudrate = 0;
    m_uartPaths.clear();
    m_biosFingers.clear();
    // m_json is left as it is; with this flag down getJSON returns an empty string and appendOpLog
    // refuses.
    m_loaded = false;
}

// Returns a copy made under the lock, so a later appendOpLog cannot change the text a caller is
// still writing out.
std::string DevConfigAll::getJSON() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_loaded ? m_json : std::string();
}

namespace {

// Hands each object element of an array, printed back to text, to a new node.
template <class Node>
COSRet parseObjectArray(const cJSON* array, std::vector<std::unique_ptr<Node>>* out) {
    const int count = cJSON_GetArraySize(array);
    for (int i = 0; i < count; ++i) {
        const cJSON* element = cJSON_GetArrayItem(array, i);
        // The first bad element ends the whole parse. Nodes already appended stay in out, and
        // parseJson drops them with its second clear.
        if (!cJSON_IsObject(element)) return COSRET_IN_DATA_INVALID;
        JsonText text = jsonPrint(element);
        if (!text) return COSRET_HOST_MEMORY;
        auto node = std::make_unique<Node>();
        COSRet ret = node->parseJson(text.get());
        if (ret != COSRET_OK) return ret;
        out->push_back(std::move(node));
    }
    return COSRET_OK;
}

}  // namespace

// Fills the members in document order and returns at the first problem, leaving them half filled;
// parseJson cleans up. A missing key gives a null item, which fails the cJSON type checks just as
// a wrong type does.
COSRet DevConfigAll::parseTopLevel(const char* text) {
    JsonTree tree = jsonParseObject(text);
    if (!tree) return COSRET_IN_DATA_INVALID;
    const cJSON* root = tree.get();

    std::string hwType;
    if (!jsonRequireString(root, "hw_type", &hwType)) return COSRET_IN_DATA_INVALID;
    // An unknown hardware name is no parse error: it becomes DEVCONFIG_HW_INVALID and loading goes
    // on.
    m_hardwareType = getHwTypeFromString(hwType.c_str());

    const cJSON* usbIds = cJSON_GetObjectItem(root, "usb_id_table");
    if (!cJSON_IsArray(usbIds)) return COSRET_IN_DATA_INVALID;
    COSRet ret = parseObjectArray(usbIds, &m_usbIds);
    if (ret != COSRET_OK) return ret;

    const cJSON* driverConfig = cJSON_GetObjectItem(root, "driver_config");
    if (!cJSON_IsObject(driverConfig)) return COSRET_IN_DATA_INVALID;
    {
        JsonText printed = jsonPrint(driverConfig);
        if (!printed) return COSRET_HOST_MEMORY;
        auto node = std::make_unique<DevConfigDriverConfig>();
        ret = node->parseJson(printed.get());
        if (ret != COSRET_OK) return ret;
        m_driverConfig = std::move(node);
    }

    const cJSON* pids = cJSON_GetObjectItem(root, "support_pids");
    if (!cJSON_IsArray(pids)) return COSRET_IN_DATA_INVALID;
    for (int i = 0; i < cJSON_GetArraySize(pids); ++i) {
        const cJSON* pid = cJSON_GetArrayItem(pids, i);
        // The range is checked before valueint is used, because cJSON clamps numbers that do not
        // fit an int and the cast would hide that.
        if (!cJSON_IsNumber(pid) || !jsonNumberInRange(pid, "support_pids", kJsonNonNegative))
            return COSRET_IN_DATA_INVALID;
        m_supportPids.push_back(static_cast<_COSAPI_PID>(pid->valueint));
    }

    const cJSON* cosTypes = cJSON_GetObjectItem(root, "support_cos_types");
    if (!cJSON_IsArray(cosTypes)) return COSRET_IN_DATA_INVALID;
    ret = parseObjectArray(cosTypes, &m_cosTypes);
    if (ret != COSRET_OK) return ret;

    const cJSON* opLogs = cJSON_GetObjectItem(root, "operation_logs");
    if (!cJSON_IsArray(opLogs)) return COSRET_IN_DATA_INVALID;
    ret = parseObjectArray(opLogs, &m_opLogs);
    if (ret != COSRET_OK) return ret;

    int baudrate = 0;
    if (!jsonRequireInt(root, "uart_baudrate", &baudrate)) return COSRET_IN_DATA_INVALID;
    m_uartBaudrate = static_cast<int32_t>(baudrate);

    const cJSON* paths = cJSON_GetObjectItem(root, "uart_paths");
    if (!cJSON_IsArray(paths)) return COSRET_IN_DATA_INVALID;
    for (int i = 0; i < cJSON_GetArraySize(paths); ++i) {
        const cJSON* path = cJSON_GetArrayItem(paths, i);
        if (!cJSON_IsString(path) || !path->valuestring) return COSRET_IN_DATA_INVALID;
        // The path is copied, since the tree and its strings are freed when this function returns.
        m_uartPaths.emplace_back(path->valuestring);
    }
    return COSRET_OK;
}

COSRet DevConfigAll::parseJson(const char* text) {
    return TVBIO_LOGGED([&]() -> COSRet {
        if (!text) return COSRET_ARGUMENTBAD;
        // Called before m_lock is taken below, because clear locks it too. A failed parse
        // therefore also loses the configuration held before.
        clear();
        COSRet ret = parseTopLevel(text);
        if (ret != COSRET_OK) {
            clear();
            return ret;
        }
        // A missing or invalid "bios_fingers" only leaves BIOS-finger mode off.
        COSRet biosRet = m_biosFingers.parseJson(text);
        if (biosRet != COSRET_OK) TVBIO_LOG("bios fingers not configured: 0x%x", static_cast<unsigned>(biosRet));
        std::lock_guard<std::mutex> lock(m_lock);
        setParsed(text);
        return COSRET_OK;
    });
}

size_t DevConfigAll::getOpLogCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_opLogs.size();
}

// The pointer stays owned by m_opLogs: it dies when clear runs or appendOpLog drops that entry.
// Appending also shifts the positions, so an index must not be kept across it. Past the end gives
// null.
const DevConfigOpLog* DevConfigAll::getOpLog(size_t i) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return i < m_opLogs.size() ? m_opLogs[i].get() : nullptr;
}

// A null deviceSN matches entries of every device; a null operation matches nothing.
bool DevConfigAll::hasOpLog(const char* operation, const char* deviceSN) const {
    if (!operation) return false;
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& entry : m_opLogs) {
        if (entry->getOperation() == operation && (!deviceSN || entry->getSN() == deviceSN)) return true;
    }
    return false;
}

namespace {

// Positions (descending) of the oldest entries beyond DEVCONFIG_MAX_OPLOGS in a log
// of these operations, newest first; the newest entry of every operation stays.
std::vector<size_t> oldOpLogs(const std::vector<std::string>& operations) {
    std::vector<size_t> dropped;
    size_t count = operations.size();
    for (size_t i = operations.size(); i-- > 0 && count > DEVCONFIG_MAX_OPLOGS;) {
        bool newerOfSameOperation = false;
        for (size_t k = 0; k < i && !newerOfSameOperation; ++k) newerOfSameOperation = operations[k] == operations[i];
        if (!newerOfSameOperation) continue;
        dropped.push_back(i);
        --count;
    }
    return dropped;
}

}  // namespace

// Every error return comes before m_json and m_opLogs are touched, so a failed append leaves both
// as they were.
COSRet DevConfigAll::appendOpLog(const char* deviceSN, const char* operation) {
    return TVBIO_LOGGED([&]() -> COSRet {
        if (!deviceSN || !operation) return COSRET_ARGUMENTBAD;
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_loaded) return COSRET_IN_DATA_INVALID;

        char timestamp[64];
        if (!getTimeString(timestamp, sizeof(timestamp))) return COSRET_UNKOWN;

        // The entry is built as a tree, so a serial or operation text with quotes or
        // backslashes cannot change the document's structure.
        JsonTree entry(cJSON_CreateObject());
        if (!entry || !cJSON_AddStringToObject(entry.get(), "device_sn", deviceSN) ||
            !cJSON_AddStringToObject(entry.get(), "operation", operation) ||
            !cJSON_AddStringToObject(entry.get(), "timestamp", timestamp)) {
            return COSRET_HOST_MEMORY;
        }
        JsonText entryText = jsonPrint(entry.get());
        if (!entryText) return COSRET_HOST_MEMORY;

        // Working on the whole document keeps keys that have no member here.
        JsonTree tree = jsonParseObject(m_json.c_str());
        if (!tree) return COSRET_IN_DATA_INVALID;
        cJSON* logs = cJSON_GetObjectItem(tree.get(), "operation_logs");
        if (!cJSON_IsArray(logs)) return COSRET_IN_DATA_INVALID;

        auto node = std::make_unique<DevConfigOpLog>();
        COSRet ret = node->parseJson(entryText.get());
        if (ret != COSRET_OK) return ret;

        // The tree takes the entry over once it is inserted.
        cJSON* item = entry.release();
        if (!cJSON_InsertItemInArray(logs, 0, item)) {
            // After release nothing else owns the item, so a failed insert must free it by hand.
            cJSON_Delete(item);
            return COSRET_HOST_MEMORY;
        }
        // The new entry goes first, so these positions fit both the tree and m_opLogs after their
        // inserts. Position 0 has nothing newer and is never dropped.
        std::vector<std::string> operations{node->getOperation()};
        for (const auto& kept : m_opLogs) operations.push_back(kept->getOperation());
        const std::vector<size_t> dropped = oldOpLogs(operations);
        // Descending order matters: removing 4 before 2 leaves position 2 valid.
        for (size_t i : dropped) cJSON_DeleteItemFromArray(logs, static_cast<int>(i));
        JsonText printed = jsonPrint(tree.get());
        if (!printed) return COSRET_HOST_MEMORY;

        m_json = printed.get();
        m_opLogs.insert(m_opLogs.begin(), std::move(node));
        for (size_t i : dropped) m_opLogs.erase(m_opLogs.begin() + static_cast<std::ptrdiff_t>(i));
        return COSRET_OK;
    });
}

const char* DevConfigAll::getHwTypeString(uint32_t type) {
    switch (type) {
        case DEVCONFIG_HW_USB: return "usb";
        case DEVCONFIG_HW_UART: return "uart";
        default: return "invalid";
    }
}

// Matches exact lower-case names; "invalid" falls through to DEVCONFIG_HW_INVALID, so the strings
// of getHwTypeString convert back.
_devConfigHardwareType DevConfigAll::getHwTypeFromString(const char* text) {
    if (!text) return DEVCONFIG_HW_INVALID;
    if (std::strcmp(text, "usb") == 0) return DEVCONFIG_HW_USB;
    if (std::strcmp(text, "uart") == 0) return DEVCONFIG_HW_UART;
    return DEVCONFIG_HW_INVALID;
}

bool DevConfigAll::getTimeString(char* buffer, size_t size) {
    if (!buffer) return false;
    const uint64_t nowMs = CommUtil_GetTickCount();
    // The count is used as milliseconds since the epoch: 1700000000042 splits into second
    // 1700000000 and a final ":042".
    const time_t seconds = static_cast<time_t>(nowMs / 1000);
    struct tm local;
    if (!localtime_r(&seconds, &local)) return false;
    int n = std::snprintf(buffer, size, "%04d-%02d-%02d %02d:%02d:%02d:%03ld", local.tm_year + 1900, local.tm_mon + 1,
                          local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                          static_cast<long>(nowMs % 1000));
    // snprintf returns the length it wanted, so a cut text counts as failure. A four-digit year
    // needs 24 bytes with the zero.
    return n > 0 && static_cast<size_t>(n) < size;
}
