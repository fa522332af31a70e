/*
 * Plays the device side of a USB boot protocol: bytes written to the bulk OUT endpoint are
 * buffered, cut into packets and judged, and each packet queues one reply for the IN endpoint to
 * hand out in order. A session opens with 0x10, declares a memory region with 0x22, fills it with
 * 0x21 and ends with 0x12. The public calls that touch this state take the same mutex, so a test
 * can inspect packets and image while transfers run.
 */
#include "RoroBootSim.h"

#include <algorithm>
#include <cstring>

namespace tvsim {

namespace {

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

const RoroBootSim::Bytes kTaken = {0x00, 0x00};
const RoroBootSim::Bytes kRefused = {0x00, 0x01};

// The length of the packet at the front of `rx`, or 0 while it is not all there.
size_t packetLength(const RoroBootSim::Bytes& rx) {
    if (rx.empty()) return 0;
    switch (rx[0]) {
    case 0x10: return 1;
    case 0x12: return rx.size() >= 2 ? 2 : 0;
    case 0x22: return rx.size() >= 12 ? 12 : 0;
    case 0x21:
        // The payload length sits in bytes 6 and 7, low byte first: 00 02 means 512, so the packet
        // is complete at 522 bytes.
        if (rx.size() < 10) return 0;
        return rx.size() >= 10u + (rx[6] | rx[7] << 8) ? 10u + (rx[6] | rx[7] << 8) : 0;
    default: return rx.size();  // unknown: the whole transfer
    }
}

}  // namespace

usbsim::UsbSimDevice& RoroBootSim::plug(usbsim::UsbTestbed& bed, std::shared_ptr<RoroBootSim> sim) {
    usbsim::UsbDeviceConfig config;
    config.device.vendorId = kVendorId;
    config.device.productId = kProductId;
    config.device.interfaces = {usbsim::vendorBulkInterface(0, kInEndpoint, kOutEndpoint)};
    return bed.add(config, std::move(sim));
}

usbsim::Reply RoroBootSim::out(uint8_t endpoint, const uint8_t* data, size_t length) {
    if (endpoint != kOutEndpoint) return usbsim::Reply::stall();
    std::lock_guard<std::mutex> lock(m_mutex);
    // The buffer outlives the call, so a packet may span several transfers and one transfer may
    // hold several packets.
    m_rx.insert(m_rx.end(), data, data + length);
    for (size_t n; (n = packetLength(m_rx)) != 0;) {
        Packet p;
        p.bytes.assign(m_rx.begin(), m_rx.begin() + static_cast<long>(n));
        m_rx.erase(m_rx.begin(), m_rx.begin() + static_cast<long>(n));
        p.kind = p.bytes[0];
        if (p.kind == 0x21) {
            p.address = le32(&p.bytes[1]);
            p.count = static_cast<uint16_t>(p.bytes[6] | p.bytes[7] << 8);
            p.dataBytes = n - 10;
        }
        // take() relies on the lock held here and must not lock again, as std::mutex is not
        // recursive.
        take(p);
    }
    return usbsim::Reply::done(length);
}

void RoroBootSim::take(const Packet& p) {
    // Positions start at 0 and count every packet, refused ones included.
    const size_t index = m_packets.size();
    m_packets.push_back(p);
    auto fault = m_faults.find(index);
    // A scripted reply replaces the handling too: the packet is recorded but changes neither flags
    // nor memory.
    if (fault != m_faults.end()) {
        m_replies.push_back(fault->second);
        return;
    }
    Bytes reply = kTaken;
    switch (p.kind) {
    case 0x10:
        m_started = true;
        break;
    case 0x22:
        if (!m_started) {
            reply = kRefused;
            break;
        }
        m_base = le32(&p.bytes[1]);
        m_size = le32(&p.bytes[5]);
        m_prepared = true;
        // A new region discards what was loaded before.
        m_memory.clear();
        break;
    case 0x21: {
        const uint64_t offset = static_cast<uint64_t>(p.address) - m_base;
        // The address is compared with the base before the offset is used, since the subtraction
        // would wrap. With base 0x1000 and size 0x400, 0x200 bytes at 0x1200 just fit.
        if (!m_prepared || p.address < m_base || offset + p.dataBytes > m_size || p.bytes[5] != 0x01) {
            reply = kRefused;
            break;
        }
        // The image grows only to the highest byte written; skipped gaps read as zero.
        if (m_memory.size() < offset + p.dataBytes) m_memory.resize(offset + p.dataBytes);
        std::copy(p.bytes.begin() + 10, p.bytes.end(), m_memory.begin() + static_cast<long>(offset));
        break;
    }
    case 0x12:
        m_finished = m_prepared;
        break;
    default:
        reply = kRefused;
    }
    m_replies.push_back(reply);
}

usbsim::Reply RoroBootSim::in(uint8_t endpoint, uint8_t* buffer, size_t capacity) {
    if (endpoint != kInEndpoint) return usbsim::Reply::stall();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_replies.empty()) return usbsim::Reply::pending();
    Bytes r = m_replies.front();
    m_replies.pop_front();
    // One read consumes one reply; whatever exceeds the capacity is dropped.
    const size_t n = std::min(capacity, r.size());
    if (n > 0) std::memcpy(buffer, r.data(), n);  // an empty answer has no bytes to copy
    return usbsim::Reply::done(n);
}

// Takes effect only if set before the packet at that position arrives.
void RoroBootSim::answerPacket(size_t index, const Bytes& reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults[index] = reply;
}

std::vector<RoroBootSim::Packet> RoroBootSim::packets() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_packets;
}

RoroBootSim::Bytes RoroBootSim::image() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_memory;
}

bool RoroBootSim::finished() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_finished;
}

}  // namespace tvsim
