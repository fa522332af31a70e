// The simulated devices the launcher can attach, and the control commands each
// understands. A kind is chosen by name (--module); adding a module is one entry in
// the table of SimModules.cpp.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UsbSim.h"

namespace simlaunch {

// What the command line asks of the module.
struct ModuleOptions {
    uint64_t seed = 1;                      // keys, serial number, IVs
    std::optional<std::string> version;     // firmware version text the module reports
    std::optional<unsigned> pressCount;     // presses an enroll takes
    std::optional<unsigned> pressCount2;
    std::optional<unsigned> capacity;
    std::optional<unsigned> startIndex;
    std::optional<std::string> serialHex;   // 32 bytes as hex
    bool startInLoader = false;
    uint8_t firstAddress = 0;               // USB address to plug in at (0: the carrier's first)
};

// One attached device: owns its simulator and its emulated USB presence.
class AttachedModule {
public:
    virtual ~AttachedModule() = default;
    // The key file the driver needs to talk to this module (JSON text).
    virtual std::string keyFileJson() const = 0;
    // One human-readable line about what is attached.
    virtual std::string describe() const = 0;
    // Runs one control command (already split into words). Returns true for success;
    // *answer gets the result text or the error.
    virtual bool control(const std::vector<std::string>& words, std::string* answer) = 0;
    // Takes the device off the bus for good, so that a fresh module can be plugged in
    // in its place: the USB address the fresh one is to take (none used before). 0,
    // and the device stays, where it cannot leave (a disk or serial attachment).
    virtual uint8_t leaveBus() { return 0; }
};

struct ModuleKind {
    const char* name;
    const char* description;
    // Null *why and a module, or a null module and the reason in *why.
    std::unique_ptr<AttachedModule> (*attach)(usbsim::UsbTestbed& bed, const ModuleOptions& options, std::string* why);
};

// Every kind, the default first.
const std::vector<ModuleKind>& moduleKinds();
const ModuleKind* findModuleKind(const std::string& name);

// Help text of the control commands common to the match-on-chip module.
const char* controlHelp();

}  // namespace simlaunch
