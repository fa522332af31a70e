// The CCID keys through the function interface, the unchanged CCID transport and
// libusb to the emulated reader with the card simulator in its slot: the binding's
// T=0 handling, device management, the chip loader and the reader resets.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BaseAPIEx_CCIDKey.h"
#include "CCIDKeyFixture.h"
#include "CCID_io.h"
#include "CommTime.h"
#include "DevAPI_CCIDKey.h"
#include "DeviceIo.h"
#include "DeviceIoTestHook.h"
#include "FPModuleTransport.h"
#include "ProdCtrlAPI_CCID.h"
#include "ReaderAPI_CCIDCommon.h"
#include "RecvParser.h"
#include "../../OverReportingLine.h"
#include "../Watchdog.h"

namespace {

using namespace ccidtest;
using namespace std::chrono_literals;

// Adds a send through COSAPI_SendCommand to the fixture. Tests call open first, since send uses
// the context it stores.
class CCIDKey : public CardFixture {
protected:
    // Offers the full reply capacity and cuts the reply to the length reported. On a failure the
    // reply keeps its full size, so its content means something after COSRET_OK and not otherwise.
    COSRet send(const Bytes& command, Bytes* reply) {
        reply->assign(CMDSET_INDATA_CAPACITY, 0);
        uint64_t length = reply->size();
        const COSRet rc = COSAPI_SendCommand(context, &options, command.data(), command.size(), reply->data(), &length);
        if (rc == COSRET_OK) reply->resize(length);
        return rc;
    }
};

// Bytes that count up from the seed and wrap after FF: filled(300, 9) runs from 09 to FF and
// starts again at 00. The pattern repeats after 256 bytes while GET RESPONSE pieces are 255 long,
// so a piece fetched twice or left out shows up in a comparison.
Bytes filled(size_t n, uint8_t seed) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i);
    return out;
}

TEST_F(CCIDKey, EachCosTypeGetsItsObjectsAndOnlyTheKeysPowerTheCardOn) {
    struct Row {
        _COSAPI_COSTYPE cosType;
        Reader reader;
        bool powersOn;
        bool hasReader;
        bool hasProdCtrl;
    };
    // The reader's message list grows over all rows, because they share one plugged-in reader.
    // This index marks where the current row's messages begin.
    size_t seen = 0;
    // COS type 27 gets a reader object and leaves the card unpowered; 28 and 49 get a
    // production-control object and power the card on while opening.
    for (const Row& row : {Row{27, Reader::Key, false, true, false}, Row{28, Reader::Key, true, false, true},
                           Row{49, Reader::Key, true, false, true}}) {
        ASSERT_NE(nullptr, open(row.cosType, row.reader)) << row.cosType;
        const std::vector<usbsim::CcidMessage> all = readerMessages();
        const std::vector<usbsim::CcidMessage> messages(all.begin() + static_cast<long>(seen), all.end());
        // 0x62 is the CCID message that powers the card on.
        const bool poweredOn = std::any_of(messages.begin(), messages.end(),
                                           [](const usbsim::CcidMessage& m) { return m.type == 0x62; });
        EXPECT_EQ(row.powersOn, poweredOn) << row.cosType;
        COSInstance* instance = context->instance;
        EXPECT_EQ(row.hasReader, instance->m_readerAPI != nullptr) << row.cosType;
        EXPECT_EQ(row.hasProdCtrl, instance->m_prodCtrlAPI != nullptr) << row.cosType;
        // Preset to all ones, so that the 0 checked below must have been written by the call.
        uint32_t mask = 0xFFFFFFFF;
        EXPECT_EQ(COSRET_OK, instance->m_devAPI->getSupportedDevInfo(&mask));
        EXPECT_EQ(0u, mask);
        _COSAPI_DevInfo info{};
        EXPECT_EQ(COSRET_NOT_SUPPORTED, instance->m_devAPI->getDeviceInfo(context->devHandle, &options, 0, &info));
        EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, &options));
        // TearDown disconnects a context that is not null, so it is cleared here to keep it from
        // being closed twice.
        context = nullptr;
        // 0x63 is the CCID power-off message. It is sent for type 27 too, although opening that
        // type sent no power-on.
        EXPECT_EQ(0x63, readerMessages().back().type) << "disconnect powers the card off";
        seen = readerMessages().size();
    }
    ASSERT_NE(nullptr, open(28));
    // Both casts look at the object's real class: type 28 must get the R176 variant and not the
    // common one.
    EXPECT_NE(nullptr, dynamic_cast<ProdCtrlAPI_R176*>(context->instance->m_prodCtrlAPI));
    EXPECT_EQ(nullptr, dynamic_cast<ProdCtrlAPI_Common*>(context->instance->m_prodCtrlAPI));
}

TEST_F(CCIDKey, StatusWordsOfT0AreFollowedUp) {
    // The last byte is the expected length. After 6C xx the command goes out again with xx in its
    // place, so 6C 10 turns the final 00 into 10.
    const Bytes command = hex("00 CA 01 02 00");
    struct Row {
        const char* name;
        std::vector<Bytes> answers;
        COSRet expected;
        Bytes reply;                  // on success
        std::vector<Bytes> commands;  // what the card received
    };
    // The sizes match the lengths named in the status words: 255 is FF, 16 is 10 and 32 is 20.
    const Bytes piece255 = filled(255, 1), piece16 = filled(16, 0x80), piece32 = filled(32, 0x40);
    // The answers are played in order, one per command the card receives. 61 xx leads to GET
    // RESPONSE with xx as its length, and the status words between the pieces are left out of the
    // reply: 61 FF and then 61 10 give 255 + 16 = 271 bytes, followed by the final 90 00. A reply
    // of one byte cannot hold a status word and ends the command at once, also in the middle of
    // the follow-ups.
    const std::vector<Row> table = {
        {"6C resends with the length the card names",
         {hex("6C 10"), cat(piece16, hex("90 00"))},
         COSRET_OK,
         cat(piece16, hex("90 00")),
         {command, hex("00 CA 01 02 10")}},
        {"the second reply wins whatever it says",
         {hex("6C 10"), hex("6A 82")},
         COSRET_OK,
         hex("6A 82"),
         {command, hex("00 CA 01 02 10")}},
        {"61 20 fetches 32 bytes",
         {hex("61 20"), cat(piece32, hex("90 00"))},
         COSRET_OK,
         cat(piece32, hex("90 00")),
         {command, hex("00 C0 00 00 20")}},
        {"61 FF then 61 10 gather 271 bytes; data before the first 61 are dropped",
         {hex("AA BB 61 FF"), cat(piece255, hex("61 10")), cat(piece16, hex("90 00"))},
         COSRET_OK,
         cat(cat(piece255, piece16), hex("90 00")),
         {command, hex("00 C0 00 00 FF"), hex("00 C0 00 00 10")}},
        {"the last GET RESPONSE's status ends the reply",
         {hex("61 02"), hex("01 02 6A 81")},
         COSRET_OK,
         hex("01 02 6A 81"),
         {command, hex("00 C0 00 00 02")}},
        {"a one-byte reply", {hex("90")}, COSRET_RECEIVE_DATA_INVALID, {}, {command}},
        {"a one-byte GET RESPONSE reply",
         {hex("61 05"), hex("61")},
         COSRET_RECEIVE_DATA_INVALID,
         {},
         {command, hex("00 C0 00 00 05")}},
    };
    ASSERT_NE(nullptr, open(27));
    for (const Row& row : table) {
        // The log must hold this row's exchanges alone, since it is compared whole below.
        clearCommands();
        queue(row.answers);
        Bytes reply;
        // COSRET_OK says that the exchange worked, not that the card agreed: replies ending in 6A
        // 82 or 6A 81 also return it, and the caller reads the status word from the reply's end.
        EXPECT_EQ(row.expected, send(command, &reply)) << row.name;
        if (row.expected == COSRET_OK) {
            EXPECT_EQ(row.reply, reply) << row.name;
        }
        EXPECT_EQ(row.commands, commands()) << row.name;
    }
}

TEST_F(CCIDKey, ACardThatNeverStopsAskingToBeFetchedIsRefused) {
    ASSERT_NE(nullptr, open(27));
    struct Row {
        const char* name;
        Bytes answer;  // repeated
        size_t count;
        COSRet expected;
        size_t sent;  // GET RESPONSE commands made
    };
    // Two separate limits end the fetching. In the first row each piece brings 255 bytes: capacity
    // / 255 pieces fit and the next one goes over, hence the + 1. In the second row the answers
    // bring no data, so the buffer never fills and the count of 512 commands has to stop the loop.
    const std::vector<Row> table = {
        {"gathered data beyond the reply buffer", cat(filled(255, 0), hex("61 FF")), 410, COSRET_BUFFER_TOO_SMALL,
         CMDSET_INDATA_CAPACITY / 255 + 1},
        {"more than 512 GET RESPONSE", hex("61 01"), 520, COSRET_RECEIVE_DATA_INVALID, 512},
    };
    for (const Row& row : table) {
        clearCommands();
        // The first answer starts the fetching; the repeated ones then answer the GET RESPONSE
        // commands.
        queue({hex("61 FF")});
        queue(std::vector<Bytes>(row.count, row.answer));
        Bytes reply;
        EXPECT_EQ(row.expected, send(hex("00 B0 00 00 00"), &reply)) << row.name;
        // One more than the GET RESPONSE count, for the command that began the series.
        EXPECT_EQ(row.sent + 1, commands().size()) << row.name;
        // More answers are queued than the limits let the binding use, 520 against 512 in the
        // second row. Those left over would answer the next command.
        onCard([](ccidsim::CcidCardSim& c) {
            c.queued.clear();
            return 0;
        });
    }
    // The card is still in step.
    Bytes reply;
    // The simulator finds a data object by the two parameter bytes of 00 CA, here 01 01.
    onCard([](ccidsim::CcidCardSim& c) { return c.dataObjects[0x0101] = hex("CA FE"); });
    // The length 02 is exactly the object's size, so neither a 6C nor a 61 step comes in between.
    EXPECT_EQ(COSRET_OK, send(hex("00 CA 01 01 02"), &reply));
    EXPECT_EQ(hex("CA FE 90 00"), reply);
}

// A reader that sends every reply twice: each extra copy answers a message already
// answered and is dropped, so the T=0 follow-ups (a resend after 6C, GET RESPONSE
// after 61) each get their own reply.
TEST_F(CCIDKey, AReaderThatSendsEveryReplyTwiceLeavesTheFollowUpsInStep) {
    struct Row {
        const char* name;
        Bytes command;
        Bytes reply;
        std::vector<Bytes> commands;  // what the card received
    };
    // 600 bytes take three fetches: 255 + 255 + 90, and 90 is the 5A of the last GET RESPONSE. The
    // 16 bytes are asked for with a wrong length, 05, which the card corrects with 6C 10.
    const Bytes short16 = filled(16, 0x20), long600 = filled(600, 3);
    const std::vector<Row> table = {
        {"6C resends with the length the card names", hex("00 CA 00 16 05"), cat(short16, hex("90 00")),
         {hex("00 CA 00 16 05"), hex("00 CA 00 16 10")}},
        {"61 FF, 61 FF, 61 5A gather 600 bytes", hex("00 CA 06 00 00"), cat(long600, hex("90 00")),
         {hex("00 CA 06 00 00"), hex("00 C0 00 00 FF"), hex("00 C0 00 00 FF"), hex("00 C0 00 00 5A")}},
        {"a plain answer", hex("00 CA 00 16 10"), cat(short16, hex("90 00")), {hex("00 CA 00 16 10")}},
    };
    ASSERT_NE(nullptr, open(27));
    onCard([&](ccidsim::CcidCardSim& c) {
        c.dataObjects[0x0016] = short16;
        c.dataObjects[0x0600] = long600;
        return 0;
    });
    // Turned on after the open, so the doubled replies begin with the commands of the table.
    onReader([](usbsim::CcidReaderModel& r) { return r.repeatReplies = true; });
    for (const Row& row : table) {
        clearCommands();
        Bytes reply;
        EXPECT_EQ(COSRET_OK, send(row.command, &reply)) << row.name;
        EXPECT_EQ(row.reply, reply) << row.name;
        // A surplus copy taken for the next reply would change this list, for example by a further
        // resend or a fetch with the wrong length.
        EXPECT_EQ(row.commands, commands()) << row.name;
    }
}

// The card's answer to one command comes only after that command's exchange gave up:
// the next command, a long answer fetched with GET RESPONSE, gets its own answer whole.
TEST_F(CCIDKey, AnAnswerThatComesAfterItsCommandGaveUpIsNotTheNextCommands) {
    ASSERT_NE(nullptr, open(27));
    const Bytes long300 = filled(300, 9);
    onCard([&](ccidsim::CcidCardSim& c) {
        c.dataObjects[0x0101] = hex("CA FE");
        c.dataObjects[0x0300] = long300;
        return 0;
    });
    // 0x6F is the CCID message that carries an APDU. Replies to it are held back from here on,
    // while other messages are answered as before.
    onReader([](usbsim::CcidReaderModel& r) { return r.held.insert(0x6F); });
    // timeoutMs counts as the caller's own when timeoutGiven is set; the tests below leave it
    // unset to get the transport's bounds.
    options.timeoutGiven = 1;
    options.timeoutMs = 50;
    Bytes reply;
    EXPECT_NE(COSRET_OK, send(hex("00 CA 01 01 02"), &reply)) << "no answer within its time";
    // The late answer is let go before the next command is sent, so it reaches the host ahead of
    // that command's own answer and has to be recognised as an old one.
    onReader([](usbsim::CcidReaderModel& r) {
        r.release();
        return 0;
    });
    options.timeoutMs = 5000;
    // 300 bytes need two fetches, 255 and 45, which gives a stray answer several places where it
    // could be mistaken for a reply.
    ASSERT_EQ(COSRET_OK, send(hex("00 CA 03 00 00"), &reply));
    EXPECT_EQ(cat(long300, hex("90 00")), reply);
    // A third command shows that the fetched answer left nothing behind either.
    ASSERT_EQ(COSRET_OK, send(hex("00 CA 01 01 02"), &reply));
    EXPECT_EQ(hex("CA FE 90 00"), reply);
}

// ---------------------------------------------------------------- how long a command is waited for

// genRSAKeyPair (application 1, container 0, 2048 bits), as a key's caller sends it through.
const Bytes kKeyPair = hex("80 54 00 00 06 00 01 00 00 08 00");

// Where the caller names no time-out the transport would wait without end. A command
// the card never answers ends with DEV_TIMEOUT once the bound of the card's work on it
// has passed on the clock of the time seam (run here so that each bound is half a
// second of real time), and well before the longest bound where its own is short; the
// answer that comes at last is dropped, and the next command gets its own.
TEST_F(CCIDKey, ACommandTheCardNeverAnswersEndsWhenTheBoundOfItsWorkHasPassed) {
    // Without a bound the wait would have no end, and then the watchdog stops the process instead
    // of the test hanging.
    tvtest::Watchdog watchdog(60s);
    // The key-pair command as it goes out after 6C 10: the same bytes with the last one replaced
    // by 10.
    Bytes resend = kKeyPair;
    resend.back() = 0x10;
    struct Row {
        const char* name;
        Bytes command;
        std::vector<Bytes> answers;  // the card's first answers
        Bytes unanswered;            // the APDU whose answer does not come
        uint64_t boundMs;            // the exchange waits at least this long
        uint64_t beforeMs;           // and ends before this (0: not checked)
    };
    // The bound follows the work the card has to do for the APDU on its way, not the command that
    // began the series. A resend after 6C repeats the work and keeps the long bound, whereas GET
    // RESPONSE collects a finished result and falls back to the ordinary one.
    const std::vector<Row> table = {
        {"an ordinary APDU", hex("00 CA 01 01 02"), {}, hex("00 CA 01 01 02"), FPMODULE_BOUND_APDU_MS,
         FPMODULE_BOUND_RSA_KEY_PAIR_MS},
        {"an RSA key-pair generation", kKeyPair, {}, kKeyPair, FPMODULE_BOUND_RSA_KEY_PAIR_MS, 0},
        {"the 6C resend of a key-pair generation: the card does the work again", kKeyPair, {hex("6C 10")}, resend,
         FPMODULE_BOUND_RSA_KEY_PAIR_MS, 0},
        {"GET RESPONSE after a key-pair generation: the work is done", kKeyPair, {hex("61 20")},
         hex("00 C0 00 00 20"), FPMODULE_BOUND_APDU_MS, FPMODULE_BOUND_RSA_KEY_PAIR_MS},
        {"the production-control key's RSA signature", hex("00 A2 00 00 04 01 02 03 04"), {},
         hex("00 A2 00 00 04 01 02 03 04"), FPMODULE_BOUND_RSA_PRIVATE_MS, 0},
    };
    ASSERT_NE(nullptr, open(27));
    onCard([](ccidsim::CcidCardSim& c) { return c.dataObjects[0x0101] = hex("CA FE"); });
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        // Makes the bound pass in about 500 ms of real time: a bound of 10000 ms gives a scale of
        // 20.
        CommUtil_SetTimeScale(static_cast<uint32_t>(row.boundMs / 500));
        queue(row.answers);
        onReader([&](usbsim::CcidReaderModel& r) {
            // The match is on the APDU's bytes, so the exchanges before it in a series are
            // answered normally. The bytes are captured by copy because the reader keeps this
            // function after the row has ended.
            r.holdIf = [apdu = row.unanswered](const usbsim::CcidMessage& m) { return m.data == apdu; };
            return 0;
        });
        Bytes reply;
        // Read from the scaled clock, so the difference can be compared with the bounds directly.
        const uint64_t started = CommUtil_GetMonotonicMs();
        EXPECT_EQ(COSRET_DEV_TIMEOUT, send(row.command, &reply));
        const uint64_t waited = CommUtil_GetMonotonicMs() - started;
        EXPECT_GE(waited, row.boundMs);
        if (row.beforeMs) {
            // Tells the ordinary bound from the key-pair bound. Without it a GET RESPONSE that
            // wrongly kept the long bound would pass, since the check above sets a lower limit
            // alone.
            EXPECT_LT(waited, row.beforeMs);
        }
        EXPECT_EQ(1u, onReader([](usbsim::CcidReaderModel& r) { return r.heldReplies(); }))
            << "the answer awaited was the one held";
        onReader([](usbsim::CcidReaderModel& r) {
            r.release();
            return 0;
        });
        // In the first row this is the very APDU that was held, so it also shows that release
        // lifts the hold and does not merely send the old answer.
        ASSERT_EQ(COSRET_OK, send(hex("00 CA 01 01 02"), &reply));
        EXPECT_EQ(hex("CA FE 90 00"), reply);
    }
}

// Opening the production-control key and the chip loader powers the card on. A reader
// that takes the power-on and never answers it ends the open within an ordinary APDU's
// bound (the caller names no time-out), and the next open is answered.
TEST_F(CCIDKey, APowerOnTheReaderNeverAnswersEndsTheOpenWithinItsBound) {
    tvtest::Watchdog watchdog(60s);
    // A normal open comes first because it plugs the reader in: onReader uses the model and the
    // device, which are null until then.
    ASSERT_NE(nullptr, open(28));
    ASSERT_EQ(COSRET_OK, COSAPI_DisConnect(context, &options));
    context = nullptr;
    // The power-on message is taken without a reply, unlike a held one, which could still be
    // released later.
    onReader([](usbsim::CcidReaderModel& r) { return r.unanswered.insert(0x62).second; });

    _COSAPI_ENUM_ELEMENT elements[16];
    uint64_t count = 16;
    // The connection is made by hand here: the fixture's open expects COSRET_OK from
    // COSAPI_Connect and would record the wanted time-out as a failure.
    ASSERT_EQ(COSRET_OK, COSAPI_EnumDevice(&options, elements, &count));
    const _COSAPI_ENUM_ELEMENT* key = nullptr;
    for (uint64_t i = 0; i < count && i < 16; ++i)
        if (elements[i].cosType == 28) key = &elements[i];
    ASSERT_NE(nullptr, key);
    const uint64_t started = CommUtil_GetMonotonicMs();
    EXPECT_EQ(COSRET_DEV_TIMEOUT, COSAPI_Connect(key, &options, &context));
    const uint64_t waited = CommUtil_GetMonotonicMs() - started;
    EXPECT_GE(waited, FPMODULE_BOUND_APDU_MS);
    EXPECT_LT(waited, FPMODULE_BOUND_RSA_KEY_PAIR_MS);
    // A failed open must hand over no context; a pointer left here would be disconnected by
    // TearDown.
    EXPECT_EQ(nullptr, context);
    context = nullptr;

    // From here the reader answers power-on messages again, so the open below shows that the
    // abandoned one left the reader usable.
    onReader([](usbsim::CcidReaderModel& r) { return r.unanswered.erase(0x62); });
    ASSERT_NE(nullptr, open(28));
    Bytes reply;
    onCard([](ccidsim::CcidCardSim& c) { return c.dataObjects[0x0101] = hex("CA FE"); });
    ASSERT_EQ(COSRET_OK, send(hex("00 CA 01 01 02"), &reply));
    EXPECT_EQ(hex("CA FE 90 00"), reply);
}

// A caller that names a time-out keeps it: a short one ends a key-pair generation long
// before the bound of its work, and 0 asks for no limit, so that an ordinary APDU the
// card answers after twice its bound (1 s of real time) is taken.
TEST_F(CCIDKey, ACallersOwnTimeOutIsKept) {
    tvtest::Watchdog watchdog(60s);
    struct Row {
        const char* name;
        Bytes command;
        uint64_t timeoutMs;
        std::chrono::milliseconds answeredAfter;  // 0: not before the test lets the answer go
        COSRet expected;
    };
    // The second answer comes after 1000 ms of real time, which is 20 s on the clock running 20
    // times faster, twice the ordinary bound of 10 s. It would be lost if the 0 were read as "not
    // given".
    const std::vector<Row> table = {
        {"50 ms on a key-pair generation", kKeyPair, 50, 0ms, COSRET_DEV_TIMEOUT},
        {"no limit on an ordinary APDU", hex("00 CA 01 01 02"), 0, 1000ms, COSRET_OK},
    };
    ASSERT_NE(nullptr, open(27));
    // The times in the table are worked out for this scale, which SetUp sets.
    ASSERT_EQ(20u, CommUtil_GetTimeScale());
    onCard([](ccidsim::CcidCardSim& c) { return c.dataObjects[0x0101] = hex("CA FE"); });
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        onReader([&](usbsim::CcidReaderModel& r) {
            // With 0 the reply stays back until release; with a time it goes out by itself once
            // that has passed.
            r.heldFor = row.answeredAfter;
            return r.held.insert(0x6F);
        });
        // The flag is what makes a timeoutMs of 0 mean "no limit". With the flag unset, the bound
        // of the card's work applies.
        options.timeoutGiven = 1;
        options.timeoutMs = row.timeoutMs;
        Bytes reply;
        const uint64_t started = CommUtil_GetMonotonicMs();
        EXPECT_EQ(row.expected, send(row.command, &reply));
        // Holds for both rows: the first gives up after 50 ms, and the second is answered at about
        // 20 s of scaled time.
        EXPECT_LT(CommUtil_GetMonotonicMs() - started, FPMODULE_BOUND_RSA_KEY_PAIR_MS);
        // Needed in the second row as well, where the answer has already gone out: it ends the
        // hold for the command that follows.
        onReader([](usbsim::CcidReaderModel& r) {
            r.release();
            return 0;
        });
        // Drops the named time-out, so the check that the card is in step runs under the ordinary
        // bound.
        options = _cosDeviceContext{};
        ASSERT_EQ(COSRET_OK, send(hex("00 CA 01 01 02"), &reply));
        EXPECT_EQ(hex("CA FE 90 00"), reply);
    }
}

// A key-pair generation the card takes 15 s over (750 ms of real time, the time seam
// running 20 times faster), more than an ordinary APDU's 10 s: its answer is taken in
// one exchange, and the next command is in step.
TEST_F(CCIDKey, AKeyPairGenerationGetsTheTimeTheCardTakes) {
    tvtest::Watchdog watchdog(60s);
    ASSERT_NE(nullptr, open(27));
    ASSERT_EQ(20u, CommUtil_GetTimeScale());
    onCard([](ccidsim::CcidCardSim& c) { return c.dataObjects[0x0101] = hex("CA FE"); });
    const Bytes publicKey = cat(hex("00 00 04 00"), filled(128, 0x31));
    // The answer ends in 90 00 straight away, with no 61 or 6C, so the binding has no reason for a
    // follow-up.
    queue({cat(publicKey, hex("90 00"))});
    onReader([](usbsim::CcidReaderModel& r) {
        r.heldFor = 750ms;
        return r.held.insert(0x6F);
    });
    // Counted after the open, so that its messages do not enter the "one exchange" check below.
    const size_t messages = readerMessages().size();
    Bytes reply;
    // This is the real clock, not the scaled one, because the reader's delay of 750 ms is real
    // time too.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(COSRET_OK, send(kKeyPair, &reply));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 750ms) << "the card's work was waited for";
    EXPECT_EQ(cat(publicKey, hex("90 00")), reply);
    // A wait cut off and started again would show here as a second message and make the card do
    // its work twice.
    EXPECT_EQ(messages + 1, readerMessages().size()) << "one exchange";
    ASSERT_EQ(COSRET_OK, send(hex("00 CA 01 01 02"), &reply));
    EXPECT_EQ(hex("CA FE 90 00"), reply);
}

TEST_F(CCIDKey, RawPassThroughReturnsTheWholeReply) {
    ASSERT_NE(nullptr, open(27));
    // Over T=0: announced with 61 FF and fetched in three GET RESPONSE commands.
    onCard([](ccidsim::CcidCardSim& c) { return c.dataObjects[0x0042] = filled(600, 7); });
    // These calls go straight to the device object, where a null output asks for the length and
    // the caller's buffer may have any size.
    DevAPI* dev = context->instance->m_devAPI;
    const Bytes command = hex("00 CA 00 42 00");
    uint64_t length = 0;
    ASSERT_EQ(COSRET_OK, dev->sendCommand(context->devHandle, &options, command.data(), command.size(), nullptr,
                                          &length));
    // 600 data bytes and the two of the final status word; the 61 xx announcements in between are
    // not counted.
    EXPECT_EQ(602u, length) << "the length alone";
    // One byte short of the 602 needed.
    Bytes small(601);
    length = small.size();
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL,
              dev->sendCommand(context->devHandle, &options, command.data(), command.size(), small.data(), &length));
    EXPECT_EQ(601u, length) << "unchanged";
    Bytes reply(700);
    length = reply.size();
    ASSERT_EQ(COSRET_OK,
              dev->sendCommand(context->devHandle, &options, command.data(), command.size(), reply.data(), &length));
    reply.resize(length);
    EXPECT_EQ(cat(filled(600, 7), hex("90 00")), reply);
    // A null command is refused even with a length beside it, and so is a missing reply length in
    // the next call.
    EXPECT_EQ(COSRET_BASEAPI_INVALID,
              dev->sendCommand(context->devHandle, &options, nullptr, 5, reply.data(), &length));
    EXPECT_EQ(COSRET_BASEAPI_INVALID,
              dev->sendCommand(context->devHandle, &options, command.data(), command.size(), reply.data(), nullptr));
}

// ---------------------------------------------------------------- the chip loader

struct Progress {
    std::vector<uint64_t> seen;
    // A static member fits the plain function pointer the download takes. The object travels as
    // the pointer passed after it and must outlive the call.
    static void record(void* self, uint64_t percent) { static_cast<Progress*>(self)->seen.push_back(percent); }
};

TEST_F(CCIDKey, LoaderSendsOneApduPerLineWithProgress) {
    ASSERT_NE(nullptr, open(60, Reader::Loader));
    // Set after the open because onCard takes the device's lock, and there is no device before the
    // reader is plugged in.
    onCard([](ccidsim::CcidCardSim& c) {
        c.loaderMode = true;
        return 0;
    });
    EXPECT_EQ(0x62, readerMessages().front().type) << "opening the loader powers the card on";
    // Both line endings are taken. With them the lines are 12 and 15 characters long, and the
    // empty last line is 1, which makes 28.
    const std::string text = "00A4040000\r\n80E0000002A1B2\n\n";
    ASSERT_EQ(28u, text.size());
    Progress progress;
    ASSERT_EQ(COSRET_OK, COSAPI_FPModule_DownloadCOS(context, &options, reinterpret_cast<const uint8_t*>(text.data()),
                                                     text.size(), Progress::record, &progress));
    // Progress is the share of the text used up, rounded down: 0 at the start, 12 * 100 / 28 = 42
    // after the first line, 27 * 100 / 28 = 96 after the second, and 100 at the end.
    EXPECT_EQ((std::vector<uint64_t>{0, 42, 96, 100}), progress.seen);
    // Each line goes out as the bytes its digits spell, without the line ending, and the empty
    // line sends nothing.
    EXPECT_EQ((std::vector<Bytes>{hex("00 A4 04 00 00"), hex("80 E0 00 00 02 A1 B2")}), commands());
}

TEST_F(CCIDKey, LoaderRefusesABadLineBeforeSendingIt) {
    ASSERT_NE(nullptr, open(60, Reader::Loader));
    onCard([](ccidsim::CcidCardSim& c) {
        c.loaderMode = true;
        return 0;
    });
    // Five header bytes, the last of them Lc = 01, and one data byte: 12 digits and a line feed.
    const std::string good = "80E0000001AA\n";
    struct Row {
        const char* name;
        std::string text;
        size_t length;  // 0: the text's length
        COSRet expected;
        size_t sent;    // lines the card received
    };
    // Most rows put a good line before the bad one. One line sent means that lines go to the card
    // as they are read: an error further down stops the download but does not undo what was
    // already loaded. The limit of 2048 digits counts the 10 of the header, so 2038 more just fit
    // and 2040 do not.
    const std::vector<Row> table = {
        {"last line without a line feed is not sent", good + "80E0000001BB", 0, COSRET_OK, 1},
        {"a NUL ends the text", good + std::string(1, '\0') + "80E0000001BB\n", 0, COSRET_OK, 1},
        {"the length ends the text", good + "80E0000001BB\n", good.size(), COSRET_OK, 1},
        {"odd digit count", good + "80E000000\n", 0, COSRET_ARGUMENTBAD, 1},
        {"a space", good + "80E00000 01AA\n", 0, COSRET_ARGUMENTBAD, 1},
        {"a non-hex digit", good + "80E0000001AG\n", 0, COSRET_ARGUMENTBAD, 1},
        {"only a carriage return", good + "\r\n", 0, COSRET_ARGUMENTBAD, 1},
        {"fewer than five bytes", good + "80E00000\n", 0, COSRET_ARGUMENTBAD, 1},
        {"fewer data bytes than Lc", good + "80E0000003AABB\n", 0, COSRET_ARGUMENTBAD, 1},
        {"more than 2048 digits", good + "80E00000FF" + std::string(2040, 'A') + "\n", 0, COSRET_ARGUMENTBAD, 1},
        {"2048 digits (bytes past the Lc data are not sent)", "80E00000FF" + std::string(2038, 'A') + "\n", 0,
         COSRET_OK, 1},
        {"a length of 0", good, static_cast<size_t>(-1), COSRET_ARGUMENTBAD, 0},
    };
    for (const Row& row : table) {
        clearCommands();
        // The table's 0 stands for the text's own length, so the one row that really passes 0 is
        // marked with -1.
        const uint64_t length = row.length == static_cast<size_t>(-1) ? 0 : row.length ? row.length : row.text.size();
        EXPECT_EQ(row.expected, COSAPI_FPModule_DownloadCOS(context, &options,
                                                            reinterpret_cast<const uint8_t*>(row.text.data()),
                                                            length, nullptr, nullptr))
            << row.name;
        EXPECT_EQ(row.sent, commands().size()) << row.name;
    }
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_FPModule_DownloadCOS(context, &options, nullptr, 10, nullptr, nullptr));

    // A line the loader refuses ends the download with its status; no final 100.
    onCard([](ccidsim::CcidCardSim& c) {
        c.loaded.clear();
        // Counted from 0: the first line is taken and the second is refused.
        c.refuseLine = 1;
        return 0;
    });
    const std::string three = good + good + good;
    Progress progress;
    // The card's status word 6A80 reaches the caller translated. The expected value comes from the
    // parser's own translation, so the test does not fix which COSRet that is.
    EXPECT_EQ(RecvParser_SKF::receiveData2COSRet(0x6A80),
              COSAPI_FPModule_DownloadCOS(context, &options, reinterpret_cast<const uint8_t*>(three.data()),
                                          three.size(), Progress::record, &progress));
    // Each line is 13 of 39 characters, so the first one accepted reports 13 * 100 / 39 = 33. The
    // refused line reports nothing.
    EXPECT_EQ((std::vector<uint64_t>{0, 33}), progress.seen);
    EXPECT_EQ(1u, onCard([](ccidsim::CcidCardSim& c) { return c.loaded.size(); }));
}

// ---------------------------------------------------------------- reader resets

TEST_F(CCIDKey, ResetsOverTheBuiltInTransportAreNotSupported) {
    ASSERT_NE(nullptr, open(27));
    ReaderAPI* reader = context->instance->m_readerAPI;
    // Taken after the open, so that what is compared later is the effect of the reset calls alone.
    const size_t before = readerMessages().size();
    Bytes atr(64);
    uint64_t length = atr.size();
    EXPECT_EQ(COSRET_NOT_SUPPORTED, reader->warmReset(context->devHandle, &options, 0, atr.data(), &length));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, reader->coldReset(context->devHandle, &options, 0, atr.data(), &length));
    // The missing length is noticed before the question of support: the same call with a length
    // returns COSRET_NOT_SUPPORTED.
    EXPECT_EQ(COSRET_ARGUMENTBAD, reader->warmReset(context->devHandle, &options, 0, atr.data(), nullptr));
    EXPECT_EQ(before, readerMessages().size()) << "nothing reached the reader";
    EXPECT_EQ(COSRET_NOT_SUPPORTED, reader->powerOn(context->devHandle, &options, 0, atr.data(), &length));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, reader->powerOff(context->devHandle, &options, 0));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, reader->sendAPDU(context->devHandle, &options, 0, atr.data(), 4, atr.data(),
                                                     &length));
}

// The binding's reset takes no answer length on trust: a transport in front of the
// reader that reports more than the room it was given is refused, and the same
// reader through a truthful line hands over its card's answer-to-reset.
TEST_F(CCIDKey, AnAnswerToResetLongerThanItsRoomIsRefused) {
    ASSERT_NE(nullptr, open(27));  // plugs the reader in; the line opens it on its own
    // The fixture's connection is closed first, so that the line below has the reader to itself.
    EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, &options));
    context = nullptr;
    BaseAPIEx_CCIDKey binding;
    constexpr uint64_t kRoom = 64;
    // The line adds its extra to the true length. With this value the sum is exactly 64, the
    // largest report that must be accepted, and one more makes 65, the smallest that must be
    // refused.
    const uint64_t edge = kRoom - card.answerToReset.size();  // reports exactly the room
    const struct {
        uint64_t extra;
        COSRet result;
    } cases[] = {{kRoom, COSRET_RECEIVE_DATA_INVALID},
                 {edge + 1, COSRET_RECEIVE_DATA_INVALID},
                 {edge, COSRET_OK},
                 {0, COSRET_OK}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        // Passes calls on to the built-in CCID functions and lengthens the reported reply by
        // c.extra.
        overreport::Line faulty(200, &g_CCID_FuncList, c.extra);
        _DEV_HANDLE* handle = faulty.connect("0001:0002:00:Tovendral Card Reader");
        ASSERT_NE(nullptr, handle);
        Bytes atr(kRoom);
        // Both the room on the way in and the reported length on the way out, so each case starts
        // again from 64.
        uint64_t length = atr.size();
        EXPECT_EQ(c.result, binding.resetReader(handle, &options, atr.data(), &length));
        // The bytes are compared for the truthful line alone. In the edge case the reported 64
        // runs past the bytes the card really sent.
        if (c.extra == 0) {
            EXPECT_EQ(card.answerToReset, Bytes(atr.begin(), atr.begin() + static_cast<long>(length)));
        }
    }
}

// A transport that acts on the warm and cold reset, registered for device type 13 in
// place of the built-in one: the reader's resets reach the card through it.
namespace resetting {

// The card that connect hands out as the connection. The test owns it and sets this pointer before
// connecting.
ccidsim::CcidCardSim* g_card = nullptr;
// The reset operations in the order they arrived, 6 for warm and 7 for cold.
std::vector<uint32_t> g_resets;

DeviceIoRet enumDevice(_deviceContext*, char* buffer, uint64_t* length, uint64_t* count) {
    // A list of NUL-terminated paths closed by an empty one. The literal's own terminator supplies
    // the second NUL, so sizeof is 7 + 1 + 1 = 9.
    static const char kPaths[] = "reader0\0";
    if (buffer) {
        // Returns before the length is touched, and the path list is never copied in part.
        if (*length < sizeof kPaths) return DEVIORET_BUFFER_TOO_SMALL;
        std::memcpy(buffer, kPaths, sizeof kPaths);
    }
    *length = sizeof kPaths;
    *count = 1;
    return DEVIORET_OK;
}
DeviceIoRet connect(const char*, _deviceContext*, void** connection) {
    *connection = g_card;
    return DEVIORET_OK;
}
DeviceIoRet disconnect(void*, _deviceContext*) { return DEVIORET_OK; }
DeviceIoRet sendCmd(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length, uint8_t* reply,
                    uint64_t* replyLength) {
    auto* card = static_cast<ccidsim::CcidCardSim*>(connection);
    Bytes answer;
    // A reset arrives as a send with a special operation in the options, not through the reset
    // entry. The command bytes are not looked at and the card's apdu is not called.
    if (options && (options->specialOp == 6 || options->specialOp == 7)) {
        g_resets.push_back(options->specialOp);
        answer = card->answerToReset;
    } else if (options && options->specialOp != 0) {
        // An unknown operation is refused, so that its bytes are not run on the card as an
        // ordinary APDU.
        return DEVIORET_CALL_NOT_SUPPORTED;
    } else {
        answer = card->apdu(Bytes(data, data + length));
    }
    // By now the operation has been carried out. A caller that asks for the length first and then
    // for the bytes has it done twice.
    if (!reply) {
        *replyLength = answer.size();
        return DEVIORET_OK;
    }
    // Reports the size needed along with the refusal; the cold reset in the test below relies on
    // that.
    if (*replyLength < answer.size()) {
        *replyLength = answer.size();
        return DEVIORET_BUFFER_TOO_SMALL;
    }
    std::copy(answer.begin(), answer.end(), reply);
    *replyLength = answer.size();
    return DEVIORET_OK;
}
// Refuses, so a reset in the test below can succeed by way of sendCmd and no other.
DeviceIoRet reset(void*, _deviceContext*, uint8_t*, uint64_t*) { return DEVIORET_CALL_NOT_SUPPORTED; }
const _DEV_FUNCLIST kList = {enumDevice, connect, disconnect, sendCmd, reset};

}  // namespace resetting

TEST(CCIDReaderResets, ReachTheCardThroughATransportThatActsOnThem) {
    ccidsim::CcidCardSim card;
    // Set before connecting, because connect copies this pointer into the connection.
    resetting::g_card = &card;
    resetting::g_resets.clear();
    DeviceIo_Test_ClearTable();
    ASSERT_EQ(DEVIORET_OK, DeviceIo_AddUserDeviceType(13, &resetting::kList));
    _cosDeviceContext options{};
    _COSAPI_ENUM_ELEMENT element{};
    // COS type 27 is reached through device type 13, the one registered above.
    element.cosType = 27;
    std::snprintf(element.devName, sizeof element.devName, "reader0");
    _COSAPIContext* context = nullptr;
    ASSERT_EQ(COSRET_OK, COSAPI_Connect(&element, &options, &context));
    ReaderAPI* reader = context->instance->m_readerAPI;
    Bytes atr(64);
    uint64_t length = atr.size();
    ASSERT_EQ(COSRET_OK, reader->warmReset(context->devHandle, &options, 3, atr.data(), &length));
    EXPECT_EQ(card.answerToReset, Bytes(atr.begin(), atr.begin() + static_cast<long>(length)));
    // Less than the answer-to-reset needs, to bring about the refusal on the next line.
    length = 4;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, reader->coldReset(context->devHandle, &options, 0, atr.data(), &length));
    // The refused call raised the length to the size needed, and the next call uses it as its room
    // without setting it again.
    EXPECT_EQ(card.answerToReset.size(), length);
    ASSERT_EQ(COSRET_OK, reader->coldReset(context->devHandle, &options, 0, atr.data(), &length));
    // One warm reset and two cold ones: the call with too little room also reached the transport,
    // so retrying with more room resets the card a second time.
    EXPECT_EQ((std::vector<uint32_t>{6, 7, 7}), resetting::g_resets);
    EXPECT_TRUE(card.commands.empty()) << "resets send no command";
    EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, &options));
    // There is no fixture to do it, so the built-in table is put back here for the tests that
    // follow.
    DeviceIo_Test_RestoreTable();
}

}  // namespace
