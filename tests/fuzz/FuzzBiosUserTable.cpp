// The firmware's table of fingerprint users: the entries read from the table's bytes,
// and the look-up of a user by bio id in them.
#include <cstring>
#include <memory>

#include "FuzzTargets.h"
#include "user_info.h"

namespace {
// Offsets within a slot: the flags byte and the bio id.
constexpr size_t kFlags = 233;
constexpr size_t kBioId = 236;
}  // namespace

// The input is the table as read (of any length).
int TvFuzz_BiosUserTable(const uint8_t* data, size_t size) {
    TvFuzz_Quiet();
    // Room for exactly the entries the table can hold.
    std::unique_ptr<_USER_INFO[]> entries(new _USER_INFO[BIOS_USER_INFO_MAX]);
    uint32_t count = 0;
    TvFuzz_Check(parse_bios_user_info(data, size, entries.get(), &count) == BIOS_USER_INFO_OK);

    // The fixed slots and those flagged in use, each as its slot holds it; bytes past
    // the input read as zeros.
    auto byte = [&](size_t at) -> uint8_t { return at < size ? data[at] : 0; };
    uint32_t expected = 0;
    for (uint32_t slot = 0; slot < BIOS_USER_INFO_MAX; ++slot) {
        const size_t base = BIOS_USER_INFO_HEAD_SIZE + static_cast<size_t>(slot) * BIOS_USER_INFO_SLOT_SIZE;
        if (slot >= BIOS_USER_INFO_FIXED_SLOTS && !(byte(base + kFlags) & BIOS_USER_INFO_SLOT_IN_USE)) continue;
        TvFuzz_Check(expected < count);
        const _USER_INFO& e = entries[expected++];
        const size_t nameLen = strnlen(e.userName, BIOS_USER_INFO_NAME_SIZE);
        TvFuzz_Check(nameLen < BIOS_USER_INFO_NAME_SIZE);
        for (size_t i = 0; i < nameLen; ++i) TvFuzz_Check(static_cast<uint8_t>(e.userName[i]) == byte(base + i));
        TvFuzz_Check(nameLen == BIOS_USER_INFO_NAME_SIZE - 1 || byte(base + nameLen) == 0);
        TvFuzz_Check(e.bioId == byte(base + kBioId) && e.flags == (byte(base + kFlags) & BIOS_USER_INFO_FLAG_MASK));
    }
    TvFuzz_Check(count == expected && count >= BIOS_USER_INFO_FIXED_SLOTS);

    // Every entry's bio id finds the first entry that has it; another finds nothing.
    bool used[256] = {};
    for (uint32_t i = 0; i < count; ++i) used[entries[i].bioId] = true;
    for (uint32_t i = 0; i < count; ++i) {
        char name[BIOS_USER_INFO_NAME_SIZE];
        uint8_t serial[BIOS_USER_INFO_SN_SIZE];
        TvFuzz_Check(find_user_name_and_sn_by_bio_id(entries.get(), count, 0x100u | entries[i].bioId, name, serial) ==
                     COSRET_OK);
        uint32_t firstWithId = 0;
        while (entries[firstWithId].bioId != entries[i].bioId) ++firstWithId;
        TvFuzz_Check(std::strcmp(name, entries[firstWithId].userName) == 0);
    }
    for (unsigned id = 0; id < 256; ++id) {
        if (used[id]) continue;
        char name[BIOS_USER_INFO_NAME_SIZE];
        uint8_t serial[BIOS_USER_INFO_SN_SIZE];
        TvFuzz_Check(find_user_name_and_sn_by_bio_id(entries.get(), count, id, name, serial) ==
                     COSRET_DEV_DATA_NOT_FOUND);
        break;
    }
    return 0;
}
