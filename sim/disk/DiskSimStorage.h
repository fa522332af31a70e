// What a security disk keeps beside its fingerprints and PIN, from the device's side:
// the lock state, the partition table, the sector area of the RoruRudu line, the Rulv
// disk's opening check and the smart-card commands some disks take in command 0x00.
// DiskSim answers the vendor commands of these with this model:
//
//   3C 04 05 .. S ..       lock state of selector S (1..3): two state bytes, zeros
//   3B 09 03               lock control: FE, code; F6 28 55 AA at 508 unless the
//                          disk is a Rulv disk (then bytes 2..511 zero). Code 02 locks
//                          (every state AA 55), 01 and 00 unlock (55 AA).
//   3C 04 02               partition table: n at byte 7, entries from byte 8
//   3B 08                  partition table write (trailer at 508)
//   3C 02 05 A N / 3B 05 05 A N   N sectors at address A (little-endian), plain
//   3C 06 01 .. 01 .. 4F   a Rulv disk's random (bytes 2..33 of the reply, plain)
//   3B 07 01 .. 01 .. 4F   the Rulv opening block, enciphered under the last random
//                          reversed: 65 bytes the disk knows, then zeros
//   3C 05 01 .. 01 .. 4F   a Rulv disk's information block (DiskSim::identityReply)
//
// State reads, lock writes and the table go under the transport key (when set),
// sectors never do.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace disksim {

struct StorageModel {
    using Bytes = std::vector<uint8_t>;

    // One partition. A Rulv disk reports attribute1 as its attribute and the low 32
    // bits of the extents, big-endian, with the 16 extra bytes.
    struct Lun {
        uint32_t attribute1 = 0;
        uint32_t attribute2 = 0;
        uint64_t extent1 = 0;
        uint64_t extent2 = 0;
        std::array<uint8_t, 16> extra{};
    };

    bool rulvLine = false;  // the Rulv firmware's table layout, lock block and opening

    // Lock states by selector (index 0 unused).
    std::array<Bytes, 4> lockState = {Bytes{}, Bytes{0x55, 0xAA}, Bytes{0x55, 0xAA}, Bytes{0x55, 0xAA}};
    std::vector<uint8_t> stateReads;  // selectors asked for
    std::vector<uint8_t> lockCodes;   // codes of accepted lock writes

    std::vector<Lun> luns;
    int announcedCount = -1;          // 0..255: byte 7 says this instead of the number of entries
    std::vector<Bytes> tableWrites;   // accepted table writes, plain

    std::map<uint32_t, Bytes> sectors;  // by address; absent sectors read as zeros

    Bytes rulvAuthBlock;              // what the opening block must hold
    std::vector<Bytes> randoms;       // every random handed out
    std::vector<bool> rulvAuthResults;

    std::vector<Bytes> apdus;         // data of command 0x00
    Bytes apduReply = {0x90, 0x00};   // answered to each
};

}  // namespace disksim
