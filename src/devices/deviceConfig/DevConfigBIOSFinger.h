// "bios_fingers": the fingers the machine's firmware keeps for its own users. Each
// configured finger id is resolved to the firmware user's name and serial through
// the BIOS user table; ids the table does not hold are left out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "JsonObject.h"

class DevConfigBIOSFinger : public JsonObject {
public:
    enum : int32_t {
        USER_TYPE_OTHER = 0,
        USER_TYPE_ROOT = 1,
        USER_TYPE_SECADM = 2,
        USER_TYPE_AUDITADM = 3,
        USER_TYPE_COMMON = 4,
    };

    struct userDetail {
        int64_t fingerId = 0;
        int32_t userType = USER_TYPE_OTHER;
        std::string userName;          // the BIOS user's name
        std::vector<uint8_t> serial;   // the BIOS user's serial number
    };

    // The table is read from the fixed path; tests hand in another one.
    DevConfigBIOSFinger();
    explicit DevConfigBIOSFinger(const char* biosInfoPath);

    void clear() override;
    // Takes the whole configuration text. A missing "bios_fingers", one that is not an
    // array or an element without a numeric "finger_id" and a string "user_type"
    // gives "IN_DATA_INVALID" and leaves BIOS-finger mode off. The table is read once
    // per parse, and only when there is an element to resolve.
    COSRet parseJson(const char* text) override;

    // 1 when the configuration holds a valid "bios_fingers" array (also an empty one).
    uint8_t getPresent() const { return m_present; }
    size_t getUserDetailCount() const { return m_users.size(); }
    // Null for an index beyond the count.
    const userDetail* getUserDetail(size_t i) const { return i < m_users.size() ? &m_users[i] : nullptr; }

    // "root" 1, "secadm" 2, "auditadm" 3, "common" 4, any other text 0.
    static int32_t userTypeFromString(const char* text);

private:
    std::string m_biosInfoPath;
    uint8_t m_present = 0;
    std::vector<userDetail> m_users;
};
