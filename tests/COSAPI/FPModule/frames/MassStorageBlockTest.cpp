/*
 * Checks the 17-byte command part that precedes a module frame in a mass-storage transfer, by
 * itself and with a real frame behind it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "MassStorageBlock.h"
#include "ModuleFrame.h"

typedef std::vector<uint8_t> Bytes;

TEST(MassStorageBlock, GoldenCommandBlocks) {
    uint8_t out[MASSSTORAGE_CDB_PART];
    // The flag changes just the third byte: 0x02 for false, 0x01 for true.
    MassStorage_PutModuleCdb(false, out);
    EXPECT_EQ(Bytes({0x10, 0xEF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), Bytes(out, out + sizeof out));
    MassStorage_PutModuleCdb(true, out);
    EXPECT_EQ(Bytes({0x10, 0xEF, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), Bytes(out, out + sizeof out));
}

TEST(MassStorageBlock, WriteStepCarriesTheModuleFrame) {
    // A plain module command 0x1F is written as 28 bytes.
    Bytes out(28);
    MassStorage_PutModuleCdb(true, out.data());
    const uint8_t code = 0x1F;
    // len goes in as the room left, 28 - 17 = 11, which a one-byte command fills exactly: 10 bytes
    // of framing plus the code.
    uint64_t len = out.size() - MASSSTORAGE_CDB_PART;
    ASSERT_EQ(COSRET_OK, ModuleFrame_Wrap(nullptr, &code, 1, nullptr, 0, out.data() + MASSSTORAGE_CDB_PART, &len));
    EXPECT_EQ(Bytes({0x10, 0xEF, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00,
                     0x00, 0x01, 0x1F, 0xE8, 0x76}),
              out);
}
