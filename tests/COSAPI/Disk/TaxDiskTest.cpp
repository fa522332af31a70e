// The tax disk (COS 59) through the function interface's connection and its tax
// object, against the tax-disk simulator on an emulated SCSI node: the APDU of each
// operation inside the enciphered block, the checks made before anything is sent, the
// status words, the lengths checked against the caller's room and the reply, and the
// application's authentication road. Beside it the disk's test firmware (COS 26),
// which takes only the loader family's reboot.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "COSAPI.h"
#include "COSInstance.h"
#include "CommTime.h"
#include "DevAPI_FPDisk.h"
#include "DevAPI_FPDiskLoader.h"
#include "DiskSimLoader.h"
#include "DiskSimTax.h"
#include "FPDiskFixture.h"
#include "TaxAPI_TaxDisk.h"

using namespace disktest;

namespace {

// Drives the tax disk through the TaxAPI object of a connected instance and compares each result
// with what the simulator received. TaxDiskTest sets up the disk, connects and clears the transfer
// log; its tests then read the simulator's logs or force its status words and reply data, and
// TaxApduTest adds a table with one APDU per operation. Simulator state is touched under
// tax.lock(), and the guard is let go before the next call through the API. Two further parts
// stand apart from that fixture: objects built without a binding, and the test firmware on its own
// emulated node.
Bytes seq(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 3 * i);
    return b;
}

using tvtest::cat;

// AES-256-ECB of the data zero-filled to whole blocks.
Bytes sealed(const Bytes& key, Bytes data) {
    // The size goes up to the next multiple of 16: 5 bytes become 16, while 16 stay 16 and gain no
    // extra block.
    data.resize((data.size() + 15) / 16 * 16, 0);
    return aes256ecb(key, data, true);
}

// Connects as COS 59 to a disk of its own and keeps the instance's tax object and device handle at
// hand for the tests.
class TaxDiskTest : public FPDiskFixture {
protected:
    void SetUp() override {
        FPDiskFixture::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be looked at again here before the test bed is used.
        if (IsSkipped() || HasFatalFailure()) return;
        // The tax disk is a node of its own; the fixture's KQVE disk stays idle.
        EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DEVIORET_OK);
        // The handle is closed, so the pointer is cleared to keep later code, teardown included,
        // from using it again.
        handle = nullptr;
        // The address, node names and minor numbers must differ from those of the fixture's own
        // disk, which stays in the same test bed.
        scsisim::ScsiDeviceConfig config;
        config.hctl = "7:0:0:0";
        config.model = "TAX DISK";
        config.blockName = "sdc";
        config.blockMinor = 32;
        config.sgName = "sg2";
        config.sgMinor = 2;
        taxDevice = &bed.add(config, tax.scsiTarget());
        // The simulator gets the same transport key that the library reads from the installation;
        // with another one neither side could decipher the other's blocks.
        tax.setKey(installedKeys().at(COSKEY_DISK_TRANSPORT_KEY_RULVTV));
        CommUtil_SetTimeScale(50);  // the KQVE disk's link pause
        _COSAPI_ENUM_ELEMENT element{};
        element.cosType = 59;
        // The element starts zeroed and the copy stops one byte short, so the name is terminated
        // even when it is cut.
        std::strncpy(element.devName, taxDevice->node().c_str(), sizeof element.devName - 1);
        ASSERT_EQ(COSAPI_Connect(&element, &ctx, &context), COSRET_OK);
        api = context->instance->m_taxAPI;
        ASSERT_NE(api, nullptr);
        dev = context->devHandle;
        auto g = tax.lock();
        // Only the transfers are cleared, so sentCount() and transfers[0] begin with the test's
        // own calls. The APDU log is left as it is, and TaxApduTest, which expects exactly one
        // entry, relies on connecting to add none.
        tax.transfers.clear();
    }

    void TearDown() override {
        // SetUp may have returned before connecting. An open context is closed first, while the
        // base fixture's devices still exist.
        if (context) {
            EXPECT_EQ(COSAPI_DisConnect(context, &ctx), COSRET_OK);
        }
        FPDiskFixture::TearDown();
    }

    // Returns a copy made under the lock, so the caller can go through it without holding the
    // simulator.
    std::vector<Bytes> apdus() {
        auto g = tax.lock();
        return tax.apdus;
    }
    Bytes lastApdu() {
        auto a = apdus();
        return a.empty() ? Bytes{} : a.back();
    }
    size_t sentCount() {
        auto g = tax.lock();
        return tax.transfers.size();
    }

    disksim::TaxDiskSim tax;
    // Refers to an object kept by the test bed, so it is not freed here.
    scsisim::ScsiSimDevice* taxDevice = nullptr;
    _COSAPIContext* context = nullptr;
    TaxAPI* api = nullptr;
    void* dev = nullptr;
};

TEST_F(TaxDiskTest, TheInstanceIsAKQVEDiskWithItsTaxObject) {
    // dynamic_cast gives null for any other class, so these lines check the concrete types behind
    // the interface pointers; the two plain comparisons only ask that an object is there.
    EXPECT_NE(dynamic_cast<DevAPI_FPDiskKQVE*>(context->instance->m_devAPI), nullptr);
    EXPECT_NE(context->instance->m_fpAPI, nullptr);
    EXPECT_NE(context->instance->m_authAPI, nullptr);
    EXPECT_NE(dynamic_cast<TaxAPI_TaxDisk*>(api), nullptr);
    EXPECT_NE(dynamic_cast<BaseAPIEx_RulvTV*>(context->instance->m_baseAPI), nullptr);
}

// The block on the wire, deciphered with the installation's key: L, the fixed bytes,
// n, the APDU, the CRC, zeros, the trailer.
TEST_F(TaxDiskTest, AChallengeRequestIsOneEncipheredBlockWithTheApdu) {
    uint8_t out[8] = {};
    ASSERT_EQ(api->getChallenge(dev, &ctx, out, sizeof out), COSRET_OK);
    Bytes wire;
    {
        auto g = tax.lock();
        // The log was emptied in SetUp, so entry 0 is the write that carries the request. The size
        // is asserted first because the next lines index into it.
        ASSERT_GE(tax.transfers.size(), 2u);
        ASSERT_TRUE(tax.transfers[0].write);
        EXPECT_EQ(tax.transfers[0].cdb, hex("3B020500000000000000000000014F00"));
        wire = tax.transfers[0].dataOut;
        EXPECT_EQ(Bytes(out, out + 8), tax.challenge);
    }
    ASSERT_EQ(wire.size(), 512u);
    const Bytes plain = aes256ecb(installedKeys().at(COSKEY_DISK_TRANSPORT_KEY_RULVTV), wire, false);
    // L is 15 = 0x000F and counts what follows it up to the CRC: 6 fixed bytes, 2 for n, 5 of APDU
    // and 2 of CRC. With L itself that makes 17 bytes; zeros fill up to 508, and the 4-byte
    // trailer completes the 512.
    Bytes golden = hex("000F 55AA00000000 0005 8084000008 EAA7");
    golden.resize(508, 0);
    golden = cat(golden, hex("F62855AA"));
    EXPECT_EQ(plain, golden);
    EXPECT_NE(wire, golden);
}

// One operation with the APDU it must produce, written in hex. Some rows expect a refusal, but it
// is the disk that refuses, so the APDU is still there to compare.
struct ApduCase {
    const char* name;
    std::function<COSRet(TaxAPI*, void*, _cosDeviceContext*)> call;
    std::string apdu;
    COSRet expected;  // against a fresh disk: no key, no authentication
};

// Lets GoogleTest print a failing case by its name instead of the bytes of the struct.
void PrintTo(const ApduCase& c, std::ostream* os) { *os << c.name; }

class TaxApduTest : public TaxDiskTest, public ::testing::WithParamInterface<ApduCase> {};

TEST_P(TaxApduTest, EachOperationSendsItsApdu) {
    EXPECT_EQ(GetParam().call(api, dev, &ctx), GetParam().expected);
    auto a = apdus();
    // Exactly one: an operation sends neither a preparing command nor a second try after a
    // refusal.
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0], hex(GetParam().apdu));
}

// Shared by the table's lambdas, which capture nothing and so need storage at file level. The
// contents are not compared; the length is set to the full room before each use.
uint8_t g_out[512];
uint64_t g_outLen;

// Each APDU is 80, the instruction, P1, P2 and one length byte, then any data. With data the fifth
// byte counts it, as 03 in 80A6000003010203; without data it is the size wanted, where 256 does
// not fit one byte and is written 00.
INSTANTIATE_TEST_SUITE_P(
    Operations, TaxApduTest,
    ::testing::Values(
        ApduCase{"Challenge256",
                 [](TaxAPI* tax, void* d, _cosDeviceContext* c) { return tax->getChallenge(d, c, g_out, 256); },
                 "8084000000", COSRET_OK},
        ApduCase{"InitKey",
                 [](TaxAPI* tax, void* d, _cosDeviceContext* c) {
                     // 64 bytes starting at 0x40 and rising by 3 end at 0xFD, and the length byte
                     // is 0x40. A fresh disk takes the key without any authentication.
                     Bytes k = seq(64, 0x40);
                     return tax->initKey(d, c, k.data(), k.size());
                 },
                 "80A0000040" "40434649 4C4F5255 585B5E61 64676A6D 70737679 7C7F8285 888B8E91 94979A9D"
                 "A0A3A6A9 ACAFB2B5 B8BBBEC1 C4C7CACD D0D3D6D9 DCDFE2E5 E8EBEEF1 F4F7FAFD",
                 COSRET_OK},
        ApduCase{"ProtectPubKey",
                 [](TaxAPI* tax, void* d, _cosDeviceContext* c) {
                     g_outLen = sizeof g_out;
                     return tax->readProtectPubKey(d, c, g_out, &g_outLen);
                 },
                 "80A2000000", COSRET_OK},
        ApduCase{"ExportKeysKind2",
                 [](TaxAPI* tax, void* d, _cosDeviceContext* c) {
                     // The key kind goes into P1, here 02.
                     g_outLen = sizeof g_out;
                     return tax->exportKeys(d, c, 2, g_out, &g_outLen);
                 },
                 "80A4020000", COSRET_DEV_STATE_INVALID},
        ApduCase{"InternalAuth",
                 [](TaxAPI* tax, void* d, _cosDeviceContext* c) {
                     const Bytes in = hex("010203");
                     g_outLen = sizeof g_out;
                     return tax->internalAuth(d, c, in.data(), in.size(), g_out, &g_outLen);
                 },
                 "80A6000003010203", COSRET_DEV_STATE_INVALID},
        ApduCase{"OpenOnline",
                 [](TaxAPI* tax, void* d, _cosDeviceContext* c) {
                     // This request is refused with the code that status 6982 maps to, where the
                     // internal authentication above gets the one for 6985.
                     const Bytes in = hex("AABB");
                     g_outLen = sizeof g_out;
                     return tax->openDiskOnline(d, c, in.data(), in.size(), g_out, &g_outLen);
                 },
                 "80A8000002AABB", COSRET_DEV_NEED_PIN},
        ApduCase{"OpenOffline",
                 [](TaxAPI* tax, void* d, _cosDeviceContext* c) {
                     // Same form as opening online; the instruction, AC instead of A8, is what
                     // tells the two apart.
                     const Bytes in = hex("CC");
                     g_outLen = sizeof g_out;
                     return tax->openDiskOffline(d, c, in.data(), in.size(), g_out, &g_outLen);
                 },
                 "80AC000001CC", COSRET_DEV_NEED_PIN},
        ApduCase{"ExternalAuthKind3SendsOnlyTheSecondBuffer",
                 [](TaxAPI* tax, void* d, _cosDeviceContext* c) {
                     // The two buffers have different contents, so the APDU shows which one was
                     // sent: the 16 bytes from 01 on are there, and nothing of the eight from E0
                     // on.
                     const Bytes first = seq(8, 0xE0), second = seq(16, 0x01);
                     return tax->externalAuth(d, c, 3, first.data(), first.size(), second.data(), second.size());
                 },
                 "80AF000010 0104070A0D101316191C1F2225282B2E", COSRET_DEV_STATE_INVALID},
        ApduCase{"ExternalAuthKind0",
                 [](TaxAPI* tax, void* d, _cosDeviceContext* c) {
                     // The kind selects the instruction, AE for 0 and AF for 3, and a missing
                     // first buffer is no error.
                     const Bytes second = hex("55");
                     return tax->externalAuth(d, c, 0, nullptr, 0, second.data(), second.size());
                 },
                 "80AE00000155", COSRET_DEV_STATE_INVALID},
        ApduCase{"AuthState",
                 [](TaxAPI* tax, void* d, _cosDeviceContext* c) {
                     // The index 2 appears nowhere in the APDU: the disk returns its states
                     // together and the library picks the one asked for.
                     uint32_t s = 0;
                     return tax->getAuthState(d, c, 2, &s);
                 },
                 "80B0000000", COSRET_OK},
        ApduCase{"ClearAuthState", [](TaxAPI* tax, void* d, _cosDeviceContext* c) { return tax->clearAuthState(d, c); },
                 "80B6000000", COSRET_OK},
        ApduCase{"SetWorkMode5", [](TaxAPI* tax, void* d, _cosDeviceContext* c) { return tax->setWorkMode(d, c, 5); },
                 "80B800000105", COSRET_OK},
        ApduCase{"GetWorkMode",
                 [](TaxAPI* tax, void* d, _cosDeviceContext* c) {
                     uint8_t m = 0;
                     return tax->getWorkMode(d, c, &m);
                 },
                 "80BA000001", COSRET_OK}),
    [](const ::testing::TestParamInfo<ApduCase>& i) { return std::string(i.param.name); });

TEST_F(TaxDiskTest, BadArgumentsAreRefusedBeforeAnythingIsSent) {
    // Sizes one step past the limits: 63 and 65 around the 64-byte key, and 256 bytes of data
    // where the length byte ends at 255. A reply may be 256 bytes long, so 257 is the first size
    // refused there.
    Bytes key63 = seq(63, 1), key65 = seq(65, 1), big = seq(256, 1);
    uint8_t out[16];
    uint64_t outLen = sizeof out;
    uint32_t state = 0;
    const struct {
        const char* name;
        std::function<COSRet()> call;
        COSRet expected;
    } rows[] = {
        {"key of 63", [&] { return api->initKey(dev, &ctx, key63.data(), key63.size()); }, COSRET_ARGUMENTBAD},
        {"key of 65", [&] { return api->initKey(dev, &ctx, key65.data(), key65.size()); }, COSRET_ARGUMENTBAD},
        {"no key", [&] { return api->initKey(dev, &ctx, nullptr, 64); }, COSRET_ARGUMENTBAD},
        {"key kind 4", [&] { return api->exportKeys(dev, &ctx, 4, out, &outLen); }, COSRET_ARGUMENTBAD},
        {"auth kind 1", [&] { return api->externalAuth(dev, &ctx, 1, out, 1, out, 1); }, COSRET_ARGUMENTBAD},
        {"no auth data", [&] { return api->externalAuth(dev, &ctx, 0, nullptr, 0, nullptr, 4); }, COSRET_ARGUMENTBAD},
        {"no buffer", [&] { return api->getChallenge(dev, &ctx, nullptr, 8); }, COSRET_ARGUMENTBAD},
        {"no length", [&] { return api->readProtectPubKey(dev, &ctx, out, nullptr); }, COSRET_ARGUMENTBAD},
        {"no state", [&] { return api->getAuthState(dev, &ctx, 0, nullptr); }, COSRET_ARGUMENTBAD},
        {"no mode", [&] { return api->getWorkMode(dev, &ctx, nullptr); }, COSRET_ARGUMENTBAD},
        {"Lc beyond one byte",
         [&] { return api->internalAuth(dev, &ctx, big.data(), big.size(), out, &outLen); }, COSRET_DATA_LEN_ERROR},
        {"Le beyond 256", [&] { return api->getChallenge(dev, &ctx, big.data(), 257); }, COSRET_DATA_LEN_ERROR},
        {"manage key", [&] { return api->importManagePubKey(dev, &ctx, out, sizeof out); }, COSRET_NOT_SUPPORTED},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(), row.expected);
    }
    // The length and the state were handed to refused calls and must come back as they went in.
    EXPECT_EQ(outLen, sizeof out);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(sentCount(), 0u);
}

TEST_F(TaxDiskTest, StatusWordsMapToCodesAndLeaveTheOutputsAlone) {
    // 63C2 stands for a failed verification with a count in its last digit. 9001 is one away from
    // the success status 9000 and must not be taken for it.
    const struct {
        uint16_t sw;
        COSRet expected;
    } rows[] = {
        {0x6A86, COSRET_DEV_P1P2_INVALID}, {0x6982, COSRET_DEV_NEED_PIN}, {0x6985, COSRET_DEV_STATE_INVALID},
        {0x63C2, COSRET_DEV_PIN_VERIFY_FAIL}, {0x9001, COSRET_UNKOWN},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.sw);
        {
            // Forced status words are filed by instruction byte, and A2 is the one
            // readProtectPubKey sends. The block ends before the call, so the lock is free by
            // then.
            auto g = tax.lock();
            tax.forcedSW[0xA2] = row.sw;
        }
        uint8_t out[128];
        // The filler shows whether anything was written. The room is twice the 64-byte key, so it
        // cannot be the cause of a refusal.
        std::memset(out, 0xEE, sizeof out);
        uint64_t len = sizeof out;
        EXPECT_EQ(api->readProtectPubKey(dev, &ctx, out, &len), row.expected);
        EXPECT_EQ(len, sizeof out);
        EXPECT_EQ(out[0], 0xEE);
    }
}

// Every copy is checked against the caller's room and against what the disk answered.
TEST_F(TaxDiskTest, RepliesThatDoNotFitTheRoomOrTheRequestAreRefused) {
    uint8_t out[32];
    std::memset(out, 0xEE, sizeof out);
    uint64_t len = sizeof out;  // the protect key is 64 bytes
    EXPECT_EQ(api->readProtectPubKey(dev, &ctx, out, &len), COSRET_BUFFER_TOO_SMALL);
    // The length keeps the caller's 32 and is not raised to the 64 bytes needed.
    EXPECT_EQ(len, sizeof out);
    EXPECT_EQ(out[0], 0xEE);

    {
        // Forced replies by instruction: 4 bytes where 8 will be asked for, two authentication
        // states instead of three, and a work mode reply with no data.
        auto g = tax.lock();
        tax.forcedData[0x84] = hex("01020304");
        tax.forcedData[0xB0] = hex("0101");
        tax.forcedData[0xBA] = {};
    }
    EXPECT_EQ(api->getChallenge(dev, &ctx, out, 8), COSRET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(out[0], 0xEE);
    // A challenge of 8 bytes is 8 bytes: a longer answer is not the challenge's either.
    {
        auto g = tax.lock();
        tax.forcedData[0x84] = hex("010203040506070809");
    }
    EXPECT_EQ(api->getChallenge(dev, &ctx, out, 8), COSRET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(out[0], 0xEE);
    uint32_t state = 7;
    // Two states came back, so index 1 can be answered while index 2 lies past the end of the
    // reply. The index is held against what arrived and not against a fixed count.
    EXPECT_EQ(api->getAuthState(dev, &ctx, 1, &state), COSRET_OK);
    EXPECT_EQ(state, 1u);
    EXPECT_EQ(api->getAuthState(dev, &ctx, 2, &state), COSRET_RECEIVE_DATA_INVALID);
    const size_t before = apdus().size();
    EXPECT_EQ(api->getAuthState(dev, &ctx, 3, &state), COSRET_ARGUMENTBAD);
    EXPECT_EQ(apdus().size(), before + 1) << "the state is asked for before the index is refused";
    EXPECT_EQ(state, 1u);
    uint8_t mode = 9;
    // The mode needs one byte and the reply has none, so the caller's 9 stays.
    EXPECT_EQ(api->getWorkMode(dev, &ctx, &mode), COSRET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(mode, 9);
}

// Reply data of any length never make an operation read or write outside the reply or
// the caller's buffer (run under the sanitizers in CI).
TEST_F(TaxDiskTest, ArbitraryRepliesAreHandledSafely) {
    // A fixed seed, and a generator whose sequence the C++ standard lays down, give the same
    // replies on every run, so a failure can be repeated.
    std::mt19937 rng(59);
    const uint8_t ins[] = {0x84, 0xA2, 0xA4, 0xA6, 0xA8, 0xAC, 0xB0, 0xBA};
    for (int i = 0; i < 40; ++i) {
        {
            auto g = tax.lock();
            for (uint8_t x : ins) {
                // Lengths from 0 to 299 cover empty replies and replies longer than the 256 bytes
                // a request can ask for.
                Bytes d(rng() % 300);
                for (auto& b : d) b = static_cast<uint8_t>(rng());
                tax.forcedData[x] = d;
            }
            // With a key and all three states set the disk does not refuse for its state, so the
            // random data reaches the library. A state refusal would be a code outside the three
            // accepted below.
            tax.key = seq(64, 1);
            tax.authStates = {1, 1, 1};
        }
        uint8_t out[300];
        // From 0 to 299, so the room claimed never exceeds the buffer.
        uint64_t room = rng() % sizeof out;
        const Bytes in = hex("0102");
        uint32_t state = 0;
        uint8_t mode = 0;
        // A braced list is evaluated from left to right, which keeps the random draws in a fixed
        // order. Each call gets its own copy of the room, because the call may write the reply's
        // length into it.
        const COSRet rcs[] = {
            api->getChallenge(dev, &ctx, out, rng() % 257),
            [&] { uint64_t l = room; return api->readProtectPubKey(dev, &ctx, out, &l); }(),
            [&] { uint64_t l = room; return api->exportKeys(dev, &ctx, 3, out, &l); }(),
            [&] { uint64_t l = room; return api->internalAuth(dev, &ctx, in.data(), in.size(), out, &l); }(),
            [&] { uint64_t l = room; return api->openDiskOnline(dev, &ctx, in.data(), in.size(), out, &l); }(),
            [&] { uint64_t l = room; return api->openDiskOffline(dev, &ctx, in.data(), in.size(), out, &l); }(),
            api->getAuthState(dev, &ctx, rng() % 3, &state),
            api->getWorkMode(dev, &ctx, &mode),
        };
        for (COSRet rc : rcs)
            EXPECT_TRUE(rc == COSRET_OK || rc == COSRET_BUFFER_TOO_SMALL || rc == COSRET_RECEIVE_DATA_INVALID)
                << std::hex << rc;
    }
    auto g = tax.lock();
    // The simulator accepted every block, so odd replies did not spoil the requests that came
    // after them.
    EXPECT_EQ(tax.rejectedBlocks, 0u);
}

// Key, challenge, external authentication, exported keys, opening the disk offline:
// the application's road, every block enciphered both ways.
TEST_F(TaxDiskTest, TheAuthenticationRoadOpensTheDisk) {
    // The 64 bytes are two AES-256 keys: the first half proves kind 0, the second half proves kind
    // 3 and enciphers the answer when the disk is opened.
    Bytes key = seq(64, 0x90);
    ASSERT_EQ(api->initKey(dev, &ctx, key.data(), key.size()), COSRET_OK);
    const Bytes k1(key.begin(), key.begin() + 32), k2(key.begin() + 32, key.end());

    uint8_t challenge[16];
    ASSERT_EQ(api->getChallenge(dev, &ctx, challenge, sizeof challenge), COSRET_OK);
    // The proof is the challenge enciphered under the key. At 16 bytes it is one whole block, so
    // sealed() adds no fill.
    Bytes proof = sealed(k1, Bytes(challenge, challenge + 16));
    ASSERT_EQ(api->externalAuth(dev, &ctx, 0, nullptr, 0, proof.data(), proof.size()), COSRET_OK);
    uint8_t out[64];
    uint64_t len = sizeof out;
    ASSERT_EQ(api->exportKeys(dev, &ctx, 1, out, &len), COSRET_OK);
    // Kind 1 returns bytes 16 to 31 of the installed key, the second half of k1.
    EXPECT_EQ(Bytes(out, out + len), Bytes(key.begin() + 16, key.begin() + 32));

    // Each attempt at authentication starts with a new challenge, the one after a failed proof
    // included.
    ASSERT_EQ(api->getChallenge(dev, &ctx, challenge, sizeof challenge), COSRET_OK);
    proof = sealed(k1, Bytes(challenge, challenge + 16));  // the wrong half for kind 3
    EXPECT_EQ(api->externalAuth(dev, &ctx, 3, nullptr, 0, proof.data(), proof.size()), COSRET_DEV_PIN_VERIFY_FAIL);
    ASSERT_EQ(api->getChallenge(dev, &ctx, challenge, sizeof challenge), COSRET_OK);
    proof = sealed(k2, Bytes(challenge, challenge + 16));
    ASSERT_EQ(api->externalAuth(dev, &ctx, 3, nullptr, 0, proof.data(), proof.size()), COSRET_OK);

    const Bytes request = hex("0102030405");
    // The export left 16 in len, so the full room is set again. The answer is 16 bytes: the 5-byte
    // request filled with zeros to one block and enciphered under k2.
    len = sizeof out;
    ASSERT_EQ(api->openDiskOffline(dev, &ctx, request.data(), request.size(), out, &len), COSRET_OK);
    EXPECT_EQ(Bytes(out, out + len), sealed(k2, request));
    uint32_t state = 0;
    ASSERT_EQ(api->getAuthState(dev, &ctx, 2, &state), COSRET_OK);
    EXPECT_EQ(state, 2u);
    // State 0, earned with the kind-0 proof, must read 0 after the clearing.
    ASSERT_EQ(api->clearAuthState(dev, &ctx), COSRET_OK);
    ASSERT_EQ(api->getAuthState(dev, &ctx, 0, &state), COSRET_OK);
    EXPECT_EQ(state, 0u);

    // The authentication was just cleared, so setting and reading the mode do not depend on it.
    ASSERT_EQ(api->setWorkMode(dev, &ctx, 5), COSRET_OK);
    uint8_t mode = 0;
    ASSERT_EQ(api->getWorkMode(dev, &ctx, &mode), COSRET_OK);
    EXPECT_EQ(mode, 5);
    auto g = tax.lock();
    EXPECT_EQ(tax.rejectedBlocks, 0u);
}

// ---------------------------------------------------------------- no binding

TEST(DiskObjectsWithoutABinding, AnswerBaseApiInvalidAndSendNothing) {
    // Built directly with a null binding, which the objects must notice in every operation instead
    // of calling through it.
    TaxAPI_TaxDisk tax(nullptr);
    DevAPI_FPDiskLoader loader(nullptr);
    DevAPI_FPDiskTestCOS testFirmware(nullptr);
    uint8_t buf[64] = {};
    uint64_t len = sizeof buf;
    uint32_t state = 0;
    _COSAPI_DevInfo info{};
    const FPDiskLoaderImage image{buf, sizeof buf, 0};
    // The device and context are null in each row too, yet the answer has to name the missing
    // binding.
    const struct {
        const char* name;
        std::function<COSRet()> call;
    } rows[] = {
        {"challenge", [&] { return tax.getChallenge(nullptr, nullptr, buf, 8); }},
        {"init key", [&] { return tax.initKey(nullptr, nullptr, buf, 64); }},
        {"protect key", [&] { return tax.readProtectPubKey(nullptr, nullptr, buf, &len); }},
        {"export", [&] { return tax.exportKeys(nullptr, nullptr, 0, buf, &len); }},
        {"internal", [&] { return tax.internalAuth(nullptr, nullptr, buf, 1, buf, &len); }},
        {"online", [&] { return tax.openDiskOnline(nullptr, nullptr, buf, 1, buf, &len); }},
        {"offline", [&] { return tax.openDiskOffline(nullptr, nullptr, buf, 1, buf, &len); }},
        {"external", [&] { return tax.externalAuth(nullptr, nullptr, 0, buf, 1, buf, 1); }},
        {"auth state", [&] { return tax.getAuthState(nullptr, nullptr, 0, &state); }},
        {"clear state", [&] { return tax.clearAuthState(nullptr, nullptr); }},
        {"set mode", [&] { return tax.setWorkMode(nullptr, nullptr, 1); }},
        {"get mode", [&] { return tax.getWorkMode(nullptr, nullptr, buf); }},
        {"handshake", [&] { return loader.initdevice(nullptr, nullptr, nullptr, 0); }},
        {"serial", [&] { return loader.getDeviceInfo(nullptr, nullptr, 0x8, &info); }},
        {"clear", [&] { return loader.clearCOS(nullptr, nullptr); }},
        {"erase", [&] { return loader.eraseFlashData(nullptr, nullptr, 0); }},
        {"switch", [&] { return loader.switchToUserCOS(nullptr, nullptr); }},
        {"blocks", [&] { return loader.downloadCOSFile(nullptr, nullptr, buf, sizeof buf, 0); }},
        {"update", [&] { return loader.updateCOS(nullptr, nullptr, image, image, nullptr, nullptr, 2); }},
        {"download", [&] { return loader.downloadCOS(nullptr, nullptr, image, image, image); }},
        {"test firmware", [&] { return testFirmware.initdevice(nullptr, nullptr, nullptr, 0); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(), COSRET_BASEAPI_INVALID);
    }
    // This operation is unsupported with or without a binding, so its code differs from the rows
    // above.
    EXPECT_EQ(tax.importManagePubKey(nullptr, nullptr, buf, 1), COSRET_NOT_SUPPORTED);
    // Several rows share this length, and none of them may have changed it.
    EXPECT_EQ(len, sizeof buf);
}

// ---------------------------------------------------------------- test firmware

class TestFirmwareTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A missing preload library makes the test fail here and not skip, so its absence cannot
        // go unnoticed.
        ASSERT_TRUE(scsisim::ScsiTestbed::available()) << "needs the umockdev preload library";
        scsisim::ScsiDeviceConfig config;
        config.model = "FP DISK TEST";
        device = &bed.add(config, disk.scsiTarget());
        // The timeout comes with a flag that says it was given; both are set, for five seconds.
        ctx.timeoutGiven = 1;
        ctx.timeoutMs = 5000;
    }

    scsisim::ScsiTestbed bed;
    disksim::DiskLoaderSim disk;
    scsisim::ScsiSimDevice* device = nullptr;
    _cosDeviceContext ctx{};
};

TEST_F(TestFirmwareTest, ConnectsWithoutAWordAndClearRebootsIt) {
    _COSAPI_ENUM_ELEMENT element{};
    element.cosType = 26;
    std::strncpy(element.devName, device->node().c_str(), sizeof element.devName - 1);
    _COSAPIContext* context = nullptr;
    ASSERT_EQ(COSAPI_Connect(&element, &ctx, &context), COSRET_OK);
    EXPECT_NE(dynamic_cast<DevAPI_FPDiskTestCOS*>(context->instance->m_devAPI), nullptr);
    EXPECT_NE(dynamic_cast<BaseAPIEx_RulvTV*>(context->instance->m_baseAPI), nullptr);
    EXPECT_EQ(context->instance->m_fpAPI, nullptr);
    // Connecting must not send a single command to this firmware.
    EXPECT_TRUE(device->requests().empty());

    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(context, &ctx, 0, &info), COSRET_NOT_SUPPORTED);
    // 0x8 is the selector the loader uses for the serial number in the table above. Here it is
    // refused like 0, and the device sees no request for either.
    EXPECT_EQ(COSAPI_GetDeviceInfo(context, &ctx, 0x8, &info), COSRET_NOT_SUPPORTED);
    EXPECT_TRUE(device->requests().empty());

    ASSERT_EQ(COSAPI_FPModule_ClearCOS(context, &ctx), COSRET_OK);
    const auto r = device->requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].commandBlock, hex("FCC1000001000000 0000000000000000"));
    // -2 is the to-device direction of the Linux SCSI generic interface, used although no data
    // goes with the command.
    EXPECT_EQ(r[0].direction, -2);
    EXPECT_TRUE(r[0].dataOut.empty());
    {
        auto g = disk.lock();
        // The request is counted as a reboot and not as a switch of firmware, which the simulator
        // counts separately.
        EXPECT_EQ(disk.reboots, 1u);
        EXPECT_EQ(disk.switches, 0u);
    }
    // The context still has to be closed after the reboot, and closing it must succeed.
    EXPECT_EQ(COSAPI_DisConnect(context, &ctx), COSRET_OK);
}

}  // namespace
