// Disk replies: the reply-block check of the disk framings for every reply kind, plain
// and AES-256-ECB deciphered, framed and raw.
#include <vector>

#include "CmdProtocal_Disk.h"
#include "FuzzTargets.h"

namespace {

template <class Framing, class Param>
void unwrapEvery(const uint8_t* data, size_t size, const CmdCryptParam* crypt, bool raw) {
    Framing f;
    Param p;
    p.cdb = g_DiskCdbReadBuffer;
    p.cdbLength = DISK_CDB_LEN;
    p.rawMode = raw ? 1 : 0;
    CmdSet_Kelvaq kelvaq;
    CmdSet_UKey ukey;
    CmdSet_UKeyEx ukeyex;
    CmdSet_UKeyBin bin;
    CmdSet_BinStream stream;
    for (CmdSet* reply : std::vector<CmdSet*>{&kelvaq, &ukey, &ukeyex, &bin, &stream}) {
        reply->resetInData();
        const COSRet rc = f.unwrapCmd(crypt, &p, data, size, reply);
        // Whatever came, a reply never holds more than the bytes received.
        if (rc == COSRET_OK) TvFuzz_Check(reply->getInDataLen() <= size);
    }
}

}  // namespace

int TvFuzz_DiskReply(const uint8_t* data, size_t size) {
    TvFuzz_Quiet();
    uint8_t key[32];
    for (size_t i = 0; i < sizeof(key); ++i) key[i] = kTvFuzzKey[i % sizeof(kTvFuzzKey)];
    CmdCryptParam crypt;
    crypt.setSymmKey(static_cast<_CmdCryptAlgID>(2), static_cast<_CmdCryptMode>(1), key, sizeof(key), nullptr, 0);
    for (const CmdCryptParam* c : {static_cast<const CmdCryptParam*>(nullptr), static_cast<const CmdCryptParam*>(&crypt)})
        for (bool raw : {false, true}) {
            unwrapEvery<CmdProtocal_Rulv, ProtocalParam_Rulv>(data, size, c, raw);
            unwrapEvery<CmdProtocal_RoruRudu, ProtocalParam_RoruRudu>(data, size, c, raw);
        }
    return 0;
}
