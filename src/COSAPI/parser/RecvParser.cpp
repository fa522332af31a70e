/*
 * Translates the status fields of five kinds of device reply into COSRet values. Each map is a
 * pure switch with a default, so every input gives a result and no call order matters. The maps
 * are not interchangeable, since the same number means different things: status 1 is a common
 * fingerprint error from the disk, a communication failure from the lock module and a failed
 * command from the SPI bridge. The smart-key map works in stages: it splits the status word and
 * passes the low byte to a helper for 69xx and 6Axx, or to the fingerprint state map for 6Fxx.
 */
#include "RecvParser.h"

// The module's codes live in E0..EF, most of them mirrored in D0..D5 and F0..F5.
// The order of the tests matters where the ranges overlap: F6 and F7 are storage
// error and time-out, not the F forms of D6 and D7.
COSRet RecvParser_SModule::receiveData2COSRet(uint8_t status) {
    // Both 00 and the E1 group give COSRET_OK, so a caller that must tell the two apart has to
    // look at the raw byte.
    switch (status) {
    case 0x00:
        return COSRET_OK;
    case 0xE0: case 0xD0: case 0xF0:
        return COSRET_DEV_WAITING;
    case 0xE1: case 0xD1: case 0xF1:
        return COSRET_OK;
    case 0xE2: case 0xD2: case 0xF2:
        return COSRET_DEV_FP_COMMON_ERROR;
    case 0xE3: case 0xD3: case 0xF3:
        return COSRET_DEV_OP_CANCEL;
    // F6 pairs with E9 here, and F7 with EA below. Neither D6 nor D7 joins them: D6 stands with
    // EB, and D7 falls to the default.
    case 0xE9: case 0xF6:
        return COSRET_DEV_STORAGE_ERROR;
    case 0xE4:
        return COSRET_DEV_FP_GOOD_FINGER;
    case 0xE5:
        return COSRET_DEV_FP_REDUNDANT;
    case 0xE6:
        return COSRET_DEV_FP_BAD_IMAGE;
    // The mirrored codes do not share their low digit from here on: D4 and F4 go with E7, not E4,
    // and D5 and F5 go with E8, not E5. E4, E5 and E6 have no mirrored form.
    case 0xE7: case 0xD4: case 0xF4:
        return COSRET_DEV_FP_NO_FINGER;
    case 0xE8: case 0xD5: case 0xF5:
        return COSRET_DEV_FP_NOT_FULL_FINGER;
    case 0xEA: case 0xF7:
        return COSRET_DEV_TIMEOUT;
    case 0xEB: case 0xD6:
        return COSRET_DEV_FP_WAIT_FINGEROFF;
    case 0xFF:
        return COSRET_COMMAND_CRC_ERROR;
    case 0xFC:
        return COSRET_COMMAND_INVALID;
    case 0xFB: case 0xFA:
        return COSRET_DEV_STATE_INVALID;
    case 0xEC:
        return COSRET_DEV_FP_MULTI_FINGER;
    default:
        return COSRET_UNKOWN;
    }
}

// Not the module map: here D2 is a bad image, 00 means busy, F8 a verify that
// matched without authorising, and D3..D5 and EB are unknown.
COSRet RecvParser_SKF::fpState2COSRet(uint8_t state) {
    // Reached for 6Fxx status words, and callable directly with a state byte. The low values 00 to
    // 09 have meanings of their own here that the module map does not know.
    switch (state) {
    case 0xE0: case 0xD0: case 0xF0:
        return COSRET_DEV_WAITING;
    case 0xD6:
        return COSRET_DEV_FP_WAIT_FINGEROFF;
    case 0xE1: case 0xD1: case 0xF1:
        return COSRET_OK;
    case 0xE2: case 0xF2:
        return COSRET_DEV_FP_COMMON_ERROR;
    case 0xE3: case 0xF3:
        return COSRET_DEV_OP_CANCEL;
    case 0xE9: case 0xF6:
        return COSRET_DEV_STORAGE_ERROR;
    case 0xE4:
        return COSRET_DEV_FP_GOOD_FINGER;
    case 0xE5:
        return COSRET_DEV_FP_REDUNDANT;
    case 0xE6: case 0xD2:
        return COSRET_DEV_FP_BAD_IMAGE;
    case 0xE7: case 0xF4:
        return COSRET_DEV_FP_NO_FINGER;
    case 0xE8: case 0xF5:
        return COSRET_DEV_FP_NOT_FULL_FINGER;
    case 0xEA: case 0xF7:
        return COSRET_DEV_TIMEOUT;
    // 6F00 therefore ends as busy, although 00 alone is success in the module map.
    case 0x00:
        return COSRET_DEV_BUSY;
    case 0x03:
        return COSRET_DEV_STATE_INVALID;
    case 0x05:
        return COSRET_DEV_DATA_NOT_FOUND;
    case 0x08:
        return COSRET_DEV_STORAGE_ERROR;
    case 0x09:
        return COSRET_DEV_FP_COMMON_ERROR;
    case 0xF8:
        return COSRET_DEV_FP_VERIFY_OK_WITHOUT_AUTH;
    default:
        return COSRET_UNKOWN;
    }
}

namespace {

// Second stage for 69xx. An SW2 not listed counts as an invalid command, not as an unknown error.
COSRet sw1Is69(uint8_t sw2) {
    switch (sw2) {
    case 0x81: return COSRET_DEV_STRUCT_INVALID;
    case 0x82: return COSRET_DEV_NEED_PIN;
    case 0x83: return COSRET_DEV_PIN_LOCKED;
    case 0x84: return COSRET_DEV_DATA_NOT_FOUND;
    case 0x85: return COSRET_DEV_STATE_INVALID;
    case 0x88: return COSRET_SM_OBJ_ERROR;
    case 0x8A: return COSRET_APP_NOT_OPEN;
    default: return COSRET_COMMAND_INVALID;
    }
}

// Second stage for 6Axx. An SW2 not listed gives the same result as 00, 80 and 8D: invalid input
// data.
COSRet sw1Is6A(uint8_t sw2) {
    switch (sw2) {
    case 0x00: case 0x80: return COSRET_IN_DATA_INVALID;
    case 0x81: return COSRET_NOT_SUPPORTED;
    case 0x82: case 0x93: return COSRET_FILE_NOT_FOUND;
    case 0x83: case 0x88: return COSRET_DEV_DATA_NOT_FOUND;
    case 0x84: return COSRET_DEV_STORAGE_FULL;
    // 85 and 87 report a length error, while 86 between them is about P1 and P2, so the three
    // cannot be merged into a range.
    case 0x85: case 0x87: return COSRET_DATA_LEN_ERROR;
    case 0x86: return COSRET_DEV_P1P2_INVALID;
    case 0x89: return COSRET_APP_EXISTS;
    case 0x8A: return COSRET_APP_REOPEN;
    case 0x8B: return COSRET_APP_NOT_FOUND;
    case 0x8C: return COSRET_SYM_KEY_NOT_FOUND;
    case 0x8D: return COSRET_IN_DATA_INVALID;
    case 0x90: return COSRET_APP_MUTLIOPEN_ERROR;
    case 0x91: case 0x94: return COSRET_CONT_NOT_FOUND;
    case 0x92: return COSRET_FILE_EXISTS;
    case 0x95: return COSRET_CONT_KEYPAIR_NOT_FOUND;
    case 0x96: return COSRET_CERT_NOT_FOUND;
    case 0x97: return COSRET_DATA_WRITE_ERROR;
    case 0x98: return COSRET_ASYM_VERIFY_ERROR;
    case 0x99: return COSRET_SESSKEY_ALG_INVALID;
    case 0x9A: return COSRET_ASYM_ENC_ERROR;
    case 0x9B: return COSRET_ASYM_DEC_ERROR;
    case 0x9C: return COSRET_ASYM_SIG_ERROR;
    case 0x9D: return COSRET_HASH_ALG_INVALID;
    case 0x9E: return COSRET_NEED_MORE_DATA;
    case 0x9F: return COSRET_KEY_NOT_FOUND;
    default: return COSRET_IN_DATA_INVALID;
    }
}

}  // namespace

// The high byte selects the class and the low byte refines it. For 0x6A82, sw1 is 0x6A and sw2 is
// 0x82, so sw1Is6A returns COSRET_FILE_NOT_FOUND.
COSRet RecvParser_SKF::receiveData2COSRet(uint16_t sw) {
    const uint8_t sw1 = static_cast<uint8_t>(sw >> 8);
    const uint8_t sw2 = static_cast<uint8_t>(sw);
    switch (sw1) {
    case 0x90:
        // 90 with a nonzero SW2 is no success.
        return sw2 == 0x00 ? COSRET_OK : COSRET_UNKOWN;
    case 0x63:
        // Every 63xx gives this one code, so the count is lost here; a caller that wants it must
        // take it from the status word itself.
        return COSRET_DEV_PIN_VERIFY_FAIL;  // SW2 carries the retries left
    case 0x64: case 0x65:
        return COSRET_DEV_STORAGE_ERROR;
    case 0x67:
        return COSRET_DATA_LEN_ERROR;
    case 0x68: case 0x6D:
        return COSRET_COMMAND_INVALID;
    case 0x69:
        return sw1Is69(sw2);
    case 0x6A:
        return sw1Is6A(sw2);
    case 0x6B:
        // Only 6B00 and 6B01 have a special meaning; any other SW2 is a plain P1/P2 error.
        if (sw2 == 0x00) return COSRET_FILE_OFFSET_OVERFLOW;
        if (sw2 == 0x01) return COSRET_KEYAGREE_DATA_GEN_ERROR;
        return COSRET_DEV_P1P2_INVALID;
    case 0x6C:
        return COSRET_DEV_LE_INVALID;
    case 0x6E:
        // Same pattern as 6B: 6E01 and 6E02 are specific, and the rest means an invalid command.
        if (sw2 == 0x01) return COSRET_FILE_SIZE_OVERFLOW;
        if (sw2 == 0x02) return COSRET_CON_EXISTS;
        return COSRET_COMMAND_INVALID;
    case 0x6F:
        // The fingerprint state travels in SW2: 6FE7 becomes COSRET_DEV_FP_NO_FINGER.
        return fpState2COSRet(sw2);
    default:
        return COSRET_UNKOWN;
    }
}

// The codes are decimal here, unlike in the other fingerprint maps. command matters only for
// status 15 and is ignored for all the others.
COSRet RecvParser_Kelvaq::receiveData2COSRet(uint8_t command, uint8_t status) {
    switch (status) {
    case 0: return COSRET_OK;
    case 1: return COSRET_DEV_FP_COMMON_ERROR;
    case 2: return COSRET_DEV_OP_CANCEL;
    case 3: case 39: return COSRET_DEV_FP_NO_FINGER;
    case 5: case 40: return COSRET_DEV_FP_NOT_FULL_FINGER;
    case 6: case 32: return COSRET_DEV_FP_NO_FINGER_FEATURE;
    case 7: return COSRET_DEV_FP_BAD_IMAGE;
    case 8: return COSRET_DEV_STORAGE_FULL;
    case 10: return COSRET_DEV_SENSOR_ERROR;
    case 11: return COSRET_IN_DATA_INVALID;
    case 12: return COSRET_DEV_STORAGE_ERROR;
    case 13: return COSRET_DEV_PIN_VERIFY_FAIL;
    case 14: return COSRET_COMMAND_INVALID;
    case 15:
        // The PIN commands say which PIN state stopped them.
        switch (command) {
        case 0x81: case 0x83: case 0xD0: return COSRET_DEV_NEED_PIN;
        case 0xD3: case 0xD4: return COSRET_DEV_PIN_LOCKED;
        default: return COSRET_DEV_STATE_INVALID;
        }
    case 25: return COSRET_DEV_FP_REDUNDANT;
    case 33: return COSRET_DEV_FP_GOOD_FINGER;
    case 37: return COSRET_DEV_WAITING;
    // A status without an entry, such as 4 or 9, counts as a failed command, where the other maps
    // answer COSRET_UNKOWN.
    default: return COSRET_DEV_RUN_COMMAND_FAIL;
    }
}

// The codes are hexadecimal: 0x10 and 0x11 are storage errors, whereas decimal 10 and 11 in the
// disk map are a sensor error and invalid input.
COSRet RecvParser_LockModule::receiveData2COSRet(uint8_t code) {
    switch (code) {
    case 0x00: return COSRET_OK;
    case 0x01: return COSRET_COMMUNICATE_FAIL;
    case 0x04: case 0x05: case 0x06: return COSRET_DEV_FP_BAD_IMAGE;
    case 0x07: return COSRET_DEV_FP_NO_FINGER_FEATURE;
    case 0x10: case 0x11: case 0x18: return COSRET_DEV_STORAGE_ERROR;
    case 0x26: return COSRET_DEV_TIMEOUT;
    case 0x33: return COSRET_DEV_FP_NOT_FULL_FINGER;
    default: return COSRET_UNKOWN;
    }
}

// Only 0, 1 and 2 are known; from 3 upwards the result is COSRET_UNKOWN.
COSRet RecvParser_Simplest::receiveData2COSRet(uint8_t status) {
    switch (status) {
    case 0: return COSRET_OK;
    case 1: return COSRET_DEV_RUN_COMMAND_FAIL;
    case 2: return COSRET_DEV_TIMEOUT;
    default: return COSRET_UNKOWN;
    }
}
