/*
 * Carries the exchanges shared by several disk lines: raw vendor reads and writes, framed disk
 * commands, the link, device information, host authentication, sector access and the serial block.
 * Services build a CDB and a sector-sized block and hand them to vendorWrite or vendorRead, or a
 * command code to diskCommand; these fill the binding's parameter record and send it. Writes are
 * enciphered only when the caller passes crypt parameters, and vendorRead passes none. m_link
 * records whether a link is open so that closing happens once. The templates are instantiated at
 * the end for the supported binding and record pairs.
 */
#include "DiskDevCommon.h"

#include <cstring>
#include <new>
#include <vector>

#include "COSAPI_ObjectCheck.h"
#include "COSCommon.h"
#include "COSKeyFile.h"
#include "alg_enc.h"
#include "alg_random.h"

namespace {

constexpr uint64_t kSector = DISKDEV_SECTOR;
// The challenge is taken from byte 32 of the reply; getChallenge ignores what precedes it.
constexpr uint64_t kChallengeOffset = 32;
// 508 + 4 = 512, so the serial block's trailer fills the last four bytes of the sector.
constexpr uint64_t kSerialTrailerAt = 508;
constexpr uint64_t kNameChars = 24;
constexpr uint64_t kNameFrom = 4;
constexpr uint64_t kCdbLengthByte = 1;

constexpr uint8_t kCdbLink[16] = {0x3B, 0x03, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x4F, 0x00};
constexpr uint8_t kCdbBootRom[16] = {0x3B, 0x01};
constexpr uint8_t kCdbSerialWrite[16] = {0x3B, 0x04};
constexpr uint8_t kCdbSerialRead[16] = {0x3C, 0x03};
constexpr uint8_t kCdbIdentity[16] = {0x3C, 0x05, 0x01};
constexpr uint8_t kCdbChallenge[16] = {0x3C, 0x06, 0x01};

// Only the low 32 bits of v are stored, 0x12345678 as 78 56 34 12; writeISO and readISO check the
// sector number against that limit first.
void putLE32(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The ISO CDB: the direction bytes, sector S and count K low byte first.
void isoCdb(uint8_t cdb[16], uint8_t op, uint8_t sub, uint64_t sector, uint64_t count) {
    // For a write at sector 1 of 2 sectors the result is 3B 05 00, 01 00 00 00, 02 00 00 00, then
    // five zero bytes.
    std::memset(cdb, 0, 16);
    cdb[0] = op;
    cdb[1] = sub;
    cdb[2] = 0x00;
    putLE32(cdb + 3, sector);
    putLE32(cdb + 7, count);
}

// A raw read of `length` bytes: the Rulv record says so with its flag, the RoruRudu
// record reads what transferLength says.
void readLength(ProtocalParam_Rulv& p, uint64_t length) {
    p.useTransferLength = 1;
    p.transferLength = length;
}
// Chosen by overload on the record type, which lets vendorRead stay one template; another record
// type needs its own overload.
void readLength(ProtocalParam_RoruRudu& p, uint64_t length) { p.transferLength = length; }

}  // namespace

// ---------------------------------------------------------------- exchanges and link

template <class B, class P>
DiskDevLink<B, P>::DiskDevLink(B* binding, bool secureChannel)
    : m_binding(binding), m_parser(new (std::nothrow) RecvParser_Kelvaq()), m_secureChannel(secureChannel) {}

template <class B, class P>
DiskDevLink<B, P>::~DiskDevLink() {
    delete m_parser;
}

template <class B, class P>
COSRet DiskDevLink<B, P>::check() const {
    return COSAPI_Inner_CheckObject(m_binding, m_parser);
}

template <class B, class P>
const CmdCryptParam* DiskDevLink<B, P>::channel() const {
    // Dereferences m_binding when the secure channel is on, so check() must have succeeded before
    // this is called.
    return m_secureChannel ? m_binding->getCryptParam() : nullptr;
}

template <class B, class P>
COSRet DiskDevLink<B, P>::vendorWrite(void* dev, void* ctx, const uint8_t cdb[16], const uint8_t* data, uint64_t len,
                                      const CmdCryptParam* crypt) {
    CmdSet_Kelvaq request;
    COSRet rc = request.compose(0x00, data, len);
    if (rc != COSRET_OK) return rc;
    P param;
    param.rawMode = 1;
    param.cdb = cdb;
    param.cdbLength = DISK_CDB_LEN;
    // The caller decides the protection: channel() for the binding's parameters, a set of its own,
    // or null for a plain write.
    return m_binding->sendOutput(dev, ctx, crypt, nullptr, &param, &request);
}

template <class B, class P>
COSRet DiskDevLink<B, P>::vendorRead(void* dev, void* ctx, const uint8_t cdb[16], uint64_t length,
                                     CmdSet_Kelvaq* reply) {
    COSRet rc = reply->resetInData();
    if (rc != COSRET_OK) return rc;
    P param;
    param.rawMode = 1;
    // Must match the span the CDB asks for; readISO passes sectors * kSector, the fixed requests
    // one sector.
    readLength(param, length);
    param.cdb = cdb;
    param.cdbLength = DISK_CDB_LEN;
    return m_binding->sendInput(dev, ctx, nullptr, nullptr, &param, reply);
}

template <class B, class P>
COSRet DiskDevLink<B, P>::diskCommand(void* dev, void* ctx, uint8_t code, const uint8_t* data, uint64_t len,
                                      CmdSet_Kelvaq* reply) {
    CmdSet_Kelvaq request;
    // With len 0 the data pointer is dropped, so callers may pass anything there.
    COSRet rc = request.compose(code, len ? data : nullptr, len);
    if (rc != COSRET_OK) return rc;
    // The disk's status is needed even when the caller wants no data, so a local set receives the
    // reply in that case.
    CmdSet_Kelvaq statusOnly;
    CmdSet_Kelvaq* in = reply ? reply : &statusOnly;
    if (reply != nullptr) {
        rc = reply->resetInData();
        if (rc != COSRET_OK) return rc;
    }
    P param;
    CmdControlParam control;
    control.waitUntilReady = 1;
    rc = m_binding->sendCommand(dev, ctx, channel(), &control, &param, &request, in);
    if (rc != COSRET_OK) return rc;
    // A successful transfer only means that a reply arrived; the disk's own refusal is in its
    // command and status bytes and becomes the return code here.
    return RecvParser_Kelvaq::receiveData2COSRet(in->getCommand(), in->getStatus());
}

template <class B, class P>
COSRet DiskDevLink<B, P>::connectThirdParty(void* dev, void* ctx) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    // Opening and closing use the same CDB; only the first two data bytes differ, AA 55 to open
    // and 55 AA to close, with the rest of the sector zero.
    uint8_t data[kSector] = {0xAA, 0x55};
    rc = vendorWrite(dev, ctx, kCdbLink, data, sizeof data, channel());
    // Set only on success, so a failed opening does not make closeLinkAndTransport send a close.
    if (rc == COSRET_OK) m_link = 1;
    return rc;
}

template <class B, class P>
COSRet DiskDevLink<B, P>::disconnectThirdParty(void* dev, void* ctx) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    uint8_t data[kSector] = {0x55, 0xAA};
    rc = vendorWrite(dev, ctx, kCdbLink, data, sizeof data, channel());
    // A failed close leaves the flag set, so a direct caller can try again.
    if (rc == COSRET_OK) m_link = 0;
    return rc;
}

template <class B, class P>
COSRet DiskDevLink<B, P>::closeLinkAndTransport(void* dev, void* ctx) {
    // The link has to be closed while the transport is still there. A failure is ignored and the
    // flag cleared anyway, so the transport is still closed and a second call sends no further
    // link close.
    if (m_link) {
        (void)disconnectThirdParty(dev, ctx);
        m_link = 0;
    }
    return DevAPI::uninitdevice(dev, ctx);
}

// ---------------------------------------------------------------- vendor services

template <class B, class P>
DiskDevCommon<B, P>::DiskDevCommon(B* binding, bool secureChannel, uint32_t mask, const char* authKey0,
                                   const char* authKey1)
    : DiskDevLink<B, P>(binding, secureChannel), m_mask(mask), m_authKey{authKey0, authKey1} {}

template <class B, class P>
DiskDevCommon<B, P>::~DiskDevCommon() = default;

template <class B, class P>
COSRet DiskDevCommon<B, P>::getSupportedDevInfo(uint32_t* mask) {
    if (mask == nullptr) return COSRET_ARGUMENTBAD;
    *mask = m_mask;
    return COSRET_OK;
}

template <class B, class P>
COSRet DiskDevCommon<B, P>::getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) {
    COSRet rc = this->check();
    if (rc != COSRET_OK) return rc;
    if (info == nullptr) return COSRET_ARGUMENTBAD;
    uint32_t supported = 0;
    // This is a virtual call, so a derived class that overrides the mask also changes which items
    // are accepted here.
    rc = getSupportedDevInfo(&supported);
    if (rc != COSRET_OK) return rc;
    if (mask & ~supported) return COSRET_NOT_SUPPORTED;

    if (mask & COSAPI_DEVINFO_SERIALNUMBER) {
        CmdSet_Kelvaq reply;
        rc = this->vendorRead(dev, ctx, kCdbSerialRead, kSector, &reply);
        if (rc != COSRET_OK) return rc;
        if (reply.getInDataLen() < 1) return COSRET_RECEIVE_DATA_INVALID;
        // Byte 0 holds the serial's length and the serial follows; a value of 10 needs a reply of
        // at least 11 bytes.
        const uint64_t n = reply.getInData()[0];
        std::memset(info->pbSerialNumber, 0, sizeof info->pbSerialNumber);
        // Equality is refused too, so that at least one zero byte remains after the serial. The
        // field is already cleared when this fails.
        if (n >= sizeof info->pbSerialNumber) return COSRET_BUFFER_TOO_SMALL;
        if (reply.getInDataLen() < 1 + n) return COSRET_RECEIVE_DATA_INVALID;
        std::memcpy(info->pbSerialNumber, reply.getInData() + 1, n);
    }
    // One identity read serves both items: the device word in bytes 0 to 3 and the name from byte
    // 4.
    if (mask & (COSAPI_DEVINFO_DEVWORD | COSAPI_DEVINFO_DISKNAME)) {
        CmdSet_Kelvaq reply;
        rc = this->vendorRead(dev, ctx, kCdbIdentity, kSector, &reply);
        if (rc != COSRET_OK) return rc;
        const uint8_t* d = reply.getInData();
        if (mask & COSAPI_DEVINFO_DEVWORD) {
            if (reply.getInDataLen() < 4) return COSRET_RECEIVE_DATA_INVALID;
            // Low byte first whatever the host's byte order: 01 02 03 04 gives 0x04030201. The
            // casts keep the shift by 24 out of signed arithmetic.
            info->ulDevWord = static_cast<uint32_t>(d[0]) | static_cast<uint32_t>(d[1]) << 8 |
                              static_cast<uint32_t>(d[2]) << 16 | static_cast<uint32_t>(d[3]) << 24;
        }
        if (mask & COSAPI_DEVINFO_DISKNAME) {
            // The last byte used is at 4 + 2 * 23 = 50, so 51 bytes suffice; the high byte of the
            // final character may be absent.
            if (reply.getInDataLen() < kNameFrom + 2 * kNameChars - 1) return COSRET_RECEIVE_DATA_INVALID;
            std::memset(info->szDiskName, 0, sizeof info->szDiskName);
            // The low bytes of 24 UTF-16LE characters.
            for (uint64_t i = 0; i < kNameChars; ++i) info->szDiskName[i] = d[kNameFrom + 2 * i];
        }
    }
    if (mask & COSAPI_DEVINFO_VERSION) {
        CmdSet_Kelvaq reply;
        rc = this->diskCommand(dev, ctx, FPDISK_CMD_VERSION, nullptr, 0, &reply);
        if (rc != COSRET_OK) return rc;
        const uint8_t* d = reply.getInData();
        const uint64_t got = reply.getInDataLen();
        // The text ends at its first zero byte, or at the received length if there is none.
        const void* zero = got ? std::memchr(d, 0, got) : nullptr;
        const uint64_t n = zero ? static_cast<uint64_t>(static_cast<const uint8_t*>(zero) - d) : got;
        // n must be below the field size because the terminator is written at index n.
        if (n >= sizeof info->szVersion) return COSRET_RECEIVE_DATA_INVALID;
        std::memcpy(info->szVersion, d, n);
        info->szVersion[n] = '\0';
    }
    if (mask & COSAPI_DEVINFO_DISKINFO) {
        CmdSet_Kelvaq reply;
        rc = this->diskCommand(dev, ctx, FPDISK_CMD_EXTRA_INFO, nullptr, 0, &reply);
        if (rc != COSRET_OK) return rc;
        if (reply.getInDataLen() > 32) return COSRET_BUFFER_TOO_SMALL;
        std::memset(info->pbDiskInfo, 0, sizeof info->pbDiskInfo);
        if (reply.getInDataLen()) std::memcpy(info->pbDiskInfo, reply.getInData(), reply.getInDataLen());
    }
    return COSRET_OK;
}

template <class B, class P>
COSRet DiskDevCommon<B, P>::diskToLoader(void* dev, void* ctx) {
    COSRet rc = this->check();
    if (rc != COSRET_OK) return rc;
    // The seven letters are followed by zeros up to the full sector.
    uint8_t data[kSector] = {'B', 'O', 'O', 'T', 'R', 'O', 'M'};
    return this->vendorWrite(dev, ctx, kCdbBootRom, data, sizeof data, this->channel());
}

template <class B, class P>
COSRet DiskDevCommon<B, P>::clearCOS(void* dev, void* ctx) {
    // Clearing here means only the switch to the loader; no erase command is sent by this class.
    return diskToLoader(dev, ctx);
}

template <class B, class P>
COSRet DiskDevCommon<B, P>::getChallenge(void* dev, void* ctx, uint8_t* out, uint64_t* len) {
    COSRet rc = this->check();
    if (rc != COSRET_OK) return rc;
    if (out == nullptr || len == nullptr) return COSRET_ARGUMENTBAD;
    CmdSet_Kelvaq reply;
    rc = this->vendorRead(dev, ctx, kCdbChallenge, kSector, &reply);
    if (rc != COSRET_OK) return rc;
    // The first test keeps the subtraction in the second from wrapping. A full 512-byte reply can
    // serve at most 512 - 32 = 480 bytes.
    if (reply.getInDataLen() < kChallengeOffset || reply.getInDataLen() - kChallengeOffset < *len)
        return COSRET_RECEIVE_DATA_INVALID;
    // Exactly *len bytes are copied and *len stays as the caller set it.
    if (*len) std::memcpy(out, reply.getInData() + kChallengeOffset, *len);
    return COSRET_OK;
}

template <class B, class P>
COSRet DiskDevCommon<B, P>::generateAuthData(uint64_t keyIndex, const uint8_t* challenge, uint64_t challengeLength,
                                             uint8_t* out, uint64_t* outLength) {
    if (challenge == nullptr || out == nullptr || outLength == nullptr || challengeLength != FPDISK_CHALLENGE_LEN)
        return COSRET_ARGUMENTBAD;
    if (*outLength < FPDISK_AUTH_LEN) return COSRET_BUFFER_TOO_SMALL;
    // The index selects from the two names in m_authKey, so a larger one would read past the
    // array.
    if (keyIndex > 1) return COSRET_ARGUMENTBAD;
    uint8_t key[32];
    DiskWipe wipeKey{key, sizeof key};
    COSRet rc = COSCommon_GetKey(m_authKey[keyIndex], key, sizeof key);
    if (rc != COSRET_OK) return rc;
    uint8_t r[FPDISK_CHALLENGE_LEN];
    uint8_t x[FPDISK_CHALLENGE_LEN];
    DiskWipe wipeR{r, sizeof r};
    DiskWipe wipeX{x, sizeof x};
    CommUtilRet cu = CommUtil_GenRandom(r, sizeof r);
    if (cu != COMMUTIL_OK) return COSCommon_CommUtilRetConvert(cu);
    // The host's random masks the challenge before encryption: challenge byte 5A with random byte
    // 0F gives 55. Since r is sent along, a holder of the key can decrypt and XOR to get the
    // challenge back.
    for (uint64_t i = 0; i < sizeof x; ++i) x[i] = challenge[i] ^ r[i];
    uint8_t e[FPDISK_CHALLENGE_LEN + 16];
    DiskWipe wipeE{e, sizeof e};
    uint64_t eLen = sizeof e;
    cu = CommUtil_aes256_ecb(key, x, sizeof x, e, &eLen, 0, 1);
    if (cu != COMMUTIL_OK) return COSCommon_CommUtilRetConvert(cu);
    // The 16 spare bytes in e leave room for an extra cipher block, but a result that uses them is
    // refused, since the answer is exactly r followed by a ciphertext of the same length.
    if (eLen != FPDISK_CHALLENGE_LEN) return COSRET_CRYPTO_FAIL;
    std::memcpy(out, r, sizeof r);
    std::memcpy(out + sizeof r, e, eLen);
    *outLength = sizeof r + eLen;
    return COSRET_OK;
}

template <class B, class P>
COSRet DiskDevCommon<B, P>::innerExternalAuth(void* dev, void* ctx, uint64_t keyIndex, const uint8_t* data,
                                              uint64_t length) {
    COSRet rc = this->check();
    if (rc != COSRET_OK) return rc;
    // A full sector is refused as well, so the block always ends in at least one zero byte.
    if (data == nullptr || length >= kSector) return COSRET_ARGUMENTBAD;
    // Byte 3 carries the key index, so index 1 gives 3B 07 01 01 and the remaining bytes are zero.
    uint8_t cdb[16] = {0x3B, 0x07, 0x01, static_cast<uint8_t>(keyIndex)};
    uint8_t block[kSector] = {};
    DiskWipe wipe{block, sizeof block};
    std::memcpy(block, data, length);
    return this->vendorWrite(dev, ctx, cdb, block, sizeof block, this->channel());
}

template <class B, class P>
COSRet DiskDevCommon<B, P>::externalAuth(void* dev, void* ctx, uint8_t keyIndex) {
    COSRet rc = this->check();
    if (rc != COSRET_OK) return rc;
    if (keyIndex > 1) return COSRET_ARGUMENTBAD;
    // The key must be there before the disk is asked for anything.
    {
        // This copy is only a presence test; generateAuthData fetches the key again for use.
        uint8_t key[32];
        DiskWipe wipe{key, sizeof key};
        rc = COSCommon_GetKey(m_authKey[keyIndex], key, sizeof key);
        if (rc != COSRET_OK) return rc;
    }
    uint8_t challenge[FPDISK_CHALLENGE_LEN] = {};
    uint64_t challengeLen = sizeof challenge;
    rc = getChallenge(dev, ctx, challenge, &challengeLen);
    if (rc != COSRET_OK) return rc;
    uint8_t auth[FPDISK_AUTH_LEN] = {};
    DiskWipe wipe{auth, sizeof auth};
    uint64_t authLen = sizeof auth;
    rc = generateAuthData(keyIndex, challenge, sizeof challenge, auth, &authLen);
    if (rc != COSRET_OK) return rc;
    // The answer belongs to the challenge just read, so a retry has to start again from
    // getChallenge.
    return innerExternalAuth(dev, ctx, keyIndex, auth, authLen);
}

template <class B, class P>
COSRet DiskDevCommon<B, P>::writeISO(void* dev, void* ctx, uint64_t offset, const uint8_t* data, uint64_t len) {
    COSRet rc = this->check();
    if (rc != COSRET_OK) return rc;
    if (data == nullptr || len == 0 || offset % kSector != 0) return COSRET_ARGUMENTBAD;
    // Rounds up without adding to len, which could wrap for huge values: 512 bytes give 1 sector,
    // 513 give 2.
    const uint64_t sectors = len / kSector + (len % kSector ? 1 : 0);
    const uint64_t sector = offset / kSector;
    // The length byte, the CDB and the data must fit the binding's frame buffer.
    if (sectors > (DISK_IO_BUFFER - kCdbLengthByte - DISK_CDB_LEN) / kSector) return COSRET_BUFFER_TOO_SMALL;
    if (sector > 0xFFFFFFFFu) return COSRET_DATA_LEN_ERROR;
    uint8_t cdb[16];
    isoCdb(cdb, 0x3B, 0x05, sector, sectors);
    std::vector<uint8_t> buffer;
    try {
        // The zero fill pads the last sector. Whole sectors are sent, so a 100-byte write also
        // puts zeros in the other 412 bytes of that sector on the disk.
        buffer.assign(sectors * kSector, 0);
    } catch (const std::bad_alloc&) {
        return COSRET_HOST_MEMORY;
    }
    std::memcpy(buffer.data(), data, len);
    return this->vendorWrite(dev, ctx, cdb, buffer.data(), buffer.size(), nullptr);
}

template <class B, class P>
COSRet DiskDevCommon<B, P>::readISO(void* dev, void* ctx, uint64_t offset, uint8_t* out, uint64_t* len) {
    COSRet rc = this->check();
    if (rc != COSRET_OK) return rc;
    if (len == nullptr || *len == 0) return COSRET_ARGUMENTBAD;
    const uint64_t within = offset % kSector;
    const uint64_t sector = offset / kSector;
    // Bounding *len first keeps within + *len from overflowing below.
    if (*len > DISK_IO_BUFFER) return COSRET_DATA_LEN_ERROR;
    const uint64_t span = within + *len;
    // Unlike writeISO, any offset is accepted. Offset 1000 with length 100 gives sector 1, within
    // 488 and span 588, so 2 sectors are read and the copy starts at byte 488.
    const uint64_t sectors = span / kSector + (span % kSector ? 1 : 0);
    if (sectors * kSector > DISK_IO_BUFFER || sector > 0xFFFFFFFFu) return COSRET_DATA_LEN_ERROR;
    uint8_t cdb[16];
    isoCdb(cdb, 0x3C, 0x02, sector, sectors);
    CmdSet_Kelvaq reply;
    rc = this->vendorRead(dev, ctx, cdb, sectors * kSector, &reply);
    if (rc != COSRET_OK) return rc;
    // The reply must reach the end of the wanted range; missing bytes after it in the last sector
    // do not matter.
    if (reply.getInDataLen() < span) return COSRET_RECEIVE_DATA_INVALID;
    // A null out still performs the read and its checks but copies nothing.
    if (out != nullptr) std::memcpy(out, reply.getInData() + within, *len);
    return COSRET_OK;
}

template <class B, class P>
COSRet DiskDevCommon<B, P>::writeSerialBlock(void* dev, void* ctx, const uint8_t* sn, uint64_t len) {
    COSRet rc = this->check();
    if (rc != COSRET_OK) return rc;
    if (sn == nullptr) return COSRET_ARGUMENTBAD;
    if (len > FPDISK_SERIAL_MAX) return COSRET_DATA_LEN_ERROR;
    uint8_t block[kSector] = {};
    // Byte 0 is the length and the serial starts at byte 1, the layout getDeviceInfo reads back;
    // length 0 writes an empty serial.
    block[0] = static_cast<uint8_t>(len);
    if (len) std::memcpy(block + 1, sn, len);
    // Stored low byte first, so bytes 508 to 511 are F6 28 55 AA.
    putLE32(block + kSerialTrailerAt, 0xAA5528F6u);
    return this->vendorWrite(dev, ctx, kCdbSerialWrite, block, sizeof block, nullptr);
}

// The member definitions live in this source file, so a new binding and record pair needs its own
// line here or its users will not link.
template class DiskDevLink<BaseAPIEx_Rulv, ProtocalParam_Rulv>;
template class DiskDevLink<BaseAPIEx_RulvTV, ProtocalParam_Rulv>;
template class DiskDevLink<BaseAPIEx_RoruRudu, ProtocalParam_RoruRudu>;
template class DiskDevCommon<BaseAPIEx_RulvTV, ProtocalParam_Rulv>;
template class DiskDevCommon<BaseAPIEx_RoruRudu, ProtocalParam_RoruRudu>;
