// Emulated SCSI devices for tests: sysfs entries under /sys/bus/scsi/devices ("type",
// "vendor", "model"), a block node (/dev/sdX, with its sg node beside it) or only an sg
// node, and an SG_IO handler on the node that hands each request to a target function
// written from the device's side. Built on umockdev: the test runs under its preload
// library, and stat on the emulated nodes shows block or character devices with their
// major:minor, so the unchanged sysfs scan and SG_IO exchange run against them.
//
//   scsisim::ScsiTestbed bed;
//   scsisim::ScsiDeviceConfig config;             // 6:0:0:0, disk, "TVDR    ", /dev/sdb
//   auto& dev = bed.add(config, [](const scsisim::SgRequest& r) { ...; return scsisim::SgAnswer{}; });
//   ... dev.node() is "/dev/sdb"; dev.requests() what the host asked.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace scsisim {

// One SG_IO request as the device sees it.
struct SgRequest {
    int interfaceId = 0;
    int direction = 0;                // SG_DXFER_TO_DEV (-2), SG_DXFER_FROM_DEV (-3), ...
    unsigned commandLength = 0;
    std::vector<uint8_t> commandBlock;
    bool hasData = false;             // a data pointer was given
    unsigned dataLength = 0;
    std::vector<uint8_t> dataOut;     // to the device
    unsigned timeoutMs = 0;
    unsigned senseRoom = 0;           // mx_sb_len
};

struct SgAnswer {
    uint8_t status = 0;               // SCSI status: 0 GOOD, 2 CHECK CONDITION
    std::vector<uint8_t> dataIn;      // from the device; fewer than asked sets the residue
    std::vector<uint8_t> sense;
    int ioctlErrno = 0;               // nonzero: the ioctl itself fails with it
};

using ScsiTarget = std::function<SgAnswer(const SgRequest&)>;

struct ScsiDeviceConfig {
    std::string hctl = "6:0:0:0";     // host:channel:target:lun
    int type = 0;                     // 0 disk, 5 optical, 1 tape ...
    std::string vendor = "TVDR    ";  // as the kernel pads it (eight characters)
    std::string model = "SIM DISK";
    std::string blockName = "sdb";    // empty: no block class, only the sg node
    unsigned blockMajor = 8;
    unsigned blockMinor = 16;
    std::string sgName = "sg1";
    unsigned sgMinor = 1;             // major 21
};

class ScsiTestbed;

class ScsiSimDevice {
public:
    std::string node() const;                 // the node SG_IO is served on
    std::vector<SgRequest> requests() const;  // what the host asked, in order

    struct Impl;
    ~ScsiSimDevice();

private:
    friend class ScsiTestbed;
    explicit ScsiSimDevice(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

class ScsiTestbed {
public:
    ScsiTestbed();                                // a testbed of its own
    explicit ScsiTestbed(void* umockdevTestbed);  // beside other attachments (usbsim::UsbTestbed)
    ~ScsiTestbed();
    ScsiTestbed(const ScsiTestbed&) = delete;
    ScsiTestbed& operator=(const ScsiTestbed&) = delete;

    static bool available();
    std::string rootDir() const;

    // Adds the device; SG_IO on its node (the block node, else the sg node) goes to target.
    ScsiSimDevice& add(const ScsiDeviceConfig& config, ScsiTarget target);

    // A further node under /dev with the given major:minor (another name of a device's
    // node, as udev may leave one), block or character, modified at `mtimeSeconds`.
    void addNodeAlias(const std::string& name, unsigned major, unsigned minor, bool block, long mtimeSeconds);
    // Sets the modification time of a node made by add().
    void touchNode(const std::string& node, long mtimeSeconds);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace scsisim
