// The device's side of USB mass storage, Bulk-Only transport: a 31-byte command block
// wrapper ("USBC") arrives on the bulk OUT endpoint, then the data in the direction its
// flags give, then the device answers a 13-byte command status wrapper ("USBS", the
// command's tag, the residue, the status) on the bulk IN endpoint. What a command block
// means is the target's business: a function the test or a disk simulator supplies.
//
// Faults a test can inject: stalls of the next command blocks, data or status reads;
// data in pieces; a short data phase (the target answers fewer bytes than asked: the
// device ends its data early and sends its status, as real devices do); a CSW changed
// before it goes out; a device that goes silent in one phase (the transfer stays
// pending for ever); a late answer (the device is still working when the host stops
// waiting, and sends the data and status of that command afterwards). A busy interface
// is the kernel's: plug the device with kernelDrivers[n] = kMassStorageDriver.
//
// A device serves one command at a time: until the host has read the status of the
// one it works on, a new wrapper is not acted on. What it does with a wrapper that
// comes meanwhile differs between devices (busyWrapper): it stalls the pipe, it leaves
// the wrapper waiting on the OUT pipe (NAK) until its answer has gone, or it takes the
// wrapper into its buffer and acts on it once its answer has gone.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "UsbSim.h"

namespace usbsim {

struct BulkOnlyCommand {
    std::vector<uint8_t> cbw;           // the 31 bytes as they arrived
    uint32_t tag = 0;
    uint32_t dataLength = 0;
    bool toHost = false;                // flags bit 7
    uint8_t lun = 0;
    std::vector<uint8_t> commandBlock;  // its declared length (1..16)
    std::vector<uint8_t> dataOut;       // what the host sent in the data phase
};

struct BulkOnlyOutcome {
    uint8_t status = 0;             // 0 passed, 1 failed, 2 phase error
    std::vector<uint8_t> dataIn;    // to the host; fewer than asked ends the data early
};

class BulkOnlyModel : public UsbDeviceModel {
public:
    using Target = std::function<BulkOnlyOutcome(const BulkOnlyCommand&)>;

    BulkOnlyModel(uint8_t inEndpoint, uint8_t outEndpoint, Target target);

    Reply out(uint8_t endpoint, const uint8_t* data, size_t length) override;
    Reply in(uint8_t endpoint, uint8_t* buffer, size_t capacity) override;
    void clearHalt(uint8_t endpoint) override;
    void reset() override;

    // Fault switches and records: under the device's lock (UsbSimDevice::lock()).
    unsigned stallCommands = 0;     // the next N command block wrappers stall
    unsigned failCommands = 0;      // the next N fail with a protocol error (EPROTO)
    unsigned stallDataOut = 0;      // the next N data-out transfers stall
    unsigned stallDataIn = 0;       // the next N data-in reads stall
    unsigned stallStatus = 0;       // the next N status reads stall
    size_t inPiece = 0;             // at most this many bytes per IN transfer (0: any)
    bool holdCommands = false;      // wrappers are not taken: their OUT transfer stays pending
    bool holdDataOut = false;       // data to the device are not taken
    bool holdStatus = false;        // the status wrapper never comes
    std::function<void(std::vector<uint8_t>& csw)> editStatus;  // changes each CSW before it goes
    // The answer (data to the host, status) of the next command that comes is held back,
    // the IN pipe silent, until releaseAnswer() or, with releaseOnWrapper, until the
    // host's next wrapper has come.
    bool holdNextAnswer = false;
    bool releaseOnWrapper = false;
    void releaseAnswer() { m_held = false; }
    enum class BusyWrapper { Stall, Nak, Queue };
    BusyWrapper busyWrapper = BusyWrapper::Stall;  // a wrapper that comes before the status went

    std::vector<BulkOnlyCommand> commands;   // complete commands, in order
    std::vector<std::vector<uint8_t>> cbws;  // every wrapper that reached the device, stalled or failed ones too
    std::vector<uint8_t> clearedHalts;       // endpoints, in order

private:
    enum class Phase { Command, DataOut, DataIn, Status };
    void finish();
    Reply accept(const uint8_t* data, size_t length);  // a wrapper acted on

    uint8_t m_in;
    uint8_t m_out;
    Target m_target;
    Phase m_phase = Phase::Command;
    BulkOnlyCommand m_current;
    std::vector<uint8_t> m_dataIn;
    size_t m_sent = 0;
    std::vector<uint8_t> m_csw;
    bool m_held = false;             // the answer under way is held back
    std::vector<uint8_t> m_queued;   // a wrapper taken while busy (BusyWrapper::Queue)
};

}  // namespace usbsim
