// A module simulator on a line of its own: registered as a user device type of the
// transport table, so that the library's bindings reach it through the unchanged
// dispatch (DeviceIo_Connect_Ex, DeviceIo_SendCmd_Ex) without any device node.
//
// What it is for: any test that must see what the library asks of the transport for
// each transfer (mode, time-out, bytes), which an emulated device does not show. With
// FpLink::Serial the line carries bare module frames. (The serial modules themselves
// run behind an emulated serial port, sim/fpmodule_tty.)
// With FpLink::Usb the line carries the "TVDR"-tagged transfers of the vendor-class
// binding instead.
//
// Bytes written go to the simulator at once; a read takes what it has answered, as
// many bytes as asked for or fewer; a read with nothing to take fails with a
// time-out at once (the simulator answers as soon as it is asked).
//
// At most four lines at a time, one per device type. The device type may be a free user type or a
// built-in type within the user slots (32 and above), which then enumerates as that
// type; the built-in list comes back when the line goes away.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceIo.h"
#include "FpModuleSim.h"

namespace tvsim {

class FpModuleLine {
public:
    static constexpr _DEV_DEVTYPE kDefaultType = 124;  // a user device type no table row uses
    static constexpr const char* kDefaultPath = "/dev/ttyTVSIM0";

    // What one transfer asked of the transport.
    struct Transfer {
        uint32_t mode = 0;
        uint8_t timeoutGiven = 0;
        uint64_t timeoutMs = 0;
        Bytes written;
    };

    explicit FpModuleLine(std::shared_ptr<FpModuleSim> sim, _DEV_DEVTYPE type = kDefaultType,
                          std::string path = kDefaultPath);
    ~FpModuleLine();
    FpModuleLine(const FpModuleLine&) = delete;
    FpModuleLine& operator=(const FpModuleLine&) = delete;

    _DEV_DEVTYPE type() const { return type_; }
    const std::string& path() const { return path_; }
    // The element to connect (DeviceIo_Connect_Ex).
    _DEV_ENUM_ELEMENT element() const;

    std::vector<Transfer> transfers() const;
    void clearTransfers();

    // For the transport table: one transfer in the options' mode.
    DeviceIoRet exchange(_deviceContext* options, const uint8_t* data, uint64_t length, uint8_t* reply,
                         uint64_t* replyLength);

private:
    std::shared_ptr<FpModuleSim> sim_;
    _DEV_DEVTYPE type_;
    std::string path_;
    int index_ = -1;
    _DEV_FUNCLIST builtIn_{};
    bool hadBuiltIn_ = false;
    mutable std::mutex mu_;
    std::deque<uint8_t> rx_;
    std::vector<Transfer> transfers_;
};

}  // namespace tvsim
