// Device and access control through the function interface: the key simulator
// checks every cryptogram and MAC with its own cipher; the golden values come from
// the openssl command line (`openssl dgst -sha1`, `openssl enc -sm4-cbc -nopad`).
#include "BaseAPIEx_6958Lovrix.h"
#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_WBFKey.h"
#include "SKFAPIFixture.h"
#include "SKFAPI_6958Lovrix.h"
#include "SKFAPI_SKFKey.h"
#include "SKFAPI_SKFSerial.h"
#include "SKFAPI_SKFUKey.h"
#include "SKFAPI_SKFUartUKey.h"

using namespace skftest;

namespace {

// SHA-1 of "123456" and ten zero bytes, cut to 16 bytes.
const Bytes kUserPinKey = hex("F4 1B 44 DB EC CC AC CF BB 4C CF 6A 7F C4 92 1C");
// Tests put this value into engine.fixedRandom, so the key answers a challenge request with known
// bytes and cryptograms and MACs can be compared with fixed results.
const Bytes kChallenge = hex("11 22 33 44 55 66 77 88");
// The APDUs here use extended lengths: four header bytes, a 00 marker, then a two-byte length. In
// this one the length is the number of random bytes wanted, 00 08.
const Bytes kGetChallenge = hex("80 50 00 00 00 00 08");

// `from` must not exceed the size of b, or the iterator range is invalid; callers that cut a
// logged command assert its size first.
Bytes tail(const Bytes& b, size_t from) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.end());
}
// `n` must not exceed the size of b. The MAC test uses it to drop the last byte of a 41-byte
// command.
Bytes head(const Bytes& b, size_t n) {
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

// A suite name of its own lets the instantiation at the end bind the key list to these tests
// alone.
class SKFAccess : public SKFAPIOnKey {};

TEST_P(SKFAccess, VerifyPinSendsTheChallengeEncipheredUnderThePinKey) {
    // makeApp clears the log after creating and opening the application, so log[0] below is the
    // first command of the PIN check itself.
    const uint16_t app = makeApp();
    engine.fixedRandom = kChallenge;
    ASSERT_EQ(COSRET_OK, verify(1, app, "123456"));
    ASSERT_EQ(2u, engine.log.size());
    EXPECT_EQ(kGetChallenge, engine.log[0]);
    const Bytes command = engine.log[1];
    // 25 bytes are 7 of header and length, 2 of application id and one 16-byte cipher block; Lc
    // 0x12 is the 18 data bytes.
    ASSERT_EQ(25u, command.size());
    // P2 01 is the PIN type passed to verify, and the closing 00 01 is the application id, high
    // byte first.
    EXPECT_EQ(hex("80 18 00 01 00 00 12 00 01"), head(command, 9));
    // The deciphered block is the challenge length 08 00, low byte first, then the 8 challenge
    // bytes, then 80 and zeros: 2 + 8 + 1 + 5 = 16.
    EXPECT_EQ(hex("08 00 11 22 33 44 55 66 77 88 80 00 00 00 00 00"),
              sm4("SM4-ECB", kUserPinKey, {}, tail(command, 9), false));

    // The PIN and the same PIN zero-padded to 16 bytes are one key.
    const std::string padded("123456\0\0\0\0\0\0\0\0\0\0", 16);
    // The key is hashed from the PIN zero-padded to 16 bytes, so both spellings hash the same
    // input. With the challenge fixed, even the command bytes must match.
    ASSERT_EQ(COSRET_OK, verify(1, app, padded));
    EXPECT_EQ(command, engine.log.back());
}

TEST_P(SKFAccess, WrongPinsCountDownThenTheKeyLocks) {
    const uint16_t app = makeApp();
    // The first of the five tries that makeApp grants the user PIN; the PIN information below must
    // therefore show 5 allowed and 4 left.
    EXPECT_EQ(COSRET_DEV_PIN_VERIFY_FAIL, verify(1, app, "000000"));
    _COSAPI_SKF_PinInfo info{};
    ASSERT_EQ(COSRET_OK, api()->getPinInfo(dev(), &options, 1, app, &info));
    // After Lc 00 02 and the application id comes a two-byte Le of 00 03, one byte for each of the
    // three fields checked below.
    EXPECT_EQ(hex("80 14 00 01 00 00 02 00 01 00 03"), engine.log.back());
    EXPECT_EQ(5, info.maxRetryCount);
    EXPECT_EQ(4, info.remainRetryCount);
    EXPECT_EQ(1, info.defaultPin);
    // Three more failures take the counter from 4 to 1. The next wrong PIN uses the last try and
    // already reports the lock, and from then on even the right PIN is refused.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(COSRET_DEV_PIN_VERIFY_FAIL, verify(1, app, "000000"));
    EXPECT_EQ(COSRET_DEV_PIN_LOCKED, verify(1, app, "000000"));
    EXPECT_EQ(COSRET_DEV_PIN_LOCKED, verify(1, app, "123456"));
    // The administrator PIN unblocks the user PIN with a new one.
    engine.log.clear();
    ASSERT_EQ(COSRET_OK, api()->unlockPin(dev(), &options, app, text("admin123").data(), 8, text("999999").data(), 6));
    ASSERT_EQ(2u, engine.log.size());
    EXPECT_EQ(kGetChallenge, engine.log[0]);
    // Class 84 instead of 80 marks a command that carries a MAC. Lc 0x26 is 38: 2 bytes of
    // application id, 32 of wrapped PIN, 4 of MAC; with the 7 bytes before them the command is 45
    // long.
    EXPECT_EQ(hex("84 1A 00 00 00 00 26 00 01"), head(engine.log[1], 9));
    EXPECT_EQ(45u, engine.log[1].size());
    // This proves two things at once: the new PIN is in place and the locked counter has been
    // released.
    EXPECT_EQ(COSRET_OK, verify(1, app, "999999"));
    // A wrong administrator PIN keys a MAC the key does not accept.
    EXPECT_EQ(COSRET_SM_OBJ_ERROR,
              api()->unlockPin(dev(), &options, app, text("admin999").data(), 8, text("111111").data(), 6));
}

TEST_P(SKFAccess, ChangePinWrapsTheNewPinAndTheNewPinVerifies) {
    const uint16_t app = makeApp();
    // The test leaves the challenge random, so it compares the parts of the command that do not
    // depend on it: the header and the wrapped PIN, but not the four MAC bytes.
    ASSERT_EQ(COSRET_OK, api()->changePin(dev(), &options, 1, app, text("123456").data(), 6, text("654321").data(), 6));
    ASSERT_EQ(2u, engine.log.size());
    EXPECT_EQ(kGetChallenge, engine.log[0]);
    const Bytes command = engine.log[1];
    ASSERT_EQ(45u, command.size());  // header, 2 + 32 + 4 data bytes
    EXPECT_EQ(hex("84 16 00 01 00 00 26 00 01"), head(command, 9));
    // Bytes 9 to 40 are the wrapped PIN: the 7 header bytes and the 2-byte application id come
    // before it, the 4-byte MAC at 41 to 44 after it.
    Bytes wrapped(command.begin() + 9, command.begin() + 41);
    // The new PIN travels as a 16-byte field padded with zeros, under the old PIN's key. Its
    // prefix 10 00 counts the field, not the six digits; then 80 and 13 zeros fill 2 + 16 + 1 + 13
    // = 32 bytes.
    EXPECT_EQ(hex("10 00 36 35 34 33 32 31 00 00 00 00 00 00 00 00 00 00 80 00 00 00 00 00 00 00 00 00 00 00 00 00"),
              sm4("SM4-ECB", kUserPinKey, {}, wrapped, false));
    // The second check matters as much as the first: the old PIN must stop working once the change
    // is done.
    EXPECT_EQ(COSRET_OK, verify(1, app, "654321"));
    EXPECT_EQ(COSRET_DEV_PIN_VERIFY_FAIL, verify(1, app, "123456"));
}

// doCmdMAC of a 41-byte command equals the last block of `openssl enc -sm4-cbc
// -nopad` under the challenge IV over the 48-byte input (CLA | 04, Lc + 4, 80, zeros).
TEST_P(SKFAccess, CommandMacKnownAnswer) {
    engine.fixedRandom = kChallenge;
    // Lc 0x22 is 34, the application id and 32 data bytes, without the MAC. doCmdMAC has to count
    // the MAC in itself, so its input carries 84 and 26 where this command has 80 and 22.
    Bytes apdu = hex("80 16 00 01 00 00 22 00 01");
    for (uint8_t i = 0; i < 32; ++i) apdu.push_back(static_cast<uint8_t>(0x10 + i));
    ASSERT_EQ(41u, apdu.size());
    uint8_t mac[4];
    uint64_t macLen = sizeof mac;
    ASSERT_EQ(COSRET_OK,
              api()->doCmdMAC(dev(), &options, 0x402, kUserPinKey.data(), 16, apdu.data(), apdu.size(), mac, &macLen));
    // The MAC is the first four bytes of the last cipher block, not the whole block.
    EXPECT_EQ(hex("20 54 57 00"), Bytes(mac, mac + macLen));
    // doCmdMAC fetches its own challenge but does not send the command it was given; that is left
    // to the caller.
    EXPECT_EQ(std::vector<Bytes>{kGetChallenge}, engine.log);

    // Sizes and refusals: nothing sent.
    engine.log.clear();
    // A null output buffer asks for the size, and the answer 4 comes without spending a challenge.
    macLen = 0;
    EXPECT_EQ(COSRET_OK, api()->doCmdMAC(dev(), &options, 0x401, kUserPinKey.data(), 16, apdu.data(), apdu.size(),
                                         nullptr, &macLen));
    EXPECT_EQ(4u, macLen);
    // A buffer one byte short is refused, and the length is set to the 4 bytes needed, so the
    // caller can retry with it.
    macLen = 3;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL,
              api()->doCmdMAC(dev(), &options, 0x401, kUserPinKey.data(), 16, apdu.data(), apdu.size(), mac, &macLen));
    EXPECT_EQ(4u, macLen);
    struct Refused {
        const char* what;
        Bytes apdu;
        uint64_t keyLen;
    };
    Bytes marker = apdu;
    // Byte 4 is the 00 that introduces the two-byte Lc; any other value there means the command is
    // not in the extended form the MAC input is built from.
    marker[4] = 0x01;
    // Each row spoils one thing. In the third, Lc still says 34 data bytes, which needs 7 + 34 =
    // 41 bytes, but the command is cut to 40.
    const Refused refused[] = {
        {"six bytes", hex("84 16 00 01 00 00"), 16},
        {"no 00 before Lc", marker, 16},
        {"Lc beyond the command", head(apdu, 40), 16},
        {"a key of 15 bytes", apdu, 15},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        // The length is both input and output, so it is set again before each call; a value left
        // by an earlier one could bring a different error.
        macLen = 4;
        EXPECT_EQ(COSRET_ARGUMENTBAD, api()->doCmdMAC(dev(), &options, 0x402, kUserPinKey.data(), r.keyLen,
                                                      r.apdu.data(), r.apdu.size(), mac, &macLen));
    }
    EXPECT_EQ(COSRET_ARGUMENTBAD,
              api()->doCmdMAC(dev(), &options, 0x402, kUserPinKey.data(), 16, nullptr, 41, mac, &macLen));
    // A length no extended command has (header, 00, Lc, 65535 data bytes, Le): the MAC
    // input is sized from it, so it is refused before anything is worked out or sent.
    for (uint64_t tooLong : {uint64_t{7 + 0xFFFF + 3}, uint64_t{1} << 40}) {
        SCOPED_TRACE(tooLong);
        macLen = 4;
        // The buffer really holds 41 bytes, so the refusal has to come from the length alone,
        // before the command is read.
        EXPECT_EQ(COSRET_DATA_LEN_ERROR, api()->doCmdMAC(dev(), &options, 0x402, kUserPinKey.data(), 16, apdu.data(),
                                                         tooLong, mac, &macLen));
    }
    EXPECT_TRUE(engine.log.empty());
    // SM1 cannot be computed here: the challenge has gone out all the same.
    EXPECT_EQ(COSRET_NOT_SUPPORTED,
              api()->doCmdMAC(dev(), &options, 0x101, kUserPinKey.data(), 16, apdu.data(), apdu.size(), mac, &macLen));
    // The log was empty just before this call, so the one challenge in it belongs to the SM1
    // attempt.
    EXPECT_EQ(std::vector<Bytes>{kGetChallenge}, engine.log);
}

// The key takes a MAC over the command as sent (Lc counting the MAC) and refuses one
// computed over the Lc without it.
TEST_P(SKFAccess, KeyRefusesAMacOverTheWrongLc) {
    const uint16_t app = makeApp();
    engine.fixedRandom = kChallenge;
    // The PIN change is built by hand here, because the library's own call would put the right Lc
    // into the MAC and the wrong one could not be tried.
    Bytes field(16, 0);
    std::memcpy(field.data(), "777777", 6);
    Bytes block{0x10, 0x00};
    block.insert(block.end(), field.begin(), field.end());
    block.push_back(0x80);
    block.resize(32, 0);
    // The application id goes high byte first, unlike the length prefix 10 00 of the block above,
    // which goes low byte first.
    Bytes data{static_cast<uint8_t>(app >> 8), static_cast<uint8_t>(app)};
    const Bytes wrapped = sm4("SM4-ECB", kUserPinKey, {}, block, true);
    data.insert(data.end(), wrapped.begin(), wrapped.end());
    // The MAC's IV is the 8-byte challenge filled with zeros to the 16-byte block.
    Bytes iv = kChallenge;
    iv.resize(16, 0);
    // The wrong Lc goes first, while "123456" is still the PIN. After the accepted change the key
    // would refuse a MAC under the old PIN anyway, and the refusal would say nothing about Lc.
    for (uint8_t lcInMac : {uint8_t{0x22}, uint8_t{0x26}}) {
        SCOPED_TRACE(int{lcInMac});
        Bytes input = hex("84 16 00 01 00 00");
        input.push_back(lcInMac);
        input.insert(input.end(), data.begin(), data.end());
        input.push_back(0x80);
        // 7 + 34 bytes and the 80 make 42; six zeros bring the input to three whole blocks.
        input.resize(48, 0);
        const Bytes cipher = sm4("SM4-CBC", kUserPinKey, iv, input, true);
        Bytes apdu = hex("84 16 00 01 00 00 26");
        apdu.insert(apdu.end(), data.begin(), data.end());
        // The cipher text is 48 bytes, so this range is bytes 32 to 35, the first four of the last
        // block. The command sent carries Lc 26 in both rounds; just the MAC input differs.
        apdu.insert(apdu.end(), cipher.end() - 16, cipher.end() - 12);
        const Bytes command = raw(apdu);
        uint8_t challenge[8];
        // The key needs a challenge of its own to check the MAC against. fixedRandom makes it the
        // same one that the IV was built from.
        ASSERT_EQ(COSRET_OK, api()->genRandom(dev(), &options, challenge, sizeof challenge));
        uint8_t reply[32];
        uint64_t replyLen = sizeof reply;
        ASSERT_EQ(COSRET_OK, api()->sendCommand(dev(), &options, command.data(), command.size(), reply, &replyLen));
        // sendCommand succeeds in both rounds, since the status word is part of the reply: 90 00
        // for the accepted MAC, 69 88 for the refused one. raw() adds the frame a serial key puts
        // around it.
        EXPECT_EQ(raw(lcInMac == 0x26 ? hex("90 00") : hex("69 88")), Bytes(reply, reply + replyLen));
        // The log holds the bare APDU on every wire, so it is compared with apdu and not with the
        // framed command.
        EXPECT_EQ(apdu, engine.log.back());
    }
    EXPECT_EQ(COSRET_OK, verify(1, app, "777777"));
}

TEST_P(SKFAccess, DeviceAuthenticationKeyChangesUnderSecureMessaging) {
    const Bytes oldKey = text("1234567812345678");
    const Bytes newKey = hex("A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF");
    // These algorithms are turned down before a challenge is fetched, as the empty log shows
    // below. doCmdMAC differs here: with 0x101 it has already sent its challenge.
    for (uint32_t alg : {0x402u, 0x404u, 0x101u}) {
        SCOPED_TRACE(alg);
        EXPECT_EQ(alg == 0x101 ? COSRET_NOT_SUPPORTED : COSRET_ARGUMENTBAD,
                  api()->changeDevAuthKey(dev(), &options, alg, oldKey.data(), 16, newKey.data(), 16));
    }
    EXPECT_EQ(COSRET_ARGUMENTBAD, api()->changeDevAuthKey(dev(), &options, 0x401, oldKey.data(), 8, newKey.data(), 16));
    EXPECT_EQ(COSRET_ARGUMENTBAD,
              api()->changeDevAuthKey(dev(), &options, 0x002, oldKey.data(), 16, newKey.data(), 16));
    EXPECT_TRUE(engine.log.empty());

    ASSERT_EQ(COSRET_OK, api()->changeDevAuthKey(dev(), &options, 0x401, oldKey.data(), 16, newKey.data(), 16));
    ASSERT_EQ(2u, engine.log.size());
    EXPECT_EQ(kGetChallenge, engine.log[0]);
    // Lc 0x14 is 20, the 16-byte wrapped key and the 4-byte MAC. There is no application id, as
    // this key belongs to the device.
    EXPECT_EQ(hex("84 12 00 00 00 00 14"), head(engine.log[1], 7));
    EXPECT_EQ(27u, engine.log[1].size());
    // The new key is exactly one block and is enciphered as it stands, without the length prefix
    // and 80 padding that a wrapped PIN gets.
    EXPECT_EQ(sm4("SM4-ECB", oldKey, {}, newKey, true), Bytes(engine.log[1].begin() + 7, engine.log[1].begin() + 23));
    EXPECT_EQ(newKey, engine.gmt.devAuthKey);

    // Authentication with the new key: the challenge and zeros under SM4-ECB.
    uint8_t block[16] = {};
    // Eight bytes are asked for, so the second half of the block keeps the zeros it was
    // initialised with.
    ASSERT_EQ(COSRET_OK, api()->genRandom(dev(), &options, block, 8));
    uint8_t proof[16];
    uint64_t proofLen = sizeof proof;
    ASSERT_EQ(COSRET_OK, api()->encryptCmd(dev(), &options, 0x401, newKey.data(), 16, nullptr, 0, block, 16, proof,
                                           &proofLen, true));
    EXPECT_EQ(COSRET_OK, api()->devAuth(dev(), &options, 0x401, proof, proofLen));
    EXPECT_TRUE(engine.gmt.devAuthenticated);
}

// The plain change carries the caller's bytes as they are, without a MAC.
TEST_P(SKFAccess, DeviceAuthenticationKeyChangesInThePlain) {
    const Bytes newKey = hex("B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD BE BF");
    ASSERT_EQ(COSRET_OK, api()->changeDevAuthKey_Plain(dev(), &options, newKey.data(), newKey.size()));
    ASSERT_EQ(1u, engine.log.size());
    EXPECT_EQ(hex("80 12 00 00 00 00 10") + newKey, engine.log[0]);
    EXPECT_EQ(newKey, engine.gmt.devAuthKey);
}

TEST_P(SKFAccess, DeviceAuthenticationP2FollowsTheFamily) {
    const uint8_t data[16] = {};
    struct Case {
        uint32_t alg;
        uint8_t p2;
    };
    // P2 follows the part of the number above its low byte: 0x101 and 0x500 give 2, 0x201 gives 1,
    // 0x401 and 0x602 give 0.
    for (const Case& c : {Case{0x101, 2}, Case{0x201, 1}, Case{0x401, 0}, Case{0x500, 2}, Case{0x602, 0}}) {
        SCOPED_TRACE(c.alg);
        engine.log.clear();
        // The result is dropped on purpose: sixteen zero bytes are no real proof, and the test is
        // about the command that goes out.
        api()->devAuth(dev(), &options, c.alg, data, sizeof data);
        ASSERT_EQ(1u, engine.log.size());
        EXPECT_EQ(Bytes({0x80, 0x10, 0x00, c.p2, 0x00, 0x00, 0x10}), head(engine.log[0], 7));
    }
    engine.log.clear();
    // 0x002 has nothing above its low byte, so no P2 can be chosen and the call is refused.
    EXPECT_EQ(COSRET_ARGUMENTBAD, api()->devAuth(dev(), &options, 0x002, data, sizeof data));
    EXPECT_EQ(COSRET_ARGUMENTBAD, api()->devAuth(dev(), &options, 0x401, nullptr, 16));
    EXPECT_TRUE(engine.log.empty());
}

TEST_P(SKFAccess, ArgumentsRefusedBeforeAnythingIsSent) {
    const uint16_t app = makeApp();
    // With length 6 the same buffer serves as a well-formed PIN, so a case can pass one bad
    // argument and keep the others acceptable.
    const Bytes pin17(17, '1');
    const Bytes label33(33, 'L');
    // 65536 bytes, one more than the two-byte Lc can express.
    const Bytes big(0x10000, 0x42);
    _COSAPI_SKF_PinInfo info{};
    struct Case {
        const char* what;
        std::function<COSRet()> call;
        COSRet rc;
    };
    const Case cases[] = {
        {"PIN type 2", [&] { return verify(2, app, "123456"); }, COSRET_ARGUMENTBAD},
        {"null PIN", [&] { return api()->verifyPin(dev(), &options, 1, app, nullptr, 6); }, COSRET_ARGUMENTBAD},
        {"PIN of 17 bytes", [&] { return api()->verifyPin(dev(), &options, 1, app, pin17.data(), 17); },
         COSRET_DATA_LEN_ERROR},
        {"new PIN of 17 bytes",
         [&] { return api()->changePin(dev(), &options, 1, app, pin17.data(), 6, pin17.data(), 17); },
         COSRET_DATA_LEN_ERROR},
        {"administrator PIN of 17 bytes",
         [&] { return api()->unlockPin(dev(), &options, app, pin17.data(), 17, pin17.data(), 6); },
         COSRET_DATA_LEN_ERROR},
        {"change with PIN type 3",
         [&] { return api()->changePin(dev(), &options, 3, app, pin17.data(), 6, pin17.data(), 6); },
         COSRET_ARGUMENTBAD},
        {"PIN information type 2", [&] { return api()->getPinInfo(dev(), &options, 2, app, &info); },
         COSRET_ARGUMENTBAD},
        {"label of 33 bytes", [&] { return api()->setLabel(dev(), &options, label33.data(), 33); },
         COSRET_DATA_LEN_ERROR},
        {"null label", [&] { return api()->setLabel(dev(), &options, nullptr, 0); }, COSRET_ARGUMENTBAD},
        {"null random buffer", [&] { return api()->genRandom(dev(), &options, nullptr, 8); }, COSRET_ARGUMENTBAD},
        {"authentication data over 65535 bytes",
         [&] { return api()->devAuth(dev(), &options, 0x401, big.data(), big.size()); }, COSRET_DATA_LEN_ERROR},
        {"plain key over 65535 bytes",
         [&] { return api()->changeDevAuthKey_Plain(dev(), &options, big.data(), big.size()); }, COSRET_DATA_LEN_ERROR},
        {"null device information", [&] { return api()->getDevInfo(dev(), &options, nullptr); }, COSRET_ARGUMENTBAD},
    };
    // The lambdas run here, not when the table is built, and capture by reference; everything they
    // name must outlive this loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.rc, c.call());
    }
    EXPECT_TRUE(engine.log.empty());
}

TEST_P(SKFAccess, RepliesAreReadWithinTheBytesReceived) {
    const uint16_t app = makeApp();
    Bytes block(240);
    // Ascending values make a shifted or misplaced field visible in the comparison.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
    _COSAPI_SKF_DevInfo info;
    std::memset(&info, 0xEE, sizeof info);
    // An injected reply takes the place of the key's answer to the next command. It brings 233
    // data bytes, one short of the 234 the structure needs, and the caller's structure must stay
    // untouched.
    engine.injections.push_back(replyWith(head(block, 233) + hex("90 00")));
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, api()->getDevInfo(dev(), &options, &info));
    EXPECT_EQ(0xEE, info.manufacturer[0]);
    // 240 bytes are accepted: the first 234 fill the structure and the other six are left out.
    engine.injections.push_back(replyWith(block + hex("90 00")));
    ASSERT_EQ(COSRET_OK, api()->getDevInfo(dev(), &options, &info));
    EXPECT_EQ(hex("80 04 00 00 00 00 00"), engine.log.back());
    EXPECT_EQ(0, std::memcmp(&info, block.data(), 234));

    _COSAPI_SKF_PinInfo pin{9, 9, 9};
    // PIN information must be exactly three bytes: two and four are both refused, unlike the
    // device information, where a longer reply passes. The 9s show that the output was not
    // written.
    for (const Bytes& reply : {hex("05 05 90 00"), hex("05 05 01 00 90 00")}) {
        engine.injections.push_back(replyWith(reply));
        EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, api()->getPinInfo(dev(), &options, 1, app, &pin));
        EXPECT_EQ(9, pin.maxRetryCount);
    }
}

// A random or a challenge of n bytes is n bytes: an answer of another length is
// another command's (the key's device information, say), never random bytes. Nothing
// reaches the caller, and nothing is worked out from it.
TEST_P(SKFAccess, RandomsAreExactlyTheLengthAskedFor) {
    const Bytes devInfo = engine.devInfo;  // what an 80 04 answered late would bring
    const uint16_t app = makeApp();
    struct Case {
        const char* what;
        Bytes data;
        COSRet result;
    };
    const Case cases[] = {
        {"eight bytes", hex("01 02 03 04 05 06 07 08"), COSRET_OK},
        {"one short", hex("01 02 03 04 05 06 07"), COSRET_RECEIVE_DATA_INVALID},
        {"one over", hex("01 02 03 04 05 06 07 08 09"), COSRET_RECEIVE_DATA_INVALID},
        {"the device information", devInfo, COSRET_RECEIVE_DATA_INVALID},
        {"nothing", {}, COSRET_RECEIVE_DATA_INVALID},
    };
    // Every reply is tried on the calls that consume a challenge: the plain random, the command
    // MAC and, for the bad lengths, the PIN check. Each call uses up one injection, so a new one
    // is queued before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t random[16];
        std::memset(random, 0xEE, sizeof random);
        engine.injections.push_back(replyWith(c.data + hex("90 00")));
        EXPECT_EQ(c.result, api()->genRandom(dev(), &options, random, 8));
        EXPECT_EQ(hex("80 50 00 00 00 00 08"), engine.log.back());
        // On failure the buffer must still hold the EE fill, so not even the bytes of a reply that
        // is too short or too long are copied.
        EXPECT_EQ(c.result == COSRET_OK ? head(c.data, 8) : Bytes(8, 0xEE), head(Bytes(random, random + 16), 8));

        // The secure-messaging MAC is keyed by the same 8-byte challenge.
        Bytes apdu = hex("80 16 00 01 00 00 02 00 01");
        uint8_t mac[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        uint64_t macLen = sizeof mac;
        engine.injections.push_back(replyWith(c.data + hex("90 00")));
        EXPECT_EQ(c.result, api()->doCmdMAC(dev(), &options, 0x402, kUserPinKey.data(), 16, apdu.data(), apdu.size(),
                                            mac, &macLen));
        if (c.result != COSRET_OK) {
            EXPECT_EQ(hex("EE EE EE EE"), Bytes(mac, mac + 4));
        }

        // A PIN is never proved with it: the verify stops after the challenge.
        if (c.result != COSRET_OK) {
            // Clearing the log lets the comparison below show that the verify command itself did
            // not follow the bad challenge.
            engine.log.clear();
            engine.injections.push_back(replyWith(c.data + hex("90 00")));
            EXPECT_EQ(c.result, verify(1, app, "123456"));
            EXPECT_EQ(std::vector<Bytes>{kGetChallenge}, engine.log);
        }
    }
    uint8_t random[16];
    // A request for 16 answered with 15 shows that the check follows the length asked for and is
    // not tied to 8; the command's last byte changes to 10 with it.
    engine.injections.push_back(replyWith(Bytes(15, 1) + hex("90 00")));
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, api()->genRandom(dev(), &options, random, 16));
    EXPECT_EQ(hex("80 50 00 00 00 00 10"), engine.log.back());
}

TEST_P(SKFAccess, LabelIsWrittenIntoTheDeviceInformation) {
    // 32 bytes is the longest label allowed. It fills the field completely, so reading it back
    // takes a fixed 32 bytes and does not look for a terminator.
    const Bytes label(32, 'K');
    ASSERT_EQ(COSRET_OK, api()->setLabel(dev(), &options, label.data(), label.size()));
    EXPECT_EQ(hex("80 02 00 00 00 00 20") + label, engine.log.back());
    _COSAPI_SKF_DevInfo info{};
    ASSERT_EQ(COSRET_OK, api()->getDevInfo(dev(), &options, &info));
    EXPECT_EQ(label, Bytes(info.label, info.label + 32));
}

TEST_P(SKFAccess, RawCommandHandsBackTheWholeReply) {
    engine.fixedRandom = kChallenge;
    const Bytes command = raw(kGetChallenge);
    const Bytes expected = raw(kChallenge + hex("90 00"));
    uint64_t len = 0;
    // Asking for the size still sends the command, because the reply's length is known only once
    // it has arrived. A command with side effects would thus run once for the query and again for
    // the real call.
    ASSERT_EQ(COSRET_OK, api()->sendCommand(dev(), &options, command.data(), command.size(), nullptr, &len));
    EXPECT_EQ(expected.size(), len);
    uint8_t reply[64];
    len = expected.size() - 1;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL,
              api()->sendCommand(dev(), &options, command.data(), command.size(), reply, &len));
    // The length stays as the caller gave it, while doCmdMAC reports the size needed in the same
    // situation.
    EXPECT_EQ(expected.size() - 1, len);
    len = expected.size();
    ASSERT_EQ(COSRET_OK, api()->sendCommand(dev(), &options, command.data(), command.size(), reply, &len));
    EXPECT_EQ(expected, Bytes(reply, reply + len));
    // All three calls reached the key, the size query and the refused one included.
    EXPECT_EQ(3u, engine.log.size());
    EXPECT_EQ(kGetChallenge, engine.log.back());
    // A status word other than 9000 is part of the reply, not a failure.
    const Bytes unknown = raw(hex("80 EE 00 00"));
    len = sizeof reply;
    ASSERT_EQ(COSRET_OK, api()->sendCommand(dev(), &options, unknown.data(), unknown.size(), reply, &len));
    EXPECT_EQ(raw(hex("6D 00")), Bytes(reply, reply + len));
    EXPECT_EQ(COSRET_ARGUMENTBAD, api()->sendCommand(dev(), &options, nullptr, 4, reply, &len));
    EXPECT_EQ(COSRET_ARGUMENTBAD, api()->sendCommand(dev(), &options, unknown.data(), 4, reply, nullptr));
}

// The key line's class over the row's binding, and the same without its reply parser.
template <class Api>
class WithoutParser : public Api {
public:
    template <class Binding>
    explicit WithoutParser(Binding* binding) : Api(binding) {
        // The pointer is nulled as well as deleted, since null is what the parser check looks for;
        // a dangling pointer would pass it. `this->` is required because the member comes from a
        // base class that depends on the template parameter.
        delete this->m_recvParser;
        this->m_recvParser = nullptr;
    }
};

// noParser stays empty when the binding is not of the expected class, and the test asserts on that
// before using it.
struct Unbuilt {
    std::unique_ptr<SKFAPI> noBinding;
    std::unique_ptr<SKFAPI> noParser;
};

template <class Api, class Binding>
Unbuilt unbuilt(BaseAPIEx* base) {
    Unbuilt u;
    u.noBinding.reset(new Api(nullptr));
    // The cast yields null for a binding of another class, so a wrong pairing in unbuiltFor ends
    // in a failed assertion and not in a call through the wrong type.
    auto* binding = dynamic_cast<Binding*>(base);
    if (binding) u.noParser.reset(new WithoutParser<Api>(binding));
    return u;
}

Unbuilt unbuiltFor(const KeyKind& kind, BaseAPIEx* base) {
    // The pairs must match what the library builds for each wire. Tagged and Uart share one
    // binding class but have different interface classes.
    switch (kind.wire) {
    case Wire::Tagged: return unbuilt<SKFAPI_SKFUKey, BaseAPIEx_WBFKey>(base);
    case Wire::Uart: return unbuilt<SKFAPI_SKFUartUKey, BaseAPIEx_WBFKey>(base);
    case Wire::Hid: return unbuilt<SKFAPI_SKFKey, BaseAPIEx_HIDKey>(base);
    case Wire::Serial: return unbuilt<SKFAPI_SKFSerial, BaseAPIEx_SerialFPModule>(base);
    case Wire::Lovrix: return unbuilt<SKFAPI_6958Lovrix, BaseAPIEx_6958Lovrix>(base);
    }
    // A wire without a case gives two empty pointers, which the test's assertions catch.
    return {};
}

// The binding is checked before anything else, then the reply parser; nothing is sent.
TEST_P(SKFAccess, MissingBindingThenMissingParser) {
    // The objects live in the test body, so they are destroyed before TearDown closes the context
    // whose binding noParser was built over.
    const Unbuilt objects = unbuiltFor(GetParam(), context->instance->m_baseAPI);
    ASSERT_NE(nullptr, objects.noBinding);
    ASSERT_NE(nullptr, objects.noParser) << "the row's binding is not of its class's kind";
    // The table holds plain pointers; `objects` keeps the ownership and has to outlive the loop.
    const struct {
        SKFAPI* api;
        COSRet rc;
    } cases[] = {{objects.noBinding.get(), COSRET_BASEAPI_INVALID}, {objects.noParser.get(), COSRET_RECVPARSER_INVALID}};
    const uint8_t byte = 0;
    const Bytes pin = text("123456");
    for (const auto& o : cases) {
        SCOPED_TRACE(o.rc);
        // Bad arguments too: the object checks come first.
        EXPECT_EQ(o.rc, o.api->verifyPin(dev(), &options, 9, 1, nullptr, 99));
        EXPECT_EQ(o.rc, o.api->verifyPin(dev(), &options, 1, 1, pin.data(), pin.size()));
        EXPECT_EQ(o.rc, o.api->setLabel(dev(), &options, nullptr, 99));
        EXPECT_EQ(o.rc, o.api->getDevInfo(dev(), &options, nullptr));
        // The null pointers are harmless only because the object checks return before any argument
        // is looked at.
        EXPECT_EQ(o.rc, o.api->doCmdMAC(dev(), &options, 0x999, nullptr, 0, nullptr, 0, nullptr, nullptr));
        EXPECT_EQ(o.rc, o.api->readFile(dev(), &options, 1, 0, 10, nullptr, 0, nullptr, nullptr));
        EXPECT_EQ(o.rc, o.api->writeFile(dev(), &options, 1, 0, nullptr, 0, nullptr, 0));
        EXPECT_EQ(o.rc, o.api->enumContainer(dev(), &options, 1, nullptr, nullptr));
        EXPECT_EQ(o.rc, o.api->clearSecureState(dev(), &options, 1));
        // Even the raw command, which hands its reply back unread, is refused without a parser.
        EXPECT_EQ(o.rc, o.api->sendCommand(dev(), &options, nullptr, 0, nullptr, nullptr));
        EXPECT_EQ(o.rc, o.api->genECCKeyPair(dev(), &options, 1, 1, 256, nullptr, nullptr));
        EXPECT_EQ(o.rc, o.api->createApplication(dev(), &options, nullptr));
        EXPECT_EQ(o.rc, o.api->importCertificate(dev(), &options, 1, 1, 1, &byte, 0));
        EXPECT_EQ(o.rc, o.api->digest(dev(), &options, 1, &byte, 1, nullptr, nullptr));
    }
    // Both levels are checked: the commands the key logged and the writes recorded at the front of
    // its wire.
    EXPECT_TRUE(engine.log.empty());
    EXPECT_TRUE(front->writes.empty());
}

// The row's name becomes the end of the test name, as in
// Conformance/SKFAccess.LabelIsWrittenIntoTheDeviceInformation/Hid9. GoogleTest therefore needs
// the names in the list to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Conformance, SKFAccess, ::testing::ValuesIn(kConformanceKeys),
                         [](const ::testing::TestParamInfo<KeyKind>& p) { return std::string(p.param.name); });

}  // namespace
