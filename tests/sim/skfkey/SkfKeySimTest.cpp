// The key simulator on its own: the engine's command parsing and handler table, its
// fingerprint set and injections, its GM/T 0016 PIN checks, the HID front under
// other report layouts than the SKF keys' own, and the serial front on a line that
// delivers bytes as it pleases.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "FpSimWire.h"
#include "SkfKeySim.h"

namespace {

using skfsim::Bytes;

// The status word is the last two bytes; the response must have at least that many.
Bytes sw(const Bytes& r) { return Bytes(r.end() - 2, r.end()); }

// The commands build on each other and cannot be reordered: F5 answers E1 after the F1, and 03
// once the F6 has been answered.
TEST(SkfKeyEngine, FingerSetFollowsTheCommands) {
    skfsim::KeyEngine key;
    EXPECT_EQ((Bytes{0x90, 0x00}), key.exchange({0x80, 0xF1, 0, 0, 0, 0, 0}));
    EXPECT_EQ((Bytes{0xE1, 0x90, 0x00}), key.exchange({0x80, 0xF5, 0, 0, 0, 0, 0}));
    EXPECT_EQ((Bytes{0x00, 0x90, 0x00}), key.exchange({0x80, 0xF6, 0x80, 0, 0, 0, 0}));
    EXPECT_EQ((Bytes{0x03, 0x90, 0x00}), key.exchange({0x80, 0xF5, 0, 0, 0, 0, 0}));  // idle
    EXPECT_EQ((Bytes{0x6A, 0x82}), key.exchange({0x80, 0xF3, 0x05, 0, 0, 0, 0}));
    EXPECT_EQ((Bytes{0x90, 0x00}), key.exchange({0x80, 0xF3, 0x01, 0, 0, 0, 0}));
    EXPECT_TRUE(key.fingers.empty());
    EXPECT_EQ((Bytes{0x6D, 0x00}), sw(key.exchange({0x80, 0x99, 0, 0})));
    // The log counts each command received, including the F3 refused with 6A 82 and the unknown
    // 99.
    EXPECT_EQ(7u, key.log.size());
}

TEST(SkfKeyEngine, InjectionAtTheKthCommand) {
    skfsim::KeyEngine key;
    skfsim::Injection fault;
    fault.kind = skfsim::Injection::StatusWord;
    fault.sw = 0x6F09;
    // Commands are counted from one, so the first F4 passes and the second gets the fault. The
    // third is answered normally again: the injection strikes once.
    fault.atCommand = 2;
    key.injections.push_back(fault);
    EXPECT_EQ((Bytes{0x90, 0x00}), key.exchange({0x80, 0xF4, 0, 0, 0, 0, 0}));
    EXPECT_EQ((Bytes{0x6F, 0x09}), key.exchange({0x80, 0xF4, 0, 0, 0, 0, 0}));
    EXPECT_EQ((Bytes{0x90, 0x00}), key.exchange({0x80, 0xF4, 0, 0, 0, 0, 0}));
}

TEST(SkfKeyEngine, CommandLengthsMustAddUp) {
    struct Case {
        const char* what;
        Bytes apdu;
        Bytes status;
    };
    // After the four header bytes come 00 and a two-byte length, then the data, then an optional
    // two-byte Le. A length of 2 followed by only AA does not add up and gives 67 00, as does a 01
    // where the 00 belongs.
    const Case cases[] = {
        {"header only", {0x80, 0xF4, 0, 0}, {0x90, 0x00}},
        {"Le form", {0x80, 0xF4, 0, 0, 0, 0, 0}, {0x90, 0x00}},
        {"data and Le", {0x80, 0xF4, 0, 0, 0, 0, 1, 0xAA, 0, 0x10}, {0x90, 0x00}},
        {"data one byte short", {0x80, 0xF4, 0, 0, 0, 0, 2, 0xAA}, {0x67, 0x00}},
        {"no 00 before the lengths", {0x80, 0xF4, 0, 0, 1, 0, 0}, {0x67, 0x00}},
        {"two bytes", {0x80, 0xF4}, {0x67, 0x00}},
        {"a class the key does not know", {0x00, 0xF4, 0, 0}, {0x6E, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh key for each case, so no command sees the state left by another.
        skfsim::KeyEngine key;
        EXPECT_EQ(c.status, sw(key.exchange(c.apdu)));
    }
}

TEST(SkfKeyEngine, HandlersRegisterByClassAndInstruction) {
    skfsim::KeyEngine key;
    // A handler gets the command already parsed and returns the whole response, status word
    // included; the engine adds none.
    key.handle(0x84, 0xEE, [](const skfsim::Command& c) { return Bytes{c.p1, c.p2, 0x90, 0x00}; });
    EXPECT_EQ((Bytes{0x01, 0x02, 0x90, 0x00}), key.exchange({0x84, 0xEE, 0x01, 0x02}));
    // The class is part of the lookup: EE registered under 84 stays unknown under 80.
    EXPECT_EQ((Bytes{0x6D, 0x00}), key.exchange({0x80, 0xEE, 0x01, 0x02}));
    // Registering a pair the engine already serves replaces its own handler. Before, F4 answered
    // with the status alone; now the 02 in front is the size of the data, without the length
    // bytes.
    key.handle(0x80, 0xF4,
               [](const skfsim::Command& c) { return Bytes{static_cast<uint8_t>(c.data.size()), 0x90, 0x00}; });
    EXPECT_EQ((Bytes{0x02, 0x90, 0x00}), key.exchange({0x80, 0xF4, 0, 0, 0, 0, 2, 0xAA, 0xBB}));
}

// A user PIN "123456" whose key is SHA-1 of the PIN zero-padded to 16 bytes, cut to 16
// (`openssl dgst -sha1`).
const Bytes kPinKey = {0xF4, 0x1B, 0x44, 0xDB, 0xEC, 0xCC, 0xAC, 0xCF, 0xBB, 0x4C, 0xCF, 0x6A, 0x7F, 0xC4, 0x92, 0x1C};

// Encrypts whole blocks without padding, so the input must be a multiple of 16 bytes and the
// result is as long as the input.
Bytes sm4Ecb(const Bytes& key, const Bytes& in) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr),
                                                                   EVP_CIPHER_free);
    // OpenSSL may need room for up to one block more than the input. The vector is cut at the end
    // to what the two calls really wrote.
    Bytes out(in.size() + 16);
    int n = 0, tail = 0;
    EVP_EncryptInit_ex2(ctx.get(), cipher.get(), key.data(), nullptr, nullptr);
    // Set after the init call, since it acts on a context already set up. With padding left on,
    // the 16-byte block would grow to 32 and the key's length check would no longer match.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    EVP_EncryptUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &tail);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

TEST(SkfKeyGmt, VerifyPinChecksTheCryptogramOfTheLastChallenge) {
    skfsim::KeyEngine key;
    // The last byte is the data length, 80, the size of the record that is appended below.
    Bytes create = {0x80, 0x20, 0, 0, 0, 0, 80};
    Bytes record(80, 0);
    std::copy_n("APP", 3, record.begin());
    std::copy_n("admin", 5, record.begin() + 32);
    // The administrator PIN starts at 32 and the user PIN at 52, each in 16 bytes followed by a
    // four-byte number with its high byte first. The 3 therefore goes into the last byte, 51 or
    // 71; for the user PIN it is the number of tries.
    record[51] = 3;
    std::copy_n("123456", 6, record.begin() + 52);
    record[71] = 3;
    create.insert(create.end(), record.begin(), record.end());
    ASSERT_EQ((Bytes{0x90, 0x00}), key.exchange(create));
    // With the random bytes fixed, the cryptogram can be worked out before the challenge is asked
    // for.
    key.fixedRandom = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes getChallenge = {0x80, 0x50, 0, 0, 0, 0, 8};
    // The plain block is the challenge length in two bytes, low byte first, the eight challenge
    // bytes, then 80 and zeros up to 16: 2 + 8 + 1 + 5.
    const Bytes block = {8, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0x80, 0, 0, 0, 0, 0};
    auto verify = [&](const Bytes& pinKey) {
        // The data length 0x12 is 18: the two bytes 00 01 and the 16 of the cryptogram.
        Bytes apdu = {0x80, 0x18, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00, 0x01};
        const Bytes cryptogram = sm4Ecb(pinKey, block);
        apdu.insert(apdu.end(), cryptogram.begin(), cryptogram.end());
        return key.exchange(apdu);
    };
    EXPECT_EQ((Bytes{0x69, 0x85}), verify(kPinKey));  // no challenge yet
    EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0x90, 0x00}), key.exchange(getChallenge));
    EXPECT_EQ((Bytes{0x90, 0x00}), verify(kPinKey));
    // This refusal costs no try: the first wrong PIN below still finds three and leaves two.
    EXPECT_EQ((Bytes{0x69, 0x85}), verify(kPinKey));  // a challenge serves once
    Bytes wrongKey = kPinKey;
    wrongKey[0] ^= 1;
    // Each attempt uses up its challenge, so a new one is fetched before every try; otherwise the
    // answer would be 69 85 and not the verdict on the PIN.
    key.exchange(getChallenge);
    EXPECT_EQ((Bytes{0x63, 0xC2}), verify(wrongKey));
    key.exchange(getChallenge);
    EXPECT_EQ((Bytes{0x63, 0xC1}), verify(wrongKey));
    key.exchange(getChallenge);
    // The last digit of 63 Cx counts the tries left, 2 and then 1. The third failure gives 69 83
    // instead of 63 C0.
    EXPECT_EQ((Bytes{0x69, 0x83}), verify(wrongKey));
    key.exchange(getChallenge);
    // Once blocked, the right PIN with a fresh challenge is refused as well.
    EXPECT_EQ((Bytes{0x69, 0x83}), verify(kPinKey));
}

TEST(SkfKeyHidFront, OtherLayouts) {
    struct Case {
        const char* what;
        Bytes prefix, answerPrefix;
        bool withReportId;
        uint8_t reportId;
        size_t reportSize;
        Bytes firstReportHead;  // the head of the host's first report
        Bytes answerHead;       // the head of the key's first report
    };
    // A report opens with the prefix, then the report id if the layout has one, then a two-byte
    // length with the high byte first: 00 07 for the APDU, 00 03 for the answer. In the second
    // case the answer prefix is empty, and the key answers under the host's prefix.
    const Case cases[] = {
        {"one-byte prefixes, no report id, 255-byte reports", {0xF1}, {0xF2}, false, 0, 255, {0xF1, 0x00, 0x07},
         {0xF2, 0x00, 0x03}},
        {"report id C0", {'T', 'V', 'D', 'R'}, {}, true, 0xC0, 64, {'T', 'V', 'D', 'R', 0xC0, 0x00, 0x07},
         {'T', 'V', 'D', 'R', 0xC0, 0x00, 0x03}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        skfsim::KeyEngine key;
        // With finger 4 stored, F6 answers 04 90 00, the three bytes appended to the expected head
        // below.
        key.fingers = {4};
        skfsim::HidLayout layout;
        layout.prefix = c.prefix;
        layout.answerPrefix = c.answerPrefix;
        layout.reportIdFlag = c.withReportId;
        layout.reportId = c.reportId;
        layout.reportSize = c.reportSize;
        skfsim::HidFront front(&key, layout);
        Bytes report = c.firstReportHead;
        const Bytes apdu = {0x80, 0xF6, 0x80, 0x00, 0x00, 0x00, 0x00};
        report.insert(report.end(), apdu.begin(), apdu.end());
        // The host writes whole reports, so the unused end is filled with zeros; the length field
        // tells the key where the APDU stops.
        report.resize(c.reportSize, 0);
        ASSERT_EQ(DEVIORET_OK, front.hostWrite(report.data(), report.size()));
        ASSERT_EQ(1u, key.log.size());
        EXPECT_EQ(apdu, key.log[0]);
        Bytes answer(c.reportSize);
        uint64_t length = answer.size();
        ASSERT_EQ(DEVIORET_OK, front.read(answer.data(), &length));
        ASSERT_EQ(c.reportSize, length);
        Bytes expected = c.answerHead;
        expected.insert(expected.end(), {0x04, 0x90, 0x00});
        EXPECT_EQ(expected, Bytes(answer.begin(), answer.begin() + static_cast<long>(expected.size())));
        // The answer fits into one report, so a single read must leave nothing behind.
        EXPECT_EQ(0u, front.pending());
    }
}

TEST(SkfKeySerialFront, FramesAreJoinedFromTheLineWhateverThePieces) {
    const Bytes apdu = {0x80, 0xF4, 0x00, 0x00, 0x00, 0x00, 0x00};
    const Bytes frame = tvsim::buildModuleFrame(apdu, false);
    ASSERT_GE(frame.size(), 2u);
    // The last byte flipped, appended rather than written in place: gcc 12 at -O3 took
    // the copy for an empty one.
    Bytes badCrc(frame.begin(), frame.end() - 1);
    badCrc.push_back(static_cast<uint8_t>(frame.back() ^ 0x01));
    Bytes two = frame;
    two.insert(two.end(), frame.begin(), frame.end());
    // The EF in the noise looks like the start of a frame until 55 follows instead of 01. The
    // front has to drop it, then pass over the frame with the wrong CRC, and still find the good
    // one behind.
    Bytes behindNoise = {0x00, 0xEF, 0x55};
    behindNoise.insert(behindNoise.end(), badCrc.begin(), badCrc.end());
    behindNoise.insert(behindNoise.end(), frame.begin(), frame.end());
    struct Case {
        const char* what;
        Bytes line;
        size_t piece;  // bytes per write; 0: all at once
        size_t answers;
    };
    // The frame is 17 bytes long: ten around the APDU of seven. Pieces of 6 end the first write
    // just before the length field, so the front must wait for more before it knows how much is
    // coming.
    const Case cases[] = {
        {"one write", frame, 0, 1},
        {"byte by byte", frame, 1, 1},
        {"the start split", frame, 6, 1},
        {"two frames in one write", two, 0, 2},
        {"noise and a broken frame before it", behindNoise, 5, 1},
        {"a broken frame alone", badCrc, 0, 0},
    };
    for (const Case& c : cases) {
        skfsim::KeyEngine key;
        skfsim::SerialFront front(&key);
        const size_t step = c.piece ? c.piece : c.line.size();
        for (size_t at = 0; at < c.line.size(); at += step)
            ASSERT_EQ(DEVIORET_OK, front.write(c.line.data() + at, std::min(step, c.line.size() - at))) << c.what;
        // The log shows how many APDUs reached the key, so a frame with a bad CRC must not appear
        // there either.
        EXPECT_EQ(c.answers, key.log.size()) << c.what;
        uint8_t out[64];
        uint64_t n = sizeof out;
        if (c.answers == 0) {
            EXPECT_EQ(DEVIORET_TIMEOUT, front.read(out, &n)) << c.what;
            continue;
        }
        ASSERT_EQ(DEVIORET_OK, front.read(out, &n)) << c.what;
        // EF 01 FF FF 00, clear, length 2, 90 00, CRC.
        EXPECT_EQ(12u * c.answers, n) << c.what;
        EXPECT_EQ((Bytes{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02, 0x90, 0x00}), Bytes(out, out + 10)) << c.what;
    }
}

// The key answers in order whatever the plan: a reply planned late keeps the one
// behind it back, a lost one never comes, and the log pairs each APDU with its answer.
TEST(SkfKeyAnswerPlan, RepliesGoInOrderAndTheLogPairsThemWithTheirCommands) {
    skfsim::KeyEngine engine;
    engine.fixedRandom = {1, 2, 3, 4, 5, 6, 7, 8};
    // The plan is chosen by the instruction byte: 04 is answered after 150 ms, 7F never, and 50
    // without delay.
    engine.answerPlan = [](const Bytes& apdu) {
        skfsim::AnswerPlan p;
        if (apdu[1] == 0x04) p.delayMs = 150;
        if (apdu[1] == 0x7F) p.lost = true;
        return p;
    };
    skfsim::TaggedFront front(&engine);
    // Taken before the first write, so the delay of 150 ms cannot have begun earlier and the lower
    // bound below holds on a slow host too.
    const auto start = std::chrono::steady_clock::now();
    for (uint8_t ins : {0x04, 0x7F, 0x50}) {
        const Bytes frame = tvsim::wrapTagged(Bytes{0x80, ins, 0x00, 0x00, 0x00, 0x00, 0x08}, tvsim::kTagLast);
        ASSERT_EQ(DEVIORET_OK, front.hostWrite(frame.data(), frame.size()));
    }
    // The lost reply is not queued, so three commands leave two pending. The front is not ready,
    // although the reply to 50 is, because the late one stands before it.
    EXPECT_EQ(2u, front.pending());
    EXPECT_FALSE(front.ready());
    while (!front.ready()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(std::chrono::steady_clock::now(), start + std::chrono::milliseconds(150));
    uint8_t buffer[512];
    uint64_t length = sizeof buffer;
    ASSERT_EQ(DEVIORET_OK, front.read(buffer, &length));
    EXPECT_TRUE(front.ready());  // the challenge's reply was ready long before
    // The lost reply still has its entry, which keeps each command at its own index.
    ASSERT_EQ(3u, engine.exchanges.size());
    EXPECT_TRUE(engine.exchanges[0].delivered);
    EXPECT_TRUE(engine.exchanges[1].lost);
    // Ready is not delivered: the challenge's reply has not been read yet, though the log already
    // holds its bytes.
    EXPECT_FALSE(engine.exchanges[2].delivered);
    EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0x90, 0x00}), engine.exchanges[2].response);
}

// An answer put ahead of the next command of one instruction: commands of other
// instructions pass untouched, and the answer goes out whole before that command's
// own, which alone counts as its delivery.
TEST(SkfKeyInjection, AnswerAheadGoesBeforeTheNextCommandOfItsInstruction) {
    skfsim::KeyEngine engine;
    engine.fixedRandom = {1, 2, 3, 4, 5, 6, 7, 8};
    skfsim::Injection ahead;
    ahead.kind = skfsim::Injection::Ahead;
    ahead.ins = 0x50;
    ahead.bytes = {0xAA, 0xBB, 0x90, 0x00};
    engine.injections.push_back(ahead);
    skfsim::TaggedFront front(&engine);
    // F4 comes first and must pass by the injection. The first 50 sets it off, and the second
    // shows that it was used up.
    for (uint8_t ins : {0xF4, 0x50, 0x50}) {
        const Bytes frame = tvsim::wrapTagged(Bytes{0x80, ins, 0x00, 0x00, 0x00, 0x00, 0x08}, tvsim::kTagLast);
        ASSERT_EQ(DEVIORET_OK, front.hostWrite(frame.data(), frame.size()));
    }
    EXPECT_TRUE(engine.injections.empty());
    const Bytes random = {1, 2, 3, 4, 5, 6, 7, 8, 0x90, 0x00};
    // Four answers to three commands: that of F4, the one put ahead, then the two challenges' own.
    const Bytes expected[] = {{0x90, 0x00}, ahead.bytes, random, random};
    ASSERT_EQ(4u, front.pending());
    for (size_t i = 0; i < 4; ++i) {
        uint8_t buffer[64];
        uint64_t length = sizeof buffer;
        ASSERT_EQ(DEVIORET_OK, front.read(buffer, &length));
        EXPECT_EQ(tvsim::wrapTagged(expected[i], tvsim::kTagLast), Bytes(buffer, buffer + length)) << i;
        // At this point the answer ahead has been read but the first 50's own has not; the next
        // read is the one that marks it delivered.
        if (i == 1) {
            EXPECT_FALSE(engine.exchanges[1].delivered) << "the answer ahead is not the command's own";
        }
    }
    EXPECT_TRUE(engine.exchanges[1].delivered);
}

}  // namespace
