// How long each key command is waited for where the caller names no time-out, on every
// line that carries it: the time-out the line's own exchange and binding hand the
// transport for the read of the answer. The transport here is a recorder whose reads
// time out at once, so a command's bound shows without waiting for it; the bounds
// themselves are waited out through the real transports in SKFKeyNodeTest.cpp, the
// HID key and e-wallet tests and LovrixKeyTest.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BaseAPIEx_HIDEWallet.h"
#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_WBFKey.h"
#include "CmdSet_UKey.h"
#include "DeviceIo.h"
#include "FpSimWire.h"
#include "HIDKeyLink.h"
#include "ProtocalParam_HIDEWallet.h"
#include "SKFExchange.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What the exchanges must give, in ms.
constexpr uint64_t kKeyPair = 180000;  // RSA key-pair generation
constexpr uint64_t kPrivate = 60000;   // RSA private-key operations
constexpr uint64_t kWork = 30000;      // other asymmetric work, writes to the key's flash
constexpr uint64_t kApdu = 10000;      // every other command
constexpr uint64_t kLine = 0;          // the serial line's own wait: no time-out named

// The transport: writes go through, every read (or write-then-read) is recorded with
// the time-out it was given and times out at once.
struct Recorder {
    std::vector<std::optional<uint64_t>> reads;
};

DeviceIoRet recordingSend(void* connection, _deviceContext* options, const uint8_t*, uint64_t, uint8_t*, uint64_t*) {
    if (options->mode == DEVCTX_MODE_WRITE_ONLY) return DEVIORET_OK;
    auto* recorder = static_cast<Recorder*>(connection);
    recorder->reads.push_back(options->timeoutGiven ? std::optional<uint64_t>(options->timeoutMs) : std::nullopt);
    return DEVIORET_TIMEOUT;
}

const _DEV_FUNCLIST kRecordingList = {nullptr, nullptr, nullptr, recordingSend, nullptr};

const Bytes kLinkKey(16, 0x5A);
const Bytes kLinkIv(16, 0xA5);

class KeyCommandBounds : public ::testing::Test {
public:
    void SetUp() override {
        uart.set_cascade_communicate(true);
        ASSERT_EQ(COSRET_OK, hidChannel.getCryptParam()->setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC,
                                                                     kLinkKey.data(), kLinkKey.size(),
                                                                     kLinkIv.data(), kLinkIv.size()));
        hidChannel.setActiveCrypt(hidChannel.getCryptParam());
        ASSERT_EQ(COSRET_OK, serialLinked.getCryptParam()->setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC,
                                                                       kLinkKey.data(), kLinkKey.size(),
                                                                       kLinkIv.data(), kLinkIv.size()));
        serialLinked.setActiveCrypt(serialLinked.getCryptParam());
    }

    // The time-out of the one read a command made, in ms; nullopt: none named. The
    // exchange must have ended with the transport's time-out, after exactly one read.
    template <typename Send>
    std::optional<uint64_t> boundOf(Send send) {
        recorder.reads.clear();
        EXPECT_EQ(COSRET_DEV_TIMEOUT, send(static_cast<void*>(&handle)));
        EXPECT_EQ(1u, recorder.reads.size());
        return recorder.reads.empty() ? std::optional<uint64_t>(~0ull) : recorder.reads.front();
    }

    // The HID lines count what the binding waited before the read against the bound
    // (on the time seam's clock): a millisecond or so may be gone.
    static void expectBound(uint64_t expected, const std::optional<uint64_t>& seen, bool hid) {
        if (expected == kLine) {
            EXPECT_FALSE(seen.has_value()) << "a time-out of " << seen.value_or(0) << " ms";
            return;
        }
        ASSERT_TRUE(seen.has_value()) << "no time-out";
        if (hid) {
            EXPECT_LE(*seen, expected);
            EXPECT_GT(*seen + 1000, expected) << *seen;
        } else {
            EXPECT_EQ(expected, *seen);
        }
    }

    // One command through the e-wallet's binding with the wallet's own record.
    template <class Reply>
    COSRet toWallet(void* dev, const CmdSet& request) {
        Reply reply;
        ProtocalParam_HIDEWallet param;
        return wallet.sendCommand(dev, &options, nullptr, nullptr, &param, &request, &reply);
    }
    COSRet rawToWallet(void* dev, const Bytes& raw) {
        CmdSet_BinStream request;
        EXPECT_EQ(COSRET_OK, request.compose(raw.data(), raw.size()));
        return toWallet<CmdSet_BinStream>(dev, request);
    }

    Recorder recorder;
    _DEV_HANDLE handle{0, &recorder, &kRecordingList};
    _cosDeviceContext options{};

    BaseAPIEx_HIDKey hid;
    BaseAPIEx_HIDKey hidChannel;
    BaseAPIEx_WBFKey vendor;
    BaseAPIEx_WBFKey uart;
    BaseAPIEx_SerialFPModule serial;
    BaseAPIEx_SerialFPModule serialLinked;
    BaseAPIEx_HIDEWallet wallet;
};

// A smart-key command and its bound.
struct KeyCommand {
    const char* what;
    Bytes apdu;        // CLA INS P1 P2, then an extended Lc and four data bytes
    uint64_t boundMs;  // kApdu: an ordinary command
};

Bytes command(uint8_t cla, uint8_t ins) { return {cla, ins, 0x00, 0x00, 0x00, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04}; }

const KeyCommand kSmartKeyCommands[] = {
    {"genExtRSAKey", command(0x80, 0x52), kKeyPair},
    {"genRSAKeyPair", command(0x80, 0x54), kKeyPair},
    {"importRSAKeyPair", command(0x80, 0x56), kPrivate},
    {"RSASignData", command(0x80, 0x58), kPrivate},
    {"extRSAPriKeyOperation", command(0x80, 0x62), kPrivate},
    {"importSessionKey", command(0x80, 0xA0), kPrivate},
    {"RSAExportSessionKey", command(0x80, 0x5A), kWork},
    {"RSAExportSessionKeyEx", command(0x80, 0x5C), kWork},
    {"RSAVerify", command(0x80, 0x5E), kWork},
    {"extRSAPubKeyOperation", command(0x80, 0x60), kWork},
    {"genECCKeyPair", command(0x80, 0x70), kWork},
    {"importECCKeyPair", command(0x80, 0x72), kWork},
    {"eccSignData", command(0x80, 0x74), kWork},
    {"eccVerify", command(0x80, 0x76), kWork},
    {"eccExportSessionKey", command(0x80, 0x78), kWork},
    {"extECCEncrypt", command(0x80, 0x7A), kWork},
    {"extECCDecrypt", command(0x80, 0x7C), kWork},
    {"extECCSign", command(0x80, 0x7E), kWork},
    {"eccExportSessionKeyEx", command(0x80, 0x80), kWork},
    {"generateAgreementDataWithECC", command(0x80, 0x82), kWork},
    {"generateAgreementDataAndKeyWithECC", command(0x80, 0x84), kWork},
    {"generateKeyWithECC", command(0x80, 0x86), kWork},
    {"createApplication", command(0x80, 0x20), kWork},
    {"deleteApplication", command(0x80, 0x24), kWork},
    {"createFile", command(0x80, 0x30), kWork},
    {"deleteFile", command(0x80, 0x32), kWork},
    {"writeFile", command(0x80, 0x3A), kWork},
    {"createContainer", command(0x80, 0x40), kWork},
    {"deleteContainer", command(0x80, 0x48), kWork},
    {"importCertificate", command(0x80, 0x4C), kWork},
    {"genRSAKeyPair under secure messaging", command(0x84, 0x54), kKeyPair},
    {"changePin under secure messaging", command(0x84, 0x16), kApdu},
    {"getDevInfo", command(0x80, 0x04), kApdu},
    {"genRandom", command(0x80, 0x50), kApdu},
    {"readFile", command(0x80, 0x38), kApdu},
    {"exportPublicKey", command(0x80, 0x88), kApdu},
    {"the key's fingerprint enroll", command(0x80, 0xF1), kApdu},
    {"the key's user identifier", command(0x80, 0x7F), kApdu},
    {"another class's 54", command(0x00, 0x54), kApdu},
};

// The SKF key lines: the exchange each key's objects use, over its binding.
struct KeyLine {
    const char* name;
    bool hid;             // the HID report wait
    uint64_t ordinaryMs;  // what an ordinary command waits
};

class SmartKeyLines : public KeyCommandBounds {
protected:
    std::unique_ptr<SKFExchange> exchange(const std::string& line) {
        if (line == "HID") return SKFExchange_ForHIDKey(&hid, false);
        if (line == "HID, channel enciphered by the binding") return SKFExchange_ForHIDKey(&hidChannel, true);
        if (line == "vendor USB") return SKFExchange_ForWBFKey(&vendor, false);
        if (line == "UART bridge") return SKFExchange_ForWBFKey(&uart, true);
        if (line == "serial, raw as one APDU") return SKFExchange_ForSerial(&serial, false);
        if (line == "serial, raw as a line frame") return SKFExchange_ForSerial(&serial, true);
        if (line == "serial under the link key") return SKFExchange_ForSerial(&serialLinked, false);
        return nullptr;
    }
};

// Every command of the table as a service composes it (an APDU record) and as the
// caller's bytes sent raw, on every line: the long ones get their bound, the others
// what the line gives every command.
TEST_F(SmartKeyLines, EveryCommandGetsItsBoundInEveryFormOnEveryLine) {
    const KeyLine lines[] = {
        {"HID", true, kApdu},
        {"HID, channel enciphered by the binding", true, kApdu},
        {"vendor USB", false, kApdu},
        {"UART bridge", false, kApdu},
        {"serial, raw as one APDU", false, kLine},
        {"serial, raw as a line frame", false, kLine},
        {"serial under the link key", false, kLine},
    };
    for (const KeyLine& line : lines) {
        SCOPED_TRACE(line.name);
        std::unique_ptr<SKFExchange> ex = exchange(line.name);
        ASSERT_NE(nullptr, ex);
        const bool lineFrames = std::string(line.name) == "serial, raw as a line frame";
        for (const KeyCommand& c : kSmartKeyCommands) {
            SCOPED_TRACE(c.what);
            const uint64_t expected = c.boundMs == kApdu ? line.ordinaryMs : c.boundMs;
            const Bytes& a = c.apdu;
            expectBound(expected, boundOf([&](void* dev) {
                            std::unique_ptr<CmdSet_APDU> reply;
                            return ex->command(dev, &options, a[0], a[1], a[2], a[3], true, a.data() + 7, 4, &reply);
                        }),
                        line.hid);
            const Bytes raw = lineFrames ? tvsim::buildModuleFrame(a, false) : a;
            expectBound(expected, boundOf([&](void* dev) {
                            std::unique_ptr<CmdSet> request = ex->newRaw();
                            std::unique_ptr<CmdSet> reply = ex->newRaw();
                            EXPECT_EQ(COSRET_OK, ex->composeRaw(request.get(), raw.data(), raw.size()));
                            EXPECT_EQ(COSRET_OK, reply->resetInData());
                            return ex->transmitRaw(dev, &options, request.get(), reply.get());
                        }),
                        line.hid);
        }
    }
}

// A caller's own time-out stands, also for a long command.
TEST_F(SmartKeyLines, ACallersTimeOutStands) {
    options.timeoutGiven = 1;
    options.timeoutMs = 1234;
    for (const char* name : {"vendor USB", "UART bridge", "serial, raw as one APDU"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<SKFExchange> ex = exchange(name);
        ASSERT_NE(nullptr, ex);
        expectBound(1234, boundOf([&](void* dev) {
                        std::unique_ptr<CmdSet_APDU> reply;
                        return ex->command(dev, &options, 0x80, 0x54, 0, 0, true, nullptr, 0, &reply);
                    }),
                    false);
    }
}

// The other families over HID share CLA and INS with smart-key commands and mean other
// things by them: none of their commands takes a smart key's bound. The e-wallet's
// channel key, taken off with the wallet's RSA private key, gets that bound, in either
// form.
TEST_F(KeyCommandBounds, OtherFamiliesKeepTheirOwnBounds) {
    HIDKeyLink link(&hid);
    struct Case {
        const char* what;
        uint64_t expected;
        COSRet (*send)(KeyCommandBounds& t, HIDKeyLink& link, void* dev);
    };
    const Case cases[] = {
        {"HID key: serial number, 80 30", kApdu,
         [](KeyCommandBounds& t, HIDKeyLink& l, void* dev) {
             return l.apdu(dev, &t.options, HIDKeyApdu::withLe(0x80, 0x30, 0, 0, 0x19), nullptr);
         }},
        {"HID key: device word, 80 3A", kApdu,
         [](KeyCommandBounds& t, HIDKeyLink& l, void* dev) {
             return l.apdu(dev, &t.options, HIDKeyApdu::withLe(0x80, 0x3A, 0, 0, 0), nullptr);
         }},
        {"HID key: raw 80 54", kApdu,
         [](KeyCommandBounds& t, HIDKeyLink& l, void* dev) {
             const Bytes raw = command(0x80, 0x54);
             uint8_t out[64];
             uint64_t outLen = sizeof out;
             return l.raw(dev, &t.options, raw.data(), raw.size(), out, &outLen);
         }},
        {"multi-card reader: power on, 80 20", kApdu,
         [](KeyCommandBounds& t, HIDKeyLink& l, void* dev) {
             std::unique_ptr<CmdSet_Reader> reply;
             return l.reader(dev, &t.options, 0x20, 1, nullptr, 0, &reply);
         }},
        {"multi-card reader: power off, 80 24", kApdu,
         [](KeyCommandBounds& t, HIDKeyLink& l, void* dev) {
             std::unique_ptr<CmdSet_Reader> reply;
             return l.reader(dev, &t.options, 0x24, 1, nullptr, 0, &reply);
         }},
        {"e-wallet: channel key, 80 7A", kPrivate,
         [](KeyCommandBounds& t, HIDKeyLink&, void* dev) {
             const Bytes block(128, 0x11);
             CmdSet_UKey request;
             EXPECT_EQ(COSRET_OK, request.compose(0x80, 0x7A, 0, 0, block.data(), block.size()));
             return t.toWallet<CmdSet_UKey>(dev, request);
         }},
        {"e-wallet: channel key sent raw", kPrivate,
         [](KeyCommandBounds& t, HIDKeyLink&, void* dev) { return t.rawToWallet(dev, command(0x80, 0x7A)); }},
        {"e-wallet: public key, 80 4A", kApdu,
         [](KeyCommandBounds& t, HIDKeyLink&, void* dev) {
             CmdSet_UKey request;
             EXPECT_EQ(COSRET_OK, request.compose(0x80, 0x4A, 0, 0, 0));
             return t.toWallet<CmdSet_UKey>(dev, request);
         }},
        {"e-wallet: raw 80 54", kApdu,
         [](KeyCommandBounds& t, HIDKeyLink&, void* dev) { return t.rawToWallet(dev, command(0x80, 0x54)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectBound(c.expected, boundOf([&](void* dev) { return c.send(*this, link, dev); }), true);
    }
}

}  // namespace
