/*
 * Opens a disk by turning a random it supplies into the key for an authentication block, then
 * opens the link; also reads version, serial and disk information. Control in initdevice runs
 * mutex, stored block, genRandom, byte reversal, devAuth, connectThirdParty, and each step depends
 * on the one before. Ordinary requests go through the base class's diskCommand on the binding's
 * channel, while the random is read plain and the authentication block is enciphered with its own
 * one-off parameters. m_link, shared with the base class, tells uninitdevice whether a link must
 * be closed.
 */
#include "DevAPI_RulvDisk.h"

#include <cstring>

#include "COSKeyFile.h"
#include "CommBinOp.h"

namespace {

constexpr uint8_t kCdbRandom[16] = {0x3C, 0x06, 0x01, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0x00};
constexpr uint8_t kCdbAuth[16] = {0x3B, 0x07, 0x01, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0x00};
constexpr uint8_t kCdbDiskInfo[16] = {0x3C, 0x05, 0x01, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0x00};
// The random starts after two leading reply bytes, so genRandom needs at least 2 + 32 = 34 bytes.
constexpr uint64_t kRandomFrom = 2;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

DevAPI_RulvDisk::DevAPI_RulvDisk(BaseAPIEx_Rulv* binding) : DiskDevLink(binding, true) {}

DevAPI_RulvDisk::~DevAPI_RulvDisk() = default;

COSRet DevAPI_RulvDisk::getSupportedDevInfo(uint32_t* mask) {
    if (mask == nullptr) return COSRET_ARGUMENTBAD;
    *mask = RULV_DEVINFO_MASK;
    return COSRET_OK;
}

COSRet DevAPI_RulvDisk::getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    if (info == nullptr) return COSRET_ARGUMENTBAD;
    // One unsupported bit refuses the whole request before any traffic, even if the other bits are
    // supported.
    if (mask & ~RULV_DEVINFO_MASK) return COSRET_NOT_SUPPORTED;

    if (mask & COSAPI_DEVINFO_DEVWORD) {
        CmdSet_Kelvaq reply;
        rc = diskCommand(dev, ctx, FPDISK_CMD_VERSION, nullptr, 0, &reply);
        if (rc != COSRET_OK) return rc;
        // The text ends at its first zero byte or at the received length; the
        // characters read after "-v" must lie within it.
        const char* text = reinterpret_cast<const char*>(reply.getInData());
        const uint64_t got = reply.getInDataLen();
        const void* zero = got ? std::memchr(text, 0, got) : nullptr;
        const uint64_t n = zero ? static_cast<uint64_t>(static_cast<const char*>(zero) - text) : got;
        // p == n stands for "marker not found"; the loop stops at the first "-v", and its i + 1 <
        // n bound keeps the second character inside the text.
        uint64_t p = n;
        for (uint64_t i = 0; i + 1 < n; ++i)
            if (text[i] == '-' && text[i + 1] == 'v') {
                p = i;
                break;
            }
        // Six characters are needed from the dash on, as in "-v1.23"; anything shorter would make
        // the reads up to p + 5 leave the text.
        if (p == n || n - p < 6) return COSRET_RECEIVE_DATA_INVALID;
        // "-v1.23" gives the bytes 1, 0, 2, 3. The character at p + 3 is skipped without being
        // compared, and the digits are not range-checked.
        const uint8_t word[4] = {static_cast<uint8_t>(text[p + 2] - 0x30), 0, static_cast<uint8_t>(text[p + 4] - 0x30),
                                 static_cast<uint8_t>(text[p + 5] - 0x30)};
        // Copied in memory order, so the numeric value of ulDevWord depends on the host's byte
        // order: 1, 0, 2, 3 reads as 0x03020001 on a little-endian host.
        std::memcpy(&info->ulDevWord, word, sizeof word);
    }
    if (mask & COSAPI_DEVINFO_SERIALNUMBER) {
        CmdSet_Kelvaq reply;
        rc = diskCommand(dev, ctx, FPDISK_CMD_EXTRA_INFO, nullptr, 0, &reply);
        if (rc != COSRET_OK) return rc;
        if (reply.getInDataLen() > sizeof info->pbSerialNumber) return COSRET_BUFFER_TOO_SMALL;
        // Cleared only after the size check, so an oversized reply leaves the old serial in place.
        std::memset(info->pbSerialNumber, 0, sizeof info->pbSerialNumber);
        if (reply.getInDataLen()) std::memcpy(info->pbSerialNumber, reply.getInData(), reply.getInDataLen());
    }
    return COSRET_OK;
}

COSRet DevAPI_RulvDisk::formatDevice(void* dev, void* ctx, uint8_t, const uint8_t*, uint64_t) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    return diskCommand(dev, ctx, FPDISK_CMD_FORMAT, nullptr, 0, nullptr);
}

COSRet DevAPI_RulvDisk::genRandom(void* dev, void* ctx, uint8_t* random, uint64_t* length) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    if (length == nullptr) return COSRET_ARGUMENTBAD;
    CmdSet_Kelvaq reply;
    rc = vendorRead(dev, ctx, kCdbRandom, DISKDEV_SECTOR, &reply);
    // The exchange comes before the buffer checks, so a length query or a short buffer also costs
    // a read from the disk.
    if (rc != COSRET_OK) return rc;
    if (random == nullptr) {
        *length = RULV_RANDOM_LEN;
        return COSRET_OK;
    }
    if (*length < RULV_RANDOM_LEN) return COSRET_BUFFER_TOO_SMALL;
    if (reply.getInDataLen() < kRandomFrom + RULV_RANDOM_LEN) return COSRET_RECEIVE_DATA_INVALID;
    std::memcpy(random, reply.getInData() + kRandomFrom, RULV_RANDOM_LEN);
    *length = RULV_RANDOM_LEN;
    return COSRET_OK;
}

COSRet DevAPI_RulvDisk::devAuth(void* dev, void* ctx, const uint8_t* key, uint64_t keyLength) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    if (key == nullptr || keyLength != DISKBLOCK_KEY_LEN) return COSRET_ARGUMENTBAD;
    // A whole zeroed sector is sent; the stored block fills the first 65 bytes and the remaining
    // 447 stay zero.
    uint8_t block[DISKDEV_SECTOR] = {};
    DiskWipe wipe{block, sizeof block};
    rc = COSCommon_GetKey(COSKEY_RULV_AUTH_BLOCK, block, RULV_AUTH_BLOCK_LEN);
    if (rc != COSRET_OK) return rc;
    CmdCryptParam crypt;
    rc = crypt.createBuffers();
    // The key goes into a local parameter set, so the binding's own channel parameters are not
    // changed by authentication.
    if (rc == COSRET_OK) rc = crypt.setSymmKey(DISK_CRYPT_ALG, DISK_CRYPT_MODE, key, keyLength, nullptr, 0);
    if (rc != COSRET_OK) return rc;
    return vendorWrite(dev, ctx, kCdbAuth, block, sizeof block, &crypt);
}

COSRet DevAPI_RulvDisk::initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) {
    if (m_binding == nullptr) return COSRET_BASEAPI_INVALID;
    COSRet rc = m_binding->initCommunicateMutex(devPath, pathLen);
    if (rc != COSRET_OK) return rc;
    {
        // The block must be there before the disk is asked for anything.
        uint8_t block[RULV_AUTH_BLOCK_LEN];
        DiskWipe wipe{block, sizeof block};
        rc = COSCommon_GetKey(COSKEY_RULV_AUTH_BLOCK, block, sizeof block);
        if (rc != COSRET_OK) return rc;
    }
    uint8_t key[RULV_RANDOM_LEN] = {};
    DiskWipe wipe{key, sizeof key};
    uint64_t keyLength = sizeof key;
    rc = genRandom(dev, ctx, key, &keyLength);
    if (rc != COSRET_OK) return rc;
    // The key is the random in reverse byte order: 01 02 .. 20 becomes 20 .. 02 01. devAuth does
    // not reverse, so a direct caller must do it.
    CommUtil_ReverseData(key, sizeof key);
    // The specific cause is dropped here, so a transport error during the write also shows up as
    // DEV_AUTH_FAIL.
    if (devAuth(dev, ctx, key, sizeof key) != COSRET_OK) return COSRET_DEV_AUTH_FAIL;
    rc = connectThirdParty(dev, ctx);
    if (rc != COSRET_OK) return rc;
    m_link = 1;
    return COSRET_OK;
}

COSRet DevAPI_RulvDisk::uninitdevice(void* dev, void* ctx) { return closeLinkAndTransport(dev, ctx); }

COSRet DevAPI_RulvDisk::getDiskInfo(void* dev, void* ctx, _Rulv_DiskInfo* info) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    if (info == nullptr) return COSRET_ARGUMENTBAD;
    // Read like the others, deciphered with the channel: a raw read handed the record.
    CmdSet_Kelvaq reply;
    rc = reply.resetInData();
    if (rc != COSRET_OK) return rc;
    // vendorRead is not used because it passes no crypt parameters, and this record has to be
    // deciphered with channel().
    ProtocalParam_Rulv param;
    param.rawMode = 1;
    param.cdb = kCdbDiskInfo;
    param.cdbLength = DISK_CDB_LEN;
    rc = m_binding->sendInput(dev, ctx, channel(), nullptr, &param, &reply);
    if (rc != COSRET_OK) return rc;
    // 48 is the sum of the fields copied below: 2 + 2 + 8 + 16 + 20.
    if (reply.getInDataLen() < 48) return COSRET_RECEIVE_DATA_INVALID;
    const uint8_t* d = reply.getInData();
    // Each text array is one byte longer than what is copied into it, so this clearing supplies
    // the terminating zeros.
    std::memset(info, 0, sizeof *info);
    info->word0 = le16(d);
    info->word1 = le16(d + 2);
    std::memcpy(info->text8, d + 4, 8);
    std::memcpy(info->text16, d + 12, 16);
    std::memcpy(info->text20, d + 28, 20);
    return COSRET_OK;
}
