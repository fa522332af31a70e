/*
 * Builds simulated fingerprint modules on a USB test bed and drives them with text commands. A
 * kind's name is looked up in one table, whose attach function checks the options, fills a
 * configuration and returns an AttachedModule, or null with a reason. Two classes stand behind
 * that interface: one matches on the chip and can hang on several kinds of link, the other
 * delivers sensor frames for the host to match. Afterwards control() takes a command already split
 * into words, parses it strictly and passes it to the module's model, reporting success as a bool
 * and any text through *answer. Keys and press noise follow from the seed and the order of
 * commands, so a run can be repeated.
 */
#include "SimModules.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

#include "FpModuleFamilies.h"
#include "FpModuleHid.h"
#include "FpModuleScsi.h"
#include "FpModuleSim.h"
#include "FpModuleTty.h"
#include "FpModuleUsb.h"
#include "MohModuleSim.h"
#include "tv_usbids.h"

namespace simlaunch {

namespace {

// Polls `done` every 2 ms for up to `ms` milliseconds; false when the time ran out.
bool waitUntil(uint64_t ms, const std::function<bool()>& done) {
    // The steady clock keeps the deadline right when the system time is set during the wait.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The condition is tested before the clock, so a wait of 0 ms still checks once, and a
    // condition that came true during the last sleep counts as success even if the deadline has
    // just passed.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Accepts a whole word as a number from 0 to max and writes *value only on success, so callers can
// preset a default. Base 0 lets the prefix choose: "16" is 16, "0x10" is 16 and "010" is 8.
bool parseNumber(const std::string& text, uint64_t max, uint64_t* value) {
    // strtoull accepts a minus sign and wraps the result, turning "-1" into the largest value, so
    // a leading minus is refused first.
    if (text.empty() || text[0] == '-') return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so a stale value would
    // make a good number look bad.
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // *end must be the terminator, so "12x" fails as a whole instead of passing as 12.
    if (errno != 0 || !end || *end != '\0' || v > max) return false;
    *value = v;
    return true;
}

// Reads two digits per byte, so an odd length fails at once. Empty text is valid and gives no
// bytes. After a failure *out may hold the bytes read before the bad pair, so use it only when the
// result is true.
bool parseHex(const std::string& text, tvsim::Bytes* out) {
    if (text.size() % 2 != 0) return false;
    out->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        uint64_t byte = 0;
        // The added "0x" forces base 16 for each pair: "10" becomes 0x10, not ten. A pair such as
        // "1g" stops the parser at the g and fails.
        if (!parseNumber("0x" + text.substr(i, 2), 0xFF, &byte)) return false;
        out->push_back(static_cast<uint8_t>(byte));
    }
    return true;
}

// Leaves *on alone for any other word, and the match is case-sensitive: "ON" is refused.
bool parseSwitch(const std::string& text, bool* on) {
    if (text == "on" || text == "1") *on = true;
    else if (text == "off" || text == "0") *on = false;
    else return false;
    return true;
}

// Press kinds by their control-channel names.
bool parsePress(const std::string& name, tvsim::FpPress* kind) {
    // A name added here also belongs in the usage text of the press command and in controlHelp(),
    // which both repeat this list by hand. An unknown name leaves *kind unset, so callers must
    // test the result first.
    static const struct {
        const char* name;
        tvsim::FpPress kind;
    } names[] = {
        {"good", tvsim::FpPress::Good},         {"similar", tvsim::FpPress::Similar},
        {"partial", tvsim::FpPress::Partial},   {"bad", tvsim::FpPress::BadImage},
        {"none", tvsim::FpPress::NoFinger},     {"redundant", tvsim::FpPress::Redundant},
        {"fingeroff", tvsim::FpPress::WaitFingerOff}, {"lifted", tvsim::FpPress::FingerLifted},
        {"multi", tvsim::FpPress::MultiFinger}, {"waiting", tvsim::FpPress::Waiting},
    };
    for (const auto& n : names)
        if (name == n.name) {
            *kind = n.kind;
            return true;
        }
    return false;
}

// These words are more than display text: wait-operation compares its argument with them, so a
// changed name has to change in that command's check and in the help too.
const char* opName(tvsim::FpOp op) {
    switch (op) {
    case tvsim::FpOp::Enroll: return "enroll";
    case tvsim::FpOp::Verify: return "verify";
    // Idle leaves the switch for the common return, which also gives a value outside the
    // enumeration a valid string.
    case tvsim::FpOp::Idle: break;
    }
    return "idle";
}

// How the match-on-chip module is reached. RecordTable: on vendor-class USB as the
// ZUQ line's module that keeps a record identifier per finger (COS type 202).
enum class Carrier { VendorUsb, Hid, Disk, Serial, RecordTable };

// The ZUQ line's module with its record-identifier table.
constexpr uint16_t kRecordTableProductId = 0x2636;

// The match-on-chip module: on vendor-class USB (COS type 172, loader 185), on a HID
// interface (COS type 24), behind a USB disk interface (COS type 33) or on a serial
// line, a USB serial adapter at /dev/ttyUSB0 (COS type 20). The module
// model and its control commands are the same; restarts and the cable are the
// vendor-USB attachment's only.
class MatchOnChipModule : public AttachedModule {
public:
    // Takes the configuration by value because the link has to be adjusted to the carrier before
    // the model is built from it. Exactly one attachment is then created, and the other methods
    // tell the carrier by which pointer is set.
    MatchOnChipModule(usbsim::UsbTestbed& bed, tvsim::FpModuleConfig cfg, Carrier carrier, uint8_t firstAddress)
        : m_keys(cfg.keys) {
        // Serial and the two framed carriers, HID and disk, override the link. The vendor-USB
        // carriers, plain and record-table, keep the one the configuration came with.
        if (carrier == Carrier::Serial) {
            cfg.link = tvsim::FpLink::Serial;
        } else if (carrier != Carrier::VendorUsb && carrier != Carrier::RecordTable) {
            cfg.link = tvsim::FpLink::Frame;
        }
        // Shared ownership, because the attachment created below is handed the same model that
        // control() goes on changing.
        m_sim = std::make_shared<tvsim::FpModuleSim>(cfg);
        if (carrier == Carrier::VendorUsb) {
            tvsim::FpModuleUsbConfig usb;
            // Address 0 means none was asked for, so the attachment's own default stays.
            if (firstAddress) usb.firstAddress = firstAddress;
            m_usb = std::make_unique<tvsim::FpModuleUsb>(bed, m_sim, usb);
        } else if (carrier == Carrier::RecordTable) {
            m_table = std::make_shared<tvsim::RecordTableFamily>();
            // The handler goes in before the USB attachment is constructed, so the model already
            // has it when the device is put on the bus.
            m_sim->setCommandHandler(m_table->handler());
            tvsim::FpModuleUsbConfig usb;
            usb.vendorId = TV_USB_VID_ZUQ;
            // Application and loader get the same product id, so the id alone does not tell the
            // two modes apart on this module.
            usb.appProductId = kRecordTableProductId;
            usb.loaderProductId = kRecordTableProductId;
            if (firstAddress) usb.firstAddress = firstAddress;
            m_usb = std::make_unique<tvsim::FpModuleUsb>(bed, m_sim, usb);
        } else if (carrier == Carrier::Hid) {
            tvsim::FpModuleHidConfig hid;
            if (firstAddress) hid.address = firstAddress;
            // Read back from the configuration, so it is right whether the caller chose the
            // address or the default was kept. leaveBus() needs it after the HID attachment is
            // gone.
            m_hidAddress = hid.address;
            m_hid = std::make_unique<tvsim::FpModuleHid>(bed, m_sim, hid);
        } else if (carrier == Carrier::Serial) {
            // The serial bed is laid over the USB bed's own umockdev test bed instead of a second
            // one, so the simulated port appears in the same device tree.
            m_ttyBed = std::make_unique<ttysim::TtyTestbed>(bed.umockdevTestbed());
            m_tty = std::make_unique<tvsim::FpModuleTty>(*m_ttyBed, m_sim);
        } else {
            // As with the serial port, the disk's bed builds on the umockdev test bed that the USB
            // bed already has.
            m_scsi = std::make_unique<scsisim::ScsiTestbed>(bed.umockdevTestbed());
            m_disk = std::make_unique<tvsim::FpModuleScsi>(*m_scsi, m_sim);
        }
    }

    std::string keyFileJson() const override { return m_keys.keyFileJson(); }

    // Picks the text by the attachment that exists. The record table has to be tested before the
    // last branch, since that module has m_usb set as well.
    std::string describe() const override {
        std::ostringstream out;
        if (m_hid) {
            // std::hex stays in force on a stream, so each branch switches back to std::dec before
            // printing the path.
            out << "HID match-on-chip module " << std::hex << tvsim::kFpUsbVendorId << ":" << tvsim::kFpHidAppProductId
                << std::dec << " at " << m_hid->path();
        } else if (m_disk) {
            out << "disk-interface match-on-chip module at " << m_disk->node();
        } else if (m_tty) {
            out << "serial match-on-chip module at " << m_tty->path();
        } else if (m_table) {
            out << "match-on-chip module with record identifiers " << std::hex << TV_USB_VID_ZUQ << ":"
                << kRecordTableProductId << std::dec << " at " << m_usb->path();
        } else {
            // The identity is asked for on each call, so the product id shown follows the module
            // between loader and application.
            out << "match-on-chip module " << std::hex << tvsim::kFpUsbVendorId << ":"
                << (m_usb->identity() == tvsim::FpMode::Loader ? tvsim::kFpUsbLoaderProductId
                                                               : tvsim::kFpUsbAppProductId)
                << std::dec << " at " << m_usb->path();
        }
        out << ", firmware \"" << m_sim->version() << "\"";
        return out.str();
    }

    // Needs at least one word in w, as w[0] is read unchecked. A command with nothing to report
    // leaves *answer as the caller passed it. The wait commands block the calling thread until
    // their condition holds or their time is up.
    bool control(const std::vector<std::string>& w, std::string* answer) override {
        const std::string& c = w[0];
        const size_t n = w.size();
        uint64_t a = 0;
        uint64_t b = 0;
        // Returns false itself, so a usage error can be written as a single return statement.
        auto bad = [&](const char* usage) {
            *answer = std::string("usage: ") + usage;
            return false;
        };
        if (c == "good") {
            // good FINGER [COUNT]: COUNT presses of one finger, each followed by the finger
            // leaving the sensor, as a person enrolls (each press a report of its own).
            if (n < 2 || n > 3 || !parseNumber(w[1], UINT32_MAX, &a) || (n == 3 && !parseNumber(w[2], 10000, &b)))
                return bad("good FINGER [COUNT]");
            // The word count decides the default, not the value: an explicit 0 is accepted and
            // queues nothing. "good 7 16" queues 32 events, a press and a lift for each of the 16.
            const unsigned count = n == 3 ? static_cast<unsigned>(b) : 1u;
            std::vector<tvsim::PressEvent> events;
            for (unsigned i = 0; i < count; ++i) {
                events.push_back(tvsim::PressEvent::good(static_cast<uint32_t>(a)));
                events.push_back(tvsim::PressEvent::of(tvsim::FpPress::FingerLifted));
            }
            m_sim->pushPresses(events);
            return true;
        }
        if (c == "press") {
            tvsim::FpPress kind;
            if (n < 2 || n > 3 || !parsePress(w[1], &kind) || (n == 3 && !parseNumber(w[2], UINT32_MAX, &a)))
                return bad("press good|similar|partial|bad|none|redundant|fingeroff|lifted|multi|waiting [FINGER]");
            tvsim::PressEvent e = tvsim::PressEvent::of(kind);
            // Without a FINGER argument a is still 0, so "press good" is a press of finger 0.
            e.finger = static_cast<uint32_t>(a);
            m_sim->pushPress(e);
            return true;
        }
        if (c == "raw") {
            // STATUS may be any byte and is not checked against known codes, which lets a test
            // send the host a status the named presses do not cover.
            if (n < 2 || n > 3 || !parseNumber(w[1], 0xFF, &a) || (n == 3 && w[2] != "end"))
                return bad("raw STATUS [end]");
            m_sim->pushPress(tvsim::PressEvent::raw(static_cast<uint8_t>(a), n == 3));
            return true;
        }
        if (c == "complete-after-lift") {
            bool on = false;
            if (n != 2 || !parseSwitch(w[1], &on)) return bad("complete-after-lift on|off");
            m_sim->setCompleteAfterLift(on);
            return true;
        }
        if (c == "presses") {
            *answer = std::to_string(m_sim->pendingPresses());
            return true;
        }
        if (c == "clear-presses") {
            m_sim->clearPresses();
            return true;
        }
        if (c == "records") {
            std::string text;
            for (const auto& r : m_sim->records()) {
                // The separator goes before each entry but the first, so the answer has no stray
                // space at either end and is empty when there are no records.
                if (!text.empty()) text += ' ';
                text += std::to_string(r.first) + ":" + std::to_string(r.second);
            }
            *answer = text;
            return true;
        }
        if (c == "slot") {
            // slot INDEX: the identifier-table slot of the record-identifier module, in hex.
            if (!m_table) {
                *answer = "this module keeps no record identifiers";
                return false;
            }
            // The table's size sets the upper bound, so the slot lookup below cannot be given an
            // index past its end.
            if (n != 2 || !parseNumber(w[1], tvsim::RecordTableFamily::kSlots - 1, &a)) return bad("slot INDEX");
            static const char digits[] = "0123456789abcdef";
            std::string hex;
            for (uint8_t byte : m_table->slot(static_cast<uint16_t>(a))) {
                // High half first, so the byte 0x2f gives "2" and then "f" and a leading zero is
                // kept.
                hex += digits[byte >> 4];
                hex += digits[byte & 15];
            }
            *answer = hex;
            return true;
        }
        if (c == "put") {
            if (n != 3 || !parseNumber(w[1], 0xFFFF, &a) || !parseNumber(w[2], UINT32_MAX, &b))
                return bad("put INDEX FINGER");
            m_sim->putRecord(static_cast<uint16_t>(a), static_cast<uint32_t>(b));
            return true;
        }
        if (c == "clear-records") {
            m_sim->clearRecords();
            return true;
        }
        if (c == "version") {
            // The same word reads or sets: alone it returns the text, with more words it replaces
            // it. The version therefore cannot be set to empty text this way.
            if (n == 1) {
                *answer = m_sim->version();
                return true;
            }
            // The rest of the line is the text (it may hold spaces).
            std::string text = w[1];
            // Puts one space between words: "version FW 1.2" arrives as three words and sets "FW
            // 1.2".
            for (size_t i = 2; i < n; ++i) text += " " + w[i];
            m_sim->setVersion(text);
            return true;
        }
        if (c == "serial") {
            std::string hex;
            for (uint8_t byte : m_sim->serial()) {
                static const char* digits = "0123456789abcdef";
                hex += digits[byte >> 4];
                hex += digits[byte & 15];
            }
            *answer = hex;
            return true;
        }
        if (c == "calibrations") {
            *answer = std::to_string(m_sim->calibrations());
            return true;
        }
        if (c == "reboots") {
            *answer = std::to_string(m_sim->rebootCount());
            return true;
        }
        // The other carriers do not count enumerations, so they answer a constant 1.
        if (c == "enumerations") {
            *answer = std::to_string(m_usb ? m_usb->enumerations() : 1u);
            return true;
        }
        if (c == "count-commands") {
            // count-commands CODE: module commands with that code the module has been sent.
            if (n != 2 || !parseNumber(w[1], 0xFF, &a)) return bad("count-commands CODE");
            size_t count = 0;
            // Adds 0 or 1 per log entry. Entries marked apdu are left out even if their code
            // matches, so the number covers plain module commands only.
            for (const auto& seen : m_sim->commandLog()) count += !seen.apdu && seen.code == a;
            *answer = std::to_string(count);
            return true;
        }
        if (c == "mode") {
            *answer = m_sim->mode() == tvsim::FpMode::Loader ? "loader" : "app";
            return true;
        }
        if (c == "operation") {
            *answer = opName(m_sim->operation());
            return true;
        }
        if (c == "wait-operation") {
            // wait-operation idle|enroll|verify MS: until the module runs that operation.
            if (n != 3 || (w[1] != "idle" && w[1] != "enroll" && w[1] != "verify") || !parseNumber(w[2], 600000, &a))
                return bad("wait-operation idle|enroll|verify MS");
            // On a timeout the operation is read afresh for the message, so it may differ from
            // what the last poll saw.
            if (waitUntil(a, [&] { return w[1] == opName(m_sim->operation()); })) return true;
            *answer = std::string("the module runs ") + opName(m_sim->operation());
            return false;
        }
        if (c == "wait-answers-ready") {
            // wait-answers-ready MS: until no answer the module has taken on is held back
            // by a delay any more.
            if (n != 2 || !parseNumber(w[1], 600000, &a)) return bad("wait-answers-ready MS");
            if (waitUntil(a, [&] { return m_sim->answersReady(); })) return true;
            *answer = "answers still held back";
            return false;
        }
        if (c == "wait-presses") {
            // wait-presses COUNT MS: until at most COUNT presses are left in the script.
            if (n != 3 || !parseNumber(w[1], 100000, &a) || !parseNumber(w[2], 600000, &b))
                return bad("wait-presses COUNT MS");
            // The test is "at most", not "exactly", because several events may be taken between
            // two polls. COUNT 0 waits until the script is used up.
            if (waitUntil(b, [&] { return m_sim->pendingPresses() <= a; })) return true;
            *answer = std::to_string(m_sim->pendingPresses()) + " presses left";
            return false;
        }
        if (c == "delay") {
            if (n != 2 || !parseNumber(w[1], 600000, &a)) return bad("delay MS");
            m_sim->setReplyDelayMs(static_cast<uint32_t>(a));
            return true;
        }
        if (c == "drop" || c == "corrupt") {
            // Both commands share one check, so the usage text names both. Without COUNT one reply
            // is affected.
            if (n > 2 || (n == 2 && !parseNumber(w[1], 100000, &a))) return bad("drop|corrupt [COUNT]");
            unsigned count = n == 2 ? static_cast<unsigned>(a) : 1u;
            if (c == "drop") m_sim->dropReplies(count);
            else m_sim->corruptReplies(count);
            return true;
        }
        bool on = false;
        if (c == "stall" || c == "wrong-auth" || c == "cascade") {
            // All three switches need an explicit on or off. A bare "stall" is a usage error
            // rather than a toggle.
            if (n != 2 || !parseSwitch(w[1], &on)) return bad("stall|wrong-auth|cascade on|off");
            if (c == "stall") m_sim->setStalled(on);
            else if (c == "wrong-auth") m_sim->setWrongAuthKey(on);
            else m_sim->setCascadeReplies(on);
            return true;
        }
        if (c == "override") {
            // override COMMAND STATUS [TIMES]: answer STATUS to the module command instead of running it.
            uint64_t times = UINT32_MAX;
            // Without TIMES the limit stays at the largest 32-bit count, which in practice lasts
            // until clear-overrides. forge-plain below differs: its default is a single reply.
            if (n < 3 || n > 4 || !parseNumber(w[1], 0xFF, &a) || !parseNumber(w[2], 0xFF, &b) ||
                (n == 4 && !parseNumber(w[3], UINT32_MAX, &times)))
                return bad("override COMMAND STATUS [TIMES]");
            m_sim->overrideStatus(static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<unsigned>(times));
            return true;
        }
        if (c == "forge-plain") {
            // forge-plain COMMAND STATUS [HEX [TIMES]]: the answers to the next enciphered COMMANDs
            // are replaced by a plain frame of STATUS and the data HEX ("-": none).
            uint64_t times = 1;
            tvsim::Bytes data;
            // "-" stands for no data, so that TIMES can still be given: "forge-plain 10 0 - 3"
            // replaces three answers to command 10 with status 0 and no data. The length test
            // comes before each word is read, so a short line never reaches a missing word.
            if (n < 3 || n > 5 || !parseNumber(w[1], 0xFF, &a) || !parseNumber(w[2], 0xFF, &b) ||
                (n >= 4 && w[3] != "-" && !parseHex(w[3], &data)) || (n == 5 && !parseNumber(w[4], UINT32_MAX, &times)))
                return bad("forge-plain COMMAND STATUS [HEX [TIMES]]");
            m_sim->forgePlainReplies(static_cast<uint8_t>(a), static_cast<uint8_t>(b), data,
                                     static_cast<unsigned>(times));
            return true;
        }
        if (c == "forged") {
            *answer = std::to_string(m_sim->forgedReplies());
            return true;
        }
        if (c == "clear-overrides") {
            m_sim->clearOverrides();
            return true;
        }
        // Keeps the two branches below from using a null m_usb on the HID, disk and serial
        // carriers. The record-table module passes, being on vendor USB too.
        if ((c == "unplug" || c == "replug") && !m_usb) {
            *answer = "the cable is the vendor-USB module's only";
            return false;
        }
        if (c == "unplug") {
            m_usb->unplug();
            return true;
        }
        if (c == "replug") {
            m_usb->replug();
            return true;
        }
        *answer = "unknown command \"" + c + "\" (tv_simlaunch --help lists them)";
        return false;
    }

    // Takes a USB or HID module off the bus and returns the address after its own, in the form the
    // firstAddress option takes. For HID the attachment is destroyed, and describe() relies on it,
    // so ask for the description before this call.
    uint8_t leaveBus() override {
        if (m_usb) {
            m_usb->unplug();
            return m_usb->nextAddress();
        }
        if (m_hid) {
            m_hid.reset();  // takes the device off the bus
            // USB device addresses run from 1 to 127 and 0 is reserved: 126 gives 127, and 127
            // starts again at 1.
            return static_cast<uint8_t>(m_hidAddress >= 127 ? 1 : m_hidAddress + 1);
        }
        // Disk and serial stay attached here and have no address to pass on. As a firstAddress, 0
        // means the default.
        return 0;
    }

private:
    // A copy of the configuration's keys, so the key file matches what the model was built with.
    tvsim::FpModuleKeys m_keys;
    std::shared_ptr<tvsim::FpModuleSim> m_sim;
    // Set for the vendor-USB and the record-table carrier, null for the others. Check it before
    // use.
    std::unique_ptr<tvsim::FpModuleUsb> m_usb;
    std::unique_ptr<tvsim::FpModuleHid> m_hid;
    // Declared before m_disk, which is built on it. Members are destroyed in reverse order, so the
    // disk goes before its bed.
    std::unique_ptr<scsisim::ScsiTestbed> m_scsi;
    std::unique_ptr<tvsim::FpModuleScsi> m_disk;
    // Must stay ahead of m_tty for the same reason as the SCSI bed and its disk.
    std::unique_ptr<ttysim::TtyTestbed> m_ttyBed;
    std::unique_ptr<tvsim::FpModuleTty> m_tty;
    // Non-null only for the record-table carrier, which makes it the test for that kind in
    // describe() and in the slot command.
    std::shared_ptr<tvsim::RecordTableFamily> m_table;
    uint8_t m_hidAddress = 0;
};

// Shared by all match-on-chip kinds. Options that are not given leave the model's defaults. On a
// bad option it writes *why and returns null before anything is put on the bus. On success *why is
// untouched.
std::unique_ptr<AttachedModule> attachMatchOnChipOn(Carrier carrier, usbsim::UsbTestbed& bed,
                                                    const ModuleOptions& options, std::string* why) {
    tvsim::FpModuleConfig cfg;
    cfg.seed = options.seed;
    cfg.keys = tvsim::FpModuleKeys::fromSeed(options.seed);
    if (options.version) cfg.version = *options.version;
    // The narrowing here comes before the range checks further down. That works because those
    // checks look at the options, not at cfg, and cfg is dropped when they fail: 256 would be
    // stored as 0 but is then refused.
    if (options.pressCount) cfg.pressCount = static_cast<uint8_t>(*options.pressCount);
    // A press count given alone sets both values. With neither given, both defaults stay.
    if (options.pressCount2) cfg.pressCount2 = static_cast<uint8_t>(*options.pressCount2);
    else if (options.pressCount) cfg.pressCount2 = static_cast<uint8_t>(*options.pressCount);
    if (options.capacity) cfg.capacity = static_cast<uint16_t>(*options.capacity);
    if (options.startIndex) cfg.startIndex = static_cast<uint8_t>(*options.startIndex);
    if (options.serialHex) {
        tvsim::Bytes serial;
        // Bad digits, an odd length and a wrong size all end in the same message. parseHex runs
        // first because the size means something only after it succeeds.
        if (!parseHex(*options.serialHex, &serial) || serial.size() != 32) {
            *why = "--serial takes 32 bytes as 64 hex digits";
            return nullptr;
        }
        cfg.serial = serial;
    }
    // Zero is refused along with anything that does not fit the one-byte fields filled above.
    if ((options.pressCount && (*options.pressCount == 0 || *options.pressCount > 255)) ||
        (options.pressCount2 && (*options.pressCount2 == 0 || *options.pressCount2 > 255))) {
        *why = "press counts are 1 to 255";
        return nullptr;
    }
    // More slots than the module's one capacity byte tells: modules address their
    // records with two bytes.
    if ((options.capacity && (*options.capacity == 0 || *options.capacity > 1024)) ||
        (options.startIndex && *options.startIndex > 255)) {
        *why = "the capacity is 1 to 1024 (the module reports at most 255) and the first index 0 to 255";
        return nullptr;
    }
    cfg.startInLoader = options.startInLoader;
    if (carrier != Carrier::VendorUsb && options.startInLoader) {
        *why = "only the vendor-USB module starts in its loader";
        return nullptr;
    }
    return std::make_unique<MatchOnChipModule>(bed, cfg, carrier, options.firstAddress);
}

// The table in moduleKinds() holds one function per kind, all with the same signature, so each of
// these wrappers only fixes the carrier.
std::unique_ptr<AttachedModule> attachMatchOnChip(usbsim::UsbTestbed& bed, const ModuleOptions& options,
                                                  std::string* why) {
    return attachMatchOnChipOn(Carrier::VendorUsb, bed, options, why);
}
std::unique_ptr<AttachedModule> attachHidMatchOnChip(usbsim::UsbTestbed& bed, const ModuleOptions& options,
                                                     std::string* why) {
    return attachMatchOnChipOn(Carrier::Hid, bed, options, why);
}
std::unique_ptr<AttachedModule> attachDiskMatchOnChip(usbsim::UsbTestbed& bed, const ModuleOptions& options,
                                                      std::string* why) {
    return attachMatchOnChipOn(Carrier::Disk, bed, options, why);
}
std::unique_ptr<AttachedModule> attachSerialMatchOnChip(usbsim::UsbTestbed& bed, const ModuleOptions& options,
                                                        std::string* why) {
    return attachMatchOnChipOn(Carrier::Serial, bed, options, why);
}
std::unique_ptr<AttachedModule> attachRecordTableMatchOnChip(usbsim::UsbTestbed& bed, const ModuleOptions& options,
                                                             std::string* why) {
    // Checked here for the sake of the message: the shared function would also refuse, but with a
    // text about the vendor-USB module, and this module is on vendor USB as well.
    if (options.startInLoader) {
        *why = "the record-identifier module does not start in its loader";
        return nullptr;
    }
    return attachMatchOnChipOn(Carrier::RecordTable, bed, options, why);
}


// Where the presses of one enrolment land: the finger moved and turned a little each
// time, as a person does when asked to press again (dx, dy in pixels, degrees).
constexpr double kPlacements[][3] = {
    {0, 0, 0},   {6, 0, 5},     {-6, 2, -5},  {0, 5, 0},    {10, -3, 8},  {-10, 3, -8},
    {3, -6, 3},  {-3, 6, -3},   {14, 0, 0},   {-14, 0, 0},  {0, -9, 10},  {0, 9, -10},
    {8, 8, 4},   {-8, -8, -4},  {8, -8, 12},  {-8, 8, -12}, {18, 4, 0},   {-18, -4, 0},
    {4, 12, 6},  {-4, -12, -6}, {12, 12, 0},  {-12, -12, 0}, {16, -10, 3}, {-16, 10, -3}};
// 24 rows at present. It is both the default and the upper limit of enroll-finger's COUNT, and the
// help text repeats the 24 by hand.
constexpr size_t kPlacementCount = sizeof kPlacements / sizeof kPlacements[0];

// 16 bytes as hex, drawn from the seed (the host-store keys of a simulated machine).
std::string seededHex16(uint64_t seed, uint64_t salt) {
    // The salt moves the starting point, so one seed yields a different string for each key name.
    // The arithmetic is unsigned and wraps by definition, so the result is the same on each
    // platform.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + salt;
    std::string hex;
    for (int i = 0; i < 16; ++i) {
        // The counter x advances by a fixed step, and only its copy z is scrambled, so the
        // scrambling does not feed into the next round.
        x += 0x9E3779B97F4A7C15ull;
        uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        static const char* digits = "0123456789abcdef";
        // Only the lowest byte of each z is used, high half first: one ending in 0xa3 adds "a3".
        // Sixteen rounds make 32 digits.
        hex += digits[(z >> 4) & 15];
        hex += digits[z & 15];
    }
    return hex;
}

// Accepts a whole word as a number from -limit to limit, both included, and writes *value only on
// success.
bool parseReal(const std::string& text, double limit, double* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // strtod also reads "nan" and "inf". The range is written as a negated "inside" test because
    // each comparison with NaN is false, so NaN is refused along with the values out of range.
    if (errno != 0 || !end || *end != '\0' || !(v >= -limit && v <= limit)) return false;
    *value = v;
    return true;
}

// The vendor-USB 144 x 64 module that leaves matching to the host (device type 77,
// product 0x1012, COS type 105): the host captures frames and runs the algorithm
// itself, so the finger script is a sequence of sensor events, one per frame fetch.
class MatchOnHostModule : public AttachedModule {
public:
    // The USB attachment is given the chip inside m_sim, so the model has to exist first. The
    // order of the member declarations ensures that, not the order written here.
    MatchOnHostModule(usbsim::UsbTestbed& bed, const tvsim::MohModuleConfig& cfg, uint64_t seed, uint8_t firstAddress)
        : m_keys(cfg.chip.keys), m_seed(seed), m_sim(std::make_unique<tvsim::MohModuleSim>(cfg)),
          m_usb(bed, m_sim->chip(), usbConfig(firstAddress)) {}

    // Static because it is called from the constructor's initializer list, and it touches no
    // member. Only the application's product id is replaced; the vendor and loader ids keep their
    // defaults.
    static tvsim::FpModuleUsbConfig usbConfig(uint8_t firstAddress) {
        tvsim::FpModuleUsbConfig usb;
        usb.appProductId = kProductId;
        if (firstAddress) usb.firstAddress = firstAddress;
        return usb;
    }

    std::string keyFileJson() const override {
        // The module's keys, and the keys of the host's template store and image dumps.
        std::string json = m_keys.keyFileJson();
        // Opens the finished JSON object again so that more entries can be added: the last closing
        // brace and what follows it are cut, then the blank space before it. The first new entry
        // starts with a comma, so the object must already have an entry.
        const size_t close = json.rfind('}');
        json.erase(close);
        while (!json.empty() && (json.back() == '\n' || json.back() == ' ')) json.pop_back();
        // The order is part of the result. Salts are handed out by position, 1 for file_key up to
        // 6 for template_iv, so inserting or moving a name changes the keys that an existing seed
        // gives.
        static const char* names[] = {"file_key", "file_iv", "file_decrypt_key", "file_decrypt_iv", "template_key",
                                      "template_iv"};
        uint64_t salt = 1;
        for (const char* name : names) json += ",\n  \"" + std::string(name) + "\": \"" + seededHex16(m_seed, salt++) + "\"";
        return json + "\n}\n";
    }

    std::string describe() const override {
        std::ostringstream out;
        out << "match-on-host module " << std::hex << tvsim::kFpUsbVendorId << ":" << kProductId << std::dec << " at "
            << m_usb.path() << ", sensor 144x64";
        return out.str();
    }

    // Follows the same contract as the match-on-chip module's control(), with its own command set.
    // Some words are shared but differ in meaning: "press" takes a finger and a placement here,
    // not a kind of press.
    bool control(const std::vector<std::string>& w, std::string* answer) override {
        const std::string& c = w[0];
        const size_t n = w.size();
        uint64_t a = 0;
        uint64_t b = 0;
        auto bad = [&](const char* usage) {
            *answer = std::string("usage: ") + usage;
            return false;
        };
        // Stores the number in a, which the commands then pass on as the finger. It reads w[at]
        // unchecked, so each caller tests the word count first in the same condition.
        auto finger = [&](size_t at) { return parseNumber(w[at], UINT32_MAX, &a); };
        if (c == "enroll-finger") {
            // enroll-finger FINGER [COUNT]: the finger lifted, then COUNT presses (default
            // every placement, 24), each at the next placement and followed by a lift.
            if (n < 2 || n > 3 || !finger(1) || (n == 3 && !parseNumber(w[2], kPlacementCount, &b)))
                return bad("enroll-finger FINGER [COUNT]");
            // The parser has already limited b to the number of placements, so the loop below
            // stays inside the table.
            const size_t count = n == 3 ? static_cast<size_t>(b) : kPlacementCount;
            // The opening lift ends whatever touch an earlier command left in the script. COUNT 2
            // gives five events: lift, press, lift, press, lift.
            std::vector<tvsim::MohEvent> events{tvsim::MohEvent::lift()};
            for (size_t i = 0; i < count; ++i) {
                const double* p = kPlacements[i];
                events.push_back(tvsim::MohEvent::press(static_cast<uint32_t>(a), p[0], p[1], p[2], nextSeed(a)));
                events.push_back(tvsim::MohEvent::lift());
            }
            m_sim->push(events);
            return true;
        }
        if (c == "touch" || c == "press") {
            // touch FINGER [DX DY DEG]: lift, one press, lift (a verification's touch).
            // press FINGER [DX DY DEG]: the press alone.
            double dx = 0, dy = 0, deg = 0;
            // Either no offsets or all three. Offsets may reach 64 pixels either way and the angle
            // 180 degrees.
            if ((n != 2 && n != 5) || !finger(1) ||
                (n == 5 && (!parseReal(w[2], 64, &dx) || !parseReal(w[3], 64, &dy) || !parseReal(w[4], 180, &deg))))
                return bad("touch|press FINGER [DX DY DEG]");
            // Built once ahead of the branch, so touch and press each use up exactly one noise
            // seed.
            const tvsim::MohEvent press = tvsim::MohEvent::press(static_cast<uint32_t>(a), dx, dy, deg, nextSeed(a));
            if (c == "press") m_sim->push(press);
            else m_sim->push({tvsim::MohEvent::lift(), press, tvsim::MohEvent::lift()});
            return true;
        }
        if (c == "partial") {
            double coverage = 0;
            // parseReal's limit works both ways and would let -1 to 1 through. The last test
            // narrows that to above 0 and up to 1.
            if (n != 3 || !finger(1) || !parseReal(w[2], 1, &coverage) || coverage <= 0)
                return bad("partial FINGER COVERAGE");
            m_sim->push(tvsim::MohEvent::partial(static_cast<uint32_t>(a), coverage, 0, nextSeed(a)));
            return true;
        }
        if (c == "smeared") {
            if (n != 3 || !finger(1) || !parseNumber(w[2], 32, &b)) return bad("smeared FINGER RADIUS");
            m_sim->push(tvsim::MohEvent::smeared(static_cast<uint32_t>(a), static_cast<int>(b), nextSeed(a)));
            return true;
        }
        if (c == "lift" || c == "empty" || c == "waiting") {
            if (n != 1) return bad("lift | empty | waiting");
            // An empty frame takes a noise seed too, under finger 0, and so moves the counter on
            // for the presses that follow. Lift and waiting take none.
            m_sim->push(c == "lift" ? tvsim::MohEvent::lift()
                                    : c == "empty" ? tvsim::MohEvent::empty(nextSeed(0)) : tvsim::MohEvent::waiting());
            return true;
        }
        if (c == "presses") {
            *answer = std::to_string(m_sim->pending());
            return true;
        }
        if (c == "clear-presses") {
            m_sim->clear();
            return true;
        }
        if (c == "wait-presses") {
            if (n != 3 || !parseNumber(w[1], 100000, &a) || !parseNumber(w[2], 600000, &b))
                return bad("wait-presses COUNT MS");
            if (waitUntil(b, [&] { return m_sim->pending() <= a; })) return true;
            *answer = std::to_string(m_sim->pending()) + " presses left";
            return false;
        }
        if (c == "capturing") {
            *answer = m_sim->capturing() ? "yes" : "no";
            return true;
        }
        if (c == "captures" || c == "aborts" || c == "frames" || c == "calibrations") {
            // The last arm needs no test of its own, since the condition above admits only these
            // four words.
            const unsigned v = c == "captures" ? m_sim->captures()
                               : c == "aborts" ? m_sim->aborts()
                               : c == "frames" ? m_sim->framesDelivered()
                                               : m_sim->calibrations();
            *answer = std::to_string(v);
            return true;
        }
        if (c == "unplug") {
            m_usb.unplug();
            return true;
        }
        if (c == "replug") {
            m_usb.replug();
            return true;
        }
        *answer = "unknown command \"" + c + "\" (tv_simlaunch --help lists them)";
        return false;
    }

    // This module is always on vendor USB, so there is always a cable to pull and an address to
    // hand on.
    uint8_t leaveBus() override {
        m_usb.unplug();
        return m_usb.nextAddress();
    }

private:
    static constexpr uint16_t kProductId = 0x1012;

    // Every press its own noise, the same from run to run.
    uint64_t nextSeed(uint64_t finger) { return 1000 * (finger + 1) + ++m_presses; }

    tvsim::FpModuleKeys m_keys;
    // Used for the host store's keys in keyFileJson(). The noise of the presses comes from the
    // finger and m_presses instead.
    uint64_t m_seed;
    // Counts the seeds handed out, over all fingers together, and clear-presses does not reset it.
    // On a fresh module two presses of finger 7 get 1000 * 8 + 1 = 8001 and then 8002, so the same
    // commands in the same order give the same images.
    uint64_t m_presses = 0;
    // Must stay declared before m_usb, which is constructed from this model's chip and destroyed
    // before it.
    std::unique_ptr<tvsim::MohModuleSim> m_sim;
    tvsim::FpModuleUsb m_usb;
};

std::unique_ptr<AttachedModule> attachMatchOnHost(usbsim::UsbTestbed& bed, const ModuleOptions& options,
                                                  std::string* why) {
    // Options this module has no use for are refused instead of ignored, so a caller does not
    // believe they took effect.
    if (options.capacity || options.startIndex || options.serialHex || options.startInLoader || options.version) {
        *why = "the match-on-host module takes --seed and --press-count only";
        return nullptr;
    }
    tvsim::MohModuleConfig cfg;
    cfg.sensor = tvsim::MohSensor::S144x64;
    cfg.seed = options.seed;
    // The module's model and the chip inside it each have a seed. Both get the same one, so a
    // single option fixes the whole device.
    cfg.chip.seed = options.seed;
    cfg.chip.keys = tvsim::FpModuleKeys::fromSeed(options.seed);
    if (options.pressCount) {
        if (*options.pressCount == 0 || *options.pressCount > 255) {
            *why = "press counts are 1 to 255";
            return nullptr;
        }
        cfg.chip.pressCount = static_cast<uint8_t>(*options.pressCount);
        // The second count follows the first unless it is given, as for the match-on-chip modules.
        cfg.chip.pressCount2 = static_cast<uint8_t>(options.pressCount2 ? *options.pressCount2 : *options.pressCount);
    }
    return std::make_unique<MatchOnHostModule>(bed, cfg, options.seed, options.firstAddress);
}

}  // namespace

// Built on the first call and not changed afterwards, so references and pointers to its entries
// stay valid while the program runs. A new kind needs an entry here and an attach function of the
// common signature.
const std::vector<ModuleKind>& moduleKinds() {
    static const std::vector<ModuleKind> kinds = {
        {"moc", "vendor-USB match-on-chip module (COS type 172, its loader 185)", attachMatchOnChip},
        {"moh", "vendor-USB match-on-host module, 144x64 sensor (COS type 105, product 1012)", attachMatchOnHost},
        {"hidmoc", "HID match-on-chip module (COS type 24, product 0f01)", attachHidMatchOnChip},
        {"diskmoc", "match-on-chip module behind a USB disk interface (COS type 33, vendor \"Tvdr\")",
         attachDiskMatchOnChip},
        {"uartmoc", "serial match-on-chip module (COS type 20) on a USB serial adapter, /dev/ttyUSB0",
         attachSerialMatchOnChip},
        {"datamoc", "vendor-USB match-on-chip module keeping a record identifier per finger (COS type 202)",
         attachRecordTableMatchOnChip},
    };
    return kinds;
}

// Exact, case-sensitive match. The pointer refers to the table itself, so the caller does not free
// it, and null means there is no such kind.
const ModuleKind* findModuleKind(const std::string& name) {
    for (const ModuleKind& kind : moduleKinds())
        if (name == kind.name) return &kind;
    return nullptr;
}

// One string literal in static storage, written by hand and tied to the control() methods by
// nothing but care: a command added or changed there has to be changed here too, since the error
// for an unknown command sends the user to this list.
const char* controlHelp() {
    return "  finger script (each state poll of a running enroll or verify takes the next event):\n"
           "    good FINGER [COUNT]      COUNT good presses of finger FINGER (default 1), each\n"
           "                             followed by the finger leaving the sensor\n"
           "    press KIND [FINGER]      one event: good similar partial bad none redundant\n"
           "                             fingeroff lifted multi waiting\n"
           "    raw STATUS [end]         answer a status byte as it is ('end' stops the operation)\n"
           "    complete-after-lift on|off  an enroll with every press counted completes only once\n"
           "                             the finger has left (none, lifted); until then: fingeroff\n"
           "    presses | clear-presses  events left | drop them\n"
           "    wait-presses COUNT MS    wait until at most COUNT events are left\n"
           "  records and state:\n"
           "    records                  the module's records as INDEX:FINGER ...\n"
           "    put INDEX FINGER | clear-records\n"
           "    slot INDEX               the record-identifier module's table slot, in hex\n"
           "    version [TEXT]           the firmware version text (set it with TEXT)\n"
           "    serial | calibrations | reboots | enumerations | mode | operation\n"
           "    count-commands CODE      module commands with that code received so far\n"
           "    wait-operation idle|enroll|verify MS | wait-answers-ready MS\n"
           "  faults:\n"
           "    delay MS | drop [COUNT] | corrupt [COUNT] | stall on|off | wrong-auth on|off\n"
           "    cascade on|off | override COMMAND STATUS [TIMES] | clear-overrides\n"
           "    forge-plain COMMAND STATUS [HEX [TIMES]]  plain answers to enciphered commands | forged\n"
           "    unplug | replug\n"
           "  the match-on-host module (--module moh) instead takes sensor events, one per frame\n"
           "  the host fetches; FINGER numbers a generated finger (equal numbers, equal fingers):\n"
           "    enroll-finger FINGER [COUNT]   lift, then COUNT presses (default 24) at moving\n"
           "                             placements, each followed by a lift\n"
           "    touch FINGER [DX DY DEG] lift, one press, lift | press FINGER [DX DY DEG]\n"
           "    partial FINGER COVERAGE | smeared FINGER RADIUS | lift | empty | waiting\n"
           "    presses | clear-presses | wait-presses COUNT MS\n"
           "    capturing | captures | aborts | frames | calibrations | unplug | replug\n"
           "  every command answers one line: \"ok [RESULT]\" or \"error REASON\"\n";
}

}  // namespace simlaunch
