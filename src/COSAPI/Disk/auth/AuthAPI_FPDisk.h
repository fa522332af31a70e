// PIN services of the security disks: the disk keeps, checks and counts the PIN; every
// operation is one disk command ("CMDSET_KELVAQ") in one framed disk block:
//
//   53 verify             PIN                         status only
//   54 change             old PIN ‖ FF ‖ new PIN      status only
//   58 reload (KQVE)      second type ‖ second PIN    status only
//   52 information        none                        byte 0: 0 = initial PIN; byte 1: tries left
//   51 verified state     (type × 16 + 1) mod 256     status: 00 verified, 0D not
//
// The KQVE disk puts the PIN type before the data of 53, 54 and 52. The change data
// cannot tell a PIN holding FF from the separator: that is the disk's format. PINs
// travel in the clear when the object has no channel (the COS 177 disk); the buffers
// that held them are wiped and nothing of them is logged.
//
// AuthAPI_FPDiskBase (and Type1..3) over a BaseAPIEx_RulvTV, channel as the builder
// says; AuthAPI_FPDiskKQVE always on the channel; AuthAPI_Ruve2Dude over a
// BaseAPIEx_RoruRudu and AuthAPI_RulvDisk over a BaseAPIEx_Rulv, both always on it.
#pragma once
#include <cstdint>

#include "AuthAPI.h"
#include "BaseAPIEx_Disk.h"
#include "RecvParser.h"

enum : uint8_t {
    DISKPIN_CMD_VERIFY_STATE = 0x51,
    DISKPIN_CMD_INFO = 0x52,
    DISKPIN_CMD_VERIFY = 0x53,
    DISKPIN_CMD_CHANGE = 0x54,
    DISKPIN_CMD_RELOAD = 0x58,
};

// What every disk line shares, over a binding and its parameter record.
template <class Binding, class Param>
class DiskPinCommon : public AuthAPI {
public:
    ~DiskPinCommon() override;

    COSRet verifyPIN(void* dev, void* ctx, uint8_t pinType, const uint8_t* pin, uint64_t len) override;
    COSRet changePIN(void* dev, void* ctx, uint8_t pinType, const uint8_t* oldPin, uint64_t oldLen,
                     const uint8_t* newPin, uint64_t newLen) override;
    // Fewer than two information bytes: DATA_LEN_ERROR.
    COSRet getRetryCount(void* dev, void* ctx, uint8_t pinType, uint64_t* count) override;
    // 1 while the PIN is the initial one. No information byte: DATA_LEN_ERROR.
    COSRet getPINInitState(void* dev, void* ctx, uint8_t pinType, uint8_t* state) override;
    // 1 verified, 0 not (status 0D); any other failure leaves *state alone.
    COSRet getPINVerifyState(void* dev, void* ctx, uint8_t pinType, uint8_t* state) override;

    // Whether the exchanges run under the binding's secure-channel parameters.
    bool secureChannel() const { return m_secureChannel; }

protected:
    DiskPinCommon(Binding* binding, bool secureChannel, bool typePrefix);

    // One disk command; `reply` null: status only, no receive buffer.
    COSRet exchange(void* dev, void* ctx, uint8_t code, const uint8_t* data, uint64_t len, bool poll,
                    CmdSet_Kelvaq* reply);
    COSRet info(void* dev, void* ctx, uint8_t pinType, CmdSet_Kelvaq* reply);

    Binding* m_binding;
    RecvParser_Kelvaq* m_parser;
    bool m_secureChannel;
    bool m_typePrefix;
};

class AuthAPI_FPDiskBase : public DiskPinCommon<BaseAPIEx_Rulv, ProtocalParam_Rulv> {
public:
    AuthAPI_FPDiskBase(BaseAPIEx_RulvTV* binding, bool secureChannel);
    ~AuthAPI_FPDiskBase() override;
};

class AuthAPI_FPDiskType1 : public AuthAPI_FPDiskBase {
public:
    AuthAPI_FPDiskType1(BaseAPIEx_RulvTV* binding, bool secureChannel) : AuthAPI_FPDiskBase(binding, secureChannel) {}
    ~AuthAPI_FPDiskType1() override;
};

class AuthAPI_FPDiskType2 : public AuthAPI_FPDiskBase {
public:
    AuthAPI_FPDiskType2(BaseAPIEx_RulvTV* binding, bool secureChannel) : AuthAPI_FPDiskBase(binding, secureChannel) {}
    ~AuthAPI_FPDiskType2() override;
};

class AuthAPI_FPDiskType3 : public AuthAPI_FPDiskBase {
public:
    AuthAPI_FPDiskType3(BaseAPIEx_RulvTV* binding, bool secureChannel) : AuthAPI_FPDiskBase(binding, secureChannel) {}
    ~AuthAPI_FPDiskType3() override;
};

class AuthAPI_FPDiskKQVE : public DiskPinCommon<BaseAPIEx_Rulv, ProtocalParam_Rulv> {
public:
    explicit AuthAPI_FPDiskKQVE(BaseAPIEx_RulvTV* binding);
    ~AuthAPI_FPDiskKQVE() override;
    // Only the second type and PIN travel; the first group is not used.
    COSRet reloadPIN(void* dev, void* ctx, uint8_t pinType, const uint8_t* pin, uint64_t len, uint8_t secondType,
                     const uint8_t* newPin, uint64_t newLen) override;
};

class AuthAPI_Ruve2Dude : public DiskPinCommon<BaseAPIEx_RoruRudu, ProtocalParam_RoruRudu> {
public:
    explicit AuthAPI_Ruve2Dude(BaseAPIEx_RoruRudu* binding);
    ~AuthAPI_Ruve2Dude() override;
};

class AuthAPI_RulvDisk : public DiskPinCommon<BaseAPIEx_Rulv, ProtocalParam_Rulv> {
public:
    explicit AuthAPI_RulvDisk(BaseAPIEx_Rulv* binding);
    ~AuthAPI_RulvDisk() override;
};
