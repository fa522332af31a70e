/*
 * Plays a disk's boot loader over a 512 KiB flash array kept in memory. The two adapters at the
 * end turn a SCSI or bulk-only request into write() or read(), which take the mutex, record the
 * command and hand it to writeLocked() or readLocked(). Those check the whole CDB before they
 * touch the flash or a counter, so a refused command changes no state but the record. A refusal
 * travels back as false, and the adapter turns it into its transport's failure status.
 */
#include "DiskSimLoader.h"

#include <algorithm>

#include "tv_diskloader.h"

namespace disksim {

namespace {

constexpr uint8_t kLoaderOpcode = 0xFC;
constexpr uint8_t kHandshakeHeader[6] = {0x04, 0x00, 'W', 'O', 'Q', 0x00};

uint32_t le16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool zeros(const DiskLoaderSim::Bytes& cdb, size_t from) {
    return std::all_of(cdb.begin() + static_cast<std::ptrdiff_t>(from), cdb.end(), [](uint8_t b) { return b == 0; });
}

// The sum is 64-bit, so address FFFFF000 with length 1000 gives 100000000 and fails instead of
// wrapping to 0.
bool inFlash(uint64_t address, uint64_t length) { return address + length <= DiskLoaderSim::kFlashSize; }

}  // namespace

DiskLoaderSim::DiskLoaderSim() : model(TV_FPDISK_LOADER_MODEL, TV_FPDISK_LOADER_MODEL + 4) {
    setSerial("WQ-SIM-0001");
}

// Erases the sector first, so a shorter serial leaves no tail of the old one. "WQ-SIM-0001" puts
// 0B at 0x79000 and its text from 0x79001. The length has one byte, so keep the text to 255
// characters.
void DiskLoaderSim::setSerial(const std::string& serial) {
    std::fill(flash.begin() + kSerialAddress, flash.begin() + kSerialAddress + kSector, 0xFF);
    flash[kSerialAddress] = static_cast<uint8_t>(serial.size());
    std::copy(serial.begin(), serial.end(), flash.begin() + kSerialAddress + 1);
}

bool DiskLoaderSim::write(const Bytes& cdb, const Bytes& dataOut) {
    std::lock_guard<std::mutex> g(m_mutex);
    // Recorded before it is judged, so refused commands show up too. The mutex is held until the
    // return, which keeps back() on this entry.
    commands.push_back({cdb, dataOut, 0, false});
    const bool ok = writeLocked(cdb, dataOut);
    commands.back().refused = !ok;
    return ok;
}

bool DiskLoaderSim::read(const Bytes& cdb, uint32_t length, Bytes& dataIn) {
    std::lock_guard<std::mutex> g(m_mutex);
    commands.push_back({cdb, {}, length, false});
    const bool ok = readLocked(cdb, length, dataIn);
    commands.back().refused = !ok;
    return ok;
}

bool DiskLoaderSim::writeLocked(const Bytes& cdb, const Bytes& dataOut) {
    if (cdb.size() != 16 || cdb[0] != kLoaderOpcode) return false;
    switch (cdb[1]) {
    case 0xC1:
        if (!dataOut.empty() || cdb[2] != 0 || cdb[3] != 0 || cdb[5] != 0 || !zeros(cdb, 6)) return false;
        if (cdb[4] == 0x00) ++switches;
        else if (cdb[4] == 0x01) ++reboots;
        else return false;
        return true;
    case 0xC3: {
        if (!dataOut.empty() || cdb[2] != 0 || cdb[3] != 0 || cdb[9] != 0 || !zeros(cdb, 10)) return false;
        const uint32_t address = le32(&cdb[4]);
        if (cdb[8] == 0x02 && address == 0) {
            ++clears;
            // Visits 128 sectors and erases 127. This form is not added to `erases`, only to
            // `clears`.
            for (uint32_t a = 0; a < kFlashSize; a += kSector)
                if (a != kSerialAddress) std::fill(flash.begin() + a, flash.begin() + a + kSector, 0xFF);
            return true;
        }
        if (cdb[8] != 0x00 || address % kSector != 0 || !inFlash(address, kSector)) return false;
        erases.push_back(address);
        std::fill(flash.begin() + address, flash.begin() + address + kSector, 0xFF);
        return true;
    }
    case 0xC5: {
        const uint32_t length = le16(&cdb[2]);
        const uint32_t address = le32(&cdb[4]);
        if (!zeros(cdb, 8) || length == 0 || length > kMaxProgram || dataOut.size() != length ||
            !inFlash(address, length))
            return false;
        for (uint32_t i = 0; i < length; ++i) {
            uint8_t& cell = flash[address + i];
            // Counts a byte that needs a 0 bit turned back to 1: cell F0 with data 3C gives 30,
            // not 3C, so it is counted and the cell becomes 30.
            if ((cell & dataOut[i]) != dataOut[i]) ++overprogrammed;
            cell &= dataOut[i];
        }
        return true;
    }
    default:
        return false;
    }
}

bool DiskLoaderSim::readLocked(const Bytes& cdb, uint32_t length, Bytes& dataIn) {
    if (cdb.size() != 16 || cdb[0] != kLoaderOpcode) return false;
    switch (cdb[1]) {
    case 0xC0:
        if (!std::equal(kHandshakeHeader, kHandshakeHeader + 6, cdb.begin() + 2) || !zeros(cdb, 8)) return false;
        dataIn = model;
        // Only cuts: a model text shorter than the request goes back short, without padding.
        if (dataIn.size() > length) dataIn.resize(length);
        return true;
    case 0xC4: {
        const uint32_t n = le16(&cdb[2]);
        const uint32_t address = le32(&cdb[4]);
        if (!zeros(cdb, 8) || n != length || !inFlash(address, n)) return false;
        dataIn.assign(flash.begin() + address, flash.begin() + address + n);
        return true;
    }
    default:
        return false;
    }
}

scsisim::ScsiTarget DiskLoaderSim::scsiTarget() {
    // The target holds a bare pointer to the simulator, which must outlive it.
    return [this](const scsisim::SgRequest& r) {
        scsisim::SgAnswer a;
        bool ok = false;
        // -2 and -3 are the sg driver's to-device and from-device directions. Any other value
        // leaves ok false and is refused without being recorded.
        if (r.direction == -2) ok = write(r.commandBlock, r.dataOut);
        else if (r.direction == -3) ok = read(r.commandBlock, r.dataLength, a.dataIn);
        if (!ok) {
            a.status = 2;  // CHECK CONDITION, ILLEGAL REQUEST
            a.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0};
            a.dataIn.clear();
        }
        return a;
    };
}

usbsim::BulkOnlyModel::Target DiskLoaderSim::bulkOnlyTarget() {
    return [this](const usbsim::BulkOnlyCommand& c) {
        usbsim::BulkOnlyOutcome outcome;
        const bool ok = c.toHost ? read(c.commandBlock, c.dataLength, outcome.dataIn) : write(c.commandBlock, c.dataOut);
        if (!ok) {
            outcome.status = 1;
            outcome.dataIn.clear();
        }
        return outcome;
    };
}

}  // namespace disksim
