// Every row of every reply-status map, and what a status no row lists gives. Each
// map is checked over its whole input range against its table.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "RecvParser.h"

namespace {

// Checks the reply-status parsers by writing the expected mapping a second time as data and
// comparing it with the parser's answer for each possible input. Rows group the inputs that share
// a result; expand flattens them into a lookup map, and a test sweeps the input range, replacing a
// missed lookup with the fallback that parser must give. The fingerprint-state rows serve two
// sweeps, the state byte alone and the low byte of 6Fxx status words, so an edit there changes
// both expectations. Smaller tests pin single values as literals, without going through the
// tables.
struct Row {
    std::vector<int> inputs;
    COSRet result;
};

// Relies on std::map::emplace leaving an existing key untouched; assigning through operator[]
// would let the last row win instead. An input that no row names gets no entry, so each caller has
// to supply its own fallback.
std::map<int, COSRet> expand(const std::vector<Row>& rows) {
    std::map<int, COSRet> m;
    for (const Row& row : rows)
        for (int in : row.inputs) m.emplace(in, row.result);  // the first row that lists an input decides
    return m;
}

// The D, E and F forms of a state mostly share a row, but the pattern breaks at the upper end: F6
// and F7 sit with E9 and EA, while D6 sits with EB. Check each value before extending a row by
// analogy.
const std::vector<Row> kModuleRows = {
    {{0x00}, COSRET_OK},
    {{0xE0, 0xD0, 0xF0}, COSRET_DEV_WAITING},
    {{0xE1, 0xD1, 0xF1}, COSRET_OK},
    {{0xE2, 0xD2, 0xF2}, COSRET_DEV_FP_COMMON_ERROR},
    {{0xE3, 0xD3, 0xF3}, COSRET_DEV_OP_CANCEL},
    {{0xE9, 0xF6}, COSRET_DEV_STORAGE_ERROR},
    {{0xE4}, COSRET_DEV_FP_GOOD_FINGER},
    {{0xE5}, COSRET_DEV_FP_REDUNDANT},
    {{0xE6}, COSRET_DEV_FP_BAD_IMAGE},
    {{0xE7, 0xD4, 0xF4}, COSRET_DEV_FP_NO_FINGER},
    {{0xE8, 0xD5, 0xF5}, COSRET_DEV_FP_NOT_FULL_FINGER},
    {{0xEA, 0xF7}, COSRET_DEV_TIMEOUT},
    {{0xEB, 0xD6}, COSRET_DEV_FP_WAIT_FINGEROFF},
    {{0xFF}, COSRET_COMMAND_CRC_ERROR},
    {{0xFC}, COSRET_COMMAND_INVALID},
    {{0xFB, 0xFA}, COSRET_DEV_STATE_INVALID},
    {{0xEC}, COSRET_DEV_FP_MULTI_FINGER},
};

// Close to the module rows but not interchangeable with them: D2 is a bad image here and a common
// error there, 00 is busy instead of success, and D3, D4, D5 and EB have no row at all.
const std::vector<Row> kFpStateRows = {
    {{0xE0, 0xD0, 0xF0}, COSRET_DEV_WAITING},
    {{0xD6}, COSRET_DEV_FP_WAIT_FINGEROFF},
    {{0xE1, 0xD1, 0xF1}, COSRET_OK},
    {{0xE2, 0xF2}, COSRET_DEV_FP_COMMON_ERROR},
    {{0xE3, 0xF3}, COSRET_DEV_OP_CANCEL},
    {{0xE9, 0xF6}, COSRET_DEV_STORAGE_ERROR},
    {{0xE4}, COSRET_DEV_FP_GOOD_FINGER},
    {{0xE5}, COSRET_DEV_FP_REDUNDANT},
    {{0xE6, 0xD2}, COSRET_DEV_FP_BAD_IMAGE},
    {{0xE7, 0xF4}, COSRET_DEV_FP_NO_FINGER},
    {{0xE8, 0xF5}, COSRET_DEV_FP_NOT_FULL_FINGER},
    {{0xEA, 0xF7}, COSRET_DEV_TIMEOUT},
    {{0x00}, COSRET_DEV_BUSY},
    {{0x03}, COSRET_DEV_STATE_INVALID},
    {{0x05}, COSRET_DEV_DATA_NOT_FOUND},
    {{0x08}, COSRET_DEV_STORAGE_ERROR},
    {{0x09}, COSRET_DEV_FP_COMMON_ERROR},
    {{0xF8}, COSRET_DEV_FP_VERIFY_OK_WITHOUT_AUTH},
};

TEST(RecvParserSModule, EveryStatusByte) {
    const auto expected = expand(kModuleRows);
    // The counter is an int because a uint8_t would wrap from FF to 00 and the loop would never
    // end.
    for (int s = 0; s <= 0xFF; ++s) {
        auto it = expected.find(s);
        // Unlisted bytes are asserted too, so a parser that starts to accept a new code fails here
        // until the code gets a row.
        const COSRet want = it == expected.end() ? COSRET_UNKOWN : it->second;
        EXPECT_EQ(want, RecvParser_SModule::receiveData2COSRet(static_cast<uint8_t>(s))) << std::hex << s;
    }
}

TEST(RecvParserSModule, OverlappingRangesResolveByOrder) {
    // F6 and F7 are storage error and time-out, not the F forms of D6 and D7.
    EXPECT_EQ(COSRET_DEV_STORAGE_ERROR, RecvParser_SModule::receiveData2COSRet(0xF6));
    EXPECT_EQ(COSRET_DEV_TIMEOUT, RecvParser_SModule::receiveData2COSRet(0xF7));
    EXPECT_EQ(COSRET_DEV_FP_WAIT_FINGEROFF, RecvParser_SModule::receiveData2COSRet(0xD6));
    // D7 has no row although F7 means time-out, so the F forms cannot be derived from the D forms.
    EXPECT_EQ(COSRET_UNKOWN, RecvParser_SModule::receiveData2COSRet(0xD7));
    EXPECT_EQ(COSRET_UNKOWN, RecvParser_SModule::receiveData2COSRet(0x01));
}

TEST(RecvParserSKF, EveryFingerprintState) {
    const auto expected = expand(kFpStateRows);
    for (int s = 0; s <= 0xFF; ++s) {
        auto it = expected.find(s);
        const COSRet want = it == expected.end() ? COSRET_UNKOWN : it->second;
        EXPECT_EQ(want, RecvParser_SKF::fpState2COSRet(static_cast<uint8_t>(s))) << std::hex << s;
    }
}

TEST(RecvParserSKF, FingerprintStateDiffersFromTheModuleMap) {
    EXPECT_EQ(COSRET_DEV_FP_BAD_IMAGE, RecvParser_SKF::fpState2COSRet(0xD2));
    EXPECT_EQ(COSRET_DEV_FP_COMMON_ERROR, RecvParser_SModule::receiveData2COSRet(0xD2));
    EXPECT_EQ(COSRET_DEV_BUSY, RecvParser_SKF::fpState2COSRet(0x00));
    EXPECT_EQ(COSRET_OK, RecvParser_SModule::receiveData2COSRet(0x00));
    // These four have a meaning in the module map (cancelled, no finger, partial finger, waiting
    // for lift-off) but must stay unknown as a fingerprint state.
    for (uint8_t s : {0xD3, 0xD4, 0xD5, 0xEB}) EXPECT_EQ(COSRET_UNKOWN, RecvParser_SKF::fpState2COSRet(s));
}

// Expected mapping of an ISO 7816 status word, written out from the table.
COSRet expectedSW(uint8_t sw1, uint8_t sw2) {
    // The maps are static so that they are built on the first call only; the full sweep calls this
    // function 65536 times.
    static const std::map<int, COSRet> sw69 = expand({
        {{0x81}, COSRET_DEV_STRUCT_INVALID},
        {{0x82}, COSRET_DEV_NEED_PIN},
        {{0x83}, COSRET_DEV_PIN_LOCKED},
        {{0x84}, COSRET_DEV_DATA_NOT_FOUND},
        {{0x85}, COSRET_DEV_STATE_INVALID},
        {{0x88}, COSRET_SM_OBJ_ERROR},
        {{0x8A}, COSRET_APP_NOT_OPEN},
    });
    static const std::map<int, COSRet> sw6A = expand({
        {{0x00, 0x80}, COSRET_IN_DATA_INVALID},
        {{0x81}, COSRET_NOT_SUPPORTED},
        {{0x82, 0x93}, COSRET_FILE_NOT_FOUND},
        {{0x83, 0x88}, COSRET_DEV_DATA_NOT_FOUND},
        {{0x84}, COSRET_DEV_STORAGE_FULL},
        {{0x85, 0x87}, COSRET_DATA_LEN_ERROR},
        {{0x86}, COSRET_DEV_P1P2_INVALID},
        {{0x89}, COSRET_APP_EXISTS},
        {{0x8A}, COSRET_APP_REOPEN},
        {{0x8B}, COSRET_APP_NOT_FOUND},
        {{0x8C}, COSRET_SYM_KEY_NOT_FOUND},
        {{0x8D}, COSRET_IN_DATA_INVALID},
        {{0x90}, COSRET_APP_MUTLIOPEN_ERROR},
        {{0x91, 0x94}, COSRET_CONT_NOT_FOUND},
        {{0x92}, COSRET_FILE_EXISTS},
        {{0x95}, COSRET_CONT_KEYPAIR_NOT_FOUND},
        {{0x96}, COSRET_CERT_NOT_FOUND},
        {{0x97}, COSRET_DATA_WRITE_ERROR},
        {{0x98}, COSRET_ASYM_VERIFY_ERROR},
        {{0x99}, COSRET_SESSKEY_ALG_INVALID},
        {{0x9A}, COSRET_ASYM_ENC_ERROR},
        {{0x9B}, COSRET_ASYM_DEC_ERROR},
        {{0x9C}, COSRET_ASYM_SIG_ERROR},
        {{0x9D}, COSRET_HASH_ALG_INVALID},
        {{0x9E}, COSRET_NEED_MORE_DATA},
        {{0x9F}, COSRET_KEY_NOT_FOUND},
    });
    // A 6Fxx word carries a fingerprint state in its low byte: 6FF8 looks up F8 and gives verified
    // without authorisation, and 6F00 gives busy, not success.
    static const std::map<int, COSRet> fpState = expand(kFpStateRows);
    // The fallback is a parameter because it depends on the first byte: 6986 is missing from its
    // map and becomes an invalid command, whereas an unlisted 6Axx becomes invalid input data.
    auto lookup = [](const std::map<int, COSRet>& m, int key, COSRet otherwise) {
        auto it = m.find(key);
        return it == m.end() ? otherwise : it->second;
    };
    // Where a case returns without reading sw2, all 256 second bytes share the result; 63C2 and
    // 6300 are both a failed PIN check.
    switch (sw1) {
    // 9000 is the sole success word in the 90 group; 9001 is unknown.
    case 0x90: return sw2 == 0 ? COSRET_OK : COSRET_UNKOWN;
    case 0x63: return COSRET_DEV_PIN_VERIFY_FAIL;
    case 0x64: case 0x65: return COSRET_DEV_STORAGE_ERROR;
    case 0x67: return COSRET_DATA_LEN_ERROR;
    case 0x68: case 0x6D: return COSRET_COMMAND_INVALID;
    case 0x69: return lookup(sw69, sw2, COSRET_COMMAND_INVALID);
    case 0x6A: return lookup(sw6A, sw2, COSRET_IN_DATA_INVALID);
    case 0x6B:
        // Only 00 and 01 have a meaning of their own; from 6B02 upwards the word reports invalid
        // P1 or P2.
        return sw2 == 0x00 ? COSRET_FILE_OFFSET_OVERFLOW
                           : sw2 == 0x01 ? COSRET_KEYAGREE_DATA_GEN_ERROR : COSRET_DEV_P1P2_INVALID;
    case 0x6C: return COSRET_DEV_LE_INVALID;
    case 0x6E:
        return sw2 == 0x01 ? COSRET_FILE_SIZE_OVERFLOW : sw2 == 0x02 ? COSRET_CON_EXISTS : COSRET_COMMAND_INVALID;
    case 0x6F: return lookup(fpState, sw2, COSRET_UNKOWN);
    default: return COSRET_UNKOWN;
    }
}

TEST(RecvParserSKF, EveryStatusWord) {
    for (int sw = 0; sw <= 0xFFFF; ++sw) {
        // The narrowing cast keeps the low byte, so 0x6A82 splits into 6A and 82 and is expected
        // to give file not found.
        const uint8_t sw1 = static_cast<uint8_t>(sw >> 8), sw2 = static_cast<uint8_t>(sw);
        // ASSERT stops at the first mismatch; with EXPECT one wrong case could report hundreds of
        // failures, or thousands.
        ASSERT_EQ(expectedSW(sw1, sw2), RecvParser_SKF::receiveData2COSRet(static_cast<uint16_t>(sw)))
            << std::hex << sw;
    }
}

TEST(RecvParserSKF, StatusWordsCallersMeet) {
    // The results are literals rather than calls to expectedSW, so a mistake made in both that
    // function and the parser would still show for these words.
    const struct {
        uint16_t sw;
        COSRet result;
    } rows[] = {
        {0x9000, COSRET_OK},
        {0x9001, COSRET_UNKOWN},
        {0x63C2, COSRET_DEV_PIN_VERIFY_FAIL},
        {0x6A80, COSRET_IN_DATA_INVALID},
        {0x6A8D, COSRET_IN_DATA_INVALID},
        {0x6982, COSRET_DEV_NEED_PIN},
        {0x6983, COSRET_DEV_PIN_LOCKED},
        {0x6986, COSRET_COMMAND_INVALID},
        {0x6F00, COSRET_DEV_BUSY},
        {0x6FF8, COSRET_DEV_FP_VERIFY_OK_WITHOUT_AUTH},
        {0x6FEB, COSRET_UNKOWN},
        {0x6100, COSRET_UNKOWN},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.result, RecvParser_SKF::receiveData2COSRet(row.sw)) << std::hex << row.sw;
}

TEST(RecvParserKelvaq, EveryStatusByte) {
    // Keys are decimal here, unlike the hexadecimal tables above, and the failure message prints
    // the status in decimal to match.
    const auto expected = expand({
        {{0}, COSRET_OK},
        {{1}, COSRET_DEV_FP_COMMON_ERROR},
        {{2}, COSRET_DEV_OP_CANCEL},
        {{3, 39}, COSRET_DEV_FP_NO_FINGER},
        {{5, 40}, COSRET_DEV_FP_NOT_FULL_FINGER},
        {{6, 32}, COSRET_DEV_FP_NO_FINGER_FEATURE},
        {{7}, COSRET_DEV_FP_BAD_IMAGE},
        {{8}, COSRET_DEV_STORAGE_FULL},
        {{10}, COSRET_DEV_SENSOR_ERROR},
        {{11}, COSRET_IN_DATA_INVALID},
        {{12}, COSRET_DEV_STORAGE_ERROR},
        {{13}, COSRET_DEV_PIN_VERIFY_FAIL},
        {{14}, COSRET_COMMAND_INVALID},
        {{25}, COSRET_DEV_FP_REDUNDANT},
        {{33}, COSRET_DEV_FP_GOOD_FINGER},
        {{37}, COSRET_DEV_WAITING},
    });
    for (int s = 0; s <= 0xFF; ++s) {
        if (s == 15) continue;  // refined by the command byte, below
        auto it = expected.find(s);
        // An unlisted status counts as a failed command for this parser, not as unknown; 4 and 9
        // are examples.
        const COSRet want = it == expected.end() ? COSRET_DEV_RUN_COMMAND_FAIL : it->second;
        // Only status 15 looks at the command byte.
        for (uint8_t command : {0x00, 0x81, 0xD4})
            EXPECT_EQ(want, RecvParser_Kelvaq::receiveData2COSRet(command, static_cast<uint8_t>(s))) << s;
    }
}

TEST(RecvParserKelvaq, Status15DependsOnTheCommand) {
    for (int command = 0; command <= 0xFF; ++command) {
        // Invalid state is the default for status 15, and the two sets of command bytes below
        // override it. The sets are disjoint, so the order of the two checks does not matter.
        COSRet want = COSRET_DEV_STATE_INVALID;
        if (command == 0x81 || command == 0x83 || command == 0xD0) want = COSRET_DEV_NEED_PIN;
        if (command == 0xD3 || command == 0xD4) want = COSRET_DEV_PIN_LOCKED;
        EXPECT_EQ(want, RecvParser_Kelvaq::receiveData2COSRet(static_cast<uint8_t>(command), 15)) << command;
    }
}

TEST(RecvParserLockModule, EveryConfirmationCode) {
    // Several codes collapse into one result, so the original code cannot be recovered from it:
    // 04, 05 and 06 are all a bad image.
    const auto expected = expand({
        {{0x00}, COSRET_OK},
        {{0x01}, COSRET_COMMUNICATE_FAIL},
        {{0x04, 0x05, 0x06}, COSRET_DEV_FP_BAD_IMAGE},
        {{0x07}, COSRET_DEV_FP_NO_FINGER_FEATURE},
        {{0x10, 0x11, 0x18}, COSRET_DEV_STORAGE_ERROR},
        {{0x26}, COSRET_DEV_TIMEOUT},
        {{0x33}, COSRET_DEV_FP_NOT_FULL_FINGER},
    });
    for (int c = 0; c <= 0xFF; ++c) {
        auto it = expected.find(c);
        const COSRet want = it == expected.end() ? COSRET_UNKOWN : it->second;
        EXPECT_EQ(want, RecvParser_LockModule::receiveData2COSRet(static_cast<uint8_t>(c))) << std::hex << c;
    }
}

TEST(RecvParserSimplest, EveryStatusByte) {
    for (int s = 0; s <= 0xFF; ++s) {
        // Three codes are known, and everything from 3 to 255 must be unknown.
        const COSRet want = s == 0 ? COSRET_OK : s == 1 ? COSRET_DEV_RUN_COMMAND_FAIL
                                             : s == 2 ? COSRET_DEV_TIMEOUT : COSRET_UNKOWN;
        EXPECT_EQ(want, RecvParser_Simplest::receiveData2COSRet(static_cast<uint8_t>(s))) << s;
    }
}

TEST(RecvParser, MapsCanBeKeptAsObjects) {
    // Interface objects keep an empty parser object as their alive marker.
    RecvParser_SModule module;
    // Each parser must stay default-constructible and callable through an instance as well as
    // through its class name.
    RecvParser_SKF skf;
    RecvParser_Kelvaq disk;
    RecvParser_LockModule lock;
    RecvParser_Simplest bridge;
    EXPECT_EQ(COSRET_COMMAND_CRC_ERROR, module.receiveData2COSRet(0xFF));
    EXPECT_EQ(COSRET_OK, skf.receiveData2COSRet(0x9000));
    // Command 0 with status 4 takes the fallback, since 4 has no row and only status 15 consults
    // the command.
    EXPECT_EQ(COSRET_DEV_RUN_COMMAND_FAIL, disk.receiveData2COSRet(0, 4));
    EXPECT_EQ(COSRET_UNKOWN, lock.receiveData2COSRet(0x02));
    EXPECT_EQ(COSRET_DEV_TIMEOUT, bridge.receiveData2COSRet(2));
}

}  // namespace
