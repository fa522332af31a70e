// What the security disks' device-management objects share, over one block binding
// and its parameter record (BaseAPIEx_Rulv/ProtocalParam_Rulv for the fingerprint and
// Rulv disks, BaseAPIEx_RoruRudu/ProtocalParam_RoruRudu for the RoruRudu line).
//
// DiskDevLink      the two ways of talking to the disk (vendor commands with a CDB of
//                  their own and raw 512-byte data parts; disk commands in the framed
//                  block, busy replies read again), the channel choice and the link.
// DiskDevCommon    the vendor-command services of the fingerprint disks and the
//                  RoruRudu line: serial item, BOOTROM, challenge and host
//                  authentication, the ISO area and the serial block.
//
// Vendor CDBs (bytes not shown are zero):
//   3B 03 05 .. 01 4F 00   link open (AA 55) / close (55 AA)        channel
//   3B 01                  "BOOTROM": switch to the boot loader     channel
//   3B 07 01 k             host authentication data, key index k    channel
//   3B 05 00 S0..S3 K0..K3 ISO write, sector S, K sectors           plain
//   3B 04                  serial block                             plain
//   3C 03                  serial number                            plain
//   3C 06 01               challenge (32 bytes at offset 32)        plain
//   3C 02 00 S0..S3 K0..K3 ISO read                                 plain
//
// Host authentication: R (32 bytes from the secure random source), then
// AES-256-ECB(challenge XOR R) under authentication key 0 or 1. Each line has its own
// pair of keys; they belong to the installation and come from the key file, and a
// missing one fails closed before anything is sent.
#pragma once
#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>

#include "BaseAPIEx_Disk.h"
#include "DevAPI.h"
#include "RecvParser.h"

constexpr uint64_t DISKDEV_SECTOR = 512;
constexpr uint64_t FPDISK_AUTH_LEN = 64;
constexpr uint64_t FPDISK_CHALLENGE_LEN = 32;
constexpr uint64_t FPDISK_SERIAL_MAX = 255;  // what the serial block's length byte can say

enum : uint8_t {
    FPDISK_CMD_FORMAT = 0x55,
    FPDISK_CMD_MODULE_TO_LOADER = 0x7A,
    FPDISK_CMD_EXTRA_INFO = 0x7E,
    FPDISK_CMD_VERSION = 0x7F,
};

// Wipes a secret buffer it does not own when it goes out of scope.
struct DiskWipe {
    void* p;
    size_t n;
    ~DiskWipe() { OPENSSL_cleanse(p, n); }
};

template <class Binding, class Param>
class DiskDevLink : public DevAPI {
public:
    ~DiskDevLink() override;

    // The link write (AA 55 open, 55 AA close) over the channel; the link flag
    // follows a successful write.
    COSRet connectThirdParty(void* dev, void* ctx);
    COSRet disconnectThirdParty(void* dev, void* ctx);

    bool linkOpen() const { return m_link != 0; }
    bool secureChannel() const { return m_secureChannel; }

protected:
    DiskDevLink(Binding* binding, bool secureChannel);

    COSRet check() const;
    const CmdCryptParam* channel() const;
    // The body of uninitdevice where the object opens the link: closes the link when
    // it is open (its result not used), then the transport.
    COSRet closeLinkAndTransport(void* dev, void* ctx);
    COSRet vendorWrite(void* dev, void* ctx, const uint8_t cdb[16], const uint8_t* data, uint64_t len,
                       const CmdCryptParam* crypt);
    // Reads `length` bytes (plain) into reply's receive buffer.
    COSRet vendorRead(void* dev, void* ctx, const uint8_t cdb[16], uint64_t length, CmdSet_Kelvaq* reply);
    // A disk command, status mapped; reply data kept when `reply` is given.
    COSRet diskCommand(void* dev, void* ctx, uint8_t code, const uint8_t* data, uint64_t len, CmdSet_Kelvaq* reply);

    Binding* m_binding;
    RecvParser_Kelvaq* m_parser;
    uint8_t m_link = 0;
    bool m_secureChannel;
};

template <class Binding, class Param>
class DiskDevCommon : public DiskDevLink<Binding, Param> {
public:
    ~DiskDevCommon() override;

    COSRet getSupportedDevInfo(uint32_t* mask) override;
    // Items in the order serial, device word and name (one read), version, extra
    // field; the first failing item ends the call, earlier ones stay filled.
    COSRet getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
    COSRet clearCOS(void* dev, void* ctx) override;
    // *len bytes of the challenge (reply offset 32) into out; *len unchanged.
    COSRet getChallenge(void* dev, void* ctx, uint8_t* out, uint64_t* len) override;
    COSRet externalAuth(void* dev, void* ctx, uint8_t keyIndex) override;
    // Offset a multiple of 512; the data zero-filled to whole sectors in one write.
    COSRet writeISO(void* dev, void* ctx, uint64_t offset, const uint8_t* data, uint64_t len) override;
    // The *len bytes at `offset` (any offset): the sectors covering them are read and
    // the bytes copied from offset % 512. Null `out`: read, nothing copied.
    COSRet readISO(void* dev, void* ctx, uint64_t offset, uint8_t* out, uint64_t* len) override;

    COSRet diskToLoader(void* dev, void* ctx);
    // R ‖ AES-256-ECB(challenge XOR R) under key `keyIndex` (0 or 1); *outLength in:
    // room (at least 64), out: 64.
    COSRet generateAuthData(uint64_t keyIndex, const uint8_t* challenge, uint64_t challengeLength, uint8_t* out,
                            uint64_t* outLength);
    COSRet innerExternalAuth(void* dev, void* ctx, uint64_t keyIndex, const uint8_t* data, uint64_t length);

protected:
    DiskDevCommon(Binding* binding, bool secureChannel, uint32_t mask, const char* authKey0, const char* authKey1);

    // The serial block (length byte, serial, zeros, F6 28 55 AA at 508) in 3B 04,
    // plain. A null serial: ARGUMENTBAD; more than 255 bytes: DATA_LEN_ERROR.
    COSRet writeSerialBlock(void* dev, void* ctx, const uint8_t* sn, uint64_t len);

private:
    uint32_t m_mask;
    const char* m_authKey[2];
};

extern template class DiskDevLink<BaseAPIEx_Rulv, ProtocalParam_Rulv>;
extern template class DiskDevLink<BaseAPIEx_RulvTV, ProtocalParam_Rulv>;
extern template class DiskDevLink<BaseAPIEx_RoruRudu, ProtocalParam_RoruRudu>;
extern template class DiskDevCommon<BaseAPIEx_RulvTV, ProtocalParam_Rulv>;
extern template class DiskDevCommon<BaseAPIEx_RoruRudu, ProtocalParam_RoruRudu>;
