// Disk PIN services against the disk simulator's PIN model: the command data of each
// class, the statuses the disk answers, the information reply, and which classes put
// the PIN on the wire in the clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "AuthAPI_FPDisk.h"
#include "FPDiskFixture.h"

using namespace disktest;

namespace {

// The simulator accepts these six ASCII digits until a test changes its PIN. The same bytes are
// compared with recorded command data and searched for in the raw transfers.
const Bytes kPin = {'1', '2', '3', '4', '5', '6'};

// One binding serves both PIN objects. It is declared before them because each takes its address,
// and so it also outlives them.
class FPDiskPinTest : public FPDiskFixture {
protected:
    void SetUp() override {
        FPDiskFixture::SetUp();
        // A skip or fatal failure in the base set-up only returns from that function, so it has to
        // be tested here before the channel is touched.
        if (IsSkipped() || HasFatalFailure()) return;
        useChannel(true);
        // Clearing comes last, so that a test sees only its own traffic; the check for zero
        // transfers depends on it.
        clearRecords();
    }

    // Empty both when nothing was recorded and when the newest command carried no data.
    Bytes lastData() {
        auto c = commands();
        return c.empty() ? Bytes{} : c.back().data;
    }

    BaseAPIEx_RulvTV rulvtv;
    AuthAPI_FPDiskType1 type1{&rulvtv, true};
    AuthAPI_FPDiskKQVE kqve{&rulvtv};
};

TEST_F(FPDiskPinTest, VerifyAndChangeFollowTheDisksPinAndCounter) {
    const Bytes wrong = {'0', '0', '0', '0'};
    EXPECT_EQ(type1.verifyPIN(handle, &ctx, 1, wrong.data(), wrong.size()), COSRET_DEV_PIN_VERIFY_FAIL);
    uint64_t retries = 0;
    ASSERT_EQ(type1.getRetryCount(handle, &ctx, 1, &retries), COSRET_OK);
    // The one wrong PIN above has already been counted, and two tries are left.
    EXPECT_EQ(retries, 2u);
    // 9 is neither of the expected states, so a call that returned OK without writing its output
    // would be noticed.
    uint8_t state = 9;
    ASSERT_EQ(type1.getPINVerifyState(handle, &ctx, 1, &state), COSRET_OK);
    EXPECT_EQ(state, 0);
    ASSERT_EQ(type1.verifyPIN(handle, &ctx, 1, kPin.data(), kPin.size()), COSRET_OK);
    EXPECT_EQ(lastData(), kPin);  // the PIN alone
    ASSERT_EQ(type1.getPINVerifyState(handle, &ctx, 1, &state), COSRET_OK);
    EXPECT_EQ(state, 1);
    ASSERT_EQ(type1.getPINInitState(handle, &ctx, 1, &state), COSRET_OK);
    EXPECT_EQ(state, 1);

    const Bytes next = {'9', '8', '7'};
    ASSERT_EQ(type1.changePIN(handle, &ctx, 1, kPin.data(), kPin.size(), next.data(), next.size()), COSRET_OK);
    Bytes change = kPin;
    // 0xFF separates the old PIN from the new one: 31 32 33 34 35 36 FF 39 38 37, ten bytes in
    // all.
    change.push_back(0xFF);
    change.insert(change.end(), next.begin(), next.end());
    EXPECT_EQ(lastData(), change);
    ASSERT_EQ(type1.getPINInitState(handle, &ctx, 1, &state), COSRET_OK);
    // The init state was 1 before the change and drops to 0 once the PIN has been replaced.
    EXPECT_EQ(state, 0);
    EXPECT_EQ(type1.verifyPIN(handle, &ctx, 1, next.data(), next.size()), COSRET_OK);
    auto g = sim.lock();
    EXPECT_EQ(sim.rejectedBlocks, 0u);
}

// Status 0F is ambiguous by itself: the command byte echoed in the reply decides between an
// invalid state and a locked PIN.
TEST_F(FPDiskPinTest, StatusesOfTheDiskMapToTheirCodes) {
    struct Case {
        const char* what;
        uint8_t status;
        uint8_t echoed;  // 0: the command byte as sent
        COSRet rc;
    };
    const Case cases[] = {
        {"wrong PIN", 0x0D, 0, COSRET_DEV_PIN_VERIFY_FAIL},
        {"0F echoed with 53", 0x0F, 0, COSRET_DEV_STATE_INVALID},
        {"0F echoed with D3", 0x0F, 0xD3, COSRET_DEV_PIN_LOCKED},
        {"0F echoed with D4", 0x0F, 0xD4, COSRET_DEV_PIN_LOCKED},
    };
    for (const auto& c : cases) {
        {
            // The inner scope releases the lock before verifyPIN runs, as the simulator then has
            // to answer a command.
            auto g = sim.lock();
            sim.forcedStatus[0x53] = c.status;
            const uint8_t echoed = c.echoed;
            // The hook runs after this scope has ended, so it keeps its own copy of the echoed
            // byte. Changing b[3] invalidates the checksum, which is therefore computed again over
            // the 8 header bytes plus the big-endian length in b[6] and b[7]. With a length of 2
            // it covers 10 bytes and is stored high byte first at b[10] and b[11].
            sim.editReply = [echoed](Bytes& b) {
                if (echoed) b[3] = echoed;
                const uint16_t crc = disksim::DiskSim::crc16(b.data(), 8 + (b[6] << 8 | b[7]));
                b[8 + (b[6] << 8 | b[7])] = static_cast<uint8_t>(crc >> 8);
                b[9 + (b[6] << 8 | b[7])] = static_cast<uint8_t>(crc);
            };
        }
        EXPECT_EQ(type1.verifyPIN(handle, &ctx, 1, kPin.data(), kPin.size()), c.rc) << c.what;
    }
}

TEST_F(FPDiskPinTest, TheKQVEDiskSendsThePinTypeFirstAndReloads) {
    {
        auto g = sim.lock();
        // The simulator has to expect the leading type byte, or it would take that byte as part of
        // the PIN.
        sim.pinTypePrefix = true;
        sim.pin = {'1', '2', '3', '4'};
    }
    const Bytes pin = {'1', '2', '3', '4'};
    ASSERT_EQ(kqve.verifyPIN(handle, &ctx, 1, pin.data(), pin.size()), COSRET_OK);
    EXPECT_EQ(lastData(), (Bytes{0x01, 0x31, 0x32, 0x33, 0x34}));
    // Null PINs of zero length are still sent: type 2, an empty old PIN, the separator and an
    // empty new PIN give 02 FF. The refusal comes from the disk and not from an argument check.
    ASSERT_EQ(kqve.changePIN(handle, &ctx, 2, nullptr, 0, nullptr, 0), COSRET_DEV_PIN_VERIFY_FAIL);
    EXPECT_EQ(lastData(), (Bytes{0x02, 0xFF}));
    uint64_t retries = 0;
    ASSERT_EQ(kqve.getRetryCount(handle, &ctx, 3, &retries), COSRET_OK);
    EXPECT_EQ(lastData(), Bytes{0x03});
    const Bytes fresh = {'7', '7'};
    // Only the type 4 and the new PIN reach the command data; the 9 and the PIN passed with it do
    // not appear there.
    ASSERT_EQ(kqve.reloadPIN(handle, &ctx, 9, pin.data(), pin.size(), 4, fresh.data(), fresh.size()), COSRET_OK);
    auto c = commands();
    EXPECT_EQ(c.back().code, 0x58);
    EXPECT_EQ(c.back().data, (Bytes{0x04, '7', '7'}));
    EXPECT_EQ(type1.reloadPIN(handle, &ctx, 0, nullptr, 0, 4, fresh.data(), fresh.size()), COSRET_NOT_SUPPORTED);
}

TEST_F(FPDiskPinTest, TheInformationReplyAndTheVerifyStateCommand) {
    {
        auto g = sim.lock();
        // A one-byte reply has no retry count, so that call fails and leaves 77 in place. The init
        // state needs just the first byte and can still be read.
        sim.infoReply = {0x00};
    }
    uint64_t retries = 77;
    uint8_t state = 9;
    EXPECT_EQ(type1.getRetryCount(handle, &ctx, 1, &retries), COSRET_DATA_LEN_ERROR);
    EXPECT_EQ(retries, 77u);
    EXPECT_EQ(type1.getPINInitState(handle, &ctx, 1, &state), COSRET_OK);
    EXPECT_EQ(state, 1);
    {
        auto g = sim.lock();
        // The first byte is reported inverted, 01 as state 0 and 00 as state 1, while the second
        // byte is the count.
        sim.infoReply = {0x01, 0x05};
    }
    EXPECT_EQ(type1.getPINInitState(handle, &ctx, 1, &state), COSRET_OK);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(type1.getRetryCount(handle, &ctx, 1, &retries), COSRET_OK);
    EXPECT_EQ(retries, 5u);

    // The data byte fits the type shifted left by four bits with the lowest bit set: 2 gives 0x21
    // and 0 gives 0x01. For 0x13 the result is 0x131, of which the low byte 0x31 is sent.
    const std::pair<uint8_t, uint8_t> types[] = {{2, 0x21}, {0, 0x01}, {0x13, 0x31}};
    for (const auto& t : types) {
        ASSERT_EQ(type1.getPINVerifyState(handle, &ctx, t.first, &state), COSRET_OK);
        auto c = commands();
        EXPECT_EQ(c.back().code, 0x51);
        EXPECT_EQ(c.back().data, Bytes{t.second}) << int(t.first);
    }
}

TEST_F(FPDiskPinTest, ArgumentsAreCheckedBeforeAnythingIsSent) {
    EXPECT_EQ(type1.verifyPIN(handle, &ctx, 1, kPin.data(), 0), COSRET_ARGUMENTBAD);
    EXPECT_EQ(type1.verifyPIN(handle, &ctx, 1, nullptr, 3), COSRET_ARGUMENTBAD);
    // A null PIN is refused here because its length is 1; null with length 0 is a different case.
    EXPECT_EQ(type1.changePIN(handle, &ctx, 1, nullptr, 1, kPin.data(), kPin.size()), COSRET_ARGUMENTBAD);
    EXPECT_EQ(type1.getRetryCount(handle, &ctx, 1, nullptr), COSRET_ARGUMENTBAD);
    EXPECT_EQ(type1.getPINInitState(handle, &ctx, 1, nullptr), COSRET_ARGUMENTBAD);
    EXPECT_EQ(type1.getPINVerifyState(handle, &ctx, 1, nullptr), COSRET_ARGUMENTBAD);
    EXPECT_EQ(type1.initPIN(handle, &ctx, 1, kPin.data(), kPin.size()), COSRET_NOT_SUPPORTED);
    EXPECT_EQ(type1.clearPINState(handle, &ctx, 1), COSRET_NOT_SUPPORTED);
    AuthAPI_FPDiskBase unbound(nullptr, true);
    EXPECT_EQ(unbound.verifyPIN(handle, &ctx, 1, kPin.data(), kPin.size()), COSRET_BASEAPI_INVALID);
    // An overlong PIN gets the length error, not the bad-argument code of the calls above.
    const Bytes tooLong(497, '1');
    EXPECT_EQ(type1.verifyPIN(handle, &ctx, 1, tooLong.data(), tooLong.size()), COSRET_DATA_LEN_ERROR);
    // Covers every call above at once, so a refusal that came only after a transfer would fail
    // here.
    EXPECT_EQ(transferCount(), 0u);
}

// Whether the PIN is visible in what went over the wire.
bool pinInClear(const std::vector<disksim::Transfer>& transfers) {
    for (const auto& t : transfers)
        if (t.write && std::search(t.dataOut.begin(), t.dataOut.end(), kPin.begin(), kPin.end()) != t.dataOut.end())
            return true;
    return false;
}

// The plain half also proves the search itself: without a positive match, the negative result for
// type1 could mean that the search never finds anything.
TEST_F(FPDiskPinTest, Type1EnciphersThePinAndTheCOS177DiskSendsItPlain) {
    ASSERT_EQ(type1.verifyPIN(handle, &ctx, 1, kPin.data(), kPin.size()), COSRET_OK);
    {
        auto g = sim.lock();
        EXPECT_FALSE(pinInClear(sim.transfers));
        // Drops the enciphered transfers, so that the final check looks at the plain object's
        // traffic alone.
        sim.transfers.clear();
    }
    useChannel(false);
    AuthAPI_FPDiskBase plain(&rulvtv, false);
    ASSERT_EQ(plain.verifyPIN(handle, &ctx, 1, kPin.data(), kPin.size()), COSRET_OK);
    auto g = sim.lock();
    EXPECT_TRUE(pinInClear(sim.transfers));
}

}  // namespace

// The other disk lines' PIN objects: each on its own binding and transport key, the
// PIN alone in 53 and the type only in 51.
TEST_F(FPDiskPinTest, TheRulvAndRoruRuduLinesSendThePinAloneOnTheirOwnChannels) {
    BaseAPIEx_Rulv rulv;
    BaseAPIEx_RoruRudu roru;
    AuthAPI_RulvDisk rulvDisk(&rulv);
    AuthAPI_Ruve2Dude ruve2(&roru);
    const struct {
        const char* name;
        AuthAPI* auth;
        const char* key;
    } lines[] = {
        {"RulvDisk", &rulvDisk, COSKEY_DISK_TRANSPORT_KEY_RULV},
        {"Ruve2Dude", &ruve2, COSKEY_DISK_TRANSPORT_KEY_RORURUDU},
    };
    for (const auto& l : lines) {
        // The simulator must hold the key of the line under test before its first command. A name
        // without an installed key makes at() throw.
        sim.setKey(installedKeys().at(l.key));
        clearRecords();
        // Type 5 is passed, yet the recorded data must be the bare PIN.
        EXPECT_EQ(l.auth->verifyPIN(handle, &ctx, 5, kPin.data(), kPin.size()), COSRET_OK) << l.name;
        EXPECT_EQ(lastData(), kPin) << l.name;
        uint8_t state = 9;
        EXPECT_EQ(l.auth->getPINVerifyState(handle, &ctx, 2, &state), COSRET_OK) << l.name;
        EXPECT_EQ(lastData(), Bytes{0x21}) << l.name;
        EXPECT_EQ(state, 1) << l.name;
        EXPECT_EQ(l.auth->reloadPIN(handle, &ctx, 0, nullptr, 0, 1, kPin.data(), kPin.size()), COSRET_NOT_SUPPORTED);
        auto g = sim.lock();
        EXPECT_EQ(sim.rejectedBlocks, 0u) << l.name;
        EXPECT_FALSE(pinInClear(sim.transfers)) << l.name;
    }
}
