// The vendor SCSI command blocks of the module behind a USB disk interface. Every
// exchange is two SCSI commands: a write whose data is the module frame, then a read
// that fetches the reply. What the mass-storage transport is handed starts with the
// length of the command block that follows (16).
#pragma once
#include <cstdint>

constexpr uint64_t MASSSTORAGE_CDB_LEN = 16;
constexpr uint64_t MASSSTORAGE_CDB_PART = 1 + MASSSTORAGE_CDB_LEN;  // length byte and block
constexpr uint64_t MASSSTORAGE_DEFAULT_READ = 1000;

// Writes the length byte and the command block: 10, EF, 01 (write) or 02 (read),
// and 14 zero bytes.
void MassStorage_PutModuleCdb(bool write, uint8_t out[MASSSTORAGE_CDB_PART]);
