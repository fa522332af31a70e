// Disk replies: the reply-block check of the disk framings for every reply kind, plain
// and AES-256-ECB deciphered, a raw disk-command reply, the TF card's APDU and raw
// replies and the reply of a simple disk command.
#include "CmdProtocal_Disk.h"
#include "CmdProtocal_QXerm.h"
#include "FuzzTargets.h"

namespace {

// The reply objects live for the whole run: each receive buffer is 100 KiB.
struct Replies {
    CmdSet_Kelvaq kelvaq;
    CmdSet_UKey ukey;
    CmdSet_UKeyEx ukeyex;
    CmdSet_UKeyBin bin;
    CmdSet_BinStream stream;
    CmdSet* all[5] = {&kelvaq, &ukey, &ukeyex, &bin, &stream};
    Replies() {
        for (CmdSet* r : all) r->resetInData();
    }
};

template <class Framing, class Param>
void unwrapInto(const uint8_t* data, size_t size, const CmdCryptParam* crypt, bool raw, CmdSet* reply) {
    Framing f;
    Param p;
    p.cdb = g_DiskCdbReadBuffer;
    p.cdbLength = DISK_CDB_LEN;
    p.rawMode = raw ? 1 : 0;
    reply->resetInData();
    // Whatever came, a reply never holds more than the bytes received.
    if (f.unwrapCmd(crypt, &p, data, size, reply) == COSRET_OK) TvFuzz_Check(reply->getInDataLen() <= size);
}

}  // namespace

int TvFuzz_DiskReply(const uint8_t* data, size_t size) {
    TvFuzz_Quiet();
    static Replies replies;
    static CmdCryptParam crypt;
    static const bool keyed = [] {
        uint8_t key[32];
        for (size_t i = 0; i < sizeof(key); ++i) key[i] = kTvFuzzKey[i % sizeof(kTvFuzzKey)];
        return crypt.setSymmKey(static_cast<_CmdCryptAlgID>(2), static_cast<_CmdCryptMode>(1), key, sizeof(key),
                                nullptr, 0) == COSRET_OK;
    }();
    TvFuzz_Check(keyed);
    for (const CmdCryptParam* c : {static_cast<const CmdCryptParam*>(nullptr), static_cast<const CmdCryptParam*>(&crypt)}) {
        // Both block framings share the checks; the RoruRudu one alone carries bare APDUs.
        for (CmdSet* r : replies.all) {
            if (r == &replies.bin)
                unwrapInto<CmdProtocal_RoruRudu, ProtocalParam_RoruRudu>(data, size, c, false, r);
            else
                unwrapInto<CmdProtocal_Rulv, ProtocalParam_Rulv>(data, size, c, false, r);
        }
        unwrapInto<CmdProtocal_Rulv, ProtocalParam_Rulv>(data, size, c, true, &replies.kelvaq);
    }
    CmdProtocal_QXerm card;
    CmdProtocal_QXermCryptStore store;
    for (CmdSet* r : {static_cast<CmdSet*>(&replies.ukeyex), static_cast<CmdSet*>(&replies.stream)}) {
        for (CmdProtocal* f : {static_cast<CmdProtocal*>(&card), static_cast<CmdProtocal*>(&store)}) {
            r->resetInData();
            if (f->unwrapCmd(nullptr, nullptr, data, size, r) == COSRET_OK) TvFuzz_Check(r->getInDataLen() <= size);
        }
    }
    static CmdSet_WOQ woq;
    woq.resetInData();
    CmdProtocal_SimpleDisk simple;
    if (simple.unwrapCmd(nullptr, nullptr, data, size, &woq) == COSRET_OK) TvFuzz_Check(woq.getInDataLen() <= size);
    return 0;
}
