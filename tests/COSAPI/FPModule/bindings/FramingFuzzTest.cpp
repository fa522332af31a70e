// Bounded random and mutated replies through every framing's unwrapCmd, for every
// reply kind it accepts, plain and with a channel. Inputs sit in exactly sized heap
// blocks, so a read past the received bytes stops the run under ASan; whatever an
// unwrap accepts must fit the reply's buffer.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

#include "CmdProtocal_HIDKey.h"
#include "CmdProtocal_SerialFPModule.h"
#include "CmdProtocal_TQarnModule.h"
#include "CmdProtocal_WBFKey.h"
#include "FramingTestUtil.h"
#include "FuzzMutator.h"

namespace {

constexpr int kRounds = 10000;

typedef std::function<CmdSet*()> ReplyMaker;
// Where a framing's input carries the module frame's cipher flag (none: not checked).
typedef std::function<bool(const Bytes& in, size_t* at)> FlagAt;

// Under the channel a module reply that came plain is only ever a bare failure status.
void checkPlainUnderChannel(const Bytes& in, const FlagAt& flagAt, CmdSet* reply) {
    size_t at = 0;
    auto* module = dynamic_cast<CmdSet_SModule*>(reply);
    if (!module || !flagAt || !flagAt(in, &at) || at >= in.size() || (in[at] & 1))
        return;
    const uint8_t status = module->getStatus();
    EXPECT_TRUE(status == 0xFF || status == 0xFC || status == 0xFB || status == 0xFA) << int(status);
    EXPECT_EQ(0u, module->getInDataLen());
}

void fuzz(CmdProtocal& framing, ProtocalParam* param, const std::vector<Bytes>& seeds,
          const std::vector<ReplyMaker>& replies, uint32_t seed, const FlagAt& flagAt = nullptr) {
    Mutator m(seed);
    TestChannel channel;
    for (int i = 0; i < kRounds; ++i) {
        const Bytes raw = (i % 5 == 0) ? m.random(120) : m.mutate(seeds[m.below(seeds.size())]);
        ExactBytes in(raw);
        std::unique_ptr<CmdSet> reply(replies[m.below(replies.size())]());
        const bool withBuffer = m.below(4) != 0;
        if (withBuffer) {
            ASSERT_EQ(COSRET_OK, reply->resetInData());
            reply->setInDataLen(m.below(2) ? CMDSET_INDATA_CAPACITY : m.below(16));
        }
        const uint64_t room = reply->getInDataLen();
        const bool keyed = m.below(2) != 0;
        const COSRet rc = framing.unwrapCmd(keyed ? &channel.crypt : nullptr, param, in.p.get(), in.n, reply.get());
        if (rc == COSRET_OK && withBuffer) {
            ASSERT_LE(reply->getInDataLen(), room);
        }
        if (rc == COSRET_OK && keyed)
            checkPlainUnderChannel(raw, flagAt, reply.get());
    }
}

template <class T>
ReplyMaker make() {
    return [] { return new T; };
}

const Bytes kSealed = {0xDF, 0x30, 0x20, 0x1D, 0x8E, 0x02, 0xE4, 0x7F, 0xCB, 0xCB, 0xD7, 0x92, 0x74, 0x32, 0x02, 0x42};

std::vector<Bytes> moduleSeeds() {
    return {ModFrame(0, {0x00, 0x00, 0x07, 0x01, 0xF4}, 0x2476), ModFrame(1, kSealed, 0x46CA),
            ModFrame(0, {0x01, 0x02, 0x90, 0x00}, 0xB05E), ModFrame(0, {0xE0}, 0xE70E),
            ModFrame(0, {0xFC}, CmdProtocal_WBFKey::crc16_calc(Bytes{0xFC}.data(), 1))};
}

Bytes tagged(const Bytes& body) {
    return cat({Tvdr(), {static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())}, body});
}

}  // namespace

TEST(FramingFuzz, WBFKey) {
    CmdProtocal_WBFKey f;
    ProtocalParam_WBFKey param;
    std::vector<Bytes> seeds;
    for (const Bytes& s : moduleSeeds())
        seeds.push_back(tagged(s));
    seeds.push_back(tagged({0x01, 0x02, 0x90, 0x00}));
    fuzz(f, &param, seeds,
         {make<CmdSet_SModule>(), make<CmdSet_SModuleBin>(), make<CmdSet_UKeyEx>(), make<CmdSet_UKeyEx2>(),
          make<CmdSet_UartUKeyEx>(), make<CmdSet_BinStream>(), make<CmdSet_PureBinStream>()},
         0xB0F1, [](const Bytes&, size_t* at) {
             *at = 7 + 5;  // tag and length, then the module frame's flag byte
             return true;
         });
}

TEST(FramingFuzz, SerialFPModule) {
    CmdProtocal_SerialFPModule f;
    fuzz(f, nullptr, moduleSeeds(),
         {make<CmdSet_SModule>(), make<CmdSet_SModuleBin>(), make<CmdSet_UKeyEx>(), make<CmdSet_UKeyBin>(),
          make<CmdSet_BinStream>()},
         0x5E21);
}

TEST(FramingFuzz, HIDKey) {
    CmdProtocal_HIDKey f;
    ProtocalParam_HIDKey param;
    std::vector<Bytes> seeds = moduleSeeds();
    seeds.push_back({0x01, 0x02, 0x90, 0x00});
    fuzz(f, &param, seeds,
         {make<CmdSet_SModule>(), make<CmdSet_SModuleBin>(), make<CmdSet_UKey>(), make<CmdSet_UKeyEx>(),
          make<CmdSet_UKeyEx_LittleEndian>(), make<CmdSet_Reader>(), make<CmdSet_BinStream>()},
         0x41D5);
}

TEST(FramingFuzz, TQarnModule) {
    CmdProtocal_TQarnModule f;
    ProtocalParam_TQarnModule param;
    std::vector<Bytes> seeds;
    for (const Bytes& s : moduleSeeds())
        seeds.push_back(cat({s, Bytes(40, 0xA5)}));
    fuzz(f, &param, seeds, {make<CmdSet_SModule>(), make<CmdSet_SModuleBin>()}, 0x7A11);
}
