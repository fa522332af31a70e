/*
 * Fills in the length-prefixed vendor command block that selects the write or the read half of an
 * exchange.
 */
#include "MassStorageBlock.h"

#include <cstring>

void MassStorage_PutModuleCdb(bool write, uint8_t out[MASSSTORAGE_CDB_PART]) {
    std::memset(out, 0, MASSSTORAGE_CDB_PART);
    out[0] = static_cast<uint8_t>(MASSSTORAGE_CDB_LEN);
    out[1] = 0xEF;
    out[2] = write ? 0x01 : 0x02;
}
