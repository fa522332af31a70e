// The tax disk's security application, host side. Every operation is one ISO 7816
// short APDU of class 80, carried as command byte 00 of an enciphered disk block on
// the disk's own channel, the disk polled while it answers busy (at most 15 s); the
// status word ending the reply decides (RecvParser_SKF), and only a 9000 reply writes
// anything to the caller.
//
//   getChallenge       80 84 00 00 Le          the reply, exactly Le bytes
//   initKey            80 A0 00 00 40 key(64)
//   readProtectPubKey  80 A2 00 00 00          reply data
//   exportKeys         80 A4 kind 00 00        reply data (kind 0..3)
//   internalAuth       80 A6 00 00 Lc data     reply data
//   openDiskOnline     80 A8 00 00 Lc data     reply data
//   openDiskOffline    80 AC 00 00 Lc data     reply data
//   externalAuth       80 AE (kind 0) / 80 AF (kind 3) 00 00 Lc data
//   getAuthState       80 B0 00 00 00          reply byte at the index (0..2)
//   clearAuthState     80 B6 00 00 00
//   setWorkMode        80 B8 00 00 01 mode
//   getWorkMode        80 BA 00 00 01          reply byte 0
//
// Lengths are checked both ways: command data beyond one Lc byte (255) gives
// DATA_LEN_ERROR and nothing is sent; reply data that does not fit the caller's room
// gives BUFFER_TOO_SMALL with the caller's length unchanged; a reply shorter than what
// the operation reads from it gives RECEIVE_DATA_INVALID.
#pragma once
#include <cstdint>

#include "BaseAPIEx_Disk.h"
#include "CmdSet_UKey.h"
#include "RecvParser.h"
#include "TaxAPI.h"

constexpr uint64_t TAXDISK_KEY_LEN = 64;
constexpr uint8_t TAXDISK_MAX_KEY_KIND = 3;
constexpr uint32_t TAXDISK_AUTH_STATES = 3;

class TaxAPI_TaxDisk : public TaxAPI {
public:
    // The disk's BaseAPIEx_RulvTV, used through its Rulv base; not owned.
    explicit TaxAPI_TaxDisk(BaseAPIEx_Rulv* binding);
    ~TaxAPI_TaxDisk() override;

    // `len` bytes (at most 256) of a fresh challenge into out; a reply of another
    // length is RECEIVE_DATA_INVALID.
    COSRet getChallenge(void* dev, void* ctx, uint8_t* out, uint64_t len) override;
    // Exactly 64 bytes of key data.
    COSRet initKey(void* dev, void* ctx, uint8_t* data, uint64_t len) override;
    // NOT_SUPPORTED, nothing sent: the disk has no such command.
    COSRet importManagePubKey(void* dev, void* ctx, const uint8_t* key, uint64_t len) override;
    // Reply data into out; *len in: room, out: the reply's length.
    COSRet readProtectPubKey(void* dev, void* ctx, uint8_t* out, uint64_t* len) override;
    COSRet exportKeys(void* dev, void* ctx, uint8_t which, uint8_t* out, uint64_t* len) override;
    COSRet internalAuth(void* dev, void* ctx, const uint8_t* in, uint64_t len, uint8_t* out,
                        uint64_t* outLen) override;
    COSRet openDiskOnline(void* dev, void* ctx, const uint8_t* in, uint64_t len, uint8_t* out,
                          uint64_t* outLen) override;
    COSRet openDiskOffline(void* dev, void* ctx, const uint8_t* in, uint64_t len, uint8_t* out,
                           uint64_t* outLen) override;
    // Kind 0 or 3; only the second data travel, the first are accepted and not used.
    COSRet externalAuth(void* dev, void* ctx, uint8_t keyIndex, const uint8_t* a, uint64_t aLen, const uint8_t* b,
                        uint64_t bLen) override;
    // An index above 2 is refused after the exchange (the disk is asked all the same).
    COSRet getAuthState(void* dev, void* ctx, uint32_t which, uint32_t* state) override;
    COSRet clearAuthState(void* dev, void* ctx) override;
    COSRet setWorkMode(void* dev, void* ctx, uint8_t mode) override;
    COSRet getWorkMode(void* dev, void* ctx, uint8_t* mode) override;

private:
    COSRet check() const;
    // One APDU out, its reply in; the status word mapped.
    COSRet transmit(void* dev, void* ctx, const CmdSet_UKey& request, CmdSet_UKey* reply);
    // An APDU with command data whose reply data go to the caller's buffer.
    COSRet dataCommand(void* dev, void* ctx, uint8_t ins, const uint8_t* in, uint64_t len, uint8_t* out,
                       uint64_t* outLen);
    // Reply data to the caller's buffer of *outLen bytes.
    static COSRet copyReply(const CmdSet_UKey& reply, uint8_t* out, uint64_t* outLen);

    BaseAPIEx_Rulv* m_binding;
    RecvParser_SKF* m_parser;
};
