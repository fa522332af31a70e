// The transport base's copies of the options record, the secure-channel record,
// the framing base and the capability records.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "BaseAPIEx.h"
#include "COSFeature.h"
#include "CmdCryptParam.h"
#include "CmdProtocal.h"
#include "CommBinOp.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The record is flooded with 0x5C before its fields are set, so bytes that no assignment below
// touches still hold a known non-zero value for the raw memcmp checks. The time-out value behind
// specialParam is static, so the pointer stays valid after the function returns and every record
// built here carries the same address.
_cosDeviceContext filledOptions() {
    static uint64_t idle = 800;
    _cosDeviceContext o;
    std::memset(&o, 0x5C, sizeof o);
    o.mode = 2;
    o.specialOp = 8;
    o.specialParam = &idle;
    o.reserved0 = 0x11;
    o.baudRate = 57600;
    o.flowControl = 1;
    o.dataBits = 3;
    o.parity = 2;
    o.stopBits = 1;
    o.timeoutGiven = 1;
    // The value needs more than 32 bits: a copy through a 32-bit integer would leave 0x23456789
    // and fail the comparison.
    o.timeoutMs = 0x123456789ull;
    o.lunGiven = 1;
    o.lun = 5;
    o.lunExtra = 0xABCD;
    return o;
}

TEST(BaseAPIExOptions, TransportCopyTakesEveryField) {
    const _cosDeviceContext src = filledOptions();
    const _cosDeviceContext before = src;
    _deviceContext dst;
    // With 0xEE in every byte beforehand, a field that init_devctx forgets to write shows up as
    // wrong instead of passing on a lucky zero.
    std::memset(&dst, 0xEE, sizeof dst);
    ASSERT_EQ(COSRET_OK, BaseAPIEx::init_devctx(&src, &dst));
    EXPECT_EQ(2u, dst.mode);
    EXPECT_EQ(8u, dst.specialOp);
    EXPECT_EQ(src.specialParam, dst.specialParam);
    EXPECT_EQ(0x11, dst.reserved0);
    EXPECT_EQ(57600u, dst.baudRate);
    EXPECT_EQ(1, dst.flowControl);
    EXPECT_EQ(3, dst.dataBits);
    EXPECT_EQ(2, dst.parity);
    EXPECT_EQ(1, dst.stopBits);
    EXPECT_EQ(1, dst.timeoutGiven);
    EXPECT_EQ(0x123456789ull, dst.timeoutMs);
    // A logical unit set by the caller reaches the transport as given and flagged.
    EXPECT_EQ(1, dst.lunGiven);
    // Just the low eight bits of the unit number are compared, so this test does not settle what
    // the upper bits hold.
    EXPECT_EQ(5u, dst.lun & 0xFF);
    EXPECT_EQ(0xABCDu, dst.lunExtra);
    // The caller's record is never written.
    EXPECT_EQ(0, std::memcmp(&before, &src, sizeof src));
}

// The fields only a binding sets in its own copy (whether it keeps the line's step, gives
// up an answer, what starts and ends its answer) come to the transport as none, whatever
// the caller's record holds there: a caller cannot make a transfer skip the wait for the
// answers its path owes, or take for an answer what its binding would not.
TEST(BaseAPIExOptions, TransportCopyTakesNoBindingField) {
    _cosDeviceContext src;
    // The source is all 0xFF and the destination all 0xEE, so a zero found below can come neither
    // from the caller's record nor from old memory; init_devctx must have written it.
    std::memset(&src, 0xFF, sizeof src);
    _deviceContext dst;
    std::memset(&dst, 0xEE, sizeof dst);
    ASSERT_EQ(COSRET_OK, BaseAPIEx::init_devctx(&src, &dst));
    EXPECT_EQ(0, dst.stepKept);
    EXPECT_EQ(0, dst.giveUpAnswer);
    EXPECT_EQ(0, dst.continuesCommand);
    EXPECT_EQ(0, dst.answerStartLen);
    // The whole array is compared, not just the part answerStartLen covers, so a leftover byte
    // behind a zero length fails too.
    EXPECT_EQ(Bytes(sizeof dst.answerStart, 0), Bytes(dst.answerStart, dst.answerStart + sizeof dst.answerStart));
    EXPECT_EQ(0, dst.answerLeast);
    EXPECT_EQ(0, dst.answerMarkAt);
    EXPECT_EQ(0, dst.answerMark);
    EXPECT_EQ(DEVCTX_ANSWER_ENDS_QUIET, dst.answerEnds);
    EXPECT_EQ(0, dst.answerEndAt);
    EXPECT_EQ(0, dst.answerEndMark);
    EXPECT_EQ(0, dst.answerReportSize);
}

// A missing source is a valid request for defaults and answers COSRET_OK. The 0xEE filling proves
// that the call writes the zeros itself and does not count on a cleared destination.
TEST(BaseAPIExOptions, NoSourceGivesWriteThenReadWithoutTimeOutOrUnit) {
    _deviceContext dst;
    std::memset(&dst, 0xEE, sizeof dst);
    ASSERT_EQ(COSRET_OK, BaseAPIEx::init_devctx(nullptr, &dst));
    EXPECT_EQ(0u, dst.mode);
    EXPECT_EQ(0u, dst.specialOp);
    EXPECT_EQ(nullptr, dst.specialParam);
    EXPECT_EQ(0u, dst.baudRate);
    EXPECT_EQ(0, dst.timeoutGiven);
    EXPECT_EQ(0u, dst.timeoutMs);
    EXPECT_EQ(0, dst.lunGiven);
    EXPECT_EQ(0u, dst.lun);
}

TEST(BaseAPIExOptions, OwnCopyIsTheWhole64Bytes) {
    const _cosDeviceContext src = filledOptions();
    _cosDeviceContext dst;
    std::memset(&dst, 0, sizeof dst);
    ASSERT_EQ(COSRET_OK, BaseAPIEx::init_cosctx(&src, &dst));
    // The bytes are compared raw, so anything lying between the fields has to be copied as well.
    // The destination started as zeros and the source's filler is 0x5C, so a skipped byte differs.
    EXPECT_EQ(0, std::memcmp(&src, &dst, 64));

    // The destination still holds the first copy here, so the 64 zeros expected next must be
    // written by this call.
    ASSERT_EQ(COSRET_OK, BaseAPIEx::init_cosctx(nullptr, &dst));
    EXPECT_EQ(Bytes(64, 0), Bytes(reinterpret_cast<uint8_t*>(&dst), reinterpret_cast<uint8_t*>(&dst) + 64));

    // The usual pattern: copy, then set the operation's own time-out in the copy.
    _cosDeviceContext caller = filledOptions();
    caller.timeoutGiven = 0;
    caller.timeoutMs = 128;
    _cosDeviceContext mine;
    ASSERT_EQ(COSRET_OK, BaseAPIEx::init_cosctx(&caller, &mine));
    // Changing the copy must not reach back into the caller's record: mine goes to 1 and 2000
    // while the caller keeps 0 and 128, and so can pass the same record to its next operation.
    mine.timeoutGiven = 1;
    mine.timeoutMs = 2000;
    EXPECT_EQ(0, caller.timeoutGiven);
    EXPECT_EQ(128u, caller.timeoutMs);
}

// The destination is checked whether or not there is a source. A null source alone is accepted, as
// the tests above show, but a null destination gives COSRET_ARGUMENTBAD in both functions.
TEST(BaseAPIExOptions, NullDestinationIsRefused) {
    const _cosDeviceContext src = filledOptions();
    EXPECT_EQ(COSRET_ARGUMENTBAD, BaseAPIEx::init_devctx(&src, nullptr));
    EXPECT_EQ(COSRET_ARGUMENTBAD, BaseAPIEx::init_devctx(nullptr, nullptr));
    EXPECT_EQ(COSRET_ARGUMENTBAD, BaseAPIEx::init_cosctx(&src, nullptr));
    EXPECT_EQ(COSRET_ARGUMENTBAD, BaseAPIEx::init_cosctx(nullptr, nullptr));
}

TEST(BaseAPIExOptions, PlainBindingHasNoNamedLock) {
    // The empty subclass overrides nothing, so both calls below reach the initCommunicateMutex
    // inherited from BaseAPIEx, which answers COSRET_OK with a path and without one.
    class PlainBinding : public BaseAPIEx {};
    PlainBinding b;
    const uint8_t path[] = "0001:0002:00";
    // The length leaves out the terminating zero: the array has 13 bytes and 12 are passed.
    EXPECT_EQ(COSRET_OK, b.initCommunicateMutex(path, sizeof path - 1));
    EXPECT_EQ(COSRET_OK, b.initCommunicateMutex(nullptr, 0));
}

// Gives n consecutive byte values starting at seed, wrapping after 255; keyBytes(0x40, 16) is 0x40
// to 0x4F. Different seeds keep keys and IVs apart, so a mix-up of the two buffers is noticed.
Bytes keyBytes(uint8_t seed, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i);
    return b;
}

TEST(CmdCryptParamKey, KeyAndIVAreStoredUpTo128Bytes) {
    CmdCryptParam p;
    // Before the first key or a createBuffers call there is no key buffer, so a reader has to
    // expect null here.
    EXPECT_EQ(nullptr, p.getKey());
    const Bytes key = keyBytes(1, 16), iv = keyBytes(0x40, 16);
    ASSERT_EQ(COSRET_OK,
              p.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key.data(), key.size(), iv.data(), iv.size()));
    EXPECT_EQ(CMDCRYPT_ALG_SM4, p.getAlgID());
    EXPECT_EQ(CMDCRYPT_MODE_CBC, p.getMode());
    ASSERT_EQ(16u, p.getKeyLen());
    EXPECT_EQ(key, Bytes(p.getKey(), p.getKey() + 16));
    ASSERT_EQ(16u, p.getIVLen());
    EXPECT_EQ(iv, Bytes(p.getIV(), p.getIV() + 16));

    // 128 bytes is the longest key accepted; the next test shows 129 being refused.
    const Bytes longest = keyBytes(7, 128);
    ASSERT_EQ(COSRET_OK, p.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, longest.data(), 128, nullptr, 0));
    EXPECT_EQ(128u, p.getKeyLen());
    EXPECT_EQ(longest, Bytes(p.getKey(), p.getKey() + 128));
    EXPECT_EQ(16u, p.getIVLen());  // an absent IV leaves the stored one
}

TEST(CmdCryptParamKey, OverlongInputIsRefusedAndTheOldValueStays) {
    const Bytes tooLong = keyBytes(9, 129);
    const Bytes key = keyBytes(1, 16), iv = keyBytes(0x40, 16);

    // With no key set before.
    CmdCryptParam fresh;
    EXPECT_EQ(COSRET_DATA_LEN_ERROR,
              fresh.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, tooLong.data(), tooLong.size(), nullptr, 0));
    // The refused key leaves the length at 0, so no cut-off part of the 129 bytes passes for a
    // key.
    EXPECT_EQ(0u, fresh.getKeyLen());

    // With one set before: it stays.
    CmdCryptParam p;
    ASSERT_EQ(COSRET_OK, p.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key.data(), 16, iv.data(), 16));
    // The IV is absent in this call, so the length error can only come from the key.
    EXPECT_EQ(COSRET_DATA_LEN_ERROR,
              p.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, tooLong.data(), tooLong.size(), nullptr, 0));
    EXPECT_EQ(16u, p.getKeyLen());
    EXPECT_EQ(key, Bytes(p.getKey(), p.getKey() + 16));

    // An overlong IV after a good key: the key of the same call is kept, the IV is not.
    const Bytes key2 = keyBytes(0x70, 16);
    // The key is stored before the IV is checked and is not rolled back. After this error the
    // object pairs the new key, 0x70 to 0x7F, with the old IV, 0x40 to 0x4F, so a caller must not
    // take the error to mean that nothing changed.
    EXPECT_EQ(COSRET_DATA_LEN_ERROR,
              p.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key2.data(), 16, tooLong.data(), tooLong.size()));
    EXPECT_EQ(key2, Bytes(p.getKey(), p.getKey() + 16));
    EXPECT_EQ(iv, Bytes(p.getIV(), p.getIV() + 16));
}

TEST(CmdCryptParamKey, KeyAndIVCanComeInTwoCalls) {
    CmdCryptParam p;
    // createBuffers makes the key buffer exist before any key is set, unlike in a fresh object,
    // where getKey gives null.
    ASSERT_EQ(COSRET_OK, p.createBuffers());
    ASSERT_NE(nullptr, p.getKey());
    const Bytes key = keyBytes(1, 16), iv = keyBytes(0x40, 16);
    // A null pointer counts as absent even with a length of 16. The call stores the key alone, and
    // the next one adds the IV without disturbing it.
    ASSERT_EQ(COSRET_OK, p.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key.data(), 16, nullptr, 16));
    ASSERT_EQ(COSRET_OK, p.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, nullptr, 0, iv.data(), 16));
    EXPECT_EQ(key, Bytes(p.getKey(), p.getKey() + 16));
    EXPECT_EQ(iv, Bytes(p.getIV(), p.getIV() + 16));
    // A key pointer with length 0 is absent too.
    ASSERT_EQ(COSRET_OK, p.setSymmKey(CMDCRYPT_ALG_NONE, CMDCRYPT_MODE_NONE, iv.data(), 0, nullptr, 0));
    EXPECT_EQ(key, Bytes(p.getKey(), p.getKey() + 16));
    // Algorithm and mode are taken from every call, even one that brings neither key nor IV. Here
    // the algorithm drops to none while the stored key stays.
    EXPECT_EQ(CMDCRYPT_ALG_NONE, p.getAlgID());
}

// Supplies just the two framing methods, so that the sync queries and getName exercised below are
// the base's own. The inherited constructors allow an object with or without a name.
class NoFrame : public CmdProtocal {
public:
    using CmdProtocal::CmdProtocal;
    COSRet wrapCmd(const CmdCryptParam*, ProtocalParam*, const CmdSet*, uint8_t*, uint64_t*) override {
        return COSRET_CMDSET_NOT_SUPPORT;
    }
    COSRet unwrapCmd(const CmdCryptParam*, ProtocalParam*, const uint8_t*, uint64_t, CmdSet*) override {
        return COSRET_CMDSET_NOT_SUPPORT;
    }
};

TEST(CmdProtocalBase, OnlySerialFramingsAnswerTheSyncQueries) {
    NoFrame plain;
    // The 7 is a marker: a refused length query must leave the caller's variable as it was.
    uint64_t len = 7;
    const uint8_t sync[4] = {0xEF, 0x01, 0xFF, 0xFF};
    EXPECT_EQ(COSRET_NOT_SUPPORTED, plain.getSyncByteLen(&len));
    EXPECT_EQ(7u, len);
    EXPECT_EQ(COSRET_NOT_SUPPORTED, plain.checkSyncBytes(sync, 4));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, plain.checkSyncByte(0xEF, 0));
    EXPECT_EQ("", plain.getName());
    NoFrame named("WBFKey");
    EXPECT_EQ("WBFKey", named.getName());
}

TEST(COSFeatureRecords, BaseKnowsNothingAndTheCardReaderChecksLength) {
    const uint8_t info[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    COSFeature base;
    // The input is well formed, so the refusal comes from the base itself: it interprets no
    // capability bytes in either form of the call.
    EXPECT_EQ(COSRET_NOT_SUPPORTED, base.setFeatures(info, 4, info, 4));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, base.setFeatures(_COSAPI_COSTYPE{21}, info, 4, info, 4));

    COSFeature_USBMultiCard card;
    // Until a record is set, the card reader reports the byte order of the host, so the expected
    // value is worked out at run time.
    EXPECT_EQ(CommUtil_IsLittleEndian() ? 1 : 0, card.isLittleEndian());
    EXPECT_EQ(0, card.getState());
    // The first record needs at least 4 bytes: 3 are refused, 4 and 8 are taken. The second may be
    // absent, but a null first record is refused whatever length is claimed for it.
    EXPECT_EQ(COSRET_ARGUMENTBAD, card.setFeatures(info, 3, nullptr, 0));
    EXPECT_EQ(COSRET_OK, card.setFeatures(info, 4, nullptr, 0));
    EXPECT_EQ(COSRET_ARGUMENTBAD, card.setFeatures(nullptr, 8, nullptr, 0));
    // Calling through the base reference shows that the four-argument form is dispatched to the
    // card reader's version. It also keeps both forms visible, since a derived declaration hides
    // base overloads of the same name unless it brings them back in. The form with a COS type
    // stays unsupported.
    COSFeature& asBase = card;
    EXPECT_EQ(COSRET_OK, asBase.setFeatures(info, 8, nullptr, 0));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, asBase.setFeatures(_COSAPI_COSTYPE{21}, info, 8, nullptr, 0));
}

}  // namespace
