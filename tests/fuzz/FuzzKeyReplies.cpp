// Replies of the 6958 key's framing (both forms), of the Bluetooth framing (module
// replies plain and deciphered, packet replies, raw streams) and of the HID e-wallet's
// framing (APDU and raw replies, plain and on the enciphered channel).
#include "CmdProtocal_6958Lovrix.h"
#include "CmdProtocal_Bluetooth.h"
#include "CmdProtocal_HIDEWallet.h"
#include "CmdSet_Kinds.h"
#include "CmdSet_UKey.h"
#include "FuzzReplies.h"
#include "FuzzTargets.h"

int TvFuzz_LovrixReply(const uint8_t* data, size_t size) {
    TvFuzz_Quiet();
    CmdProtocal_6958Lovrix framing;
    ProtocalParam_6958Lovrix param;
    param.cmdID = 0x1234;
    TvFuzz_UnwrapInto<CmdSet_UKeyEx>(framing, nullptr, &param, data, size);
    TvFuzz_UnwrapInto<CmdSet_BinStream>(framing, nullptr, &param, data, size);
    return 0;
}

int TvFuzz_BluetoothReply(const uint8_t* data, size_t size) {
    TvFuzz_Quiet();
    static CmdCryptParam crypt;
    static const bool keyed = crypt.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, kTvFuzzKey, 16, kTvFuzzIv, 16) ==
                              COSRET_OK;
    TvFuzz_Check(keyed);
    CmdProtocal_Bluetooth framing;
    for (const CmdCryptParam* c : {static_cast<const CmdCryptParam*>(nullptr), static_cast<const CmdCryptParam*>(&crypt)})
        TvFuzz_UnwrapInto<CmdSet_SModule>(framing, c, nullptr, data, size);
    TvFuzz_UnwrapInto<CmdSet_SModuleBin>(framing, nullptr, nullptr, data, size);
    TvFuzz_UnwrapInto<CmdSet_BinStream>(framing, nullptr, nullptr, data, size);
    return 0;
}

int TvFuzz_WalletReply(const uint8_t* data, size_t size) {
    TvFuzz_Quiet();
    // The channel: AES-256 under a 32-byte key, and the IV.
    static CmdCryptParam crypt;
    static const bool keyed = [] {
        uint8_t key[32];
        for (size_t i = 0; i < sizeof(key); ++i) key[i] = kTvFuzzKey[i % sizeof(kTvFuzzKey)];
        return crypt.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key, sizeof(key), kTvFuzzIv, 16) == COSRET_OK;
    }();
    TvFuzz_Check(keyed);
    CmdProtocal_HIDEWallet framing;
    for (const CmdCryptParam* c : {static_cast<const CmdCryptParam*>(nullptr), static_cast<const CmdCryptParam*>(&crypt)}) {
        TvFuzz_UnwrapInto<CmdSet_UKey>(framing, c, nullptr, data, size);
        TvFuzz_UnwrapInto<CmdSet_UKeyEx>(framing, c, nullptr, data, size);
        TvFuzz_UnwrapInto<CmdSet_UKeyEx_LittleEndian>(framing, c, nullptr, data, size);
        TvFuzz_UnwrapInto<CmdSet_BinStream>(framing, c, nullptr, data, size);
    }
    // A raw reply into a receive buffer shorter than the cipher text.
    static CmdSet_BinStream small;
    TvFuzz_Check(small.resetInData() == COSRET_OK);
    small.setInDataLen(size / 2);
    if (framing.unwrapCmd(&crypt, nullptr, data, size, &small) == COSRET_OK) TvFuzz_Check(small.getInDataLen() <= size / 2);
    return 0;
}
