// A serial module simulator behind an emulated serial port: the simulator (link
// FpLink::Serial) serves the far end of a tty under /sys/class/tty, so that the
// unchanged serial transport (device type 20) and the serial module binding reach it
// the way they reach a module on a real line.
//
//   ttysim::TtyTestbed bed;
//   auto sim = std::make_shared<tvsim::FpModuleSim>(cfg);   // cfg.link = tvsim::FpLink::Serial
//   tvsim::FpModuleTty tty(bed, sim);
//   DeviceIo_Connect_Ex(&tty.element(), &options, &handle);
//
// An answer the simulator holds back (its reply delay) goes out when it is ready;
// knobs of the simulator (lost answers, stalls, unplugging) act as on any other link.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceIo.h"
#include "FpModuleSim.h"
#include "TtySim.h"

namespace tvsim {

class FpModuleTty {
public:
    static constexpr _DEV_DEVTYPE kSerialType = 20;

    FpModuleTty(ttysim::TtyTestbed& bed, std::shared_ptr<FpModuleSim> sim,
                const ttysim::TtyPortConfig& port = ttysim::TtyPortConfig());
    // The port stays with its testbed, no longer served.
    ~FpModuleTty();
    FpModuleTty(const FpModuleTty&) = delete;
    FpModuleTty& operator=(const FpModuleTty&) = delete;

    std::string path() const { return m_port->node(); }
    // The element to connect: the serial transport's device type and the tty node.
    _DEV_ENUM_ELEMENT element() const;

    // Bytes the line adds before every answer (noise a receiver must skip).
    void setNoise(const Bytes& noise);
    // Times the host wrote to the line.
    unsigned writes() const;

private:
    Bytes answer(const uint8_t* data, size_t length);

    std::shared_ptr<FpModuleSim> m_sim;
    ttysim::TtyPort* m_port;
    mutable std::mutex m_mutex;
    Bytes m_noise;
    unsigned m_writes = 0;
};

}  // namespace tvsim
