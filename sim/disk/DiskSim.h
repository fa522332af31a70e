// A fingerprint disk from the device's side: what arrives in vendor WRITE BUFFER
// commands (3B) is a 512-byte command block, what the host gets from READ BUFFER (3C)
// is the reply block of the last command, or the busy reply while the disk is still
// "working". With a transport key set, every block in and out is AES-256-ECB
// enciphered under it. The simulator checks every block it is sent (trailer, CRC, L
// against n, n within the block) with its own CRC and OpenSSL, and keeps what a disk
// keeps: up to 128 fingers, 200 name records of 33 bytes, a verified flag per
// finger, the enrolment or verification in progress.
//
// Beside the command blocks the disk takes its vendor commands: WRITE BUFFER and READ
// BUFFER with CDBs of their own and raw data parts (the link, "BOOTROM", the host
// authentication, the ISO area, the serial block, the identity, the challenge).
// The link, "BOOTROM" and authentication data parts are enciphered under the
// transport key when one is set; the others are always plain. The host's
// authentication is checked with the simulator's own copy of the keys. Byte streams
// (stream blocks) are firmware frames for the disk's fingerprint module. A PIN model
// answers 51 (low nibble 1), 52, 53, 54 and 58; setting pinTypePrefix makes it expect
// the PIN type before the data, as the KQVE disk does.
//
// Put it behind an emulated SCSI node (scsiTarget(), with ScsiTestbed) or a bulk-only
// interface (bulkOnlyTarget(), with usbsim::BulkOnlyModel). Every knob and record is
// under the simulator's mutex: use lock() from a test while the library runs.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "BulkOnlyModel.h"
#include "DiskSimStorage.h"
#include "ScsiSim.h"

namespace disksim {

using Bytes = std::vector<uint8_t>;

constexpr size_t kBlock = 512;
constexpr size_t kFingers = 128;
constexpr size_t kNameRecords = 200;
constexpr size_t kNameRecord = 33;

// Status bytes the disk answers.
enum : uint8_t {
    kStatusOk = 0x00,
    kStatusCancelled = 0x02,
    kStatusBadData = 0x0B,
    kStatusNotVerified = 0x0D,
    kStatusBadCommand = 0x0E,
    kStatusPinLocked = 0x0F,
};

// One vendor write as the disk understood it: the CDB and the plain data part.
struct VendorWrite {
    Bytes cdb;
    Bytes data;
};

// AES-256-ECB without padding (OpenSSL); empty on failure.
Bytes aes256ecb(const Bytes& key, const Bytes& in, bool encipher);

// One SCSI command as it reached the disk.
struct Transfer {
    bool write = false;
    Bytes cdb;
    Bytes dataOut;       // writes: the (enciphered) bytes as sent
    uint32_t length = 0; // reads: the bytes asked for
};

// One command block the disk accepted, deciphered and checked.
struct Command {
    uint8_t code = 0;
    Bytes data;
};

class DiskSim {
public:
    DiskSim();
    virtual ~DiskSim();

    // The transport key; empty: plain blocks.
    void setKey(const Bytes& key);

    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(m_mutex); }

    // ---- knobs (under lock())
    unsigned busyReads = 0;          // the next N reads answer busy
    bool alwaysBusy = false;         // every read answers busy
    bool failWrites = false;         // WRITE BUFFER ends in CHECK CONDITION
    std::map<uint8_t, uint8_t> forcedStatus;  // command byte -> status answered instead
    uint8_t enrollStatus = kStatusOk;         // the enrolment's outcome
    std::vector<uint8_t> verifyMatches;       // indexes a verification matches
    uint8_t verifyStatus = kStatusOk;
    std::function<void(Bytes& block)> editReply;  // changes a plain reply block before it goes

    // ---- state (under lock())
    std::set<uint8_t> fingers;
    std::array<uint8_t, kNameRecords * kNameRecord> names{};
    std::array<bool, kFingers> verified{};
    bool calibrated = false;

    // vendor commands and device management
    Bytes serialReply = Bytes(kBlock, 0);      // answer to 3C 03
    Bytes identityReply = Bytes(kBlock, 0);    // answer to 3C 05 01
    Bytes versionText;                         // data of the 7F reply
    Bytes extraInfo;                           // data of the 7E reply
    Bytes authKeys[2];                         // the disk's copy of the authentication keys
    Bytes switchBlock;                         // what 7A must carry
    Bytes iso = Bytes(64 * kBlock, 0);         // the ISO area
    uint8_t frameStatus = kStatusOk;           // status answered to firmware frames
    unsigned failFrameAt = ~0u;                // the frame (0-based) answered with kStatusBadData
    bool linkOpen = false;
    bool inBootRom = false;
    bool moduleInLoader = false;
    unsigned formats = 0;
    std::vector<Bytes> challenges;             // every challenge handed out
    std::vector<bool> authResults;             // every authentication write, checked
    std::vector<VendorWrite> vendorWrites;
    std::vector<Bytes> frames;                 // firmware frames received
    Bytes serialWritten;                       // the last serial block

    // PIN model
    Bytes pin = {'1', '2', '3', '4', '5', '6'};
    unsigned pinRetries = 3;
    unsigned pinMaxRetries = 3;
    bool pinInitial = true;
    bool pinVerified = false;
    bool pinTypePrefix = false;
    std::vector<uint8_t> pinTypes;             // PIN types seen (prefix mode)
    Bytes infoReply;                           // non-empty: answer 52 with it instead

    // lock state, partitions, sectors, the Rulv opening, APDUs (DiskSimStorage.h)
    StorageModel storage;

    // ---- records (under lock())
    std::vector<Transfer> transfers;
    std::vector<Command> commands;
    unsigned rejectedBlocks = 0;     // command blocks that failed a check
    unsigned reads = 0;

    // The device's side of one SCSI command: writes return false for a refused
    // command (CHECK CONDITION); reads fill `dataIn` with `length` bytes.
    bool write(const Bytes& cdb, const Bytes& dataOut);
    bool read(const Bytes& cdb, uint32_t length, Bytes& dataIn);

    // Adapters for the emulated transports.
    scsisim::ScsiTarget scsiTarget();
    usbsim::BulkOnlyModel::Target bulkOnlyTarget();

    // The disk's own CRC-16 (KERMIT), bit by bit.
    static uint16_t crc16(const uint8_t* data, size_t len);

protected:
    // Acts on one accepted command block (under the mutex) and leaves its reply with
    // answer(); a disk line with more commands overrides it and falls back here.
    virtual void dispatch(const Command& c);
    // The plain reply block of the last command: command byte, status, data.
    void answer(uint8_t code, uint8_t status, const Bytes& data = {});

private:
    bool writeLocked(const Bytes& cdb, const Bytes& dataOut);
    bool readLocked(const Bytes& cdb, uint32_t length, Bytes& dataIn);
    Bytes cipher(const Bytes& in, bool encipher) const;
    bool vendorWriteLocked(const Bytes& cdb, const Bytes& dataOut);
    bool vendorReadLocked(const Bytes& cdb, uint32_t length, Bytes& dataIn);
    bool streamBlock(const Bytes& block);
    void pinCommand(const Command& c);
    // DiskSimStorage.cpp: the vendor commands of the storage model; false when the
    // CDB is not one of them, else `ok` says whether the disk accepted it.
    bool storageWrite(const Bytes& cdb, const Bytes& dataOut, bool& ok);
    bool storageRead(const Bytes& cdb, uint32_t length, Bytes& dataIn, bool& ok);
    void apduCommand(const Command& c);

    std::mutex m_mutex;
    Bytes m_key;
    Bytes m_reply;          // plain reply block of the last command
    bool m_plainReply = false;  // the last block came plain: so goes its reply
    enum class Pending { None, Enroll, Verify } m_pending = Pending::None;
    int m_enrollTarget = -1;
};

}  // namespace disksim
