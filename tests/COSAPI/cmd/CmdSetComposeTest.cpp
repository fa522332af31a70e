// Kind names, the composers' checks and what they keep, and the reply side of a
// command: its receive buffer.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CmdSets.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each row holds a factory instead of an object, so a kind is built only when its row is reached,
// and its name is read through a CmdSet pointer as generic code would read it. The table is kept
// by hand: a new kind is covered only once it has a row here.
TEST(CmdSetKinds, EveryKindCarriesItsExactName) {
    const struct {
        std::function<std::unique_ptr<CmdSet>()> make;
        const char* name;
    } rows[] = {
        {[] { return std::make_unique<CmdSet_UKey>(); }, "CMDSET_UKEY"},
        {[] { return std::make_unique<CmdSet_UKeyEx>(); }, "CMDSET_UKEYEX"},
        {[] { return std::make_unique<CmdSet_UKeyEx2>(); }, "CMDSET_UKEYEX2"},
        {[] { return std::make_unique<CmdSet_UKeyEx_LittleEndian>(); }, "CMDSET_UKEYEX_LITTLEENDIAN"},
        {[] { return std::make_unique<CmdSet_UartUKeyEx>(); }, "CMDSET_UARTUKEYEX"},
        {[] { return std::make_unique<CmdSet_UKeyBin>(); }, "CMDSET_UKEYBIN"},
        {[] { return std::make_unique<CmdSet_SModule>(); }, "CMDSET_SMODULE"},
        {[] { return std::make_unique<CmdSet_SModuleBin>(); }, "CMDSET_SMODULEBIN"},
        {[] { return std::make_unique<CmdSet_BinStream>(); }, "CMDSET_BINSTREAM"},
        {[] { return std::make_unique<CmdSet_PureBinStream>(); }, "CMDSET_PUREBINSTREAM"},
        {[] { return std::make_unique<CmdSet_Kelvaq>(); }, "CMDSET_KELVAQ"},
        {[] { return std::make_unique<CmdSet_WOQ>(); }, "CMDSET_WOQ"},
        {[] { return std::make_unique<CmdSet_LockModule>(); }, "CMDSET_LOCKMODULE"},
        {[] { return std::make_unique<CmdSet_LockModuleBin>(); }, "CMDSET_LOCKMODULEBIN"},
        {[] { return std::make_unique<CmdSet_Reader>(); }, "CMDSET_READER"},
        {[] { return std::make_unique<CmdSet_Simplest>(); }, "CMDSET_SIMPLEST"},
        {[] { return std::make_unique<CmdSet_VUZBinCmd>(); }, "CMDSET_VUZBINCMD"},
        {[] { return std::make_unique<CmdSet_VUZTextCmd>(); }, "CMDSET_VUZTEXTCMD"},
    };
    for (const auto& row : rows) {
        // A new object for each row, because the two buffer checks below hold only until something
        // gives the command a receive buffer.
        auto cmd = row.make();
        EXPECT_EQ(row.name, cmd->getName());
        // A fresh command has no receive buffer yet.
        EXPECT_EQ(nullptr, cmd->getInData()) << row.name;
        // Null pointer and length 0 go together in this state; after resetInData the same getter
        // reports a capacity instead.
        EXPECT_EQ(0u, cmd->getInDataLen()) << row.name;
    }
}

// Each row composes on a command local to its lambda, so no row sees state left by another and
// rows can be added or reordered freely. The composers differ in how they treat data with length
// 0: the module, disk, reader and bridge forms refuse it, while the plain stream takes it as an
// empty payload.
TEST(CmdSetCompose, ChecksOfEveryComposer) {
    // Static storage lets the captureless lambdas name the array. It must stay longer than the
    // largest length passed with it, the 256 of the reader row; only the first three bytes are
    // non-zero, and these rows check the return code alone.
    static const uint8_t d[300] = {1, 2, 3};
    static const uint8_t addr[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const struct {
        const char* what;
        std::function<COSRet()> compose;
        COSRet expected;
    } rows[] = {
        // Data and length together or not at all.
        {"module: data and length", [] { CmdSet_SModule c; return c.compose(0x31, d, 3); }, COSRET_OK},
        {"module: neither", [] { CmdSet_SModule c; return c.compose(0x31, nullptr, 0); }, COSRET_OK},
        {"module: data with length 0", [] { CmdSet_SModule c; return c.compose(0x31, d, 0); }, COSRET_ARGUMENTBAD},
        {"module: length without data", [] { CmdSet_SModule c; return c.compose(0x31, nullptr, 3); },
         COSRET_ARGUMENTBAD},
        {"disk: data and length", [] { CmdSet_Kelvaq c; return c.compose(0x81, d, 3); }, COSRET_OK},
        {"disk: neither", [] { CmdSet_Kelvaq c; return c.compose(0x81, nullptr, 0); }, COSRET_OK},
        {"disk: data with length 0", [] { CmdSet_Kelvaq c; return c.compose(0x81, d, 0); }, COSRET_ARGUMENTBAD},
        {"disk: length without data", [] { CmdSet_Kelvaq c; return c.compose(0x81, nullptr, 1); },
         COSRET_ARGUMENTBAD},
        {"reader: data and length", [] { CmdSet_Reader c; return c.compose(0xA4, 4, 0, d, 2); }, COSRET_OK},
        {"reader: neither", [] { CmdSet_Reader c; return c.compose(0xA4, 4, 0, nullptr, 0); }, COSRET_OK},
        {"reader: data with length 0", [] { CmdSet_Reader c; return c.compose(0xA4, 4, 0, d, 0); },
         COSRET_ARGUMENTBAD},
        {"reader: length without data", [] { CmdSet_Reader c; return c.compose(0xA4, 4, 0, nullptr, 2); },
         COSRET_ARGUMENTBAD},
        {"reader: 255 bytes fit Lc", [] { CmdSet_Reader c; return c.compose(0xA4, 4, 0, d, 255); }, COSRET_OK},
        {"reader: 256 bytes do not", [] { CmdSet_Reader c; return c.compose(0xA4, 4, 0, d, 256); },
         COSRET_DATA_LEN_ERROR},
        {"bridge data form", [] { CmdSet_Simplest c; return c.compose(0x10, d, 3); }, COSRET_OK},
        {"bridge data form: data with length 0", [] { CmdSet_Simplest c; return c.compose(0x10, d, 0); },
         COSRET_ARGUMENTBAD},
        {"bridge data form: length without data",
         [] { CmdSet_Simplest c; return c.compose(0x10, static_cast<const uint8_t*>(nullptr), 3); },
         COSRET_ARGUMENTBAD},
        {"bridge data form: 65536 bytes do not fit",
         [] {
             // 65536 is 0x10000, the first size that 16 bits cannot express, matching the limit
             // the value form meets two rows further on. Being static, the vector is built on the
             // first call and kept.
             static Bytes big(65536);
             CmdSet_Simplest c;
             return c.compose(0x10, big.data(), big.size());
         },
         COSRET_DATA_LEN_ERROR},
        {"bridge value form", [] { CmdSet_Simplest c; return c.compose(0x10, uint64_t{0xFFFF}); }, COSRET_OK},
        {"bridge value over 16 bits", [] { CmdSet_Simplest c; return c.compose(0x10, uint64_t{0x10000}); },
         COSRET_DATA_LEN_ERROR},
        {"bridge command only", [] { CmdSet_Simplest c; return c.compose(0x10); }, COSRET_OK},

        // Byte strings: a length needs bytes; no bytes and length 0 is an empty payload.
        {"stream: empty", [] { CmdSet_BinStream c; return c.compose(nullptr, 0); }, COSRET_OK},
        {"stream: bytes with length 0", [] { CmdSet_BinStream c; return c.compose(d, 0); }, COSRET_OK},
        {"stream: length without bytes", [] { CmdSet_BinStream c; return c.compose(nullptr, 1); },
         COSRET_ARGUMENTBAD},
        {"pure stream: length without bytes", [] { CmdSet_PureBinStream c; return c.compose(nullptr, 1); },
         COSRET_ARGUMENTBAD},
        {"module packet: length without bytes", [] { CmdSet_SModuleBin c; return c.compose(nullptr, 9); },
         COSRET_ARGUMENTBAD},
        {"module packet", [] { CmdSet_SModuleBin c; return c.compose(d, 9); }, COSRET_OK},
        {"lock packet: length without bytes", [] { CmdSet_LockModuleBin c; return c.compose(nullptr, 2); },
         COSRET_ARGUMENTBAD},
        {"hex line: length without bytes", [] { CmdSet_VUZBinCmd c; return c.compose(nullptr, 2); },
         COSRET_ARGUMENTBAD},
        {"text line: length without bytes", [] { CmdSet_VUZTextCmd c; return c.compose(nullptr, 2); },
         COSRET_ARGUMENTBAD},
        {"text line: empty", [] { CmdSet_VUZTextCmd c; return c.compose(nullptr, 0); }, COSRET_OK},

        // Loader command block: the body needs bytes, the header fits 14 bytes.
        {"loader: body length without body", [] { CmdSet_WOQ c; return c.compose(0xC0, d, 4, nullptr, 5); },
         COSRET_ARGUMENTBAD},
        {"loader: header length without header", [] { CmdSet_WOQ c; return c.compose(0xC0, nullptr, 4, d, 5); },
         COSRET_OK},
        {"loader: 14 header bytes", [] { CmdSet_WOQ c; return c.compose(0xC0, d, 14, nullptr, 0); }, COSRET_OK},
        {"loader: 15 header bytes do not fit", [] { CmdSet_WOQ c; return c.compose(0xC0, d, 15, nullptr, 0); },
         COSRET_DATA_LEN_ERROR},

        // Lock-module package: the address is required.
        {"lock package", [] { CmdSet_LockModule c; return c.compose_package(CmdSet_LockModule::PACKAGE_COMMAND,
                                                                           addr, 0x01, d, 3); },
         COSRET_OK},
        {"lock package without address",
         [] { CmdSet_LockModule c; return c.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, nullptr, 1, d, 3); },
         COSRET_ARGUMENTBAD},
    };
    // A failed expectation does not stop the loop, so one run reports every wrong row, each by its
    // label.
    for (const auto& row : rows) EXPECT_EQ(row.expected, row.compose()) << row.what;
}

// The comparisons are on addresses, not contents: these commands hold the caller's pointer, so the
// caller's bytes must outlive the command's use and a change to them shows through it.
TEST(CmdSetCompose, BorrowedDataIsKeptAsAPointer) {
    Bytes data = {0x01, 0x02, 0x03};
    CmdSet_SModule module;
    ASSERT_EQ(COSRET_OK, module.compose(0x31, data.data(), data.size()));
    EXPECT_EQ(0x31, module.getCommand());
    EXPECT_EQ(data.data(), module.getData());
    EXPECT_EQ(3u, module.getDataLen());

    // One object is composed three times in different forms, which shows that each accepted
    // compose also switches the form reported by getForm.
    CmdSet_Simplest bridge;
    // The explicit uint64_t selects the overload that takes a value; the call with the command
    // alone and the one with pointer and length select the other two.
    ASSERT_EQ(COSRET_OK, bridge.compose(0x22, uint64_t{0x1234}));
    EXPECT_EQ(CmdSet_Simplest::FORM_VALUE, bridge.getForm());
    EXPECT_EQ(0x1234u, bridge.getValue());
    ASSERT_EQ(COSRET_OK, bridge.compose(0x23));
    EXPECT_EQ(CmdSet_Simplest::FORM_COMMAND_ONLY, bridge.getForm());
    EXPECT_EQ(0x23, bridge.getCommand());
    ASSERT_EQ(COSRET_OK, bridge.compose(0x24, data.data(), data.size()));
    EXPECT_EQ(CmdSet_Simplest::FORM_DATA, bridge.getForm());
    EXPECT_EQ(data.data(), bridge.getData());
    EXPECT_EQ(3u, bridge.getDataLen());

    // A refused compose keeps what was composed before.
    EXPECT_EQ(COSRET_ARGUMENTBAD, module.compose(0x40, nullptr, 2));
    // The refused call asked for command 0x40, yet 0x31 and the old pointer remain. The arguments
    // therefore have to be checked before any member is assigned, or a failed compose would leave
    // a half-changed command.
    EXPECT_EQ(0x31, module.getCommand());
    EXPECT_EQ(data.data(), module.getData());
}

// Unlike the borrowing commands above, this one has to copy the data during compose_package, so
// the source need not live on after the call.
TEST(CmdSetCompose, LockPackageOwnsItsContent) {
    const uint8_t address[4] = {0x12, 0x34, 0x56, 0x78};
    Bytes data = {0xAA, 0xBB};
    CmdSet_LockModule pkg;
    ASSERT_EQ(COSRET_OK, pkg.compose_package(CmdSet_LockModule::PACKAGE_ACK, address, 0x33, data.data(), data.size()));
    data[0] = 0x00;  // the caller's bytes may change or go away
    EXPECT_EQ(CmdSet_LockModule::PACKAGE_ACK, pkg.getPackageType());
    EXPECT_EQ(Bytes(address, address + 4), Bytes(pkg.getAddress(), pkg.getAddress() + 4));
    EXPECT_EQ(0x33, pkg.getCode());
    // An assertion, because the next line reads two bytes through getData and must not run if
    // fewer are held.
    ASSERT_EQ(2u, pkg.getDataLen());
    // Still 0xAA first, although the source now starts with 0x00: the package reads from its own
    // copy.
    EXPECT_EQ((Bytes{0xAA, 0xBB}), Bytes(pkg.getData(), pkg.getData() + 2));

    // The next package replaces the content; no data leaves it empty.
    ASSERT_EQ(COSRET_OK, pkg.compose_package(CmdSet_LockModule::PACKAGE_END_OF_DATA, address, 0, nullptr, 5));
    // The call passed length 5 with a null pointer and was accepted, with the length dropped to 0.
    // The module composer answers the same pairing with COSRET_ARGUMENTBAD, so the two rules must
    // not be merged.
    EXPECT_EQ(0u, pkg.getDataLen());
    EXPECT_EQ(nullptr, pkg.getData());
    ASSERT_EQ(COSRET_OK, pkg.compose_package(CmdSet_LockModule::PACKAGE_DATA, address, 0, data.data(), 0));
    EXPECT_EQ(0u, pkg.getDataLen());
}

// The in-data length has two meanings in turn: after resetInData it is the room available, and
// after fillInData it is the size of the reply.
TEST(CmdSetReply, ResetInDataKeepsOneBufferAndRestoresTheCapacity) {
    CmdSet_SModule reply;
    ASSERT_EQ(COSRET_OK, reply.resetInData());
    uint8_t* buffer = reply.getInData();
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(102400u, reply.getInDataLen());

    const Bytes payload = {9, 8, 7};
    ASSERT_EQ(COSRET_OK, reply.fillInData(payload.data(), payload.size()));
    EXPECT_EQ(3u, reply.getInDataLen());

    // Needed before a command object is used for another exchange: the length is 3 from the last
    // reply, and fillInData would take that as the capacity.
    ASSERT_EQ(COSRET_OK, reply.resetInData());
    // The same address as before, so the second reset reuses the allocation and a pointer taken
    // earlier still refers to the current buffer.
    EXPECT_EQ(buffer, reply.getInData());
    EXPECT_EQ(102400u, reply.getInDataLen());
    // The buffer is not cleared between attempts.
    EXPECT_EQ(payload, Bytes(buffer, buffer + 3));
}

// The big reply is one byte longer than the default capacity of 102400, so the same input is
// accepted without a buffer and refused with one.
TEST(CmdSetReply, FillInDataFollowsTheReplyContract) {
    const Bytes big(102401, 0x5A);

    // Without a receive buffer only the length is learnt.
    CmdSet_BinStream lengthOnly;
    EXPECT_EQ(COSRET_OK, lengthOnly.fillInData(big.data(), big.size()));
    // Success here does not mean that bytes were stored, so a caller has to look at getInData
    // before reading a reply.
    EXPECT_EQ(big.size(), lengthOnly.getInDataLen());
    EXPECT_EQ(nullptr, lengthOnly.getInData());

    // With one, more than the capacity is refused and nothing changes.
    CmdSet_BinStream reply;
    reply.resetInData();
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, reply.fillInData(big.data(), big.size()));
    // After the refusal the length is still the capacity, not the 102401 bytes offered, which is
    // why the exact-size fill that follows can succeed without another reset.
    EXPECT_EQ(102400u, reply.getInDataLen());
    EXPECT_EQ(COSRET_OK, reply.fillInData(big.data(), 102400));
    EXPECT_EQ(102400u, reply.getInDataLen());
    // Index 102399 is the last byte of the buffer, so this shows that the copy ran to the very
    // end.
    EXPECT_EQ(0x5A, reply.getInData()[102399]);

    // The capacity is what the length says before the exchange.
    reply.setInDataLen(4);
    // The allocation still has 102400 bytes, but the length was lowered to 4, so 5 bytes are
    // refused. The refusal leaves the 4 in place and the next fill just fits.
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, reply.fillInData(big.data(), 5));
    EXPECT_EQ(COSRET_OK, reply.fillInData(big.data(), 4));
    // A null source is valid when the size is 0: an empty reply is a success and sets the length
    // to 0.
    EXPECT_EQ(COSRET_OK, reply.fillInData(nullptr, 0));
    EXPECT_EQ(0u, reply.getInDataLen());
}

// These fields are plain storage that can be set without a compose or an exchange: the status word
// starts at 0 and reads back exactly as written.
TEST(CmdSetReply, StatusFieldsAreTheFramingsToWrite) {
    CmdSet_UKeyEx apdu;
    EXPECT_EQ(0u, apdu.getSW());
    apdu.setSW(0x6A82);
    EXPECT_EQ(0x6A82u, apdu.getSW());

    CmdSet_Kelvaq disk;
    // Command and status are given different values so that a setter writing to the other's field
    // would show up in the two checks.
    disk.setCommand(0xD4);
    disk.setStatus(15);
    EXPECT_EQ(0xD4, disk.getCommand());
    EXPECT_EQ(15, disk.getStatus());
}

}  // namespace
