// A bounded fuzz run over every unwrap of the disk framings: random replies and
// edits of good ones, plain and enciphered, raw and framed. Nothing may read outside
// what came (ASan watches), and a refused reply leaves the reply object as it was.
#include <gtest/gtest.h>

#include "../FPModule/FuzzMutator.h"
#include "CmdProtocal_Disk.h"
#include "DiskAPI_FPDisk.h"
#include "DiskTestUtil.h"

using namespace disktest;

namespace {

constexpr int kRounds = 1500;

// Unwraps `in` into a fresh reply of every kind the framing carries.
template <class Framing, class Param>
void unwrapAll(const Bytes& in, const CmdCryptParam* crypt, bool raw, bool withBin) {
    Framing f;
    Param p;
    p.cdb = g_DiskCdbReadBuffer;
    p.cdbLength = 16;
    p.rawMode = raw ? 1 : 0;
    CmdSet_Kelvaq kelvaq;
    CmdSet_UKey ukey;
    CmdSet_UKeyEx ukeyex;
    CmdSet_BinStream stream;
    CmdSet_UKeyBin bin;
    CmdSet* replies[] = {&kelvaq, &ukey, &ukeyex, &stream, &bin};
    for (CmdSet* r : replies) {
        if (r == &bin && !withBin) continue;
        r->resetInData();
        r->setInDataLen(7);
        // A copy on the heap of exactly the received size, so any over-read is caught.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[in.size() ? in.size() : 1]);
        std::copy(in.begin(), in.end(), exact.get());
        const COSRet rc = f.unwrapCmd(crypt, &p, exact.get(), in.size(), r);
        if (rc == COSRET_OK) {
            EXPECT_LE(r->getInDataLen(), in.size());
        } else if (rc != COSRET_BUFFER_TOO_SMALL) {
            EXPECT_EQ(r->getInDataLen(), 7u) << r->getName() << " changed on " << std::hex << rc;
        }
    }
}

}  // namespace

TEST(DiskFuzz, EveryUnwrapSurvivesRandomAndEditedReplies) {
    Mutator m(0xD15C);
    CmdCryptParam crypt;
    const Bytes key = testKey(0x44);
    crypt.setSymmKey(static_cast<_CmdCryptAlgID>(2), static_cast<_CmdCryptMode>(1), key.data(), 32, nullptr, 0);
    const Bytes seeds[] = {reply(0x05, 0x00, hex("010203")), reply(0, 0, hex("9000")), reply(0x56, 0, Bytes(33, 1), 43),
                           hex("00D00001")};
    for (int round = 0; round < kRounds; ++round) {
        Bytes in = m.below(3) == 0 ? m.random(600) : m.mutate(seeds[m.below(4)]);
        const bool raw = m.below(4) == 0;
        const bool keyed = m.below(3) == 0;
        if (keyed && m.below(2)) in = aes256ecb(key, Bytes(in.begin(), in.begin() + static_cast<long>(in.size() / 16 * 16)), true);
        unwrapAll<CmdProtocal_Rulv, ProtocalParam_Rulv>(in, keyed ? &crypt : nullptr, raw, false);
        unwrapAll<CmdProtocal_RoruRudu, ProtocalParam_RoruRudu>(in, keyed ? &crypt : nullptr, raw, true);
        CmdProtocal_SimpleDisk loader;
        ProtocalParam_SimpleDisk lp;
        CmdSet_WOQ woq;
        woq.resetInData();
        if (!in.empty()) {
            EXPECT_EQ(loader.unwrapCmd(nullptr, &lp, in.data(), in.size(), &woq), COSRET_OK);
        }
    }
}

// Partition-table replies of any length and content: the parse reads only what came
// and never fills more entries than the caller gave room for.
TEST(DiskFuzz, PartitionTableParseSurvivesRandomAndEditedReplies) {
    Mutator m(0x7AB1E);
    Bytes good(512, 0);
    good[7] = 3;
    for (size_t i = 8; i < 8 + 3 * 24; ++i) good[i] = static_cast<uint8_t>(i);
    for (int round = 0; round < kRounds; ++round) {
        const Bytes in = m.below(3) == 0 ? m.random(600) : m.mutate(good);
        std::unique_ptr<uint8_t[]> exact(new uint8_t[in.size() ? in.size() : 1]);
        std::copy(in.begin(), in.end(), exact.get());
        const uint64_t room = m.below(24);
        std::vector<_COSAPI_LunInfo> luns(room + 1);
        luns[room].validMask = 0xEE;  // just past the room given: never written
        uint64_t count = room;
        const COSRet rc = DiskLun_ParseTable(exact.get(), in.size(), luns.data(), &count);
        EXPECT_EQ(luns[room].validMask, 0xEEu);
        if (rc == COSRET_OK) {
            EXPECT_LE(count, room);
            EXPECT_LE(8 + count * 24, in.size());
        } else if (rc == COSRET_BUFFER_TOO_SMALL) {
            EXPECT_GT(count, room);
        } else {
            EXPECT_EQ(rc, COSRET_RECEIVE_DATA_INVALID);
            EXPECT_EQ(count, room);
        }
    }
}
