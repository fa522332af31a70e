/*
 * Reads the firmware's user table from a file, unpacks its fixed-size slots into entries and finds
 * a user by bio id. get_bios_user_info_from opens the file with retries and collects the bytes,
 * then parse_bios_user_info decodes them. Lookups work on the decoded entries, so a caller with
 * several ids can read the table once and search it repeatedly, while the get_user_name_and_sn
 * functions read it anew on each call. No state is kept between calls.
 */
#include "user_info.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "CommTime.h"
#include "DeviceLog.h"
#include "tv_paths.h"

namespace {

// Four attempts have three pauses between them, so a file that cannot be opened blocks the caller
// for about three seconds.
constexpr int kOpenAttempts = 4;
constexpr uint32_t kOpenRetryPauseMs = 1000;

// Offsets within a slot.
constexpr size_t kSlotName = 0;
constexpr size_t kSlotBlock = 32;
constexpr size_t kSlotValue16 = 196;
constexpr size_t kSlotValue8a = 198;
constexpr size_t kSlotValue8b = 199;
constexpr size_t kSlotValue32 = 228;
constexpr size_t kSlotFlags = 233;
constexpr size_t kSlotBioId = 236;

void slotToEntry(const uint8_t* slot, _USER_INFO* entry) {
    std::memset(entry, 0, sizeof(*entry));
    // One byte less than the field is copied, so the zero from the memset above always ends the
    // name.
    std::memcpy(entry->userName, slot + kSlotName, BIOS_USER_INFO_NAME_SIZE - 1);
    std::memcpy(entry->block, slot + kSlotBlock, sizeof(entry->block));
    // Low byte first, whatever the machine's byte order: 0x34 followed by 0x12 gives 0x1234.
    entry->value16 = static_cast<uint16_t>(slot[kSlotValue16] | (slot[kSlotValue16 + 1] << 8));
    entry->value8a = slot[kSlotValue8a];
    entry->value8b = slot[kSlotValue8b];
    // Each byte is widened to unsigned before shifting; as a plain int, a top byte of 0x80 or more
    // would be shifted into the sign bit.
    entry->value32 = static_cast<uint32_t>(slot[kSlotValue32]) | (static_cast<uint32_t>(slot[kSlotValue32 + 1]) << 8) |
                     (static_cast<uint32_t>(slot[kSlotValue32 + 2]) << 16) |
                     (static_cast<uint32_t>(slot[kSlotValue32 + 3]) << 24);
    entry->flags = slot[kSlotFlags] & BIOS_USER_INFO_FLAG_MASK;
    entry->bioId = slot[kSlotBioId];
}

}  // namespace

int get_bios_user_info(_USER_INFO* entries, uint32_t* count) {
    return get_bios_user_info_from(TV_BIOS_INFO_FILE, entries, count);
}

int get_bios_user_info_from(const char* path, _USER_INFO* entries, uint32_t* count) {
    if (!path || !entries || !count) return BIOS_USER_INFO_ARGUMENTBAD;

    FILE* file = nullptr;
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        file = std::fopen(path, "rb");
        if (file) break;
        if (attempt < kOpenAttempts) {
            TVBIO_LOG("cannot open %s!, try again", path);
            CommUtil_Sleep(kOpenRetryPauseMs);
        } else {
            TVBIO_LOG("cannot open %s! out of try number", path);
            // Written straight to syslog (not through the front-end log) so that the
            // authentication side of the system sees it under its own name.
            syslog(LOG_ERR, "kylin-user-auth: cannot open %s!", path);
            return BIOS_USER_INFO_OPEN_FAIL;
        }
    }

    // The table may come from a proc file, which may hand out its content over
    // several reads. A shorter file reads as zeros beyond its end.
    static_assert(BIOS_USER_INFO_HEAD_SIZE + BIOS_USER_INFO_MAX * BIOS_USER_INFO_SLOT_SIZE == BIOS_USER_INFO_FILE_SIZE,
                  "table layout");
    uint8_t table[BIOS_USER_INFO_FILE_SIZE];
    size_t have = 0;
    // A read may return fewer bytes than asked for, so only a zero count ends the loop early, at
    // the end of the file or on an error.
    while (have < sizeof(table)) {
        size_t got = std::fread(table + have, 1, sizeof(table) - have, file);
        if (got == 0) break;
        have += got;
    }
    // Tells an error from a plain end of file, and must be asked before fclose makes the stream
    // unusable.
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        syslog(LOG_ERR, "kylin-user-auth: cannot read %s!", path);
        return BIOS_USER_INFO_READ_FAIL;
    }
    // Passes on the bytes really read, as the rest of the local table was never written.
    return parse_bios_user_info(table, have, entries, count);
}

int parse_bios_user_info(const uint8_t* bytes, size_t length, _USER_INFO* entries, uint32_t* count) {
    // Null bytes are accepted with length 0 and decode like an all-zero table. The entries array
    // must have room for BIOS_USER_INFO_MAX elements.
    if (!entries || !count || (!bytes && length)) return BIOS_USER_INFO_ARGUMENTBAD;
    uint8_t table[BIOS_USER_INFO_FILE_SIZE] = {};
    // Input beyond the table size is ignored, and a short input keeps zeros behind it.
    if (length) std::memcpy(table, bytes, std::min<size_t>(length, sizeof(table)));

    uint32_t n = 0;
    for (uint32_t slot = 0; slot < BIOS_USER_INFO_MAX; ++slot) {
        const uint8_t* p = table + BIOS_USER_INFO_HEAD_SIZE + slot * BIOS_USER_INFO_SLOT_SIZE;
        // The in-use flag counts only from BIOS_USER_INFO_FIXED_SLOTS on; the slots before it
        // always give an entry, even when they are all zeros.
        if (slot >= BIOS_USER_INFO_FIXED_SLOTS && !(p[kSlotFlags] & BIOS_USER_INFO_SLOT_IN_USE)) continue;
        // Entries are packed: if a slot is skipped, the next one used takes its place, so an
        // entry's index need not be its slot number.
        slotToEntry(p, &entries[n++]);
    }
    *count = n;
    return BIOS_USER_INFO_OK;
}

COSRet find_user_name_and_sn_by_bio_id(const _USER_INFO* entries, uint32_t count, uint64_t bioId, char* name,
                                       uint8_t* serial) {
    if ((!entries && count) || !name || !serial) return COSRET_ARGUMENTBAD;
    // Only the low byte takes part in the comparison: 0x103 looks for bio id 3.
    const uint8_t wanted = static_cast<uint8_t>(bioId & 0xFF);
    // The first match wins when several entries share a bio id, and a count above
    // BIOS_USER_INFO_MAX is cut to it.
    for (uint32_t i = 0; i < count && i < BIOS_USER_INFO_MAX; ++i) {
        TVBIO_LOG("UserName: %s, BioId: %d", entries[i].userName, entries[i].bioId);
        if (entries[i].bioId != wanted) continue;
        std::memset(name, 0, BIOS_USER_INFO_NAME_SIZE);
        // The entry's name always ends in a zero byte; strnlen keeps a hand-made one safe too.
        std::memcpy(name, entries[i].userName, strnlen(entries[i].userName, BIOS_USER_INFO_NAME_SIZE - 1));
        for (uint32_t k = 0; k < BIOS_USER_INFO_SN_SIZE; ++k) serial[k] = static_cast<uint8_t>(0x30 + k);
        return COSRET_OK;
    }
    // Without a match, name and serial are left as the caller passed them.
    return COSRET_DEV_DATA_NOT_FOUND;
}

COSRet get_user_name_and_sn_by_bio_id(uint64_t bioId, char* name, uint8_t* serial) {
    return get_user_name_and_sn_by_bio_id_from(TV_BIOS_INFO_FILE, bioId, name, serial);
}

COSRet get_user_name_and_sn_by_bio_id_from(const char* path, uint64_t bioId, char* name, uint8_t* serial) {
    return TVBIO_LOGGED([&]() -> COSRet {
        if (!path || !name || !serial) return COSRET_ARGUMENTBAD;
        _USER_INFO entries[BIOS_USER_INFO_MAX];
        uint32_t count = 0;
        int ret = get_bios_user_info_from(path, entries, &count);
        // Open and read failures become one code here, so the caller cannot tell them apart from
        // the result.
        if (ret == BIOS_USER_INFO_OPEN_FAIL || ret == BIOS_USER_INFO_READ_FAIL) return COSRET_FILE_NOT_FOUND;
        if (ret != BIOS_USER_INFO_OK) return COSRET_ARGUMENTBAD;
        return find_user_name_and_sn_by_bio_id(entries, count, bioId, name, serial);
    });
}
