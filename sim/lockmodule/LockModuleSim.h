// The fingerprint lock modules seen from the module's side, with the command set of
// their own (not the module frames of the other fingerprint modules):
//
// - SerialLockModuleSim: the module on a serial line. It takes packages
//     EF 01 | address | identifier | LEN | content | sum
//   (identifier 01 command, 02 data, 07 acknowledge, 08 end of data; LEN counts the
//   content and the two sum bytes; the sum is the low 16 bits of identifier, LEN and
//   content), skipping whatever comes before EF 01, and answers every command with an
//   acknowledge package to address FF FF FF FF whose first content byte is the
//   confirmation code (00 done, 01 a package it could not take or carry out).
//   Commands: FE and the 4-byte guard (to the boot loader), 1A 01 (clear the user
//   firmware), 0E 04 n (line speed n x 9600, n from 1 to 12).
// - HidLockModuleSim: the module on USB HID. It joins the host's 64-byte output
//   reports ("TVDR", report id C0 and a two-byte big-endian length in the first;
//   "TVDR" and a sequence byte in the others) into one APDU and answers data and a
//   status word in input reports of the same shape, without a report after them.
//   In its firmware: 80 FB (version text), 80 FE 00 00 04 and the guard (to the boot
//   loader), 80 1A (clear the user firmware). In its boot loader (the loader's own
//   product id): every APDU of a script is taken and answered 90 00.
//
// The HID side's reports are the "TVDR" report layer of sim/usb (HidReportModel) with
// report id C0, 64-byte reports, sequence bytes checked and no closing report.
// Both are thread-safe: the attachments call in from their worker threads.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HidReportModel.h"
#include "UsbSim.h"

namespace tvsim {

using LockBytes = std::vector<uint8_t>;

// The guard both lines expect with the switch to the boot loader.
constexpr std::array<uint8_t, 4> kLockLoaderGuard = {'T', 'V', 'D', 'R'};

class SerialLockModuleSim {
public:
    struct Package {
        uint8_t identifier = 0;
        std::array<uint8_t, 4> address{};
        LockBytes content;  // code byte and data of a command
    };

    // The bytes the host wrote; returns what the module answers (for ttysim::TtyPort::serve).
    LockBytes onHostBytes(const uint8_t* data, size_t length);

    // Knobs.
    void answerNext(uint8_t confirmation);  // the next command is answered with this code and not carried out
    void setNoise(const LockBytes& bytes);  // sent before every answer

    std::vector<Package> received() const;
    bool inLoader() const;
    unsigned clears() const;
    uint32_t speed() const;  // 0 until a speed was set

    static LockBytes ackPackage(uint8_t confirmation);

private:
    LockBytes handle(const Package& p);

    mutable std::mutex m_mutex;
    LockBytes m_buffer;
    std::vector<Package> m_received;
    std::optional<uint8_t> m_next;
    LockBytes m_noise;
    bool m_loader = false;
    unsigned m_clears = 0;
    uint32_t m_speed = 0;
};

class HidLockModuleSim : public usbsim::UsbDeviceModel {
public:
    enum class Mode { Firmware, Loader };
    struct Apdu {
        uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
        LockBytes body;  // everything after the header
    };

    static constexpr uint8_t kInEndpoint = 0x81;
    static constexpr uint8_t kOutEndpoint = 0x02;
    static constexpr uint16_t kFirmwareProductId = 0x0F61;
    static constexpr uint16_t kLoaderProductId = 0x0F60;

    explicit HidLockModuleSim(Mode mode = Mode::Firmware, std::string version = "LOCK V2.1.0");

    // The emulated device's configuration (vendor id given by the build).
    usbsim::UsbDeviceConfig deviceConfig(uint16_t vendorId, uint8_t address) const;

    usbsim::Reply out(uint8_t endpoint, const uint8_t* data, size_t length) override;
    usbsim::Reply in(uint8_t endpoint, uint8_t* buffer, size_t capacity) override;

    // Knobs.
    void setVersion(const std::string& text);
    void answerNext(uint16_t sw);  // the next APDU gets this status word and is not carried out

    std::vector<Apdu> received() const;
    Mode mode() const;
    unsigned clears() const;
    // Input reports the host read (the module sends no report after an answer, so a
    // host that reads one more waits for it).
    unsigned reportsRead() const;

private:
    static usbsim::HidReportConfig reportLayout();
    LockBytes answer(const LockBytes& frame);
    LockBytes handle(const Apdu& a);

    mutable std::mutex m_mutex;
    Mode m_mode;
    std::string m_version;
    std::vector<Apdu> m_received;
    std::optional<uint16_t> m_next;
    unsigned m_clears = 0;
    usbsim::HidReportModel m_reports;  // calls answer() under m_mutex
};

}  // namespace tvsim
