// The HID e-wallet through the function interface, the unchanged HID transport and
// libusb on an emulated HID node, answered by the wallet simulator behind the HID
// report layer. The maker's key signs the wallet's modulus with the openssl tool; the
// maker's modulus reaches the driver only through the key file.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "../../../TestBytes.h"
#include "../Watchdog.h"
#include "BaseAPIEx_HIDEWallet.h"
#include "COSAPI.h"
#include "COSInstance.h"
#include "COSKeyFile.h"
#include "CmdSet_Kinds.h"
#include "CmdSet_UKey.h"
#include "CommTime.h"
#include "DeviceIo.h"
#include "EWalletSim.h"
#include "FPModuleTransport.h"
#include "HidReportModel.h"
#include "UsbOwed.h"
#include "UsbSim.h"
#include "tv_usbids.h"

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kIn = 0x81;
constexpr uint8_t kOut = 0x02;

using tvtest::Watchdog;

using tvtest::hexOf;

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

Bytes readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

const Bytes kChannelKey = [] {
    Bytes k(32);
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(0x30 + i);
    return k;
}();

struct Line {
    const char* name;
    uint16_t productId;
    _COSAPI_COSTYPE cosType;
};
const Line kLines[] = {{"Cos0", 0x0102, 0}, {"Cos1", 0x0101, 1}};

class EWalletNode : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(usbsim::UsbTestbed::available()) << "runs under the umockdev preload library";
        CommUtil_SetTimeScale(20);
        // The wallets of the cases before this one in the process had the paths this
        // case's wallets get, and what a path owes is kept for the life of the process.
        // They left the bus with their case: an enumeration with none of this case's
        // wallets plugged yet tells the transport so.
        _COSAPI_ENUM_ELEMENT none[1];
        uint64_t count = 1;
        ASSERT_EQ(COSRET_OK, COSAPI_EnumDevice(&options, none, &count));
        ASSERT_EQ(0u, count) << "a device is on the bus before the case plugged any";
        char dir[] = "/tmp/tv-ewallet-node-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        m_dir = dir;
        // The maker's key: its modulus goes to the key file, its private half signs.
        EVP_PKEY* maker = EVP_RSA_gen(1024);
        ASSERT_NE(nullptr, maker);
        FILE* pem = std::fopen((m_dir + "/maker.pem").c_str(), "w");
        ASSERT_NE(nullptr, pem);
        PEM_write_PrivateKey(pem, maker, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(pem);
        BIGNUM* n = nullptr;
        EVP_PKEY_get_bn_param(maker, OSSL_PKEY_PARAM_RSA_N, &n);
        m_makerModulus.assign(128, 0);
        BN_bn2binpad(n, m_makerModulus.data(), 128);
        BN_free(n);
        EVP_PKEY_free(maker);
        writeKeyFile(true);
        wallet.signature = sign(wallet.modulus());
    }

    void TearDown() override {
        if (context) COSAPI_DisConnect(context, &options);
        COSCommon_SetKeyFilePath(nullptr);
        CommUtil_SetTimeScale(1);
        std::system(("rm -rf " + m_dir).c_str());
    }

    void writeKeyFile(bool withMaker) {
        const std::string path = m_dir + "/keys.json";
        writeFile(path, withMaker ? "{\"ewallet_maker_modulus\": \"" + hexOf(m_makerModulus) + "\"}" : "{}");
        chmod(path.c_str(), 0600);
        COSCommon_SetKeyFilePath(path.c_str());
    }

    // openssl dgst -sha256 -sign with the maker's key.
    Bytes sign(const Bytes& data) {
        writeFile(m_dir + "/data.bin", std::string(data.begin(), data.end()));
        const std::string cmd = "openssl dgst -sha256 -sign " + m_dir + "/maker.pem -out " + m_dir + "/sig.bin " +
                                m_dir + "/data.bin";
        EXPECT_EQ(0, std::system(cmd.c_str()));
        return readFile(m_dir + "/sig.bin");
    }

    _COSAPIContext* open(const Line& line = kLines[0]) {
        usbsim::HidReportConfig config;
        config.keepOutputReports = true;
        m_model = std::make_shared<usbsim::HidReportModel>(
            usbsim::HidReportModel::ChannelHandler(
                [this](const usbsim::HidReportModel::ChannelFrame& r) { return wallet.handle(r); }),
            config);
        usbsim::UsbDeviceConfig device;
        device.device.vendorId = TV_USB_VID_MAKER;
        device.device.productId = line.productId;
        device.deviceAddress = static_cast<uint8_t>(20 + m_plugged++);
        device.device.interfaces = {usbsim::hidInterface(0, kIn, kOut)};
        m_device = &bed.add(device, m_model);
        _COSAPI_ENUM_ELEMENT elements[16];
        uint64_t count = 16;
        EXPECT_EQ(COSRET_OK, COSAPI_EnumDevice(&options, elements, &count));
        for (uint64_t i = 0; i < count && i < 16; ++i) {
            if (elements[i].cosType != line.cosType) continue;
            EXPECT_EQ(COSRET_OK, COSAPI_Connect(&elements[i], &options, &context));
            return context;
        }
        ADD_FAILURE() << "COS type " << line.cosType << " not enumerated";
        return nullptr;
    }

    template <typename F>
    auto onWallet(F f) {
        auto guard = m_device->lock();
        return f(wallet);
    }
    std::vector<ewalletsim::EWalletSim::Request> requests() {
        return onWallet([](ewalletsim::EWalletSim& w) { return w.requests; });
    }
    // Under the device's lock, with its report layer.
    template <typename F>
    auto onReports(F f) {
        auto guard = m_device->lock();
        return f(*m_model);
    }
    void emptyReads(unsigned count) {
        onReports([&](usbsim::HidReportModel& m) { m.emptyReads(count); });
    }
    void lateReply(unsigned ms) {
        onReports([&](usbsim::HidReportModel& m) { m.lateReplies(ms); });
    }
    // One report without the wallet's prefix, `after` from now, ahead of any reply not
    // yet begun by then.
    void strayWithoutPrefix(std::chrono::milliseconds after = 0ms) {
        onReports([&](usbsim::HidReportModel& m) { m.strayNow(usbsim::HidReportModel::Stray::NoPrefix, 1, after); });
    }
    // The next `count` replies' reports begin with a byte other than the prefix's.
    void repliesWithoutPrefix(unsigned count) {
        onReports([&](usbsim::HidReportModel& m) { m.wrongPrefix(count); });
    }
    // The next reply goes out as its first `bytes` bytes alone.
    void replyCutTo(size_t bytes) {
        onReports([&](usbsim::HidReportModel& m) { m.cutFirstReport(bytes); });
    }
    // What the wallet's path owes (UsbOwed_State).
    int owed() { return UsbOwed_State(m_device->path(0).c_str()); }
    // Closes the connection and pulls the wallet out, for another to be opened.
    void unplug() {
        if (context) COSAPI_DisConnect(context, &options);
        context = nullptr;
        m_device->unplug();
    }
    std::vector<Bytes> outputReports() {
        return onReports([](usbsim::HidReportModel& m) { return m.outputReports(); });
    }

    COSRet raw(const Bytes& command, Bytes* answer = nullptr) {
        uint8_t out[256];
        uint64_t room = sizeof out;
        const COSRet rc = COSAPI_SendCommand(context, &options, command.data(), command.size(), out, &room);
        if (answer && rc == COSRET_OK) answer->assign(out, out + room);
        return rc;
    }

    ewalletsim::EWalletSim wallet;  // outlives the testbed whose device calls it
    usbsim::UsbTestbed bed;
    _cosDeviceContext options{};
    _COSAPIContext* context = nullptr;
    Watchdog watchdog{120s};

private:
    std::string m_dir;
    Bytes m_makerModulus;
    std::shared_ptr<usbsim::HidReportModel> m_model;
    usbsim::UsbSimDevice* m_device = nullptr;
    unsigned m_plugged = 0;
};

const Bytes kEndChannel = {0x80, 0x7B, 0x00, 0x00, 0x00};

TEST_F(EWalletNode, ChannelKeyAgreedCommandsGoEncipheredAndDisconnectEndsTheChannel) {
    for (const Line& line : kLines) {
        SCOPED_TRACE(line.name);
        ASSERT_NE(nullptr, open(line));
        ASSERT_EQ(COSRET_OK, COSAPI_SetCommCryptKey(context, &options, kChannelKey.data(), kChannelKey.size()));
        auto seen = requests();
        ASSERT_EQ(3u, seen.size());
        EXPECT_EQ((Bytes{0x80, 0x4A, 0x00, 0x00, 0x00}), seen[0].frame);
        EXPECT_EQ((Bytes{0x80, 0x4E, 0x00, 0x00, 0x00}), seen[1].frame);
        EXPECT_EQ(0xD0, seen[2].channel);
        EXPECT_EQ(kChannelKey, onWallet([](ewalletsim::EWalletSim& w) { return w.key; }));

        const Bytes command = {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00};
        const Bytes answer = {0x61, 0x62, 0x63, 0x90, 0x00};
        onWallet([&](ewalletsim::EWalletSim& w) { w.answers.push_back(answer); return 0; });
        Bytes got;
        ASSERT_EQ(COSRET_OK, raw(command, &got));
        EXPECT_EQ(answer, got);
        seen = requests();
        ASSERT_EQ(4u, seen.size());
        EXPECT_EQ(0x51, seen[3].channel);
        EXPECT_EQ(16u, seen[3].frame.size());  // one cipher block, not the command
        EXPECT_EQ(command, seen[3].plain);

        ASSERT_EQ(COSRET_OK, COSAPI_DisConnect(context, &options));
        context = nullptr;
        seen = requests();
        ASSERT_EQ(5u, seen.size());
        EXPECT_EQ(kEndChannel, seen[4].frame);
        EXPECT_EQ(0xD0, seen[4].channel);
        onWallet([](ewalletsim::EWalletSim& w) { w.requests.clear(); return 0; });
    }
}

TEST_F(EWalletNode, RefusedSetUpLeavesTheChannelPlain) {
    struct Case {
        const char* name;
        bool makerInKeyFile;
        bool goodSignature;
        size_t keyLength;
        COSRet expected;
        size_t sent;  // wallet commands sent before the refusal
        int walletBits;
    };
    const Case cases[] = {
        {"BadSignature", true, false, 32, COSRET_CRYPTO_FAIL, 2, 1024},
        {"NoMakerModulus", false, true, 32, COSRET_KEY_NOT_FOUND, 0, 1024},
        {"ShortKey", true, true, 16, COSRET_ARGUMENTBAD, 0, 1024},
        // A 256-byte wallet modulus: its key block would not fit the one-byte Lc.
        {"WalletModulusOver255Bytes", true, true, 32, COSRET_RECEIVE_DATA_INVALID, 2, 2048},
    };
    ASSERT_NE(nullptr, open());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeKeyFile(c.makerInKeyFile);
        const Bytes walletModulus = onWallet([&](ewalletsim::EWalletSim& w) {
            if (w.modulus().size() * 8 != static_cast<size_t>(c.walletBits)) w.newKey(c.walletBits);
            return w.modulus();
        });
        const Bytes goodSignature = sign(walletModulus);
        onWallet([&](ewalletsim::EWalletSim& w) {
            w.requests.clear();
            w.signature = goodSignature;
            if (!c.goodSignature) w.signature[10] ^= 0x01;
            return 0;
        });
        const Bytes key(c.keyLength, 0x5A);
        EXPECT_EQ(c.expected, COSAPI_SetCommCryptKey(context, &options, key.data(), key.size()));
        EXPECT_EQ(c.sent, requests().size());
        // The next command goes plain, on the plain channel, as it stands.
        const Bytes command = {0x00, 0x84, 0x00, 0x00, 0x08};
        onWallet([](ewalletsim::EWalletSim& w) { w.plainAnswer = Bytes{0x01, 0x90, 0x00}; return 0; });
        Bytes got;
        ASSERT_EQ(COSRET_OK, raw(command, &got));
        EXPECT_EQ((Bytes{0x01, 0x90, 0x00}), got);
        const auto seen = requests();
        EXPECT_EQ(0xD0, seen.back().channel);
        EXPECT_EQ(command, seen.back().frame);
    }
    writeKeyFile(true);
}

TEST_F(EWalletNode, RefusedChannelSwitchesThePlainChannelOncePerExchange) {
    ASSERT_NE(nullptr, open());
    const Bytes command = {0x00, 0xB0, 0x00, 0x00, 0x10};
    onWallet([](ewalletsim::EWalletSim& w) { w.refuse = 2; return 0; });
    EXPECT_EQ(COSRET_COMMAND_INVALID, raw(command));
    auto seen = requests();
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(0xD0, seen[0].channel);
    EXPECT_EQ(0xC0, seen[1].channel);
    EXPECT_EQ(command, seen[1].frame);

    // The switch stands: the next exchange starts on C0 and a refusal flips it back.
    onWallet([](ewalletsim::EWalletSim& w) { w.refuse = 1; w.plainAnswer = Bytes{0x90, 0x00}; return 0; });
    EXPECT_EQ(COSRET_OK, raw(command));
    seen = requests();
    ASSERT_EQ(4u, seen.size());
    EXPECT_EQ(0xC0, seen[2].channel);
    EXPECT_EQ(0xD0, seen[3].channel);
}

// A refusal whose report lacks the wallet's prefix (its first byte differs) is the
// wallet's answer all the same: the reader stops at its channel byte 0xBF before it
// looks at the prefix, and the exchange writes the command once more on the other plain
// channel. That exchange ends as after a refusal with the prefix: with its answer, or
// with COMMAND_INVALID when it is refused as well; the next command goes out at once and
// gets its own answer (once, the transport took the refusal for no answer at all: the
// command's second writing never went out, and every command after it failed with
// DEV_TIMEOUT).
TEST_F(EWalletNode, ARefusalWithoutThePrefixIsTheWalletsAnswer) {
    ASSERT_NE(nullptr, open());
    const Bytes command = {0x00, 0xB0, 0x00, 0x00, 0x10};
    const Bytes unknown = {0x00, 0xCA, 0x00, 0x00, 0x01};
    const struct {
        const char* what;
        unsigned refusals;
        COSRet rc;
    } cases[] = {
        {"refused once", 1, COSRET_OK},
        {"refused twice", 2, COSRET_COMMAND_INVALID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = requests().size();
        onWallet([&](ewalletsim::EWalletSim& w) {
            w.refuse = c.refusals;
            w.plainAnswer = Bytes{0x90, 0x00};
            return 0;
        });
        repliesWithoutPrefix(c.refusals);
        Bytes got;
        EXPECT_EQ(c.rc, raw(command, &got));
        if (c.rc == COSRET_OK) {
            EXPECT_EQ((Bytes{0x90, 0x00}), got);
        }
        auto seen = requests();
        ASSERT_EQ(before + 2, seen.size()) << "the command went out twice";
        EXPECT_NE(seen[before].channel, seen[before + 1].channel) << "on the other plain channel";
        EXPECT_EQ(command, seen[before + 1].frame);
        onWallet([](ewalletsim::EWalletSim& w) {
            w.plainAnswer.reset();
            return 0;
        });
        ASSERT_EQ(COSRET_OK, raw(unknown, &got));
        EXPECT_EQ((Bytes{0x6D, 0x00}), got) << "the next command took another's answer";
        EXPECT_EQ(before + 3, requests().size());
    }
}

// Empty reads are read again, within the wait of the report they come before: the
// record names no time-out, so that of an APDU (on the time seam).
TEST_F(EWalletNode, EmptyReadsAreRepeatedWithinTheirBound) {
    ASSERT_NE(nullptr, open());
    onWallet([](ewalletsim::EWalletSim& w) { w.plainAnswer = Bytes{0x42, 0x90, 0x00}; return 0; });
    emptyReads(20);
    Bytes got;
    ASSERT_EQ(COSRET_OK, raw({0x00, 0xCA, 0x00, 0x00, 0x01}, &got));
    EXPECT_EQ((Bytes{0x42, 0x90, 0x00}), got);

    emptyReads(~0u);  // a wallet that never says anything
    const uint64_t started = CommUtil_GetMonotonicMs();
    EXPECT_EQ(COSRET_DEV_TIMEOUT, raw({0x00, 0xCA, 0x00, 0x00, 0x01}));
    EXPECT_GE(CommUtil_GetMonotonicMs() - started, FPModule_ExchangeBoundMs(nullptr));
    emptyReads(0);
}

// A wallet that never answers: the channel key, which the wallet takes off with its RSA
// private key, is waited for as long as such an operation may take (60 s); its public
// key's read as long as an ordinary command (10 s). On the time seam.
TEST_F(EWalletNode, TheChannelKeyIsWaitedForAsAPrivateKeyOperation) {
    ASSERT_NE(nullptr, open());
    struct Case {
        const char* what;
        Bytes command;
        uint64_t atLeastMs;
        uint64_t beforeMs;
    };
    Bytes channelKey = {0x80, 0x7A, 0x00, 0x00, 0x80};
    channelKey.resize(5 + 0x80, 0x11);
    const Case cases[] = {
        {"channel key, 80 7A", channelKey, 60000, 180000},
        {"public key, 80 4A", {0x80, 0x4A, 0x00, 0x00, 0x00}, 10000, 30000},
    };
    emptyReads(~0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t started = CommUtil_GetMonotonicMs();
        EXPECT_EQ(COSRET_DEV_TIMEOUT, raw(c.command));
        const uint64_t waited = CommUtil_GetMonotonicMs() - started;
        EXPECT_GE(waited, c.atLeastMs);
        EXPECT_LT(waited, c.beforeMs);
    }
    emptyReads(0);
}

// On the enciphered channel the wallet answers a command after the command's time-out
// (here a record's 300 ms), by however much (400 ms at least, so that a host held up
// between the command's write and its read still finds no answer within the read's
// bound): that exchange ends with DEV_TIMEOUT, and the commands after it get their own
// answers. Also when the wallet sends only empty
// reports meanwhile, so that the binding, not a read, gives up on the answer; when
// a report without the wallet's prefix comes while the answer is owed, which settles
// nothing (once, the binding named no start of its answers, the report was taken for
// the late answer, and the next command took the late answer for its own); and when the
// late answer is a refusal without the prefix, which is the answer owed all the same
// (once, the next command waited for another answer, which never came, and failed).
TEST_F(EWalletNode, AnAnswerAfterItsTimeOutIsNotTakenByTheNextCommands) {
    CommUtil_SetTimeScale(1);  // the wallet is late in real time
    constexpr uint64_t kRecordMs = 300;
    ASSERT_NE(nullptr, open());
    ASSERT_EQ(COSRET_OK, COSAPI_SetCommCryptKey(context, &options, kChannelKey.data(), kChannelKey.size()));
    auto* binding = static_cast<BaseAPIEx_HIDEWallet*>(context->instance->m_baseAPI);
    struct Case {
        unsigned pastMs;
        bool emptyMeanwhile;
        bool strayWhileOwed = false;
        bool refusedWithoutPrefix = false;  // the late answer
    };
    for (const Case& c : {Case{400, false}, Case{500, false}, Case{800, false}, Case{500, true}, Case{1500, true},
                          Case{500, false, true}, Case{500, false, false, true}}) {
        const unsigned pastMs = c.pastMs;
        SCOPED_TRACE(std::to_string(pastMs) + (c.emptyMeanwhile         ? " ms, empty reports meanwhile"
                                               : c.strayWhileOwed       ? " ms, a report without the prefix while owed"
                                               : c.refusedWithoutPrefix ? " ms, a refusal without the prefix"
                                                                        : " ms"));
        const Bytes late = {0x4C, 0x41, 0x54, 0x45, 0x90, 0x00};
        const Bytes next = {0x4E, 0x45, 0x58, 0x54, 0x90, 0x00};
        const Bytes after = {0x41, 0x46, 0x54, 0x90, 0x00};
        onWallet([&](ewalletsim::EWalletSim& w) {
            w.answers = {late, next, after};
            if (c.refusedWithoutPrefix) {
                w.answers = {next, after};
                w.refuse = 1;
            }
            return 0;
        });
        if (c.refusedWithoutPrefix) repliesWithoutPrefix(1);
        lateReply(static_cast<unsigned>(kRecordMs) + pastMs);
        const Bytes command = {0x00, 0xB0, 0x00, 0x00, 0x04};
        CmdSet_BinStream request;
        ASSERT_EQ(COSRET_OK, request.compose(command.data(), command.size()));
        CmdSet_BinStream reply;
        ASSERT_EQ(COSRET_OK, reply.resetInData());
        ProtocalParam_HIDEWallet param;
        param.m_timeout = kRecordMs;
        if (c.emptyMeanwhile) emptyReads(~0u);
        EXPECT_EQ(COSRET_DEV_TIMEOUT, binding->sendCommand(context->devHandle, &options, binding->getActiveCrypt(),
                                                           nullptr, &param, &request, &reply));
        if (c.emptyMeanwhile) emptyReads(0);
        if (c.strayWhileOwed) strayWithoutPrefix();
        Bytes got;
        ASSERT_EQ(COSRET_OK, raw(command, &got));
        EXPECT_EQ(next, got);
        ASSERT_EQ(COSRET_OK, raw(command, &got));
        EXPECT_EQ(after, got);
    }
}

// A late answer of several reports that pauses between its reports far longer than a
// report's wait (a slow wallet): the next command's wait for it follows it report by
// report to the end its first report announces, and its trailing report, and only then
// does the command go out and get its own answer (once, the drain took the answer to
// end where the line first went quiet, and the next command read the rest of it for
// its own).
TEST_F(EWalletNode, ALateAnswerThatPausesWithinItselfIsDroppedWhole) {
    CommUtil_SetTimeScale(1);  // the wallet is late in real time
    constexpr uint64_t kRecordMs = 300;
    ASSERT_NE(nullptr, open());
    ASSERT_EQ(COSRET_OK, COSAPI_SetCommCryptKey(context, &options, kChannelKey.data(), kChannelKey.size()));
    auto* binding = static_cast<BaseAPIEx_HIDEWallet*>(context->instance->m_baseAPI);
    Bytes late(150, 0x4C);  // three reports and the trailing one
    late.push_back(0x90);
    late.push_back(0x00);
    const Bytes next = {0x4E, 0x45, 0x58, 0x54, 0x90, 0x00};
    onWallet([&](ewalletsim::EWalletSim& w) {
        w.answers = {late, next};
        return 0;
    });
    // The answer's first report comes 500 ms after the command gave up, each of the
    // others 500 ms after the one before.
    lateReply(static_cast<unsigned>(kRecordMs) + 500);
    onReports([](usbsim::HidReportModel& m) { m.spreadReports(500); });
    const Bytes command = {0x00, 0xB0, 0x00, 0x00, 0x04};
    CmdSet_BinStream request;
    ASSERT_EQ(COSRET_OK, request.compose(command.data(), command.size()));
    CmdSet_BinStream reply;
    ASSERT_EQ(COSRET_OK, reply.resetInData());
    ProtocalParam_HIDEWallet param;
    param.m_timeout = kRecordMs;
    EXPECT_EQ(COSRET_DEV_TIMEOUT, binding->sendCommand(context->devHandle, &options, binding->getActiveCrypt(), nullptr,
                                                       &param, &request, &reply));
    EXPECT_EQ(2, owed());
    Bytes got;
    ASSERT_EQ(COSRET_OK, raw(command, &got));
    EXPECT_EQ(next, got) << "the next command took " << got.size() << " bytes of another answer";
    EXPECT_EQ(0, owed());
}

// The wallet answers a plain command (its public key's read) late, within the
// command's bound or past it (by 700 ms either way), and 150 ms after the command a
// report without the wallet's prefix comes ahead of the answer, 650 ms at least before
// the command's bound would end its read. The wallet's reader refuses that report:
// the command ends at once with RECEIVE_DATA_INVALID. Its answer is owed all the same:
// the next command waits for it and drops it, and gets its own answer, 6D 00, and so
// does the one after it (once, the next command went out at once and took the public
// key for its own answer).
TEST_F(EWalletNode, AReportThatStartsNoAnswerAheadOfALateAnswerLeavesItOwed) {
    CommUtil_SetTimeScale(1);  // the wallet is late in real time
    ASSERT_NE(nullptr, open());
    auto* binding = static_cast<BaseAPIEx_HIDEWallet*>(context->instance->m_baseAPI);
    const Bytes publicKey = {0x80, 0x4A, 0x00, 0x00, 0x00};
    const Bytes unknown = {0x00, 0xCA, 0x00, 0x00, 0x01};
    struct Case {
        const char* what;
        uint64_t boundMs;
        unsigned lateMs;
    };
    for (const Case& c : {Case{"within its bound", 1500, 800}, Case{"past its bound", 800, 1500}}) {
        SCOPED_TRACE(c.what);
        lateReply(c.lateMs);
        strayWithoutPrefix(150ms);
        CmdSet_BinStream request;
        ASSERT_EQ(COSRET_OK, request.compose(publicKey.data(), publicKey.size()));
        CmdSet_BinStream reply;
        ASSERT_EQ(COSRET_OK, reply.resetInData());
        ProtocalParam_HIDEWallet param;
        param.m_timeout = c.boundMs;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID,
                  binding->sendCommand(context->devHandle, &options, nullptr, nullptr, &param, &request, &reply));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(c.lateMs))
            << "the reader waited past the report";
        Bytes got;
        ASSERT_EQ(COSRET_OK, raw(unknown, &got));
        EXPECT_EQ((Bytes{0x6D, 0x00}), got) << "the next command took another's answer";
        ASSERT_EQ(COSRET_OK, raw(unknown, &got));
        EXPECT_EQ((Bytes{0x6D, 0x00}), got);
    }
    EXPECT_EQ(6u, requests().size()) << "every command went out once";
}

// What the wallet's reader takes for an answer, the transport takes too: a first report
// with the prefix but too short to hold the channel byte and the length after it is
// refused (RECEIVE_DATA_INVALID), and the command's answer is still awaited: the next
// command would wait for it. A report that holds them is the answer. Each case has a
// wallet of its own.
TEST_F(EWalletNode, AFirstReportTooShortForItsLengthIsNoAnswer) {
    const Bytes unknown = {0x00, 0xCA, 0x00, 0x00, 0x01};
    const struct {
        const char* what;
        size_t bytes;  // the reply goes out as this many bytes of its first report (0: whole)
        COSRet rc;
        int owed;
    } cases[] = {
        {"the whole answer", 0, COSRET_OK, 0},
        {"the prefix and the channel byte", 5, COSRET_RECEIVE_DATA_INVALID, 2},
        {"the prefix, the channel byte and one byte of the length", 6, COSRET_RECEIVE_DATA_INVALID, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (context) unplug();
        ASSERT_NE(nullptr, open());
        if (c.bytes > 0) replyCutTo(c.bytes);
        EXPECT_EQ(c.rc, raw(unknown));
        EXPECT_EQ(c.owed, owed());
    }
}

TEST_F(EWalletNode, LongRequestTakesAFirstAndAContinuationReport) {
    ASSERT_NE(nullptr, open());
    Bytes command(60);
    for (size_t i = 0; i < command.size(); ++i) command[i] = static_cast<uint8_t>(0x40 + i);
    onWallet([](ewalletsim::EWalletSim& w) { w.plainAnswer = Bytes{0x90, 0x00}; return 0; });
    ASSERT_EQ(COSRET_OK, raw(command));
    const std::vector<Bytes> reports = outputReports();
    ASSERT_EQ(2u, reports.size());
    Bytes first = {'T', 'V', 'D', 'R', 0xD0, 0x00, 0x3C};
    first.insert(first.end(), command.begin(), command.begin() + 57);
    Bytes second = {'T', 'V', 'D', 'R', 0x00, command[57], command[58], command[59]};
    second.resize(64, 0);
    EXPECT_EQ(first, reports[0]);
    EXPECT_EQ(second, reports[1]);
}

TEST_F(EWalletNode, ChannelEndAndReplyChecks) {
    ASSERT_NE(nullptr, open());
    // Ending a channel that was never agreed still asks the wallet, and stays plain.
    EXPECT_EQ(COSRET_OK, COSAPI_SetCommCryptKey(context, &options, nullptr, 0));
    auto seen = requests();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(kEndChannel, seen[0].frame);

    ASSERT_EQ(COSRET_OK, COSAPI_SetCommCryptKey(context, &options, kChannelKey.data(), kChannelKey.size()));
    // A reply block with one wrong pad byte.
    onWallet([](ewalletsim::EWalletSim& w) { w.badPad = true; w.answers.push_back({0x90, 0x00}); return 0; });
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, raw({0x00, 0x84, 0x00, 0x00, 0x08}));

    // The little-endian kind on the active channel: plain, with the channel's byte.
    auto* binding = static_cast<BaseAPIEx_HIDEWallet*>(context->instance->m_baseAPI);
    CmdSet_UKeyEx_LittleEndian request;
    ASSERT_EQ(COSRET_OK, request.compose(0x80, 0x30, 0x00, 0x00, 0x00));
    CmdSet_UKeyEx_LittleEndian reply;
    reply.resetInData();
    ProtocalParam_HIDEWallet param;
    onWallet([](ewalletsim::EWalletSim& w) { w.requests.clear(); return 0; });
    EXPECT_EQ(COSRET_OK, binding->sendCommand(context->devHandle, &options, binding->getActiveCrypt(), nullptr,
                                              &param, &request, &reply));
    uint64_t len = 0;
    request.serialize(nullptr, &len);
    Bytes plain(len);
    request.serialize(plain.data(), &len);
    seen = requests();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(0x51, seen[0].channel);
    EXPECT_EQ(plain, seen[0].frame);

    // Channel end wipes the key; disconnecting a plain binding sends nothing.
    ASSERT_EQ(COSRET_OK, COSAPI_SetCommCryptKey(context, &options, nullptr, 0));
    const CmdCryptParam* channel = binding->getCryptParam();
    EXPECT_EQ(Bytes(32, 0), Bytes(channel->getKey(), channel->getKey() + 32));
    EXPECT_EQ(nullptr, binding->getActiveCrypt());
    const size_t before = requests().size();
    ASSERT_EQ(COSRET_OK, COSAPI_DisConnect(context, &options));
    context = nullptr;
    EXPECT_EQ(before, requests().size());
}

// A wallet that never answers: a line that takes every output report and has nothing
// to read, recording the options of every transfer (a user device type in place of
// the HID transport). The binding's record names no time-out, so each report must
// carry the bound of the request's kind, whatever the caller asked for.
std::vector<_deviceContext> g_silentTransfers;

DeviceIoRet silentEnum(_deviceContext*, char*, uint64_t* length, uint64_t* count) {
    if (length) *length = 0;
    if (count) *count = 0;
    return DEVIORET_OK;
}
DeviceIoRet silentConnect(const char*, _deviceContext*, void** connection) {
    *connection = &g_silentTransfers;
    return DEVIORET_OK;
}
DeviceIoRet silentDisconnect(void*, _deviceContext*) { return DEVIORET_OK; }
DeviceIoRet silentSend(void*, _deviceContext* options, const uint8_t*, uint64_t, uint8_t*, uint64_t*) {
    g_silentTransfers.push_back(*options);
    return options->mode == DEVCTX_MODE_WRITE_ONLY ? DEVIORET_OK : DEVIORET_TIMEOUT;
}
DeviceIoRet silentReset(void*, _deviceContext*, uint8_t*, uint64_t*) { return DEVIORET_OK; }
const _DEV_FUNCLIST kSilentLine = {silentEnum, silentConnect, silentDisconnect, silentSend, silentReset};

TEST(EWalletBinding, EveryReportWaitsWithinABoundWhenTheRecordNamesNone) {
    constexpr _DEV_DEVTYPE kSilentType = 202;
    ASSERT_EQ(DEVIORET_OK, DeviceIo_AddUserDeviceType(kSilentType, &kSilentLine));
    _DEV_ENUM_ELEMENT element{};
    element.devType = kSilentType;
    std::snprintf(element.devPath, sizeof element.devPath, "silent");
    _DEV_HANDLE* handle = nullptr;
    ASSERT_EQ(DEVIORET_OK, DeviceIo_Connect_Ex(&element, nullptr, &handle));

    BaseAPIEx_HIDEWallet binding;
    struct Case {
        const char* what;
        uint64_t recordMs;
        bool callerAsksNoLimit;
        uint64_t atLeast, atMost;
    };
    for (const Case& c : {Case{"record silent", 0, false, 1000, 60000},
                          Case{"record silent, caller asks for no limit", 0, true, 1000, 60000},
                          Case{"record names 700", 700, false, 700, 700}}) {
        g_silentTransfers.clear();
        _cosDeviceContext ctx{};
        ctx.timeoutGiven = c.callerAsksNoLimit ? 1 : 0;
        CmdSet_UKey request, reply;
        ASSERT_EQ(COSRET_OK, request.compose(0x00, 0xCA, 0x00, 0x00, static_cast<uint64_t>(1)));
        ProtocalParam_HIDEWallet param;
        param.m_timeout = c.recordMs;
        const uint64_t start = CommUtil_GetMonotonicMs();
        EXPECT_EQ(COSRET_DEV_TIMEOUT, binding.sendCommand(handle, &ctx, nullptr, nullptr, &param, &request, &reply))
            << c.what;
        const uint64_t spent = CommUtil_GetMonotonicMs() - start;
        ASSERT_EQ(2u, g_silentTransfers.size()) << c.what << ": the request report, then the read that found nothing";
        for (const _deviceContext& t : g_silentTransfers) {
            EXPECT_EQ(1, t.timeoutGiven) << c.what;
            // The read waits for what is left of the bound once the request went out.
            EXPECT_GE(t.timeoutMs + spent, c.atLeast) << c.what;
            EXPECT_LE(t.timeoutMs, c.atMost) << c.what;
        }
    }
    EXPECT_EQ(DEVIORET_OK, DeviceIo_DisConnect_Ex(handle, nullptr));
    EXPECT_EQ(DEVIORET_OK, DeviceIo_DeleteUserDeviceType(kSilentType));
}

}  // namespace
