/*
 * Exercises the simulated fingerprint module command by command: device information, the secure
 * channel, signing, enrolling, verifying, stored records and the handling of damaged or split
 * transfers. Enroll and verify are started by one command and then advanced by polls, where each
 * poll uses up one queued press event and reports it as a status. The fixture's status() and cmd()
 * send a request and take the answer, enciphered while channel is set. Further tests turn on
 * faults such as lost, late or forged answers, and the last one checks the order and log of
 * planned answers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "FpSimTestFixture.h"

using fphost::Bytes;
using fphost::hx;
namespace cmdc = tvsim::fpcmd;
using tvsim::PressEvent;
using tvsim::FpPress;

namespace {

// Packs two values high byte first, as the range commands take them: a first index and a count.
// be16(1, 3) gives 00 01 00 03, meaning slots 1 to 3.
Bytes be16(unsigned a, unsigned b) {
    return {static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), static_cast<uint8_t>(b >> 8), static_cast<uint8_t>(b)};
}
// The index goes high byte first, so 256 becomes 01 00. With presses left at 0 the module uses the
// press count from its configuration.
Bytes enrollData(unsigned index, uint8_t presses = 0) {
    return {static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index), presses, 0x00, 0x00};
}

// ---------------------------------------------------------------- device information

TEST_F(FpSimTest, DeviceInformationItemsCarryTheConfiguredValues) {
    cfg.cosInfo = {0x07, 0x02, 0x00, 0x0B};
    cfg.capacity = 300;  // more than the one-byte field holds
    cfg.startIndex = 1;
    cfg.serial = Bytes(32);
    for (size_t i = 0; i < 32; ++i) cfg.serial[i] = static_cast<uint8_t>(0x40 + i);
    cfg.pressCount = 16;
    cfg.pressCount2 = 15;
    cfg.productId = 0x1234;
    cfg.deviceId = hx("0102030405060708090a0b0c0d0e0f1011121314");
    cfg.version = "V1.0.2_01|20241105";

    // Four cosInfo bytes, the capacity, the start index and the 32-byte serial number. A capacity
    // of 300 does not fit in one byte and is reported as FF.
    Bytes sysParam = fphost::cat(hx("0702000B FF 01"), cfg.serial);
    Bytes pid = hx("1234");
    // The two-byte product number is sent in a field of 64 bytes, filled up with zeros.
    pid.resize(64, 0);
    const struct {
        uint8_t code;
        Bytes data;
    } items[] = {
        {cmdc::kSysParam, sysParam},
        {cmdc::kPressCount, {16, 15}},
        {cmdc::kProductId, pid},
        {cmdc::kVersion, Bytes(cfg.version.begin(), cfg.version.end())},
        {cmdc::kDeviceId, *cfg.deviceId},
    };
    for (const auto& item : items) {
        fphost::Answer a = cmd(item.code);
        ASSERT_TRUE(a.wellFormed) << int(item.code);
        EXPECT_EQ(0x00, a.status) << int(item.code);
        EXPECT_EQ(item.data, a.data) << int(item.code);
    }
    // This changes the version of the running module; cfg and the module object stay as they are.
    dev().setVersion("V1.0.3_00|");
    EXPECT_EQ(Bytes({'V', '1', '.', '0', '.', '3', '_', '0', '0', '|'}), cmd(cmdc::kVersion).data);
}

TEST_F(FpSimTest, OlderFirmwareReportsOnlyThePressCount) {
    cfg.reportPressCount2 = false;
    cfg.pressCount = 12;
    // With the second count switched off the answer shrinks to one byte, so a host has to go by
    // the length.
    EXPECT_EQ(Bytes{12}, cmd(cmdc::kPressCount).data);
}

TEST_F(FpSimTest, AnImageTooLargeForTheFrameIsRefused) {
    // The frame's length field has two bytes and ends at 65535. The module therefore answers with
    // a status and no data instead of a frame whose length has wrapped.
    cfg.images[0] = Bytes(70000, 1);
    fphost::Answer a = cmd(cmdc::kImage0);
    ASSERT_TRUE(a.wellFormed);
    EXPECT_EQ(tvsim::fpstatus::kInvalid, a.status);
    EXPECT_TRUE(a.data.empty());
}

TEST_F(FpSimTest, EachIvRequestStartsAFreshPlainSession) {
    fphost::Answer first = cmd(cmdc::kGetIv);
    fphost::Answer second = cmd(cmdc::kGetIv);
    ASSERT_EQ(16u, first.data.size());
    EXPECT_NE(first.data, second.data);
    EXPECT_EQ(second.data, dev().iv());

    openChannel();
    EXPECT_TRUE(dev().channelKeySet());
    // The IV request itself goes out in plain, although the module still holds the key at that
    // moment.
    channel = false;
    EXPECT_EQ(0x00, status(cmdc::kGetIv));
    EXPECT_FALSE(dev().channelKeySet()) << "a new session drops the old key";
}

TEST_F(FpSimTest, SameSeedReplaysTheSameIvs) {
    cfg.seed = 77;
    // Two separate modules with one configuration are compared, so the IVs must come from the seed
    // and not from state shared between the objects.
    tvsim::FpModuleSim a(cfg), b(cfg);
    EXPECT_EQ(a.exchange(fphost::request(cmdc::kGetIv)), b.exchange(fphost::request(cmdc::kGetIv)));
}

// ---------------------------------------------------------------- secure channel

TEST_F(FpSimTest, KeyThenEveryExchangeIsEncipheredBothWays) {
    openChannel();
    EXPECT_EQ(key, dev().sessionKey());

    fphost::Answer a = cmd(cmdc::kVersion);
    ASSERT_TRUE(a.wellFormed);
    EXPECT_TRUE(a.enciphered);
    EXPECT_EQ(Bytes(cfg.version.begin(), cfg.version.end()), a.data);
    // A payload of exactly one block grows by a whole block of padding.
    fphost::Answer list = cmd(cmdc::kList);
    ASSERT_TRUE(list.wellFormed);
    EXPECT_EQ(32u, list.data.size());
    // 7 bytes of tag, 10 of frame header and CRC, and 48 of ciphertext. The ciphertext holds the
    // status byte and the 32 list bytes, 33 together, padded up to the next multiple of 16.
    EXPECT_EQ(7u + 10u + 48u, raw.size());

    auto log = dev().commandLog();
    // Guards the indexing below. The log starts with the IV and key commands, which openChannel()
    // had to send in plain.
    ASSERT_GE(log.size(), 4u);
    EXPECT_FALSE(log[0].enciphered);  // 0xB1
    EXPECT_FALSE(log[1].enciphered);  // 0xB5
    EXPECT_TRUE(log[2].enciphered);
    EXPECT_EQ(cmdc::kVersion, log[2].code);
}

TEST_F(FpSimTest, PlainRequestsStayPlainAfterTheKey) {
    openChannel();
    // The module answers in the form in which it was asked: holding a key does not by itself make
    // it encipher.
    channel = false;
    fphost::Answer a = cmd(cmdc::kVersion);
    ASSERT_TRUE(a.wellFormed);
    EXPECT_FALSE(a.enciphered);
}

TEST_F(FpSimTest, UndecipherableRequestsAreRefusedInPlain) {
    // Enciphered before any key was agreed.
    Bytes otherKey = hx("00112233445566778899aabbccddeeff");
    Bytes someIv(16, 0x11);
    fphost::Answer a = fphost::parse(dev().exchange(fphost::request(cmdc::kVersion, {}, &otherKey, &someIv)));
    ASSERT_TRUE(a.wellFormed);
    EXPECT_EQ(tvsim::fpstatus::kInvalid, a.status);

    // Enciphered under another key than the session's: the padding does not check out.
    openChannel();
    // The session's real IV is used here, so the key is the one thing that differs. The refusal
    // comes in plain even though a session key exists.
    raw = dev().exchange(fphost::request(cmdc::kVersion, {}, &otherKey, &iv));
    a = fphost::parse(raw);
    ASSERT_TRUE(a.wellFormed);
    EXPECT_FALSE(a.enciphered);
    EXPECT_EQ(tvsim::fpstatus::kInvalid, a.status);
}

TEST_F(FpSimTest, KeyCiphertextsTheModuleCannotOpenAreRefused) {
    tvsim::FpModuleKeys other = tvsim::FpModuleKeys::fromSeed(99);
    // A 16-byte key makes 112 bytes of ciphertext. The random bytes thus have the right length and
    // fail on their content, while 96 bytes leave no room for a key. The last case opens correctly
    // but yields 15 bytes, which is no usable key.
    const struct {
        const char* name;
        Bytes data;
    } cases[] = {
        {"under another module key", fphost::sm2EncryptRaw(other.commPublic, Bytes(16, 0x33))},
        {"random bytes", Bytes(112, 0x5C)},
        {"too short", Bytes(96, 0x01)},
        {"a key of 15 bytes", fphost::sm2EncryptRaw(cfg.keys.commPublic, Bytes(15, 0x33))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tvsim::fpstatus::kFail, status(cmdc::kSetKey, c.data)) << c.name;
        EXPECT_FALSE(dev().channelKeySet()) << c.name;
    }
}

// ---------------------------------------------------------------- signature

TEST_F(FpSimTest, ChallengeSignatureVerifiesAgainstTheAuthenticityKey) {
    // The challenge is 32 bytes long and is checked directly as the signed value; a request with
    // 31 bytes is refused at the end of the test.
    const Bytes challenge = hx("00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210");
    openChannel();
    fphost::Answer a = cmd(cmdc::kSign, challenge);
    ASSERT_EQ(0x00, a.status);
    ASSERT_EQ(64u, a.data.size());
    EXPECT_TRUE(fphost::sm2VerifyCore(cfg.keys.authPublic, challenge, a.data));
    Bytes otherChallenge = challenge;
    otherChallenge[0] ^= 1;
    EXPECT_FALSE(fphost::sm2VerifyCore(cfg.keys.authPublic, otherChallenge, a.data));
    EXPECT_FALSE(fphost::sm2VerifyCore(cfg.keys.commPublic, challenge, a.data)) << "signed with the authenticity key";

    // The module still answers with status 0x00, so a host notices the wrong key solely by
    // verifying the signature.
    dev().setWrongAuthKey(true);
    a = cmd(cmdc::kSign, challenge);
    ASSERT_EQ(0x00, a.status);
    EXPECT_FALSE(fphost::sm2VerifyCore(cfg.keys.authPublic, challenge, a.data));

    EXPECT_EQ(tvsim::fpstatus::kInvalid, status(cmdc::kSign, Bytes(31, 1)));
}

// ---------------------------------------------------------------- enroll

TEST_F(FpSimTest, EnrollReportsEveryPressAndCompletesIntoTheIndex) {
    cfg.pressCount = 4;
    // Slots 0 and 2 are taken and slot 1 is free. The record must still go to slot 3, because the
    // command names the index and the module does not look for a gap.
    dev().putRecord(0, 1);
    dev().putRecord(2, 3);
    ASSERT_EQ(0x00, status(cmdc::kEnroll, enrollData(3)));
    EXPECT_EQ(tvsim::FpOp::Enroll, dev().operation());
    EXPECT_EQ(0xE0, status(cmdc::kPoll)) << "no press yet";

    dev().pushPresses({PressEvent::of(FpPress::NoFinger), PressEvent::good(9), PressEvent::of(FpPress::Redundant),
                       PressEvent::of(FpPress::BadImage), PressEvent::of(FpPress::Partial),
                       PressEvent::of(FpPress::WaitFingerOff), PressEvent::of(FpPress::MultiFinger),
                       PressEvent::of(FpPress::FingerLifted), PressEvent::good(9), PressEvent::similar(9),
                       PressEvent::good(9)});
    // One status per press, in the order queued. 0xE4 marks a counted press, and it appears four
    // times, which matches pressCount; a similar press counts as well. The other statuses leave
    // the count where it was.
    const uint8_t expected[] = {0xE7, 0xE4, 0xE5, 0xE6, 0xE8, 0xEB, 0xEC, 0xE0, 0xE4, 0xE4, 0xE4};
    for (size_t i = 0; i < sizeof expected; ++i) EXPECT_EQ(expected[i], status(cmdc::kPoll)) << "poll " << i;
    EXPECT_TRUE(dev().records().count(3) == 0) << "stored only when the completion is reported";
    // The twelfth poll has no press left to use. It reports the completion, and the record is
    // stored at that point.
    EXPECT_EQ(0x00, status(cmdc::kPoll));
    EXPECT_EQ(9u, dev().records().at(3));
    EXPECT_EQ(tvsim::FpOp::Idle, dev().operation());
}

TEST_F(FpSimTest, EnrollTakesThePressCountOfTheCommandWhenGiven) {
    ASSERT_EQ(0x00, status(cmdc::kEnroll, enrollData(7, 2)));
    // The command asks for two presses, which overrides the configured count. Two counted polls
    // are followed by the one that reports completion.
    dev().pushGoodPresses(2, 4);
    EXPECT_EQ(0xE4, status(cmdc::kPoll));
    EXPECT_EQ(0xE4, status(cmdc::kPoll));
    EXPECT_EQ(0x00, status(cmdc::kPoll));
    EXPECT_EQ(4u, dev().records().at(7));
}

TEST_F(FpSimTest, EnrollIntoAnOccupiedOrMissingSlotIsRefused) {
    // The first index is 1 and there are 255 slots, so the valid range runs from 1 to 1 + 255 - 1
    // = 255.
    cfg.startIndex = 1;
    cfg.capacity = 255;
    dev().putRecord(4, 1);
    const struct {
        const char* name;
        Bytes data;
        uint8_t status;
    } cases[] = {
        {"occupied", enrollData(4), tvsim::fpstatus::kStorage},
        {"below the first index", enrollData(0), tvsim::fpstatus::kStorage},
        {"past the last slot", enrollData(256), tvsim::fpstatus::kStorage},
        {"last slot", enrollData(255), 0x00},
        {"short data", Bytes{0x00, 0x05}, tvsim::fpstatus::kInvalid},
    };
    for (const auto& c : cases) EXPECT_EQ(c.status, status(cmdc::kEnroll, c.data)) << c.name;
}

TEST_F(FpSimTest, PressesRightAfterACountedOneWaitForTheFingerToLeave) {
    cfg.requireLiftBetweenPresses = true;
    ASSERT_EQ(0x00, status(cmdc::kEnroll, enrollData(1, 2)));
    // The second press follows without a lift, so it gives 0xEB and is not counted. After the
    // lift, reported as 0xE0, the next press counts as number two and the enroll can complete.
    dev().pushPresses({PressEvent::good(5), PressEvent::good(5), PressEvent::of(FpPress::FingerLifted), PressEvent::good(5)});
    EXPECT_EQ(0xE4, status(cmdc::kPoll));
    EXPECT_EQ(0xEB, status(cmdc::kPoll));
    EXPECT_EQ(0xE0, status(cmdc::kPoll));
    EXPECT_EQ(0xE4, status(cmdc::kPoll));
    EXPECT_EQ(0x00, status(cmdc::kPoll));
}

TEST_F(FpSimTest, EnrollThatCompletesAfterTheLiftWaitsForTheFingerToLeave) {
    for (FpPress leaves : {FpPress::FingerLifted, FpPress::NoFinger}) {
        SCOPED_TRACE(leaves == FpPress::NoFinger ? "none" : "lifted");
        // Each round needs an empty slot 1 and a fresh module, so the setting for completion after
        // the lift has to be made again.
        sim.reset();
        dev().setCompleteAfterLift(true);
        ASSERT_EQ(0x00, status(cmdc::kEnroll, enrollData(1, 2)));
        dev().pushPresses({PressEvent::good(5), PressEvent::good(5)});
        EXPECT_EQ(0xE4, status(cmdc::kPoll));
        EXPECT_EQ(0xE4, status(cmdc::kPoll));
        EXPECT_EQ(0xEB, status(cmdc::kPoll));  // the finger stays, nothing else comes
        EXPECT_EQ(0xEB, status(cmdc::kPoll));
        // While the module waits for the lift, a partial press is answered with 0xEB and not with
        // its usual 0xE8. The event that takes the finger away brings the completion in the same
        // poll, whether it is a lift or an empty sensor.
        dev().pushPresses({PressEvent::of(FpPress::Partial), PressEvent::of(leaves)});
        EXPECT_EQ(0xEB, status(cmdc::kPoll));
        EXPECT_EQ(tvsim::FpOp::Enroll, dev().operation());
        EXPECT_EQ(0x00, status(cmdc::kPoll));
        EXPECT_EQ(5u, dev().records().at(1));
        EXPECT_EQ(tvsim::FpOp::Idle, dev().operation());
    }
}

TEST_F(FpSimTest, RawStatusEventsReachTheHostUnchanged) {
    ASSERT_EQ(0x00, status(cmdc::kEnroll, enrollData(1, 2)));
    // The second argument of raw() decides whether the operation ends with that status: 0xEA
    // leaves the enroll running, 0xFB with true stops it.
    dev().pushPresses({PressEvent::raw(0xEA), PressEvent::raw(0xFB, true)});
    EXPECT_EQ(0xEA, status(cmdc::kPoll));
    EXPECT_EQ(tvsim::FpOp::Enroll, dev().operation());
    EXPECT_EQ(0xFB, status(cmdc::kPoll));
    EXPECT_EQ(tvsim::FpOp::Idle, dev().operation());
}

// ---------------------------------------------------------------- verify

TEST_F(FpSimTest, VerifyOverARangeOrAListMatchesOnlyItsCandidates) {
    // A hit returns the slot and the score, two bytes each with the high byte first: 0064 is the
    // default score of 100, 01F4 is 500. A range is a first slot and a count, so be16(3, 2) covers
    // slots 3 and 4 and misses finger 20 in slot 2. A list has one byte per slot, and an empty
    // list matches nothing.
    const struct {
        const char* name;
        uint8_t code;
        Bytes data;
        PressEvent press;
        uint8_t status;
        Bytes result;
    } cases[] = {
        {"range hit", cmdc::kVerifyRange, be16(1, 3), PressEvent::good(20), 0x00, hx("0002 0064")},
        {"range hit with own score", cmdc::kVerifyRange, be16(5, 1), PressEvent::good(50, 500), 0x00, hx("0005 01F4")},
        {"finger outside the range", cmdc::kVerifyRange, be16(3, 2), PressEvent::good(20), 0xE2, {}},
        {"unknown finger", cmdc::kVerifyRange, be16(0, 10), PressEvent::good(99), 0xE2, {}},
        {"list hit", cmdc::kVerifyList, {5, 1}, PressEvent::good(50), 0x00, hx("0005 0064")},
        {"similar press matches too", cmdc::kVerifyList, {2}, PressEvent::similar(20), 0x00, hx("0002 0064")},
        {"finger not listed", cmdc::kVerifyList, {1, 5}, PressEvent::good(20), 0xE2, {}},
        {"empty list", cmdc::kVerifyList, {}, PressEvent::good(20), 0xE2, {}},
    };
    for (const auto& c : cases) {
        sim.reset();
        dev().putRecord(1, 10);
        dev().putRecord(2, 20);
        dev().putRecord(5, 50);
        ASSERT_EQ(0x00, status(c.code, c.data)) << c.name;
        dev().pushPress(c.press);
        fphost::Answer a = cmd(cmdc::kPoll);
        EXPECT_EQ(c.status, a.status) << c.name;
        EXPECT_EQ(c.result, a.data) << c.name;
        // A mismatch ends the operation just as a hit does, so the host has to start a new verify
        // for another try.
        EXPECT_EQ(tvsim::FpOp::Idle, dev().operation()) << c.name;
    }
}

TEST_F(FpSimTest, VerifyKeepsRunningThroughBadPresses) {
    dev().putRecord(3, 30);
    ASSERT_EQ(0x00, status(cmdc::kVerifyList, {3}));
    EXPECT_EQ(0xE0, status(cmdc::kPoll));
    dev().pushPresses({PressEvent::of(FpPress::BadImage), PressEvent::of(FpPress::NoFinger),
                       PressEvent::of(FpPress::Partial), PressEvent::good(30)});
    // These statuses describe a poor or missing press and are not a verdict on the finger, so the
    // verify stays open for the next one.
    EXPECT_EQ(0xE6, status(cmdc::kPoll));
    EXPECT_EQ(0xE7, status(cmdc::kPoll));
    EXPECT_EQ(0xE8, status(cmdc::kPoll));
    EXPECT_EQ(tvsim::FpOp::Verify, dev().operation());
    fphost::Answer a = cmd(cmdc::kPoll);
    EXPECT_EQ(0x00, a.status);
    EXPECT_EQ(hx("0003 0064"), a.data);
}

// ---------------------------------------------------------------- list, delete, compare

TEST_F(FpSimTest, ListIsABitmapLowBitFirst) {
    dev().putRecord(0, 1);
    dev().putRecord(15, 1);
    // Slot 0 is bit 0 of byte 0, giving 01. Slot 15 is bit 7 of byte 1, giving 80.
    Bytes expected = hx("0180");
    expected.resize(32, 0);
    EXPECT_EQ(expected, cmd(cmdc::kList).data);
    EXPECT_EQ(expected, cmd(cmdc::kListBios).data);

    // 300 slots need 38 bytes, as 37 would hold 296. Slot 299 is 37 * 8 + 3, so it shows up as bit
    // 3 of byte 37, which is 0x08.
    cfg.capacity = 300;
    sim.reset();
    dev().putRecord(299, 1);
    Bytes big = cmd(cmdc::kList).data;
    ASSERT_EQ(38u, big.size());
    EXPECT_EQ(0x08, big[37]);
}

TEST_F(FpSimTest, DeleteOneRangeOrAll) {
    // Each record holds its own slot number as the finger, so the maps below also show that the
    // remaining records were not moved.
    for (uint16_t i : {2, 4, 5, 9}) dev().putRecord(i, i);
    EXPECT_EQ(0x00, status(cmdc::kDelete, be16(2, 1)));
    EXPECT_EQ((std::map<uint16_t, uint32_t>{{4, 4}, {5, 5}, {9, 9}}), dev().records());
    // First slot 4, count 2: slots 4 and 5 go.
    EXPECT_EQ(0x00, status(cmdc::kDelete, be16(4, 2)));
    EXPECT_EQ((std::map<uint16_t, uint32_t>{{9, 9}}), dev().records());
    EXPECT_EQ(0x00, status(cmdc::kDelete, be16(3, 1))) << "an empty slot";
    // Slot 100 is refused as lying outside the storage, unlike the empty slot 3 before it, which
    // counts as deleted.
    EXPECT_EQ(tvsim::fpstatus::kStorage, status(cmdc::kDelete, be16(100, 1)));
    EXPECT_EQ(tvsim::fpstatus::kInvalid, status(cmdc::kDelete, {0x00, 0x09}));
    // Slot 9 is still there, so the refused deletes removed nothing.
    EXPECT_EQ(1u, dev().records().size());
    EXPECT_EQ(0x00, status(cmdc::kDeleteAll));
    EXPECT_TRUE(dev().records().empty());
}

TEST_F(FpSimTest, FormatEmptiesTheModule) {
    dev().putRecord(8, 1);
    EXPECT_EQ(0x00, status(cmdc::kFormat));
    EXPECT_TRUE(dev().records().empty());
}

TEST_F(FpSimTest, CompareTellsWhetherTwoSlotsHoldOneFinger) {
    dev().putRecord(1, 7);
    dev().putRecord(2, 7);
    dev().putRecord(3, 8);
    EXPECT_EQ(0x00, status(cmdc::kCompare, {1, 2}));
    EXPECT_EQ(0xE2, status(cmdc::kCompare, {1, 3}));
    // Slot 4 is empty. The answer is the same as for two different fingers, so a host cannot tell
    // the two cases apart by the status.
    EXPECT_EQ(0xE2, status(cmdc::kCompare, {1, 4}));
}

// ---------------------------------------------------------------- abort, calibrate, images

TEST_F(FpSimTest, AbortEndsARunningEnrollOrVerify) {
    const struct {
        const char* name;
        uint8_t code;
        Bytes data;
    } starts[] = {{"enroll", cmdc::kEnroll, enrollData(3)}, {"verify", cmdc::kVerifyRange, be16(0, 100)}};
    for (const auto& s : starts) {
        sim.reset();
        dev().putRecord(1, 1);
        ASSERT_EQ(0x00, status(s.code, s.data)) << s.name;
        dev().pushGoodPresses(1, 1);
        // Shows that 0xE3 is not what the module gives before the abort, so the 0xE3 further down
        // is due to it.
        EXPECT_NE(0xE3, status(cmdc::kPoll)) << s.name;
        EXPECT_EQ(0x00, status(cmdc::kAbort)) << s.name;
        EXPECT_EQ(tvsim::FpOp::Idle, dev().operation()) << s.name;
        EXPECT_EQ(0xE3, status(cmdc::kPoll)) << s.name;
        EXPECT_EQ(0x00, status(cmdc::kAbort)) << s.name << ": abort with nothing running";
        // Slot 3 is the enroll's target. A single counted press followed by an abort must leave
        // nothing stored there.
        EXPECT_FALSE(dev().records().count(3)) << s.name;
    }
}

TEST_F(FpSimTest, CalibrationIsCounted) {
    EXPECT_EQ(0x00, status(cmdc::kCalibrate));
    EXPECT_EQ(0x00, status(cmdc::kCalibrate));
    EXPECT_EQ(2u, dev().calibrations());
}

TEST_F(FpSimTest, SensorImagesByType) {
    cfg.images[1] = Bytes(100, 0x42);
    // No image is configured for types 0 and 2, so the module supplies its own. Those two have to
    // differ, or a host that asked for the wrong type would not notice.
    fphost::Answer background = cmd(cmdc::kImage0);
    EXPECT_EQ(0x00, background.status);
    EXPECT_EQ(4096u, background.data.size());
    EXPECT_EQ(Bytes(100, 0x42), cmd(cmdc::kImage1).data);
    EXPECT_NE(background.data, cmd(cmdc::kImage2).data);
}

// ---------------------------------------------------------------- malformed requests

TEST_F(FpSimTest, MalformedFramesGetTheirStatus) {
    Bytes badCrc = fphost::request(cmdc::kVersion);
    badCrc.back() ^= 1;
    Bytes shortLen = fphost::request(cmdc::kVersion);
    // Offset 14 is the low byte of the length: 7 bytes of tag, 6 of frame header, then the high
    // byte at 13. The CRC is left as it was, and the answer is still kInvalid and not kCrcError.
    shortLen[14] = 2;  // payload length says 2, one byte came
    const struct {
        const char* name;
        Bytes request;
        uint8_t status;
    } cases[] = {
        {"bad CRC", badCrc, tvsim::fpstatus::kCrcError},
        {"length field disagrees", shortLen, tvsim::fpstatus::kInvalid},
        {"unknown command", fphost::request(0x77), tvsim::fpstatus::kInvalid},
    };
    for (const auto& c : cases) {
        fphost::Answer a = fphost::parse(dev().exchange(c.request));
        ASSERT_TRUE(a.wellFormed) << c.name;
        EXPECT_EQ(c.status, a.status) << c.name;
    }
    EXPECT_EQ(hx("54564452C00002 6D00"), dev().exchange(fphost::tagged(hx("00A4040000")))) << "no APDUs in the module firmware";
}

TEST_F(FpSimTest, BytesWithoutTheTagAreDroppedAndTheNextRequestIsAnswered) {
    // The stray bytes must not stay in the receive buffer, where they would stand in front of the
    // next request and spoil it.
    EXPECT_TRUE(dev().exchange(hx("0102030405060708090a")).empty());
    EXPECT_EQ(0x00, status(cmdc::kVersion));
}

// ---------------------------------------------------------------- transfers and knobs

TEST_F(FpSimTest, ARequestSplitOverSeveralWritesIsAnsweredOnceComplete) {
    Bytes req = fphost::request(cmdc::kVersion);
    // The first cut falls inside the tag and the second, after 12 bytes, inside the frame header.
    // Neither part may be judged before the rest has arrived.
    dev().onHostWrite(req.data(), 3);
    EXPECT_FALSE(dev().hasPendingIn());
    dev().onHostWrite(req.data() + 3, 9);
    EXPECT_FALSE(dev().hasPendingIn());
    dev().onHostWrite(req.data() + 12, req.size() - 12);
    auto t = dev().takeIn();
    ASSERT_TRUE(t);
    EXPECT_TRUE(fphost::parse(t->bytes).wellFormed);
}

TEST_F(FpSimTest, TakeInHandsOutAtMostWhatTheHostAsksFor) {
    // Both calls build the same bytes, and the temporary behind data() lives until the end of the
    // whole expression, so the pointer stays valid during the write.
    dev().onHostWrite(fphost::request(cmdc::kVersion).data(), fphost::request(cmdc::kVersion).size());
    // A short read must leave the remainder queued, not discard it: the next takeIn() returns the
    // rest, and the two parts joined form one valid answer.
    auto head = dev().takeIn(10);
    ASSERT_TRUE(head);
    EXPECT_EQ(10u, head->bytes.size());
    auto rest = dev().takeIn();
    ASSERT_TRUE(rest);
    EXPECT_TRUE(fphost::parse(fphost::cat(head->bytes, rest->bytes)).wellFormed);
    EXPECT_FALSE(dev().takeIn());
}

TEST_F(FpSimTest, CascadePiecesAreJoinedAndAnsweredInPieces) {
    // The key command (123 bytes of inner frame) cut into pieces of 53 bytes, as a bridge sends it.
    Bytes req = fphost::request(cmdc::kSetKey, fphost::sm2EncryptRaw(cfg.keys.commPublic, Bytes(16, 0x21)));
    Bytes inner(req.begin() + 7, req.end());
    ASSERT_EQ(123u, inner.size());
    // The 123 bytes go out as 53, 53 and 17. Each piece gets a tag of its own: 0xC1 says that more
    // follows, 0xC0 marks the last one.
    for (size_t off = 0; off < inner.size(); off += 53) {
        size_t n = std::min<size_t>(53, inner.size() - off);
        Bytes piece = fphost::tagged(Bytes(inner.begin() + static_cast<long>(off), inner.begin() + static_cast<long>(off + n)),
                                     off + n < inner.size() ? 0xC1 : 0xC0);
        // Checked ahead of each write, so it proves that the pieces sent so far have not brought
        // an early answer.
        EXPECT_FALSE(dev().hasPendingIn());
        dev().onHostWrite(piece.data(), piece.size());
    }
    auto keyAnswer = dev().takeIn();
    ASSERT_TRUE(keyAnswer);
    EXPECT_EQ(0x00, fphost::parse(keyAnswer->bytes).status);
    EXPECT_EQ(Bytes(16, 0x21), dev().sessionKey());

    // A signature answer (75 bytes of frame) in pieces: 53, then 22.
    dev().setCascadeReplies(true);
    req = fphost::request(cmdc::kSign, Bytes(32, 0x01));
    dev().onHostWrite(req.data(), req.size());
    auto p1 = dev().takeIn();
    auto p2 = dev().takeIn();
    ASSERT_TRUE(p1 && p2);
    EXPECT_FALSE(dev().takeIn());
    // The tag's length field counts just its own piece: 0x35 is 53 and 0x16 is 22, together the 75
    // bytes of the frame.
    EXPECT_EQ(hx("54564452C10035"), Bytes(p1->bytes.begin(), p1->bytes.begin() + 7));
    EXPECT_EQ(hx("54564452C00016"), Bytes(p2->bytes.begin(), p2->bytes.begin() + 7));
    // The 7-byte tags have to come off before joining, as they would otherwise end up in the
    // middle of the frame. The joined frame then gets a single tag for the parser.
    Bytes joined = fphost::cat(Bytes(p1->bytes.begin() + 7, p1->bytes.end()), Bytes(p2->bytes.begin() + 7, p2->bytes.end()));
    fphost::Answer a = fphost::parse(fphost::tagged(joined));
    ASSERT_TRUE(a.wellFormed);
    EXPECT_EQ(64u, a.data.size());
}

TEST_F(FpSimTest, LostCorruptedAndLateAnswers) {
    dev().dropReplies(2);
    EXPECT_TRUE(dev().exchange(fphost::request(cmdc::kVersion)).empty());
    EXPECT_TRUE(dev().exchange(fphost::request(cmdc::kVersion)).empty());
    EXPECT_EQ(0x00, status(cmdc::kVersion));

    // Without an argument this spoils one answer; the next request is answered properly again. The
    // tag stays readable and the damage lies further in, so a host finds it by the CRC.
    dev().corruptReplies();
    Bytes bad = dev().exchange(fphost::request(cmdc::kVersion));
    ASSERT_FALSE(bad.empty());
    EXPECT_EQ(Bytes({'T', 'V', 'D', 'R', 0xC0}), Bytes(bad.begin(), bad.begin() + 5));
    EXPECT_FALSE(fphost::parse(bad).wellFormed) << "the CRC no longer matches";
    EXPECT_TRUE(cmd(cmdc::kVersion).wellFormed);

    dev().setReplyDelayMs(250);
    Bytes req = fphost::request(cmdc::kVersion);
    dev().onHostWrite(req.data(), req.size());
    auto t = dev().takeIn();
    ASSERT_TRUE(t);
    // The delay is passed along with the transfer, which leaves it to the caller to act on it.
    EXPECT_EQ(250u, t->delayMs);

    // A stall lasts until it is taken back, unlike the dropped answers above, which are counted.
    dev().setStalled(true);
    EXPECT_TRUE(dev().exchange(req).empty());
    EXPECT_TRUE(dev().exchange(req).empty());
    dev().setStalled(false);
    EXPECT_FALSE(dev().exchange(req).empty());
}

TEST_F(FpSimTest, AnUnpluggedModuleHearsNothing) {
    dev().putRecord(1, 1);
    dev().unplug();
    EXPECT_FALSE(dev().plugged());
    EXPECT_TRUE(dev().exchange(fphost::request(cmdc::kDeleteAll)).empty());
    // Plugging the module in again keeps its records, so the one left here proves that the delete
    // was lost on the way and not answered in silence.
    dev().replug();
    EXPECT_EQ(1u, dev().records().size()) << "the delete never reached the module";
    EXPECT_EQ(0x00, status(cmdc::kVersion));
}

TEST_F(FpSimTest, StatusOverridesAnswerInPlaceOfTheCommand) {
    // With a count of 1 the override is used up by the first enroll. The one set below has no
    // count and stays until clearOverrides() is called.
    dev().overrideStatus(cmdc::kEnroll, tvsim::fpstatus::kStorage, 1);
    EXPECT_EQ(tvsim::fpstatus::kStorage, status(cmdc::kEnroll, enrollData(1)));
    EXPECT_EQ(tvsim::FpOp::Idle, dev().operation()) << "the command was not carried out";
    EXPECT_EQ(0x00, status(cmdc::kEnroll, enrollData(1)));

    dev().overrideStatus(cmdc::kSysParam, tvsim::fpstatus::kStateInvalid);
    EXPECT_EQ(tvsim::fpstatus::kStateInvalid, status(cmdc::kSysParam));
    EXPECT_EQ(tvsim::fpstatus::kStateInvalid, status(cmdc::kSysParam));
    dev().clearOverrides();
    EXPECT_EQ(0x00, status(cmdc::kSysParam));
}

TEST_F(FpSimTest, ForgedAnswersReplaceTheEncipheredOnesOfOneCommandInPlain) {
    openChannel();
    // The forged answer is limited to one command code and to one use. It comes in plain inside an
    // enciphered session, which is the sign by which a host can tell it from a real one.
    dev().forgePlainReplies(cmdc::kVersion, 0x00, {0x00, 0x64, 0x00, 0x5A}, 1);
    fphost::Answer list = cmd(cmdc::kList);  // another command: untouched
    ASSERT_TRUE(list.wellFormed);
    EXPECT_TRUE(list.enciphered);
    fphost::Answer forged = cmd(cmdc::kVersion);
    ASSERT_TRUE(forged.wellFormed);
    EXPECT_FALSE(forged.enciphered);
    EXPECT_EQ(Bytes({0x00, 0x64, 0x00, 0x5A}), forged.data);
    fphost::Answer real = cmd(cmdc::kVersion);  // only as many as asked
    EXPECT_TRUE(real.enciphered);
    EXPECT_EQ(Bytes(cfg.version.begin(), cfg.version.end()), real.data);
    EXPECT_EQ(1u, dev().forgedReplies());
}

TEST_F(FpSimTest, AnAbortFromAnotherThreadEndsAPollingVerify) {
    dev().putRecord(1, 1);
    ASSERT_EQ(0x00, status(cmdc::kVerifyRange, be16(0, 10)));
    // The thread writes to the module directly and takes no answer. It is joined before polling
    // goes on, so the abort is certain to have arrived by then.
    std::thread stopper([this] {
        Bytes req = fphost::request(cmdc::kAbort);
        sim->onHostWrite(req.data(), req.size());
    });
    stopper.join();
    // Clears away the answer to the abort; otherwise the status() call below would take it for the
    // answer to its own poll.
    while (dev().takeIn()) {
    }
    EXPECT_EQ(0xE3, status(cmdc::kPoll));
}

}  // namespace

// ---------------------------------------------------------------- answer plan

// The module answers in order whatever the plan: an answer planned late holds back
// the prompt one behind it; a lost one never comes; the log pairs each command with
// its answer and tells when the attachment let it go.
TEST(FpSimAnswerPlan, AnswersGoInOrderAndTheLogPairsThemWithTheirCommands) {
    tvsim::FpModuleConfig cfg;  // vendor USB: one tagged transfer each way
    tvsim::FpModuleSim sim(cfg);
    // The plan is asked with the command it concerns. Commands it does not name get the default,
    // an answer that is neither delayed nor lost.
    sim.setAnswerPlan([](const tvsim::FpModuleSim::CommandSeen& c) {
        tvsim::AnswerPlan p;
        if (c.code == cmdc::kVersion) p.delayMs = 300;
        if (c.code == cmdc::kList) p.lost = true;
        return p;
    });
    // Taken before the first write, so that 300 ms from here is a lower bound for when the first
    // answer may be ready.
    const auto start = std::chrono::steady_clock::now();
    for (uint8_t code : {cmdc::kVersion, cmdc::kList, cmdc::kSysParam}) {
        const Bytes frame = fphost::request(code);
        sim.onHostWrite(frame.data(), frame.size());
    }
    auto first = sim.takeIn();
    auto second = sim.takeIn();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(sim.takeIn());
    EXPECT_GE(first->readyAt, start + std::chrono::milliseconds(300));
    // Exchanges are numbered from 1 in the order of the commands, and a lost answer uses up its
    // number too. Exchange n is found at log[n - 1].
    EXPECT_EQ(1u, first->exchange);
    EXPECT_EQ(3u, second->exchange);  // the list's answer is lost
    EXPECT_FALSE(sim.answersReady());
    sim.answerDelivered(second->exchange);

    const auto log = sim.exchanges();
    ASSERT_EQ(3u, log.size());
    EXPECT_EQ(cmdc::kVersion, log[0].command.code);
    EXPECT_EQ(Bytes(cfg.version.begin(), cfg.version.end()), log[0].data);
    // Taking an answer with takeIn() does not mark it as delivered. That needs answerDelivered(),
    // which was called for exchange 3 alone.
    EXPECT_FALSE(log[0].delivered);
    EXPECT_TRUE(log[1].lost);
    EXPECT_EQ(cmdc::kSysParam, log[2].command.code);
    EXPECT_EQ(0, log[2].status);
    EXPECT_TRUE(log[2].delivered);
    // The log keeps the time at which each answer was ready by itself, without the wait for the
    // one in front of it.
    EXPECT_LT(log[2].readyAt, log[0].readyAt);  // ready first, sent second

    // Removing the plan takes effect for the next command: the list request, lost before, now gets
    // its answer.
    sim.setAnswerPlan(nullptr);
    const Bytes again = fphost::request(cmdc::kList);
    sim.onHostWrite(again.data(), again.size());
    ASSERT_TRUE(sim.takeIn());
    EXPECT_FALSE(sim.exchanges().back().lost);
}
