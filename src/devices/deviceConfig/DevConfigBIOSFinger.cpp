/*
 * Turns configured finger ids into user details by looking each one up in entries that the
 * user_info functions read from the firmware table. parseJson clears the node first and sets the
 * present and loaded marks only at the end. A malformed element refuses the whole list, while an
 * id that cannot be resolved is just skipped, so the user count can be lower than the configured
 * count.
 */
#include "DevConfigBIOSFinger.h"

#include <cstring>

#include "DeviceLog.h"
#include "JsonRead.h"
#include "tv_paths.h"
#include "user_info.h"

DevConfigBIOSFinger::DevConfigBIOSFinger() : m_biosInfoPath(TV_BIOS_INFO_FILE) {}

DevConfigBIOSFinger::DevConfigBIOSFinger(const char* biosInfoPath)
    : m_biosInfoPath(biosInfoPath ? biosInfoPath : TV_BIOS_INFO_FILE) {}

void DevConfigBIOSFinger::clear() {
    m_present = 0;
    m_users.clear();
    m_loaded = false;
}

// The match is exact in letter case: "Root" gives USER_TYPE_OTHER, as null does.
int32_t DevConfigBIOSFinger::userTypeFromString(const char* text) {
    if (!text) return USER_TYPE_OTHER;
    if (std::strcmp(text, "root") == 0) return USER_TYPE_ROOT;
    if (std::strcmp(text, "secadm") == 0) return USER_TYPE_SECADM;
    if (std::strcmp(text, "auditadm") == 0) return USER_TYPE_AUDITADM;
    if (std::strcmp(text, "common") == 0) return USER_TYPE_COMMON;
    return USER_TYPE_OTHER;
}

COSRet DevConfigBIOSFinger::parseJson(const char* text) {
    if (!text) return COSRET_ARGUMENTBAD;
    clear();
    JsonTree tree = jsonParseObject(text);
    const cJSON* fingers = tree ? cJSON_GetObjectItem(tree.get(), "bios_fingers") : nullptr;
    // A null item also fails this check, so unreadable text and a missing key end here, with the
    // node already cleared.
    if (!cJSON_IsArray(fingers)) return COSRET_IN_DATA_INVALID;

    // The table is read at most once here, however many fingers are configured: a
    // missing table costs its retries once.
    _USER_INFO table[BIOS_USER_INFO_MAX];
    uint32_t tableCount = 0;
    bool tableRead = false;
    int tableResult = BIOS_USER_INFO_OK;

    const int count = cJSON_GetArraySize(fingers);
    for (int i = 0; i < count; ++i) {
        const cJSON* element = cJSON_GetArrayItem(fingers, i);
        int fingerId = 0;
        std::string userType;
        if (!cJSON_IsObject(element) || !jsonRequireInt(element, "finger_id", &fingerId) ||
            !jsonRequireString(element, "user_type", &userType)) {
            clear();
            return COSRET_IN_DATA_INVALID;
        }
        // Opening a missing table pauses three times for a second, so the result is kept and
        // reused for later elements.
        if (!tableRead) {
            tableResult = get_bios_user_info_from(m_biosInfoPath.c_str(), table, &tableCount);
            tableRead = true;
        }
        // Going on instead of returning keeps the remaining elements checked: a malformed one
        // still refuses the list even when no table could be read.
        if (tableResult != BIOS_USER_INFO_OK) {
            TVBIO_LOG("bios finger %d skipped: user table not read (%d)", fingerId, tableResult);
            continue;
        }
        char name[BIOS_USER_INFO_NAME_SIZE] = {};
        uint8_t serial[BIOS_USER_INFO_SN_SIZE] = {};
        COSRet ret = find_user_name_and_sn_by_bio_id(table, tableCount, static_cast<uint8_t>(fingerId), name, serial);
        if (ret != COSRET_OK) {
            TVBIO_LOG("bios finger %d skipped: no user with this bio id", fingerId);
            continue;
        }
        userDetail user;
        user.fingerId = static_cast<int64_t>(fingerId);
        user.userType = userTypeFromString(userType.c_str());
        user.userName = name;
        user.serial.assign(serial, serial + sizeof(serial));
        m_users.push_back(std::move(user));
    }
    // Stores the whole configuration text, not just the array.
    setParsed(text);
    m_present = 1;
    return COSRET_OK;
}
