// Lines whose answers carry no id, opened the way an application opens them: the
// function interface's connect of the real COS type (so the builder puts the line's
// step proof on its binding and the line is named), the unchanged transports, and a
// simulator behind each on emulated hardware. Serial module: COS 20 on an emulated
// tty. HID module: COS 24 on an emulated HID node. Vendor-USB module: COS 172 on an
// emulated bulk node. HID smart key: COS 9 on an emulated HID node.
//
// Every simulator logs each command with its answer: when it had the command, when
// the answer was ready and when it went to the host. A call that succeeded must have
// reported the answer to its own command, and that answer came and went within the
// call: the command was had after the call began and its answer went out before the
// call returned. Checker says whether one did.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI.h"
#include "COSAPI_Biometric.h"
#include "COSInstance.h"
#include "COSKeyFile.h"
#include "CommTime.h"
#include "DeviceIoTestHook.h"
#include "FpModuleHid.h"
#include "FpModuleTty.h"
#include "FpModuleUsb.h"
#include "HidEWallet.h"
#include "HidKeySim.h"
#include "HidKeyUsb.h"
#include "SKFAPI.h"
#include "SerialComm.h"
#include "SkfKeyUsb.h"
#include "TtySim.h"
#include "USBWBF.h"
#include "tv_usbids.h"

namespace steptest {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

inline std::string hexOf(const Bytes& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (uint8_t x : b) {
        s.push_back(digits[x >> 4]);
        s.push_back(digits[x & 15]);
    }
    return s;
}

// One command and the device's answer, as a simulator logged them, whatever the device.
struct Answer {
    uint8_t code = 0;   // module command; smart-key INS
    Bytes request;      // module: the command's data; key: the whole APDU
    uint8_t status = 0; // module: the status byte
    uint16_t sw = 0;    // key: the status word
    Bytes data;         // the answer's data (key: without the status word)
    bool lost = false;
    Clock::time_point received{};
    Clock::time_point readyAt{};
    std::optional<Clock::time_point> delivered;
};

// The times and fate of an answer, as either simulator logs them.
template <class Seen>
void takeTimes(const Seen& e, Answer* a) {
    a->lost = e.lost;
    a->received = e.received;
    a->readyAt = e.readyAt;
    a->delivered = e.delivered;
}

inline std::vector<Answer> answersOf(const tvsim::FpModuleSim& sim) {
    std::vector<Answer> out;
    for (const auto& e : sim.exchanges()) {
        Answer a;
        a.code = e.command.code;
        a.request = e.command.data;
        a.status = e.status;
        a.data = e.data;
        takeTimes(e, &a);
        out.push_back(std::move(a));
    }
    return out;
}

inline std::vector<Answer> answersOf(skfsim::KeyEngine& engine) {
    std::lock_guard<std::mutex> lock(engine.mutex());
    std::vector<Answer> out;
    for (const auto& e : engine.exchanges) {
        Answer a;
        a.code = e.apdu.size() > 1 ? e.apdu[1] : 0;
        a.request = e.apdu;
        if (e.response.size() >= 2) {
            a.sw = static_cast<uint16_t>(e.response[e.response.size() - 2] << 8 | e.response.back());
            a.data.assign(e.response.begin(), e.response.end() - 2);
        }
        takeTimes(e, &a);
        out.push_back(std::move(a));
    }
    return out;
}

// The span of one call on the test's thread.
struct Window {
    Clock::time_point start;
    Clock::time_point end;
};

template <class Call>
COSRet timed(Window* w, Call call) {
    w->start = Clock::now();
    const COSRet rc = call();
    w->end = Clock::now();
    return rc;
}

// The answers a call may have taken as its own: to a command `code` the device had
// after the call began, gone to the host before it returned.
inline std::vector<Answer> withinCall(const std::vector<Answer>& log, const Window& w, uint8_t code) {
    std::vector<Answer> out;
    for (const Answer& a : log) {
        if (a.code != code || a.lost || a.received < w.start || !a.delivered || *a.delivered > w.end) continue;
        out.push_back(a);
    }
    return out;
}

// The log as a trace, times in ms from the call's start (for the messages of a failed check).
inline std::string traceOf(const std::vector<Answer>& log, const Window& w) {
    const auto ms = [&](Clock::time_point t) {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(t - w.start).count());
    };
    std::ostringstream out;
    out << "call ended at " << ms(w.end) << "; answers (code status/sw had ready out):";
    for (const Answer& a : log) {
        if (a.received + 60s < w.start) continue;
        out << "\n  " << std::hex << int(a.code) << std::dec << " " << (a.sw ? int(a.sw) : int(a.status)) << " "
            << ms(a.received) << " " << (a.lost ? std::string("lost") : ms(a.readyAt)) << " "
            << (a.delivered ? ms(*a.delivered) : std::string("-")) << " " << hexOf(a.data).substr(0, 24);
    }
    return out.str();
}

// Waits until no answer a device took on (as `log` gives them) is still to come, within
// `within`; false when one still is by then.
inline bool settleAnswers(const std::function<std::vector<Answer>()>& log, std::chrono::milliseconds within) {
    const auto until = Clock::now() + within;
    for (;;) {
        const auto now = Clock::now();
        bool held = false;
        for (const Answer& a : log())
            if (!a.lost && a.readyAt > now) held = true;
        if (!held) return true;
        if (now > until) return false;
        std::this_thread::sleep_for(10ms);
    }
}

// Whether one of the call's own answers to `code` is what the call reported.
inline bool reportedOwn(const std::vector<Answer>& log, const Window& w, uint8_t code,
                        const std::function<bool(const Answer&)>& reported) {
    for (const Answer& a : withinCall(log, w, code))
        if (reported(a)) return true;
    return false;
}

// The module status byte behind a press or progress result of a poll; 0 for OK.
inline std::optional<uint8_t> progressStatus(COSRet rc) {
    switch (rc) {
    case COSRET_OK: return 0x00;
    case COSRET_DEV_WAITING: return 0xE0;
    case COSRET_DEV_FP_GOOD_FINGER: return 0xE4;
    case COSRET_DEV_FP_REDUNDANT: return 0xE5;
    case COSRET_DEV_FP_BAD_IMAGE: return 0xE6;
    case COSRET_DEV_FP_NO_FINGER: return 0xE7;
    case COSRET_DEV_FP_NOT_FULL_FINGER: return 0xE8;
    case COSRET_DEV_FP_WAIT_FINGEROFF: return 0xEB;
    default: return std::nullopt;
    }
}

inline bool isProgress(COSRet rc) { return rc != COSRET_OK && progressStatus(rc).has_value(); }

// Decodes the module's index bitmap as the module means it.
inline std::vector<uint64_t> bitmapIndexes(const Bytes& bitmap) {
    std::vector<uint64_t> out;
    for (size_t i = 0; i < bitmap.size() * 8; ++i)
        if (bitmap[i / 8] & (1u << (i % 8))) out.push_back(i);
    return out;
}

inline std::string keyFilePath(const char* prefix) {
    const char* dir = std::getenv("TV_TEST_OUTPUT_DIR");
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(prefix) + "-" + test->test_suite_name() + "-" + test->name() + ".json";
    std::replace(name.begin(), name.end(), '/', '_');  // parameterised names
    return std::string(dir ? dir : "/tmp") + "/" + name;
}

// Enumerates and connects the element of COS type `cos` whose path holds `path`.
inline void connectListed(_cosDeviceContext* options, _COSAPI_COSTYPE cos, const std::string& path,
                          _COSAPIContext** context) {
    _COSAPI_ENUM_ELEMENT elements[16];
    uint64_t count = 16;
    ASSERT_EQ(COSRET_OK, COSAPI_EnumDevice(options, elements, &count));
    for (uint64_t i = 0; i < count && i < 16; ++i) {
        if (elements[i].cosType != cos || std::string(elements[i].devName).find(path) == std::string::npos) continue;
        ASSERT_EQ(COSRET_OK, COSAPI_Connect(&elements[i], options, context));
        return;
    }
    FAIL() << "COS type " << cos << " not enumerated on " << path;
}

// ---------------------------------------------------------------- module lines

enum class Carrier { Serial, Hid, Usb };

inline const char* carrierName(Carrier c) {
    switch (c) {
    case Carrier::Serial: return "serial";
    case Carrier::Hid: return "HID";
    case Carrier::Usb: return "vendor USB";
    }
    return "?";
}

// What a module command waits for its answer on each carrier (the operations' own
// time-outs, and the caller's options where an operation takes those), in ms.
struct Bounds {
    uint64_t command;     // system parameters, version, list, enroll and verify starts
    uint64_t enrollPoll;
    uint64_t verifyPoll;
    uint64_t abort;
    uint64_t remove;      // deletes: the caller's options on every carrier
};

// A module simulator on one carrier, connected through the function interface.
class ModuleLine {
public:
    static constexpr uint64_t kOptionsMs = 600;  // the caller's time-out, where an operation takes it

    explicit ModuleLine(Carrier carrier) : m_carrier(carrier) {}
    ~ModuleLine() { close(); }
    ModuleLine(const ModuleLine&) = delete;
    ModuleLine& operator=(const ModuleLine&) = delete;

    Carrier carrier() const { return m_carrier; }
    Bounds bounds() const {
        switch (m_carrier) {
        case Carrier::Serial: return {300, 800, 800, 500, kOptionsMs};
        case Carrier::Hid: return {3000, 3000, 900, 1000, 3000};
        case Carrier::Usb: return {kOptionsMs, 2000, 2000, kOptionsMs, kOptionsMs};
        }
        return {};
    }
    // The proof's own least wait (the module's signing time).
    static constexpr uint64_t kProofMs = 800;

    // publicKeys false: the key file lacks the keys that check the module's signature,
    // so the line cannot prove its step and leaves late answers to its transport.
    void open(uint64_t seed, bool publicKeys = true) {
        m_cfg.keys = tvsim::FpModuleKeys::fromSeed(seed + 40);
        m_cfg.seed = seed;
        m_cfg.pressCount = 3;
        m_cfg.pressCount2 = 3;
        m_keyFile = keyFilePath("step");
        std::string keys = m_cfg.keys.keyFileJson();
        if (!publicKeys) {
            std::istringstream lines(keys);
            std::string line, kept;
            while (std::getline(lines, line))
                if (line.find("device_auth_public_key") == std::string::npos &&
                    line.find("image_module_public_key") == std::string::npos)
                    kept += line + "\n";
            keys = kept;
        }
        std::ofstream(m_keyFile) << keys;
        COSCommon_SetKeyFilePath(m_keyFile.c_str());
        m_options.timeoutGiven = 1;
        m_options.timeoutMs = kOptionsMs;
        DeviceIo_Test_ClearTable();
        _COSAPI_ENUM_ELEMENT element{};
        m_cfg.link = m_carrier == Carrier::Serial ? tvsim::FpLink::Serial
                     : m_carrier == Carrier::Hid  ? tvsim::FpLink::Frame
                                                  : tvsim::FpLink::Usb;
        m_sim = std::make_shared<tvsim::FpModuleSim>(m_cfg);
        switch (m_carrier) {
        case Carrier::Serial: {
            ASSERT_TRUE(ttysim::TtyTestbed::available()) << "runs under the umockdev preload library";
            ASSERT_EQ(DEVIORET_OK, DeviceIo_AddUserDeviceType(tvsim::FpModuleTty::kSerialType, &g_SerailComm_FuncList));
            m_ttyBed = std::make_unique<ttysim::TtyTestbed>(m_bed.umockdevTestbed());
            m_tty = std::make_unique<tvsim::FpModuleTty>(*m_ttyBed, m_sim);
            m_options.baudRate = 115200;
            m_options.dataBits = 3;
            // A serial port lists as every COS type a line may carry: the element names its own.
            element.cosType = kSerialCOS;
            std::strncpy(element.devName, m_tty->path().c_str(), sizeof element.devName - 1);
            ASSERT_EQ(COSRET_OK, COSAPI_Connect(&element, &m_options, &m_context));
            break;
        }
        case Carrier::Hid:
            ASSERT_EQ(DEVIORET_OK, DeviceIo_AddUserDeviceType(kHidLine, &g_Hid_FPModule_FuncList));
            m_hid = std::make_unique<tvsim::FpModuleHid>(m_bed, m_sim);
            connectListed(&m_options, kHidCOS, m_hid->path(), &m_context);
            break;
        case Carrier::Usb:
            ASSERT_EQ(DEVIORET_OK, DeviceIo_AddUserDeviceType(kUsbLine, &g_USBWBF_Common80_FuncList));
            m_usb = std::make_unique<tvsim::FpModuleUsb>(m_bed, m_sim);
            connectListed(&m_options, kUsbCOS, m_usb->path(), &m_context);
            break;
        }
        ASSERT_NE(nullptr, m_context);
    }

    void close() {
        if (m_context) COSAPI_DisConnect(m_context, nullptr);
        m_context = nullptr;
        if (m_sim) m_sim->setAnswerPlan(nullptr);
        m_tty.reset();
        m_ttyBed.reset();
        m_hid.reset();
        m_usb.reset();
        if (!m_keyFile.empty()) {
            COSCommon_SetKeyFilePath(nullptr);
            std::remove(m_keyFile.c_str());
            m_keyFile.clear();
            DeviceIo_Test_RestoreTable();
        }
    }

    tvsim::FpModuleSim& sim() { return *m_sim; }
    _COSAPIContext* context() { return m_context; }
    // The module's device path (the USB carriers').
    std::string path() const { return m_usb ? m_usb->path() : m_hid ? m_hid->path() : std::string(); }
    _cosDeviceContext* options() { return &m_options; }
    std::vector<Answer> log() const { return answersOf(*m_sim); }

    // Waits until every answer the module took on is ready to go (or lost): no held
    // answer is still to come. On the serial line each answer goes out as it gets ready;
    // on the USB carriers it waits for the host's next read.
    bool settle(std::chrono::milliseconds within) {
        const auto until = Clock::now() + within;
        for (;;) {
            const auto now = Clock::now();
            bool held = false;
            for (const auto& e : m_sim->exchanges())
                if (!e.lost && (e.readyAt > now || (m_carrier == Carrier::Serial && !e.delivered))) held = true;
            if (!held) return true;
            if (now > until) return false;
            std::this_thread::sleep_for(10ms);
        }
    }

private:
    static constexpr _COSAPI_COSTYPE kSerialCOS = 20;
    static constexpr _DEV_DEVTYPE kHidLine = 29;
    static constexpr _COSAPI_COSTYPE kHidCOS = 24;
    static constexpr _DEV_DEVTYPE kUsbLine = 106;
    static constexpr _COSAPI_COSTYPE kUsbCOS = 172;

    Carrier m_carrier;
    // Last in, first out: the testbed outlives the attachments on it.
    usbsim::UsbTestbed m_bed;
    std::unique_ptr<ttysim::TtyTestbed> m_ttyBed;
    tvsim::FpModuleConfig m_cfg;
    std::shared_ptr<tvsim::FpModuleSim> m_sim;
    std::unique_ptr<tvsim::FpModuleTty> m_tty;
    std::unique_ptr<tvsim::FpModuleHid> m_hid;
    std::unique_ptr<tvsim::FpModuleUsb> m_usb;
    std::string m_keyFile;
    _cosDeviceContext m_options{};
    _COSAPIContext* m_context = nullptr;
};

// ---------------------------------------------------------------- the HID smart key

class KeyLine {
public:
    // Every APDU of the key waits this long (real ms; the HID bounds are libusb's).
    static constexpr uint64_t kApduMs = 10000;
    static constexpr uint64_t kProofMs = 2000;
    static constexpr size_t kRandomLen = 8;

    ~KeyLine() { close(); }

    void open(uint64_t seed) {
        ASSERT_TRUE(usbsim::UsbTestbed::available()) << "runs under the umockdev preload library";
        engine.seed(static_cast<uint32_t>(seed));
        engine.devInfo = skfsim::DevInfoBlock("STEP-KEY-" + std::to_string(seed % 1000), 0x03, 0x01);
        skfsim::HidLayout layout;
        m_front = std::make_unique<skfsim::HidFront>(&engine, layout);
        usbsim::UsbDeviceConfig config;
        config.device.vendorId = TV_USB_VID_MAKER;
        config.device.productId = 0x100C;
        config.deviceAddress = 21;
        config.device.interfaces = {usbsim::hidInterface(0, 0x81, 0x02)};
        m_bed.add(config, skfsim::UsbModel(m_front.get(), 0x81, 0x02));
        connectListed(&m_options, kCOS, "", &m_context);
    }

    void close() {
        if (m_context) COSAPI_DisConnect(m_context, nullptr);
        m_context = nullptr;
        std::lock_guard<std::mutex> lock(engine.mutex());
        engine.answerPlan = nullptr;
    }

    SKFAPI* skf() { return m_context->instance->m_skfAPI; }
    void* dev() { return m_context->devHandle; }
    _COSAPIContext* context() { return m_context; }
    _cosDeviceContext* options() { return &m_options; }
    std::vector<Answer> log() { return answersOf(engine); }

    bool settle(std::chrono::milliseconds within) {
        return settleAnswers([this] { return log(); }, within);
    }

    skfsim::KeyEngine engine;

private:
    static constexpr _COSAPI_COSTYPE kCOS = 9;
    usbsim::UsbTestbed m_bed;
    std::unique_ptr<skfsim::KeyFront> m_front;
    _cosDeviceContext m_options{};
    _COSAPIContext* m_context = nullptr;
};

// ---------------------------------------------------------------- HID lines that count what they are owed
//
// The HID fingerprint keys (COS 7, index line; COS 16, module key), the legacy key
// (COS 70) and the multi-card reader (COS 21), through the function interface on an
// emulated HID node. Their command sets have no exchange whose answer only it can
// have: the transport counts the answer the device still owes. The device's side
// decides, per command, when its answer goes out or whether it never does, and logs
// every command with its answer and times, as the module and key rigs do.

enum class HidLine { IndexKey, ModuleKey, LegacyKey, Reader };

inline const char* hidLineName(HidLine l) {
    switch (l) {
    case HidLine::IndexKey: return "index key (COS 7)";
    case HidLine::ModuleKey: return "module key (COS 16)";
    case HidLine::LegacyKey: return "legacy key (COS 70)";
    case HidLine::Reader: return "multi-card reader (COS 21)";
    }
    return "?";
}

class HidKeyLine {
    HidLine m_line;
    bool m_usbhidBound;

public:
    // Every command of these lines waits this long for its answer (real ms: the HID
    // transport's bounds are libusb's).
    static constexpr uint64_t kCommandMs = 10000;
    static constexpr uint8_t kReaderSlot = 2;

    // How one answer goes: late by delayMs, or never.
    struct Plan {
        uint32_t delayMs = 0;
        bool lost = false;
    };
    using Planner = std::function<Plan(const Bytes& request)>;

    // usbhidBound: the device is plugged in as a real machine has it, the kernel's HID
    // driver bound to its interface (the transport takes the interface over at its
    // first transfer and gives it back at every disconnect).
    explicit HidKeyLine(HidLine line, bool usbhidBound = false)
        : m_line(line), m_usbhidBound(usbhidBound),
          key(line == HidLine::ModuleKey ? hidkeysim::KeyLine::Module : hidkeysim::KeyLine::Index) {
        hidkeysim::MultiCardReader::Card card;
        card.atr = {0x3B, 0x8F, 0x80, 0x01};
        card.respond = [this](const Bytes& apdu) {
            // GET CHALLENGE: eight bytes of the card's own counting sequence.
            if (apdu.size() >= 2 && apdu[1] == 0x84) {
                Bytes challenge;
                for (int i = 0; i < 8; ++i) challenge.push_back(static_cast<uint8_t>(m_challenges * 8 + i));
                ++m_challenges;
                challenge.push_back(0x90);
                challenge.push_back(0x00);
                return challenge;
            }
            return Bytes{0x6D, 0x00};
        };
        reader.slots[kReaderSlot] = card;
        legacy.information = Bytes(25, 0);
        for (int i = 0; i < 8; ++i) legacy.information[9 + i] = static_cast<uint8_t>(0xA0 + i);
    }
    ~HidKeyLine() { close(); }
    HidKeyLine(const HidKeyLine&) = delete;
    HidKeyLine& operator=(const HidKeyLine&) = delete;

    HidLine line() const { return m_line; }

    // Plugs the device in at a fresh address and connects to it.
    void open() {
        ASSERT_TRUE(usbsim::UsbTestbed::available()) << "runs under the umockdev preload library";
        hidkeysim::HidKeyUsbConfig config = configOf(m_line);
        config.address = m_nextAddress++;
        config.usbhidBound = m_usbhidBound;
        m_node = std::make_unique<hidkeysim::HidKeyUsb>(
            m_bed, config, [this](const Bytes& frame) { return answerOf(frame); });
        connectListed(&m_options, cosOf(m_line), m_node->device().path(0), &m_context);
        ASSERT_NE(nullptr, m_context);
    }

    // The device is pulled out and put back: it comes back under a new address.
    void replug() {
        close();
        open();
    }

    // A new connection to the same device (the usual cure for a time-out).
    void reconnect() {
        if (m_context) COSAPI_DisConnect(m_context, nullptr);
        m_context = nullptr;
        connectListed(&m_options, cosOf(m_line), m_node->device().path(0), &m_context);
        ASSERT_NE(nullptr, m_context);
    }

    // Whether the kernel's HID driver holds the interface now.
    bool usbhidHolds() { return m_node->device().kernelDriver(0) == usbsim::kHidDriver; }

    void close() {
        if (m_context) COSAPI_DisConnect(m_context, nullptr);
        m_context = nullptr;
        m_node.reset();
    }

    // Runs f with the device's lock held: the simulators and the plan are used under it.
    template <class F>
    auto locked(F f) {
        auto guard = m_node->device().lock();
        return f();
    }
    void plan(Planner p) {
        locked([&] { m_planner = std::move(p); });
    }

    _COSAPIContext* context() { return m_context; }
    _cosDeviceContext* options() { return &m_options; }
    FPAPI* fp() { return m_context->instance->m_fpAPI; }
    ReaderAPI* readerApi() { return m_context->instance->m_readerAPI; }
    void* handle() { return m_context->devHandle; }

    std::vector<Answer> log() {
        std::lock_guard<std::mutex> lock(m_logMutex);
        return m_log;
    }

    // The report layer's fault knobs; under locked().
    usbsim::HidReportModel& reports() { return m_node->reports(); }

    // Transfers the host made on the device's endpoints so far.
    unsigned inTransfers() { return transfers(m_node->device().stats(), 0x81); }
    unsigned outTransfers() { return transfers(m_node->device().stats(), 0x02); }

    // Waits until no answer the device took on is still to come.
    bool settle(std::chrono::milliseconds within) {
        return settleAnswers([this] { return log(); }, within);
    }

    hidkeysim::FingerKey key;
    hidkeysim::LegacyKey legacy;
    hidkeysim::MultiCardReader reader;

private:
    static hidkeysim::HidKeyUsbConfig configOf(HidLine l) {
        switch (l) {
        case HidLine::IndexKey: return hidkeysim::HidKeyUsb::indexKey();
        case HidLine::ModuleKey: return hidkeysim::HidKeyUsb::moduleKey();
        case HidLine::LegacyKey: return hidkeysim::HidKeyUsb::legacyKey();
        case HidLine::Reader: return hidkeysim::HidKeyUsb::multiCard();
        }
        return {};
    }
    static unsigned transfers(const usbsim::UsbSimStats& stats, uint8_t endpoint) {
        const auto it = stats.submits.find(endpoint);
        return it == stats.submits.end() ? 0 : it->second;
    }
    static _COSAPI_COSTYPE cosOf(HidLine l) {
        switch (l) {
        case HidLine::IndexKey: return 7;
        case HidLine::ModuleKey: return 16;
        case HidLine::LegacyKey: return 70;
        case HidLine::Reader: return 21;
        }
        return 0;
    }

    // Under the device's lock, as the frame arrives.
    std::optional<usbsim::HidReportModel::TimedReply> answerOf(const Bytes& frame) {
        Bytes reply;
        switch (m_line) {
        case HidLine::IndexKey:
        case HidLine::ModuleKey: reply = key.answer(frame); break;
        case HidLine::LegacyKey: reply = legacy.answer(frame); break;
        case HidLine::Reader: reply = reader.answer(frame); break;
        }
        const Plan p = m_planner ? m_planner(frame) : Plan{};
        Answer a;
        a.code = frame.size() > 1 ? frame[1] : 0;
        a.request = frame;
        if (reply.size() >= 2) {
            a.sw = static_cast<uint16_t>(reply[reply.size() - 2] << 8 | reply.back());
            a.data.assign(reply.begin(), reply.end() - 2);
        }
        a.lost = p.lost;
        a.received = Clock::now();
        a.readyAt = a.received + std::chrono::milliseconds(p.delayMs);
        size_t at = 0;
        {
            std::lock_guard<std::mutex> lock(m_logMutex);
            at = m_log.size();
            m_log.push_back(a);
        }
        if (p.lost) return std::nullopt;
        usbsim::HidReportModel::TimedReply timed;
        timed.frame = reply;
        timed.readyAt = a.readyAt;
        timed.sent = [this, at] {
            std::lock_guard<std::mutex> lock(m_logMutex);
            m_log[at].delivered = Clock::now();
        };
        return timed;
    }

    usbsim::UsbTestbed m_bed;  // outlives the node on it
    std::unique_ptr<hidkeysim::HidKeyUsb> m_node;
    Planner m_planner;
    unsigned m_challenges = 0;
    uint8_t m_nextAddress = 50;
    std::mutex m_logMutex;
    std::vector<Answer> m_log;
    _cosDeviceContext m_options{};
    _COSAPIContext* m_context = nullptr;
};

// ---------------------------------------------------------------- checked calls
//
// Each runs one call of the function interface and, when the call succeeded (or
// reported a press), checks that what it reported is the answer to its own command
// (reportedOwn). A failure is not looked at here: while answers come late, failing is
// what a call may honestly do.

namespace moccode {
constexpr uint8_t kSysParam = 0xA1, kVersion = 0xA9, kList = 0x1F, kEnroll = 0x31, kVerifyRange = 0x32;
constexpr uint8_t kPoll = 0xF1, kAbort = 0xF2, kDelete = 0x0C, kSign = 0xB4;
}  // namespace moccode

inline Bytes be16(uint64_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline COSRet checkedVersion(ModuleLine& line, std::string* version = nullptr) {
    _COSAPI_DevInfo info{};
    Window w;
    const COSRet rc = timed(&w, [&] { return COSAPI_GetDeviceInfo(line.context(), line.options(), 0x8000, &info); });
    if (rc == COSRET_OK) {
        const std::string got(info.szVersion);
        EXPECT_TRUE(reportedOwn(line.log(), w, moccode::kVersion, [&](const Answer& a) {
            return a.status == 0 && std::string(a.data.begin(), a.data.end()) == got;
        })) << "version \"" << got << "\" is not the answer to its own query; " << traceOf(line.log(), w);
        if (version) *version = got;
    }
    return rc;
}

inline COSRet checkedSerial(ModuleLine& line, Bytes* serial = nullptr) {
    _COSAPI_DevInfo info{};
    Window w;
    const COSRet rc = timed(&w, [&] { return COSAPI_GetDeviceInfo(line.context(), line.options(), 0x8, &info); });
    if (rc == COSRET_OK) {
        const Bytes got(info.pbSerialNumber, info.pbSerialNumber + 32);
        EXPECT_TRUE(reportedOwn(line.log(), w, moccode::kSysParam, [&](const Answer& a) {
            return a.status == 0 && a.data.size() >= 38 && Bytes(a.data.begin() + 6, a.data.begin() + 38) == got;
        })) << "serial number " << hexOf(got) << " is not the answer to its own query; " << traceOf(line.log(), w);
        if (serial) *serial = got;
    }
    return rc;
}

inline COSRet checkedList(ModuleLine& line, std::vector<uint64_t>* listed = nullptr) {
    _COSAPI_FPRecord records[64] = {};
    uint64_t count = 64;
    Window w;
    const COSRet rc = timed(&w, [&] { return COSAPI_GetFPList(line.context(), line.options(), records, &count); });
    if (rc == COSRET_OK) {
        std::vector<uint64_t> got;
        for (uint64_t i = 0; i < count && i < 64; ++i) got.push_back(records[i].data.fingerIndex);
        std::ostringstream shown;
        for (uint64_t i : got) shown << i << ' ';
        EXPECT_TRUE(reportedOwn(line.log(), w, moccode::kList, [&](const Answer& a) {
            return a.status == 0 && bitmapIndexes(a.data) == got;
        })) << "records { " << shown.str() << "} are not the answer to their own list; " << traceOf(line.log(), w);
        if (listed) *listed = got;
    }
    return rc;
}

inline COSRet checkedEnrollStart(ModuleLine& line, uint16_t index) {
    _COSAPI_EnrollFPMessage enroll{};
    COSAPI_InitFPRecord_Index(&enroll.record, index);
    enroll.pressCount = 3;
    Window w;
    const COSRet rc = timed(&w, [&] { return COSAPI_EnrollFP(line.context(), line.options(), &enroll); });
    if (rc == COSRET_OK) {
        EXPECT_TRUE(reportedOwn(line.log(), w, moccode::kEnroll, [&](const Answer& a) {
            return a.status == 0 && a.request.size() >= 2 && Bytes(a.request.begin(), a.request.begin() + 2) == be16(index);
        })) << "enroll into " << index << " accepted by another command's answer; " << traceOf(line.log(), w);
    }
    return rc;
}

// A poll of the enroll into `index` with `finger`: no completion without the record.
// The index a completion reports is the one the host saw the module accept
// (`accepted`: the start succeeded); after a start whose answer the host did not take
// it is whatever was accepted before.
inline COSRet checkedEnrollPoll(ModuleLine& line, uint16_t index, uint32_t finger, bool accepted = true) {
    _COSAPI_FPRecord record{};
    Window w;
    const COSRet rc = timed(&w, [&] { return COSAPI_GetEnrollFPState(line.context(), line.options(), &record); });
    if (const auto status = progressStatus(rc)) {
        EXPECT_TRUE(reportedOwn(line.log(), w, moccode::kPoll, [&](const Answer& a) { return a.status == *status; }))
            << "enroll poll result 0x" << std::hex << rc << " is not the answer to its own poll; " << traceOf(line.log(), w);
    }
    if (rc == COSRET_OK) {
        const auto held = line.sim().records();
        const auto at = held.find(index);
        EXPECT_TRUE(at != held.end() && at->second == finger)
            << "enroll into " << index << " reported complete, the module holds no such record";
        if (accepted) {
            EXPECT_EQ(index, record.data.fingerIndex);
        }
    }
    return rc;
}

inline COSRet checkedVerifyStart(ModuleLine& line, uint16_t first, uint16_t count) {
    _COSAPI_VerifyFPMessage verify{};
    verify.type = COSAPI_VERIFY_RANGE;
    COSAPI_InitFPRecord_Index(&verify.data.record, first);
    verify.rangeCount = count;
    Window w;
    const COSRet rc = timed(&w, [&] { return COSAPI_VerifyFP(line.context(), line.options(), &verify); });
    if (rc == COSRET_OK) {
        EXPECT_TRUE(reportedOwn(line.log(), w, moccode::kVerifyRange, [&](const Answer& a) {
            return a.status == 0 && a.request == be16(first) + be16(count);
        })) << "verify accepted by another command's answer; " << traceOf(line.log(), w);
    }
    return rc;
}

// A poll of a verify of `finger` pressed with `score`: a match must be the answer to
// this poll, name a record of that finger, and carry that score.
inline COSRet checkedVerifyPoll(ModuleLine& line, uint32_t finger, uint16_t score) {
    _COSAPI_VerifyFPResult result{};
    uint64_t count = 1;
    Window w;
    const COSRet rc =
        timed(&w, [&] { return COSAPI_GetVerifyFPState(line.context(), line.options(), &result, &count); });
    if (const auto status = progressStatus(rc)) {
        EXPECT_TRUE(reportedOwn(line.log(), w, moccode::kPoll, [&](const Answer& a) {
            return a.status == *status && (rc != COSRET_OK || a.data == be16(result.record.data.fingerIndex) +
                                                                             be16(static_cast<uint64_t>(result.result)));
        })) << "verify poll result 0x" << std::hex << rc << " is not the answer to its own poll; " << traceOf(line.log(), w);
    }
    if (rc == COSRET_OK) {
        const auto held = line.sim().records();
        const auto at = held.find(static_cast<uint16_t>(result.record.data.fingerIndex));
        EXPECT_TRUE(at != held.end() && at->second == finger)
            << "finger " << finger << " matched record " << result.record.data.fingerIndex << ", not its own";
        EXPECT_EQ(score, result.result);
    }
    return rc;
}

inline COSRet checkedAbort(ModuleLine& line) {
    Window w;
    const COSRet rc = timed(&w, [&] { return COSAPI_AbortFP(line.context(), line.options()); });
    if (rc == COSRET_OK) {
        EXPECT_TRUE(reportedOwn(line.log(), w, moccode::kAbort, [&](const Answer& a) { return a.status == 0; }))
            << "abort confirmed by another command's answer; " << traceOf(line.log(), w);
    }
    return rc;
}

inline COSRet checkedDelete(ModuleLine& line, uint16_t index) {
    _COSAPI_FPRecord record{};
    COSAPI_InitFPRecord_Index(&record, index);
    Window w;
    const COSRet rc = timed(&w, [&] { return COSAPI_DeleteFP(line.context(), line.options(), &record, 1); });
    if (rc == COSRET_OK) {
        EXPECT_TRUE(reportedOwn(line.log(), w, moccode::kDelete, [&](const Answer& a) {
            return a.status == 0 && a.request == be16(index) + be16(1);
        })) << "delete of " << index << " confirmed by another command's answer; " << traceOf(line.log(), w);
    }
    return rc;
}

inline std::vector<uint64_t> heldIndexes(ModuleLine& line) {
    std::vector<uint64_t> out;
    for (const auto& r : line.sim().records()) out.push_back(r.first);
    return out;
}

// Once every late answer has come, the line is in step: queries that each have an
// answer of their own get it, at once.
inline void expectInStep(ModuleLine& line) {
    ASSERT_TRUE(line.settle(30s));
    std::string version;
    EXPECT_EQ(COSRET_OK, checkedVersion(line, &version));
    EXPECT_EQ(line.sim().version(), version);
    Bytes serial;
    EXPECT_EQ(COSRET_OK, checkedSerial(line, &serial));
    EXPECT_EQ(line.sim().serial(), serial);
    std::vector<uint64_t> listed;
    EXPECT_EQ(COSRET_OK, checkedList(line, &listed));
    EXPECT_EQ(heldIndexes(line), listed);
}

// The smart key's calls: device information (80 04), a challenge (80 50) and a raw
// challenge APDU, each checked like the module's.
inline COSRet checkedKeyInfo(KeyLine& key) {
    _COSAPI_SKF_DevInfo info{};
    Window w;
    const COSRet rc = timed(&w, [&] { return key.skf()->getDevInfo(key.dev(), key.options(), &info); });
    if (rc == COSRET_OK) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
        const Bytes got(bytes, bytes + COSAPI_SKF_DEVINFO_WIRE_SIZE);
        EXPECT_TRUE(reportedOwn(key.log(), w, 0x04, [&](const Answer& a) {
            return a.sw == 0x9000 && a.data.size() >= got.size() && Bytes(a.data.begin(), a.data.begin() + static_cast<long>(got.size())) == got;
        })) << "device information is not the answer to its own APDU; " << traceOf(key.log(), w);
    }
    return rc;
}

inline COSRet checkedKeyRandom(KeyLine& key, Bytes* random = nullptr) {
    Bytes got(KeyLine::kRandomLen);
    Window w;
    const COSRet rc = timed(&w, [&] { return key.skf()->genRandom(key.dev(), key.options(), got.data(), got.size()); });
    if (rc == COSRET_OK) {
        EXPECT_TRUE(reportedOwn(key.log(), w, 0x50, [&](const Answer& a) {
            return a.sw == 0x9000 && a.data.size() >= got.size() && Bytes(a.data.begin(), a.data.begin() + static_cast<long>(got.size())) == got;
        })) << "random bytes " << hexOf(got) << " are not the answer to their own challenge; " << traceOf(key.log(), w);
        if (random) *random = got;
    }
    return rc;
}

inline COSRet checkedKeyRaw(KeyLine& key, const Bytes& apdu) {
    uint8_t reply[512];
    uint64_t len = sizeof reply;
    Window w;
    const COSRet rc =
        timed(&w, [&] { return COSAPI_SendCommand(key.context(), key.options(), apdu.data(), apdu.size(), reply, &len); });
    if (rc == COSRET_OK) {
        const Bytes got(reply, reply + len);
        EXPECT_TRUE(reportedOwn(key.log(), w, apdu[1], [&](const Answer& a) {
            Bytes whole = a.data;
            whole.push_back(static_cast<uint8_t>(a.sw >> 8));
            whole.push_back(static_cast<uint8_t>(a.sw));
            return a.request == apdu && whole == got;
        })) << "reply " << hexOf(got) << " is not the answer to its own APDU; " << traceOf(key.log(), w);
    }
    return rc;
}

// The HID lines' calls, each checked like the module's: a call that succeeds reports
// its own command's answer.

constexpr uint8_t kInsState = 0x75, kInsVerify = 0x72, kInsList = 0x76, kInsVersion = 0x77, kInsSerial = 0x39;
constexpr uint8_t kInsInformation = 0x30, kInsReaderApdu = 0x22;

inline COSRet checkedFingerList(HidKeyLine& l, std::vector<Bytes>* listed = nullptr) {
    _COSAPI_FPRecord records[16] = {};
    uint64_t count = 16;
    Window w;
    const COSRet rc = timed(&w, [&] { return COSAPI_GetFPList(l.context(), l.options(), records, &count); });
    if (rc == COSRET_OK) {
        std::vector<Bytes> got;
        Bytes joined;
        for (uint64_t i = 0; i < count && i < 16; ++i) {
            Bytes one = l.line() == HidLine::IndexKey
                            ? Bytes{static_cast<uint8_t>(records[i].data.fingerIndex)}
                            : Bytes(records[i].data.fingerData, records[i].data.fingerData + records[i].dataLen);
            joined = joined + one;
            got.push_back(one);
        }
        EXPECT_TRUE(reportedOwn(l.log(), w, kInsList, [&](const Answer& a) { return a.sw == 0x9000 && a.data == joined; }))
            << "list " << hexOf(joined) << " is not the answer to its own command; " << traceOf(l.log(), w);
        if (listed) *listed = got;
    }
    for (auto& r : records) COSAPI_FreeFPRecord(&r);
    return rc;
}

inline COSRet checkedVerifyStart(HidKeyLine& l) {
    _COSAPI_VerifyFPMessage verify{};
    Window w;
    const COSRet rc = timed(&w, [&] { return COSAPI_VerifyFP(l.context(), l.options(), &verify); });
    if (rc == COSRET_OK) {
        EXPECT_TRUE(reportedOwn(l.log(), w, kInsVerify, [](const Answer& a) { return a.sw == 0x9000; }))
            << "verify start accepted by another command's answer; " << traceOf(l.log(), w);
    }
    return rc;
}

// A verify poll: a match or a refusal must be the state its own poll was answered with
// (and on the module key the identifiers its own second command gave).
inline COSRet checkedVerifyPoll(HidKeyLine& l) {
    _COSAPI_VerifyFPResult results[4] = {};
    uint64_t count = 4;
    Window w;
    const COSRet rc = timed(&w, [&] { return COSAPI_GetVerifyFPState(l.context(), l.options(), results, &count); });
    const auto stateWas = [&](uint8_t state) {
        return reportedOwn(l.log(), w, kInsState, [&](const Answer& a) {
            return a.sw == 0x9000 && a.request.size() > 2 && a.request[2] == 0x00 && !a.data.empty() && a.data[0] == state;
        });
    };
    if (rc == COSRET_OK) {
        EXPECT_TRUE(stateWas(0xE1)) << "a match that is not the answer to its own poll; " << traceOf(l.log(), w);
        if (l.line() == HidLine::ModuleKey && count > 0) {
            const Bytes id(results[0].record.data.fingerData, results[0].record.data.fingerData + 32);
            EXPECT_TRUE(reportedOwn(l.log(), w, kInsState, [&](const Answer& a) {
                return a.request.size() > 2 && a.request[2] == 0x01 && a.data.size() >= 32 &&
                       Bytes(a.data.begin(), a.data.begin() + 32) == id;
            })) << "matched identifier " << hexOf(id) << " is not its own poll's; " << traceOf(l.log(), w);
        }
    } else if (rc == COSRET_DEV_FP_COMMON_ERROR) {
        EXPECT_TRUE(stateWas(0xE2)) << "a refusal that is not the answer to its own poll; " << traceOf(l.log(), w);
    }
    for (auto& r : results) COSAPI_FreeFPRecord(&r.record);
    return rc;
}

inline COSRet checkedModuleSerial(HidKeyLine& l, Bytes* serial = nullptr) {
    _COSAPI_DevInfo info{};
    Window w;
    const COSRet rc = timed(&w, [&] { return COSAPI_GetDeviceInfo(l.context(), l.options(), 0x8, &info); });
    if (rc == COSRET_OK) {
        const Bytes got(info.pbSerialNumber, info.pbSerialNumber + 8);
        EXPECT_TRUE(reportedOwn(l.log(), w, kInsSerial, [&](const Answer& a) {
            return a.sw == 0x9000 && a.data.size() >= 8 && Bytes(a.data.begin(), a.data.begin() + 8) == got;
        })) << "serial " << hexOf(got) << " is not the answer to its own command; " << traceOf(l.log(), w);
        if (serial) *serial = got;
    }
    return rc;
}

inline COSRet checkedModuleVersion(HidKeyLine& l) {
    _COSAPI_DevInfo info{};
    Window w;
    const COSRet rc = timed(&w, [&] { return COSAPI_GetDeviceInfo(l.context(), l.options(), 0x8000, &info); });
    if (rc == COSRET_OK) {
        const std::string got(info.szVersion);
        EXPECT_TRUE(reportedOwn(l.log(), w, kInsVersion, [&](const Answer& a) {
            return a.sw == 0x9000 && std::string(a.data.begin(), a.data.end()) == got;
        })) << "version \"" << got << "\" is not the answer to its own command; " << traceOf(l.log(), w);
    }
    return rc;
}

inline COSRet checkedLegacySerial(HidKeyLine& l) {
    _COSAPI_DevInfo info{};
    Window w;
    const COSRet rc = timed(&w, [&] { return COSAPI_GetDeviceInfo(l.context(), l.options(), 0x8, &info); });
    if (rc == COSRET_OK) {
        const std::string got(reinterpret_cast<const char*>(info.pbSerialNumber));
        EXPECT_TRUE(reportedOwn(l.log(), w, kInsInformation, [&](const Answer& a) {
            return a.sw == 0x9000 && a.data.size() >= 17 && hexOf(Bytes(a.data.begin() + 9, a.data.begin() + 17)) == got;
        })) << "serial " << got << " is not the answer to its own command; " << traceOf(l.log(), w);
    }
    return rc;
}

inline COSRet checkedRaw(HidKeyLine& l, const Bytes& apdu, Bytes* reply = nullptr) {
    uint8_t out[512];
    uint64_t len = sizeof out;
    Window w;
    const COSRet rc =
        timed(&w, [&] { return COSAPI_SendCommand(l.context(), l.options(), apdu.data(), apdu.size(), out, &len); });
    if (rc == COSRET_OK) {
        const Bytes got(out, out + len);
        EXPECT_TRUE(reportedOwn(l.log(), w, apdu[1], [&](const Answer& a) {
            return a.request == apdu && a.data + Bytes{static_cast<uint8_t>(a.sw >> 8), static_cast<uint8_t>(a.sw)} == got;
        })) << "reply " << hexOf(got) << " is not the answer to its own command; " << traceOf(l.log(), w);
        if (reply) *reply = got;
    }
    return rc;
}

inline const Bytes kGetChallenge = {0x00, 0x84, 0x00, 0x00, 0x08};

inline COSRet checkedChallenge(HidKeyLine& l, Bytes* challenge = nullptr) {
    uint8_t out[64];
    uint64_t len = sizeof out;
    Window w;
    const COSRet rc = timed(&w, [&] {
        return l.readerApi()->sendAPDU(l.handle(), l.options(), HidKeyLine::kReaderSlot, kGetChallenge.data(),
                                       kGetChallenge.size(), out, &len);
    });
    if (rc == COSRET_OK) {
        const Bytes got(out, out + len);
        EXPECT_TRUE(reportedOwn(l.log(), w, kInsReaderApdu, [&](const Answer& a) {
            return a.request.size() > 5 && Bytes(a.request.begin() + 5, a.request.end()) == kGetChallenge &&
                   a.data == got;
        })) << "challenge " << hexOf(got) << " is not the card's answer to its own command; " << traceOf(l.log(), w);
        if (challenge) *challenge = got;
    }
    return rc;
}

// The index key's serial number: bytes 9 to 16 of its information answer.
inline COSRet checkedIndexKeySerial(HidKeyLine& l) {
    _COSAPI_DevInfo info{};
    Window w;
    const COSRet rc = timed(&w, [&] { return COSAPI_GetDeviceInfo(l.context(), l.options(), 0x8, &info); });
    if (rc == COSRET_OK) {
        const Bytes got(info.pbSerialNumber, info.pbSerialNumber + 8);
        EXPECT_TRUE(reportedOwn(l.log(), w, kInsInformation, [&](const Answer& a) {
            return a.sw == 0x9000 && a.data.size() >= 17 && Bytes(a.data.begin() + 9, a.data.begin() + 17) == got;
        })) << "serial " << hexOf(got) << " is not the answer to its own command; " << traceOf(l.log(), w);
    }
    return rc;
}

}  // namespace steptest
