// The Roro sensor's boot loader on vendor-class USB, from the sensor's side: packets
// come on bulk OUT as they are (no tag), each answered on bulk IN with two status
// bytes, 00 00 when taken.
//
//   start    10
//   prepare  22, load address (4, little-endian), region size (4, little-endian), 00 00 00
//   data     21, address (4, LE), 01, count (2, LE), 00 00, count bytes
//   finish   12 01
//
// Data packets are written into the prepared region; the image is reassembled from
// them. A data packet before prepare or outside the region is refused with 00 01, as
// is a packet the sensor does not know. Faults can be injected per packet.
//
//   usbsim::UsbTestbed bed;
//   auto boot = std::make_shared<tvsim::RoroBootSim>();
//   usbsim::UsbSimDevice& dev = tvsim::RoroBootSim::plug(bed, boot);   // dev.path(0)
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "UsbSim.h"

namespace tvsim {

class RoroBootSim : public usbsim::UsbDeviceModel {
public:
    using Bytes = std::vector<uint8_t>;
    static constexpr uint16_t kVendorId = 0x1C7A;
    static constexpr uint16_t kProductId = 0x1000;
    static constexpr uint8_t kInEndpoint = 0x81, kOutEndpoint = 0x01;

    struct Packet {
        uint8_t kind = 0;        // first byte
        uint32_t address = 0;    // data packets
        uint16_t count = 0;      // data packets: the count in the header
        size_t dataBytes = 0;    // data packets: the bytes that came behind the header
        Bytes bytes;             // the whole packet
    };

    // Plugs a loader with the boot loader's identity into `bed`.
    static usbsim::UsbSimDevice& plug(usbsim::UsbTestbed& bed, std::shared_ptr<RoroBootSim> sim);

    usbsim::Reply out(uint8_t endpoint, const uint8_t* data, size_t length) override;
    usbsim::Reply in(uint8_t endpoint, uint8_t* buffer, size_t capacity) override;

    // ---- knobs
    // The `index`-th packet (from 0) is answered with `reply` and not carried out.
    void answerPacket(size_t index, const Bytes& reply);

    // ---- observation
    std::vector<Packet> packets() const;
    Bytes image() const;  // the region from its start up to the highest byte written
    bool finished() const;

private:
    void take(const Packet& p);

    mutable std::mutex m_mutex;
    Bytes m_rx;
    std::deque<Bytes> m_replies;
    std::map<size_t, Bytes> m_faults;
    std::vector<Packet> m_packets;
    bool m_started = false;
    bool m_prepared = false;
    bool m_finished = false;
    uint32_t m_base = 0;
    uint32_t m_size = 0;
    Bytes m_memory;
};

}  // namespace tvsim
