// The SKF keys through the function interface and the unchanged transports (libusb,
// vendor class and HID on emulated USB nodes; the serial transport on an emulated
// tty), answered by the key simulator.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>

#include "Watchdog.h"
#include "BaseAPIEx_HIDKey.h"
#include "COSAPI.h"
#include "COSAPI_Biometric.h"
#include "COSInstance.h"
#include "FpSimWire.h"
#include "ProtocalParam_HIDSKFKey.h"
#include "SkfKeyTty.h"
#include "SkfKeyUsb.h"
#include "tv_usbids.h"

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kIn = 0x81;
constexpr uint8_t kOut = 0x02;

using tvtest::Watchdog;

enum class Node { Vendor, Hid, Tty };

struct NodeKey {
    const char* name;
    uint16_t productId;  // USB nodes
    Node node;
    _COSAPI_COSTYPE cosType;
    bool fingerprints;  // false: the key's fingerprint object only aborts
};

const NodeKey kNodeKeys[] = {
    {"VendorUsb169", 0x100B, Node::Vendor, 169, true},
    {"VendorUsb196", 0x1059, Node::Vendor, 196, true},
    {"UartBridge193", 0x100D, Node::Vendor, 193, true},
    {"Hid9", 0x100C, Node::Hid, 9, true},
    {"Hid140", 0x100C, Node::Hid, 140, false},
    {"Serial195", 0, Node::Tty, 195, true},
};

void PrintTo(const NodeKey& key, std::ostream* os) { *os << key.name; }

class SKFKeyNodes : public ::testing::TestWithParam<NodeKey> {
protected:
    void SetUp() override {
        ASSERT_TRUE(usbsim::UsbTestbed::available()) << "runs under the umockdev preload library";
        const NodeKey& key = GetParam();
        if (key.node == Node::Tty) {
            front = std::make_unique<skfsim::SerialFront>(&engine);
            ttyBed = std::make_unique<ttysim::TtyTestbed>(bed.umockdevTestbed());
            port = &ttyBed->add({});
            port->serve(skfsim::TtyModel(front.get()));
            options.baudRate = 115200;
            options.dataBits = 3;
            return;
        }
        if (key.node == Node::Hid) {
            skfsim::HidLayout layout;
            layout.trailingReport = key.cosType == 140;
            front = std::make_unique<skfsim::HidFront>(&engine, layout);
        } else if (key.cosType == 193) {
            front = std::make_unique<skfsim::UartFront>(&engine);
        } else {
            front = std::make_unique<skfsim::TaggedFront>(&engine);
        }
        usbsim::UsbDeviceConfig config;
        config.device.vendorId = TV_USB_VID_MAKER;
        config.device.productId = key.productId;
        config.deviceAddress = 20;
        config.device.interfaces = {key.node == Node::Hid ? usbsim::hidInterface(0, kIn, kOut)
                                                          : usbsim::vendorBulkInterface(0, kIn, kOut)};
        bed.add(config, skfsim::UsbModel(front.get(), kIn, kOut));
    }

    void TearDown() override {
        if (port) port->serve(nullptr);
    }

    _COSAPIContext* connect(_COSAPI_COSTYPE cosType) {
        if (port) {
            // A serial port lists as every COS type a line may carry: the test names its own.
            _COSAPI_ENUM_ELEMENT element{};
            element.cosType = cosType;
            std::strncpy(element.devName, port->node().c_str(), sizeof element.devName - 1);
            _COSAPIContext* context = nullptr;
            EXPECT_EQ(COSRET_OK, COSAPI_Connect(&element, &options, &context));
            return context;
        }
        _COSAPI_ENUM_ELEMENT elements[16];
        uint64_t count = 16;
        EXPECT_EQ(COSRET_OK, COSAPI_EnumDevice(&options, elements, &count));
        for (uint64_t i = 0; i < count && i < 16; ++i) {
            if (elements[i].cosType != cosType) continue;
            _COSAPIContext* context = nullptr;
            EXPECT_EQ(COSRET_OK, COSAPI_Connect(&elements[i], &options, &context));
            return context;
        }
        ADD_FAILURE() << "COS type " << cosType << " not enumerated";
        return nullptr;
    }

    usbsim::UsbTestbed bed;
    skfsim::KeyEngine engine;
    std::unique_ptr<skfsim::KeyFront> front;
    _cosDeviceContext options{};
    // Last, so that the line stops before the front and the testbed it shares go.
    std::unique_ptr<ttysim::TtyTestbed> ttyBed;
    ttysim::TtyPort* port = nullptr;
};

TEST_P(SKFKeyNodes, ConnectAndServeAFinger) {
    Watchdog watchdog(120s);
    const NodeKey& key = GetParam();
    engine.devInfo = skfsim::DevInfoBlock("NODE-KEY-7", 0x03, 0x01);
    engine.fingers = {0};
    _COSAPIContext* context = connect(key.cosType);
    ASSERT_NE(nullptr, context);

    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSRET_OK, COSAPI_GetDeviceInfo(context, &options, 0x121818, &info));
    EXPECT_EQ(std::string("NODE-KEY-7"), std::string(reinterpret_cast<char*>(info.pbSerialNumber)));
    EXPECT_EQ(0x0103u, info.ulDevWord);

    if (!key.fingerprints) {
        EXPECT_EQ(COSRET_OK, COSAPI_AbortFP(context, &options));
        _COSAPI_EnrollFPMessage enroll{};
        EXPECT_EQ(COSRET_NOT_SUPPORTED, COSAPI_EnrollFP(context, &options, &enroll));
        EXPECT_EQ(2u, engine.log.size());
        EXPECT_EQ(0u, front->pending());  // the trailing reports were read
        EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, &options));
        return;
    }

    _COSAPI_EnrollFPMessage enroll{};
    ASSERT_EQ(COSRET_OK, COSAPI_EnrollFP(context, &options, &enroll));
    engine.states = {0xE0, 0xE4, 0xE6, 0xE1};
    _COSAPI_FPRecord record = {};
    COSAPI_InitFPRecord_Index(&record, 0);
    COSRet polled = COSRET_DEV_WAITING;
    int polls = 0;
    while (polled != COSRET_OK && polls++ < 10) {
        polled = COSAPI_GetEnrollFPState(context, &options, &record);
        const bool pressing = polled == COSRET_DEV_WAITING || polled == COSRET_DEV_FP_GOOD_FINGER ||
                              polled == COSRET_DEV_FP_BAD_IMAGE;
        if (polled != COSRET_OK && !pressing) break;
    }
    ASSERT_EQ(COSRET_OK, polled);
    EXPECT_EQ(1u, record.data.fingerIndex);

    _COSAPI_VerifyFPMessage verify{};
    ASSERT_EQ(COSRET_OK, COSAPI_VerifyFP(context, &options, &verify));
    engine.matched = {1};
    _COSAPI_VerifyFPResult result{};
    uint64_t count = 1;
    EXPECT_EQ(COSRET_OK, COSAPI_GetVerifyFPState(context, &options, &result, &count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(1u, result.record.data.fingerIndex);

    _COSAPI_FPRecord list[4] = {};
    count = 4;
    EXPECT_EQ(COSRET_OK, COSAPI_GetFPList(context, &options, list, &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(COSRET_OK, COSAPI_DeleteFP(context, &options, &record, 1));
    EXPECT_EQ(std::set<uint8_t>{0}, engine.fingers);

    const Bytes raw = {0x80, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00};
    uint8_t reply[64];
    uint64_t room = sizeof reply;
    EXPECT_EQ(COSRET_OK, COSAPI_SendCommand(context, &options, raw.data(), raw.size(), reply, &room));
    EXPECT_EQ(34u, room);
    EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, &options));
}

INSTANTIATE_TEST_SUITE_P(Keys, SKFKeyNodes, ::testing::ValuesIn(kNodeKeys),
                         [](const ::testing::TestParamInfo<NodeKey>& p) { return std::string(p.param.name); });

// The smart-key interface of every key on its own node (libusb for vendor class and
// HID, the serial transport on a tty): a PIN verified with its challenge cryptogram
// and changed under secure messaging (the key checks both), a file of several chunks,
// a container with its certificate, a digest and an SM4 encryption give the same
// results on every key.
class SKFKeySmartKeyNodes : public SKFKeyNodes {};

TEST_P(SKFKeySmartKeyNodes, SameServicesOnEveryNode) {
    Watchdog watchdog(120s);
    _COSAPIContext* context = connect(GetParam().cosType);
    ASSERT_NE(nullptr, context);
    SKFAPI* skf = context->instance->m_skfAPI;
    ASSERT_NE(nullptr, skf);
    void* dev = context->devHandle;
    Struct_cosAPPLICATIONINFO info{};
    std::memcpy(info.appName, "NODE", 4);
    std::memcpy(info.adminPin, "admin", 5);
    std::memcpy(info.userPin, "1234", 4);
    info.adminPinRetryCount = 3;
    info.userPinRetryCount = 3;
    info.createFileRights = 0xFF;
    ASSERT_EQ(COSRET_OK, skf->createApplication(dev, &options, &info));
    _COSAPI_SKF_AppOpenInfo opened{};
    ASSERT_EQ(COSRET_OK, skf->openApplication(dev, &options, reinterpret_cast<const uint8_t*>("NODE"), 4, &opened));
    const auto app = static_cast<uint16_t>(opened.info1);
    const auto* pin = reinterpret_cast<const uint8_t*>("1234");
    const auto* next = reinterpret_cast<const uint8_t*>("98765432");
    EXPECT_EQ(COSRET_OK, skf->verifyPin(dev, &options, 1, app, pin, 4));
    EXPECT_EQ(COSRET_OK, skf->changePin(dev, &options, 1, app, pin, 4, next, 8));
    EXPECT_EQ(COSRET_DEV_PIN_VERIFY_FAIL, skf->verifyPin(dev, &options, 1, app, pin, 4));
    EXPECT_EQ(COSRET_OK, skf->verifyPin(dev, &options, 1, app, next, 8));

    // A file over two write pieces and two read chunks.
    _COSAPI_SKF_FileAttr attr{};
    std::memcpy(attr.fileName, "data", 4);
    attr.fileSize = 5000;
    attr.readRights = 0xFF;
    attr.writeRights = 0xFF;
    ASSERT_EQ(COSRET_OK, skf->createFile(dev, &options, app, &attr));
    Bytes data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
    const auto* file = reinterpret_cast<const uint8_t*>("data");
    ASSERT_EQ(COSRET_OK, skf->writeFile(dev, &options, app, 0, file, 4, data.data(), data.size()));
    Bytes back(data.size());
    uint64_t len = back.size();
    ASSERT_EQ(COSRET_OK, skf->readFile(dev, &options, app, 0, back.size(), file, 4, back.data(), &len));
    EXPECT_EQ(data, back);

    uint16_t container = 0;
    ASSERT_EQ(COSRET_OK, skf->createContainer(dev, &options, app, reinterpret_cast<const uint8_t*>("c1"), 2, &container));
    const Bytes cert(300, 0x30);
    ASSERT_EQ(COSRET_OK, skf->importCertificate(dev, &options, app, container, 1, cert.data(), cert.size()));
    uint8_t certBack[400];
    len = sizeof certBack;
    ASSERT_EQ(COSRET_OK, skf->exportCertificate(dev, &options, app, container, 1, certBack, &len));
    EXPECT_EQ(cert, Bytes(certBack, certBack + len));

    // SM3 of "abc" (GB/T 32905 example 1).
    uint8_t digest[32];
    len = sizeof digest;
    ASSERT_EQ(COSRET_OK, skf->digestInit(dev, &options, 1, 0, nullptr, 0, nullptr, 0));
    ASSERT_EQ(COSRET_OK, skf->digest(dev, &options, 1, reinterpret_cast<const uint8_t*>("abc"), 3, digest, &len));
    const Bytes sm3Abc = {0x66, 0xC7, 0xF0, 0xF4, 0x62, 0xEE, 0xED, 0xD9, 0xD1, 0xF2, 0xD4, 0x6B, 0xDC, 0x10, 0xE4, 0xE2,
                          0x41, 0x67, 0xC4, 0x87, 0x5C, 0xF2, 0xF7, 0xA2, 0x29, 0x7D, 0xA0, 0x2B, 0x8F, 0x4B, 0xA8, 0xE0};
    EXPECT_EQ(sm3Abc, Bytes(digest, digest + len));

    // SM4-ECB, the standard's example (GB/T 32907 A.1), there and back.
    const Bytes key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    const Bytes cipher = {0x68, 0x1E, 0xDF, 0x34, 0xD2, 0x06, 0x96, 0x5E,
                          0x86, 0xB3, 0xE9, 0x4F, 0x53, 0x6E, 0x42, 0x46};
    uint16_t handle = 0;
    ASSERT_EQ(COSRET_OK, skf->setSymmKey(dev, &options, app, container, 0x401, key.data(), key.size(), &handle));
    ASSERT_EQ(COSRET_OK, skf->encryptInit(dev, &options, app, container, handle, 0x401, nullptr, 0, 0, 0));
    uint8_t out[32];
    len = sizeof out;
    ASSERT_EQ(COSRET_OK, skf->encrypt(dev, &options, app, container, handle, key.data(), key.size(), out, &len));
    EXPECT_EQ(cipher, Bytes(out, out + len));
    ASSERT_EQ(COSRET_OK, skf->decryptInit(dev, &options, app, container, handle, 0x401, nullptr, 0, 0, 0));
    len = sizeof out;
    ASSERT_EQ(COSRET_OK, skf->decrypt(dev, &options, app, container, handle, cipher.data(), cipher.size(), out, &len));
    EXPECT_EQ(key, Bytes(out, out + len));
    EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, &options));
}

INSTANTIATE_TEST_SUITE_P(Keys, SKFKeySmartKeyNodes, ::testing::ValuesIn(kNodeKeys),
                         [](const ::testing::TestParamInfo<NodeKey>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- late and long answers

// The HID keys, with (140) and without (9) a trailing report after each reply.
const NodeKey kHidNodeKeys[] = {kNodeKeys[3], kNodeKeys[4]};

class SKFKeyHidNodes : public SKFKeyNodes {
protected:
    // A smart-key application and container to hold key pairs.
    void makeContainer(SKFAPI* skf, void* dev, uint16_t* app, uint16_t* container) {
        Struct_cosAPPLICATIONINFO info{};
        std::memcpy(info.appName, "LATE", 4);
        std::memcpy(info.adminPin, "admin", 5);
        std::memcpy(info.userPin, "1234", 4);
        info.adminPinRetryCount = 3;
        info.userPinRetryCount = 3;
        info.createFileRights = 0xFF;
        ASSERT_EQ(COSRET_OK, skf->createApplication(dev, &options, &info));
        _COSAPI_SKF_AppOpenInfo opened{};
        ASSERT_EQ(COSRET_OK, skf->openApplication(dev, &options, reinterpret_cast<const uint8_t*>("LATE"), 4, &opened));
        *app = static_cast<uint16_t>(opened.info1);
        ASSERT_EQ(COSRET_OK,
                  skf->createContainer(dev, &options, *app, reinterpret_cast<const uint8_t*>("pair"), 4, container));
    }
};

// A command the key answers after the command's time-out (here a record's 300 ms), by
// 400 ms and more, so that a host held up between the command's write and its read
// still finds no answer within the read's bound: the exchange ends with DEV_TIMEOUT,
// and the commands after it get their own answers, the key's trailing reports
// included: never the late one. The challenge after it proves the line in step first
// and waits 2 s at least, long past the latest answer.
TEST_P(SKFKeyHidNodes, AnAnswerAfterItsTimeOutIsNotTakenByTheNextCommands) {
    Watchdog watchdog(120s);
    constexpr uint64_t kRecordMs = 300;
    engine.devInfo = skfsim::DevInfoBlock("LATE-KEY-1", 0x01, 0x02);
    engine.fixedRandom = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    _COSAPIContext* context = connect(GetParam().cosType);
    ASSERT_NE(nullptr, context);
    auto* binding = dynamic_cast<BaseAPIEx_HIDKey*>(context->instance->m_baseAPI);
    ASSERT_NE(nullptr, binding);
    SKFAPI* skf = context->instance->m_skfAPI;
    ASSERT_NE(nullptr, skf);
    void* dev = context->devHandle;
    for (uint64_t pastMs : {400, 500, 800}) {
        SCOPED_TRACE(pastMs);
        {
            std::lock_guard<std::mutex> lock(engine.mutex());
            skfsim::Injection late;
            late.kind = skfsim::Injection::Late;
            late.count = kRecordMs + pastMs;
            engine.injections.push_back(late);
        }
        // Command N: the device information, answered too late.
        CmdSet_UKeyEx request;
        CmdSet_UKeyEx reply;
        ASSERT_EQ(COSRET_OK, request.compose(0x80, 0x04, 0x00, 0x00, 0));
        ASSERT_EQ(COSRET_OK, reply.resetInData());
        ProtocalParam_HIDSKFKey param;
        param.m_reportTimeout = kRecordMs;
        EXPECT_EQ(COSRET_DEV_TIMEOUT, binding->sendCommand(dev, &options, nullptr, nullptr, &param, &request, &reply));

        // Command N+1: a challenge.
        uint8_t random[8] = {};
        ASSERT_EQ(COSRET_OK, skf->genRandom(dev, &options, random, sizeof random));
        EXPECT_EQ(engine.fixedRandom, Bytes(random, random + sizeof random));
        // And the one after it: the device information.
        _COSAPI_DevInfo info{};
        ASSERT_EQ(COSRET_OK, COSAPI_GetDeviceInfo(context, &options, 0x8, &info));
        EXPECT_EQ(std::string("LATE-KEY-1"), std::string(reinterpret_cast<char*>(info.pbSerialNumber)));
        EXPECT_EQ(0u, front->pending());  // the trailing reports were read or dropped
    }
    EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, &options));
}

INSTANTIATE_TEST_SUITE_P(HidKeys, SKFKeyHidNodes, ::testing::ValuesIn(kHidNodeKeys),
                         [](const ::testing::TestParamInfo<NodeKey>& p) { return std::string(p.param.name); });

// An RSA-2048 key pair that the key takes 15 s to generate (more than the 10 s every other
// APDU gets), sent raw through the smart-key interface (on a serial line as a whole frame
// of the line, which the interface sends unchanged): the generation succeeds on every
// line, and the key's next command is in step, the public key it hands out being the one
// just generated. Real time: the key's work is real milliseconds, and so are the USB
// transports' waits.
class SKFKeyLongCommand : public SKFKeyHidNodes {};

TEST_P(SKFKeyLongCommand, RawRsaKeyPairGenerationGetsTheTimeItTakes) {
    Watchdog watchdog(120s);
    const bool serial = GetParam().node == Node::Tty;
    _COSAPIContext* context = connect(GetParam().cosType);
    ASSERT_NE(nullptr, context);
    SKFAPI* skf = context->instance->m_skfAPI;
    void* dev = context->devHandle;
    uint16_t app = 0;
    uint16_t container = 0;
    makeContainer(skf, dev, &app, &container);
    {
        std::lock_guard<std::mutex> lock(engine.mutex());
        engine.workMs[0x54] = 15000;
    }
    // genRSAKeyPair: application, container, 2048 bits.
    const Bytes apdu = {0x80, 0x54, 0x00, 0x00, 0x00, 0x00, 0x06, static_cast<uint8_t>(app >> 8),
                        static_cast<uint8_t>(app), static_cast<uint8_t>(container >> 8),
                        static_cast<uint8_t>(container), 0x08, 0x00};
    const Bytes command = serial ? tvsim::buildModuleFrame(apdu, false) : apdu;
    Bytes reply(1024);
    uint64_t len = reply.size();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(COSRET_OK, skf->sendCommand(dev, &options, command.data(), command.size(), reply.data(), &len));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 15s) << "the key's work was not waited for";
    reply.resize(len);
    if (serial) {
        // The whole frame of the line: its head, the APDU's answer and the CRC.
        ASSERT_LT(10u, reply.size());
        reply = Bytes(reply.begin() + 8, reply.end() - 2);
    }
    // The public key (bit length, modulus, exponent), then 90 00.
    ASSERT_EQ(4u + 256 + 4 + 2, reply.size());
    EXPECT_EQ((Bytes{0x90, 0x00}), Bytes(reply.end() - 2, reply.end()));

    uint8_t type = 0xFF;
    uint32_t bits = 0;
    uint8_t exported[600];
    uint64_t exportedLen = sizeof exported;
    ASSERT_EQ(COSRET_OK, skf->exportPublicKey(dev, &options, app, container, 1, &type, &bits, exported, &exportedLen));
    EXPECT_EQ(0, type);
    EXPECT_EQ(2048u, bits);
    EXPECT_EQ(Bytes(reply.begin() + 4, reply.end() - 2), Bytes(exported, exported + exportedLen));
    EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, &options));
}

INSTANTIATE_TEST_SUITE_P(Keys, SKFKeyLongCommand, ::testing::Values(kNodeKeys[3], kNodeKeys[0], kNodeKeys[5]),
                         [](const ::testing::TestParamInfo<NodeKey>& p) { return std::string(p.param.name); });

}  // namespace
