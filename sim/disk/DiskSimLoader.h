// The fingerprint disk's boot loader from the device's side, and the disk running its
// test firmware, which takes the reboot of the same command family. Each command is one
// vendor CDB, FC and a command byte, its numbers little-endian; writes carry their data
// in the data-out phase and are not answered, reads answer the bytes asked for:
//
//   C0 04 00 'W' 'O' 'Q' 00     read: the model text (as it stands, fewer bytes too)
//   C1 00 00 00 00              switch to the user firmware
//   C1 00 00 01 00              reboot
//   C3 00 00 A(4) 00 00         erase the 4 KiB sector at A (A on a sector boundary)
//   C3 00 00 00 00 00 00 02 00  clear the user firmware: every sector but the serial's
//   C4 L(2) A(4)                read L bytes of flash at A (the serial: 0x20 at 0x79000)
//   C5 L(2) A(4) + L bytes      program L bytes (1..0x8000) at A
//
// The flash is 512 KiB of NOR flash: erased bytes read FF, programming can only clear
// bits (flash &= data); a program over bytes that were not erased is carried out the
// same way and counted. A command the loader does not know, a header it does not
// accept or data of another length than announced is refused (CHECK CONDITION behind
// SCSI, a failed status behind bulk-only) and recorded.
//
// Put it behind a bulk-only interface (bulkOnlyTarget(), with usbsim::BulkOnlyModel)
// for the loader, or an emulated SCSI node (scsiTarget()) for the test firmware. Knobs
// and records are under the simulator's mutex: lock() from a test while the library runs.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "BulkOnlyModel.h"
#include "ScsiSim.h"

namespace disksim {

class DiskLoaderSim {
public:
    using Bytes = std::vector<uint8_t>;

    static constexpr uint32_t kFlashSize = 0x80000;
    static constexpr uint32_t kSector = 0x1000;
    static constexpr uint32_t kSerialAddress = 0x79000;
    static constexpr uint32_t kMaxProgram = 0x8000;

    // One command as the loader took it: the CDB, the data of a write, the length of a read.
    struct Command {
        Bytes cdb;
        Bytes data;
        uint32_t readLength = 0;
        bool refused = false;
    };

    // Erased flash with the serial record; the model text of the line (the build setting).
    DiskLoaderSim();

    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(m_mutex); }

    // Writes the serial record (length byte, text) into the flash; the caller holds lock().
    void setSerial(const std::string& serial);

    // ---- knobs (under lock())
    Bytes model;  // what the handshake answers

    // ---- state and records (under lock())
    Bytes flash = Bytes(kFlashSize, 0xFF);
    std::vector<uint32_t> erases;  // sector addresses, in order
    unsigned clears = 0;
    unsigned switches = 0;         // to the user firmware
    unsigned reboots = 0;
    unsigned overprogrammed = 0;   // bytes programmed that had bits to set
    std::vector<Command> commands;

    // The device's side of one command; false: refused.
    bool write(const Bytes& cdb, const Bytes& dataOut);
    bool read(const Bytes& cdb, uint32_t length, Bytes& dataIn);

    scsisim::ScsiTarget scsiTarget();
    usbsim::BulkOnlyModel::Target bulkOnlyTarget();

private:
    bool writeLocked(const Bytes& cdb, const Bytes& dataOut);
    bool readLocked(const Bytes& cdb, uint32_t length, Bytes& dataIn);

    std::mutex m_mutex;
};

}  // namespace disksim
