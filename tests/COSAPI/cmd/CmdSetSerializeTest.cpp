// Golden bytes of every command kind that lays itself out, and the serialize
// contract (length query, short buffer, missing case, lengths that do not fit).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "../../TestBytes.h"
#include "CmdSets.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The bytes run 1, 8, 15 and so on modulo 256. Since 7 is odd, 256 neighbours are all different,
// so shifted or dropped data is noticed. The first zero byte comes at index 73 (73 * 7 + 1 = 512),
// which keeps short patterns distinct from the zeros expected for null data.
Bytes pattern(uint64_t len) {
    Bytes b(len);
    for (uint64_t i = 0; i < len; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

using tvtest::cat;

enum Kind { UKEY, UKEYEX, UKEYEX2, UKEYEX_LE, UARTUKEYEX };

// Returns the base type so that the tests compose and serialize through CmdSet_APDU whatever the
// kind. A new Kind needs a case here: callers use the result without a null check.
std::unique_ptr<CmdSet_APDU> make(Kind kind) {
    switch (kind) {
    case UKEY: return std::make_unique<CmdSet_UKey>();
    case UKEYEX: return std::make_unique<CmdSet_UKeyEx>();
    case UKEYEX2: return std::make_unique<CmdSet_UKeyEx2>();
    case UKEYEX_LE: return std::make_unique<CmdSet_UKeyEx_LittleEndian>();
    case UARTUKEYEX: return std::make_unique<CmdSet_UartUKeyEx>();
    }
    return nullptr;
}

// Marks rows that have no Le. The value never reaches a command, because composeRow passes le on
// only in cases 2 and 4.
constexpr uint64_t NO_LE = ~0ull;

// On success the expected APDU is head, data and tail in that order. When result is an error, head
// and tail are empty and not looked at.
struct Row {
    const char* what;
    Kind kind;
    // Selects the compose overload: 1 is the header alone, 2 adds Le, 3 adds data, 4 adds data and
    // Le.
    int apduCase;
    uint64_t dataLen;  // data bytes are pattern(dataLen), or zeros without data
    // Passes a null pointer together with dataLen, which is accepted and sends that many zeros.
    bool nullData;
    uint64_t le;
    // What serialize returns; compose is expected to succeed in these rows even when a length does
    // not fit.
    COSRet result;
    Bytes head;  // bytes before the data
    Bytes tail;  // bytes after the data
};

// Header used throughout: CLA 80, INS 38, P1 01, P2 02.
const Bytes H = {0x80, 0x38, 0x01, 0x02};

// The rows sit on the edges of the length fields. One byte of Lc holds up to 255, while Le may be
// 256 because it is sent as 00, the same byte as Le 0; 257 is refused. With two bytes the limits
// are 65535 for Lc and 65536 for Le, again sent as zeros. H is copied during initialisation and
// must stay defined above the table.
const Row kRows[] = {
    // ISO 7816 short form.
    {"short case 1", UKEY, 1, 0, false, NO_LE, COSRET_OK, H, {}},
    {"short case 2", UKEY, 2, 0, false, 0x10, COSRET_OK, cat(H, {0x10}), {}},
    {"short case 2, Le 256 is one zero byte", UKEY, 2, 0, false, 0x100, COSRET_OK, cat(H, {0x00}), {}},
    {"short case 2, Le 0", UKEY, 2, 0, false, 0, COSRET_OK, cat(H, {0x00}), {}},
    {"short case 3", UKEY, 3, 3, false, NO_LE, COSRET_OK, cat(H, {0x03}), {}},
    {"short case 3, 255 bytes", UKEY, 3, 255, false, NO_LE, COSRET_OK, cat(H, {0xFF}), {}},
    {"short case 3, no data", UKEY, 3, 0, false, NO_LE, COSRET_OK, cat(H, {0x00}), {}},
    {"short case 4", UKEY, 4, 2, false, 0x20, COSRET_OK, cat(H, {0x02}), {0x20}},
    {"short case 4, Le 256", UKEY, 4, 2, false, 0x100, COSRET_OK, cat(H, {0x02}), {0x00}},
    {"short case 3, 256 bytes do not fit Lc", UKEY, 3, 256, false, NO_LE, COSRET_DATA_LEN_ERROR, {}, {}},
    {"short case 2, Le 257 does not fit", UKEY, 2, 0, false, 0x101, COSRET_DATA_LEN_ERROR, {}, {}},
    {"short case 4, Le 257 does not fit", UKEY, 4, 1, false, 0x101, COSRET_DATA_LEN_ERROR, {}, {}},
    {"short case 3, null data sends zeros", UKEY, 3, 4, true, NO_LE, COSRET_OK, cat(H, {0x04}), {}},

    // ISO 7816 extended form.
    {"extended case 1", UKEYEX, 1, 0, false, NO_LE, COSRET_OK, H, {}},
    {"extended case 2, Le 0", UKEYEX, 2, 0, false, 0, COSRET_OK, cat(H, {0x00, 0x00, 0x00}), {}},
    {"extended case 2", UKEYEX, 2, 0, false, 0x1234, COSRET_OK, cat(H, {0x00, 0x12, 0x34}), {}},
    {"extended case 2, Le 65536", UKEYEX, 2, 0, false, 0x10000, COSRET_OK, cat(H, {0x00, 0x00, 0x00}), {}},
    {"extended case 3, 300 bytes", UKEYEX, 3, 300, false, NO_LE, COSRET_OK, cat(H, {0x00, 0x01, 0x2C}), {}},
    {"extended case 3, no data", UKEYEX, 3, 0, false, NO_LE, COSRET_OK, cat(H, {0x00, 0x00, 0x00}), {}},
    {"extended case 3, 65535 bytes", UKEYEX, 3, 65535, false, NO_LE, COSRET_OK, cat(H, {0x00, 0xFF, 0xFF}),
     {}},
    {"extended case 4", UKEYEX, 4, 2, false, 0x100, COSRET_OK, cat(H, {0x00, 0x00, 0x02}), {0x01, 0x00}},
    {"extended case 4, Le 0", UKEYEX, 4, 2, false, 0, COSRET_OK, cat(H, {0x00, 0x00, 0x02}), {0x00, 0x00}},
    {"extended case 3, null data sends zeros", UKEYEX, 3, 5, true, NO_LE, COSRET_OK,
     cat(H, {0x00, 0x00, 0x05}), {}},
    {"extended case 3, 65536 bytes do not fit", UKEYEX, 3, 65536, false, NO_LE, COSRET_DATA_LEN_ERROR, {}, {}},
    {"extended case 2, Le 65537 does not fit", UKEYEX, 2, 0, false, 0x10001, COSRET_DATA_LEN_ERROR, {}, {}},
    {"extended case 4, 65536 bytes do not fit", UKEYEX, 4, 65536, false, 1, COSRET_DATA_LEN_ERROR, {}, {}},

    // Two-byte lengths without the 00 marker.
    {"marker-less case 1", UKEYEX2, 1, 0, false, NO_LE, COSRET_OK, H, {}},
    {"marker-less case 2, Le 0", UKEYEX2, 2, 0, false, 0, COSRET_OK, cat(H, {0x00, 0x00}), {}},
    {"marker-less case 2", UKEYEX2, 2, 0, false, 0x0102, COSRET_OK, cat(H, {0x01, 0x02}), {}},
    {"marker-less case 3, 300 bytes", UKEYEX2, 3, 300, false, NO_LE, COSRET_OK, cat(H, {0x01, 0x2C}), {}},
    {"marker-less case 4", UKEYEX2, 4, 3, false, 0x0203, COSRET_OK, cat(H, {0x00, 0x03}), {0x02, 0x03}},
    {"marker-less case 3, 65536 bytes do not fit", UKEYEX2, 3, 65536, false, NO_LE, COSRET_DATA_LEN_ERROR, {},
     {}},

    // Extended with lengths low byte first.
    {"little-endian case 1", UKEYEX_LE, 1, 0, false, NO_LE, COSRET_OK, H, {}},
    {"little-endian case 2", UKEYEX_LE, 2, 0, false, 0x1234, COSRET_OK, cat(H, {0x00, 0x34, 0x12}), {}},
    {"little-endian case 3, 300 bytes", UKEYEX_LE, 3, 300, false, NO_LE, COSRET_OK,
     cat(H, {0x00, 0x2C, 0x01}), {}},
    {"little-endian case 4", UKEYEX_LE, 4, 2, false, 0x0105, COSRET_OK, cat(H, {0x00, 0x02, 0x00}),
     {0x05, 0x01}},
    {"little-endian case 2, Le 65537 does not fit", UKEYEX_LE, 2, 0, false, 0x10001, COSRET_DATA_LEN_ERROR, {},
     {}},

    // The UART-bridged kind sends the extended bytes.
    {"UART case 4", UARTUKEYEX, 4, 2, false, 0x100, COSRET_OK, cat(H, {0x00, 0x00, 0x02}), {0x01, 0x00}},
    {"UART case 3, 300 bytes", UARTUKEYEX, 3, 300, false, NO_LE, COSRET_OK, cat(H, {0x00, 0x01, 0x2C}), {}},
};

// A failed ASSERT leaves only this function, not the test that called it, so the caller would go
// on to serialize.
void composeRow(CmdSet_APDU& cmd, const Row& row, const Bytes& data) {
    // Only the pointer is dropped; row.dataLen is still passed as the length below.
    const uint8_t* p = row.nullData ? nullptr : data.data();
    switch (row.apduCase) {
    case 1: ASSERT_EQ(COSRET_OK, cmd.compose(H[0], H[1], H[2], H[3])); break;
    case 2: ASSERT_EQ(COSRET_OK, cmd.compose(H[0], H[1], H[2], H[3], row.le)); break;
    case 3: ASSERT_EQ(COSRET_OK, cmd.compose(H[0], H[1], H[2], H[3], p, row.dataLen)); break;
    case 4: ASSERT_EQ(COSRET_OK, cmd.compose(H[0], H[1], H[2], H[3], p, row.dataLen, row.le)); break;
    }
}

TEST(CmdSetSerialize, GoldenBytesOfTheISO7816Kinds) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        auto cmd = make(row.kind);
        // Kept alive until both serialize calls are done, so the test does not depend on whether
        // the command copies the bytes or borrows them.
        const Bytes data = pattern(row.dataLen);
        composeRow(*cmd, row, data);

        uint64_t len = 0;
        // The length query must give the same verdict as a real write, so a length that does not
        // fit is reported before any buffer exists.
        ASSERT_EQ(row.result, cmd->serialize(nullptr, &len));
        if (row.result != COSRET_OK) {
            // Also with a buffer large enough for any cut form: nothing is written.
            Bytes out(row.dataLen + 16, 0xEE);
            len = out.size();
            EXPECT_EQ(row.result, cmd->serialize(out.data(), &len));
            EXPECT_EQ(out.size(), len);
            EXPECT_EQ(Bytes(out.size(), 0xEE), out);
            continue;
        }
        // For null data with length 4 in short form this gives 80 38 01 02 04 00 00 00 00.
        const Bytes expected = cat({row.head, row.nullData ? Bytes(row.dataLen, 0) : data, row.tail});
        ASSERT_EQ(expected.size(), len);
        // The buffer has exactly the reported size, so a capacity equal to the need has to be
        // accepted.
        Bytes out(len);
        ASSERT_EQ(COSRET_OK, cmd->serialize(out.data(), &len));
        EXPECT_EQ(expected.size(), len);
        EXPECT_EQ(expected, out);
    }
}

TEST(CmdSetSerialize, ShortBufferLeavesTheLengthAndTheBytes) {
    const Bytes data = pattern(3);
    for (Kind kind : {UKEY, UKEYEX, UKEYEX2, UKEYEX_LE, UARTUKEYEX}) {
        auto cmd = make(kind);
        // Case 4 uses both length fields. The need is 4 + 1 + 3 + 1 = 9 bytes for UKEY, 4 + 2 + 3
        // + 2 = 11 for UKEYEX2 and 4 + 3 + 3 + 2 = 12 for the other three.
        ASSERT_EQ(COSRET_OK, cmd->compose(0x00, 0xA4, 0x04, 0x00, data.data(), data.size(), 0x10));
        uint64_t need = 0;
        ASSERT_EQ(COSRET_OK, cmd->serialize(nullptr, &need));
        Bytes out(need - 1, 0xEE);
        // len states the true size here. It must come back unchanged, so a caller cannot read the
        // needed size from it after this error.
        uint64_t len = out.size();
        EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, cmd->serialize(out.data(), &len)) << cmd->getName();
        EXPECT_EQ(need - 1, len) << cmd->getName();
        EXPECT_EQ(Bytes(need - 1, 0xEE), out) << cmd->getName();

        // A larger buffer takes the bytes and reports their number.
        Bytes big(need + 10);
        len = big.size();
        EXPECT_EQ(COSRET_OK, cmd->serialize(big.data(), &len));
        EXPECT_EQ(need, len);
    }
}

TEST(CmdSetSerialize, FreshObjectHasNoCaseAndLengthPointerIsRequired) {
    for (Kind kind : {UKEY, UKEYEX, UKEYEX2, UKEYEX_LE, UARTUKEYEX}) {
        auto cmd = make(kind);
        // An arbitrary value that must survive the failed call.
        uint64_t len = 99;
        EXPECT_EQ(COSRET_CMD_TYPE_INVALID, cmd->serialize(nullptr, &len)) << cmd->getName();
        EXPECT_EQ(99u, len);
        // The missing length pointer is reported ahead of the missing case: the same fresh object
        // gave COSRET_CMD_TYPE_INVALID just before.
        EXPECT_EQ(COSRET_ARGUMENTBAD, cmd->serialize(nullptr, nullptr)) << cmd->getName();
        cmd->compose(1, 2, 3, 4);
        EXPECT_EQ(COSRET_ARGUMENTBAD, cmd->serialize(nullptr, nullptr)) << cmd->getName();
    }
}

TEST(CmdSetSerialize, LaterComposeReplacesTheEarlierCase) {
    CmdSet_UKeyEx cmd;
    const Bytes data = pattern(4);
    cmd.compose(0x80, 0x10, 0, 0, data.data(), data.size(), 0x20);
    // With five arguments the last one is Le, so this is case 2 and follows a case 4. Neither the
    // four data bytes nor the old Le 0x20 may remain: the result is the header and 00 00 08, 7
    // bytes.
    cmd.compose(0x80, 0x50, 0, 0, 8);
    Bytes out(16);
    uint64_t len = out.size();
    ASSERT_EQ(COSRET_OK, cmd.serialize(out.data(), &len));
    out.resize(len);
    EXPECT_EQ((Bytes{0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x08}), out);
}

TEST(CmdSetSerialize, PrebuiltAPDUIsCopiedAndSentUnchanged) {
    CmdSet_UKeyBin cmd;
    Bytes apdu = {0x00, 0x84, 0x00, 0x00, 0x08};
    ASSERT_EQ(COSRET_OK, cmd.compose(apdu.data(), apdu.size()));
    apdu[1] = 0xFF;  // the object keeps its own copy

    uint64_t len = 0;
    ASSERT_EQ(COSRET_OK, cmd.serialize(nullptr, &len));
    ASSERT_EQ(5u, len);
    Bytes out(4, 0xEE);
    // len is both input and output, so it is set to the capacity before each write; after the
    // refusal below it still holds 4.
    len = out.size();
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, cmd.serialize(out.data(), &len));
    EXPECT_EQ(4u, len);
    out.assign(5, 0);
    len = out.size();
    ASSERT_EQ(COSRET_OK, cmd.serialize(out.data(), &len));
    EXPECT_EQ((Bytes{0x00, 0x84, 0x00, 0x00, 0x08}), out);
    EXPECT_EQ(COSRET_ARGUMENTBAD, cmd.serialize(out.data(), nullptr));

    // A second compose replaces the APDU; an empty one leaves nothing to send.
    ASSERT_EQ(COSRET_OK, cmd.compose(nullptr, 0));
    // len still holds 5 from the write above, so the 0 checked next must come from this query.
    ASSERT_EQ(COSRET_OK, cmd.serialize(nullptr, &len));
    EXPECT_EQ(0u, len);
    // A length without bytes would copy from nowhere.
    EXPECT_EQ(COSRET_ARGUMENTBAD, cmd.compose(nullptr, 3));
}

TEST(CmdSetSerialize, SerializeIsReachedThroughTheKindsVirtualTable) {
    // Framings hold the command as a base pointer; the kind's own layout must win.
    const Bytes data = pattern(2);
    // The same compose goes to three kinds whose Lc for two data bytes differs: 00 00 02, 00 02
    // and 00 02 00. A base layout used for all of them could match one row at most.
    std::unique_ptr<CmdSet_APDU> kinds[] = {make(UKEYEX), make(UKEYEX2), make(UKEYEX_LE)};
    // Header and Lc only, in the order of kinds; the data is cut off before comparing.
    const Bytes expected[] = {{0x80, 0x38, 0x01, 0x02, 0x00, 0x00, 0x02},
                              {0x80, 0x38, 0x01, 0x02, 0x00, 0x02},
                              {0x80, 0x38, 0x01, 0x02, 0x00, 0x02, 0x00}};
    for (size_t i = 0; i < 3; ++i) {
        CmdSet_APDU& base = *kinds[i];
        base.compose(0x80, 0x38, 0x01, 0x02, data.data(), data.size());
        Bytes out(32);
        uint64_t len = out.size();
        ASSERT_EQ(COSRET_OK, base.serialize(out.data(), &len));
        // Drops the two data bytes at the end, leaving 7, 6 and 7 bytes.
        out.resize(len - data.size());
        EXPECT_EQ(expected[i], out) << base.getName();
    }
}

}  // namespace
