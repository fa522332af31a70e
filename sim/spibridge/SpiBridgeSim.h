// A USB bridge that drives a bare fingerprint sensor over SPI, seen from the bridge's
// side, plugged into an emulated USB machine as a vendor-class device with one bulk
// OUT and one bulk IN endpoint.
//
// What the bridge understands (one command per OUT transfer):
//   0x91 / 0x92      sensor reset line low / high; no answer
//   0x93 / 0x94      chip select low / high; no answer
//   0xA1 LL LL data  SPI write of LLLL bytes; answers its status
//   0xA2 NN NN       SPI read of NNNN bytes; answers its status and the bytes read
//   0xA3 00 01       interrupt-line level; answers its status and the level
// Anything else is dropped unanswered. Answers queue for bulk IN; an IN request with
// nothing queued stays pending until the host gives up.
//
//   usbsim::UsbTestbed bed;
//   tvsim::SpiBridgeSim bridge(bed);
//   bridge.setStatus(2);           // the next answers carry status 2
//   ... connect to bridge.path() as the bridge's device type ...
//   bridge.writes();               // every OUT transfer, as sent
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "UsbSim.h"

namespace tvsim {

constexpr uint16_t kSpiBridgeProductId = 0x0F16;

class SpiBridgeSim {
public:
    using Bytes = std::vector<uint8_t>;

    explicit SpiBridgeSim(usbsim::UsbTestbed& bed, uint8_t busNumber = 1, uint8_t address = 9);
    ~SpiBridgeSim();
    SpiBridgeSim(const SpiBridgeSim&) = delete;
    SpiBridgeSim& operator=(const SpiBridgeSim&) = delete;

    std::string path() const;  // "%04x:%04x:%02x"
    usbsim::UsbSimDevice& device() const { return *device_; }

    // ---- knobs
    void setStatus(uint8_t status);          // status byte of every answer from now on
    void setReadSurplus(int bytes);          // an SPI read answers this many bytes more (or fewer)
    void setIntLevel(uint8_t level);
    void setLevelOmitted(bool omitted);      // the level answer carries its status byte alone
    void setSensorData(const Bytes& data);   // what the sensor shifts out, repeated

    // ---- observation
    std::vector<Bytes> writes() const;       // every OUT transfer
    unsigned answersTaken() const;           // IN transfers served
    uint8_t resetLine() const;               // 0 or 1; 1 at power-up
    uint8_t chipSelect() const;              // 0 or 1; 1 at power-up
    std::vector<Bytes> spiWrites() const;    // payloads of the SPI writes

private:
    struct State;
    class Model;
    std::shared_ptr<State> state_;
    usbsim::UsbSimDevice* device_ = nullptr;
};

}  // namespace tvsim
