// The firmware's own fingerprint users, as the platform's firmware support publishes
// them in a read-only table (5152 bytes: a 32-byte head and ten 512-byte slots).
// Only the user name and the bio id of an entry are used by the driver.
#pragma once
#include <cstddef>
#include <cstdint>

#include "COSRet.h"

enum : uint32_t {
    BIOS_USER_INFO_FILE_SIZE = 5152,
    BIOS_USER_INFO_HEAD_SIZE = 32,
    BIOS_USER_INFO_SLOT_SIZE = 512,
    BIOS_USER_INFO_MAX = 10,            // slots in the table, and the room an entry array needs
    BIOS_USER_INFO_FIXED_SLOTS = 3,     // slots 0, 1 and 2 are always taken
    BIOS_USER_INFO_NAME_SIZE = 33,      // 32 characters and a terminating zero byte
    BIOS_USER_INFO_SN_SIZE = 16,
    BIOS_USER_INFO_SLOT_IN_USE = 0x20,  // flags byte: slot in use (slots 3 to 9)
    BIOS_USER_INFO_FLAG_MASK = 0x30,    // the two flag bits copied into an entry
};

// Results of get_bios_user_info.
enum : int {
    BIOS_USER_INFO_OK = 0,
    BIOS_USER_INFO_ARGUMENTBAD = 1,
    BIOS_USER_INFO_OPEN_FAIL = 2,
    BIOS_USER_INFO_READ_FAIL = 3,
};

// One entry of the table.
struct _USER_INFO {
    char userName[BIOS_USER_INFO_NAME_SIZE];
    uint8_t block[128];
    uint16_t value16;
    uint8_t value8a;
    uint8_t value8b;
    uint32_t value32;
    uint8_t flags;  // only the bits 0x10 and 0x20 of the slot's flags byte
    uint8_t bioId;
};

// Reads the table at TV_BIOS_INFO_FILE into entries (room for BIOS_USER_INFO_MAX) and
// writes the number of entries taken (3 to 10). The file is opened at most four
// times, one second apart. Returns 0, 2 when the file cannot be opened, 3 when it
// cannot be read (1 for a null argument).
int get_bios_user_info(_USER_INFO* entries, uint32_t* count);
// The same for a table at another path (tests; the driver always reads the fixed one).
int get_bios_user_info_from(const char* path, _USER_INFO* entries, uint32_t* count);
// The entries of a table's bytes as read: `length` bytes at `table` (null for none), a
// shorter table reading as zeros beyond its end; bytes past the table's 5152 are not
// looked at. 0, or 1 for a null entries or count, or a null table with a length.
int parse_bios_user_info(const uint8_t* table, size_t length, _USER_INFO* entries, uint32_t* count);

// Looks the low byte of bioId up in entries already read: the user name (up to its
// first zero byte, into name of BIOS_USER_INFO_NAME_SIZE bytes) and the serial, the
// 16 bytes 0x30 to 0x3F, into serial of BIOS_USER_INFO_SN_SIZE bytes.
// 0, "DEV_DATA_NOT_FOUND" when no entry has that bio id, "ARGUMENTBAD".
COSRet find_user_name_and_sn_by_bio_id(const _USER_INFO* entries, uint32_t count, uint64_t bioId, char* name,
                                       uint8_t* serial);

// Reads the table and looks bioId up in it: 0, "FILE_NOT_FOUND" when the table
// cannot be opened or read, "DEV_DATA_NOT_FOUND", "ARGUMENTBAD".
COSRet get_user_name_and_sn_by_bio_id(uint64_t bioId, char* name, uint8_t* serial);
COSRet get_user_name_and_sn_by_bio_id_from(const char* path, uint64_t bioId, char* name, uint8_t* serial);
