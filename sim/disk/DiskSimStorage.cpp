// The storage model's vendor commands, from the disk's side.
#include <algorithm>
#include <random>

#include "DiskSim.h"

namespace disksim {

namespace {

constexpr size_t kTrailerAt = 508;
constexpr uint8_t kTrailer[4] = {0xF6, 0x28, 0x55, 0xAA};

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint64_t le64(const uint8_t* p) { return static_cast<uint64_t>(le32(p)) | static_cast<uint64_t>(le32(p + 4)) << 32; }
void putLE(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void putBE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The Rulv firmware's CDBs end their first half with 01 and carry 4F at byte 14.
bool rulvForm(const Bytes& cdb) { return cdb[8] == 0x01 && cdb[14] == 0x4F; }

// The size is compared first, so an empty block from a failed decipher is turned down before
// offset 508 is read.
bool trailer(const Bytes& b) { return b.size() == kBlock && std::equal(kTrailer, kTrailer + 4, b.begin() + kTrailerAt); }

}  // namespace

// Once a CDB is recognised the result is true, and an early return leaves `ok` false, which means
// refused. The data is recorded before it is checked, so refused writes appear in vendorWrites as
// well.
bool DiskSim::storageWrite(const Bytes& cdb, const Bytes& dataOut, bool& ok) {
    StorageModel& s = storage;
    ok = false;
    // ECB without padding takes whole 16-byte blocks only; other lengths become an empty block,
    // which fails the checks below.
    auto deciphered = [&]() { return dataOut.size() % 16 == 0 ? cipher(dataOut, false) : Bytes{}; };
    if (cdb[1] == 0x07 && cdb[2] == 0x01 && rulvForm(cdb)) {
        // The opening block, under the last random reversed.
        Bytes key = s.randoms.empty() ? Bytes{} : s.randoms.back();
        // storageRead() appends a random for each 06 01 read, so that read has to come before this
        // write.
        std::reverse(key.begin(), key.end());
        const Bytes block = dataOut.size() == kBlock ? aes256ecb(key, dataOut, false) : Bytes{};
        vendorWrites.push_back({cdb, block});
        // The block must be the 65 expected bytes followed by 447 zeros. The size tests come first
        // and keep the iterators in range.
        ok = block.size() == kBlock && s.rulvAuthBlock.size() == 65 &&
             std::equal(s.rulvAuthBlock.begin(), s.rulvAuthBlock.end(), block.begin()) &&
             std::all_of(block.begin() + 65, block.end(), [](uint8_t b) { return b == 0; });
        s.rulvAuthResults.push_back(ok);
        return true;
    }
    if (cdb[1] == 0x09 && cdb[2] == 0x03) {
        const Bytes block = deciphered();
        vendorWrites.push_back({cdb, block});
        if (block.size() != kBlock || block[0] != 0xFE || block[1] > 0x02) return true;
        // The two lines close the block differently: zeros from byte 2 to the end on the Rulv
        // line, the four trailer bytes at 508 on the other.
        const bool formed = s.rulvLine ? std::all_of(block.begin() + 2, block.end(), [](uint8_t b) { return b == 0; })
                                       : trailer(block);
        if (!formed) return true;
        const Bytes state = block[1] == 0x02 ? Bytes{0xAA, 0x55} : Bytes{0x55, 0xAA};
        // Code 02 stores AA 55, codes 00 and 01 store 55 AA. Entry 0 is left alone, as the state
        // read takes selectors 1 to 3 only.
        for (size_t i = 1; i < s.lockState.size(); ++i) s.lockState[i] = state;
        s.lockCodes.push_back(block[1]);
        ok = true;
        return true;
    }
    if (cdb[1] == 0x08 && !s.rulvLine) {
        const Bytes block = deciphered();
        vendorWrites.push_back({cdb, block});
        if (!trailer(block)) return true;
        const size_t n = block[7];
        // Entries must end before the trailer: 20 of them end at 488 and pass, 21 would end at 512
        // and are refused. This also bounds the reads in the loop below.
        if (8 + 24 * n > kTrailerAt) return true;
        s.luns.assign(n, {});
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* e = &block[8 + 24 * i];
            s.luns[i].attribute1 = le32(e);
            s.luns[i].attribute2 = le32(e + 4);
            s.luns[i].extent1 = le64(e + 8);
            s.luns[i].extent2 = le64(e + 16);
        }
        // A negative value makes the table read report the real number of entries again, so a
        // count set earlier does not outlive a new table.
        s.announcedCount = -1;
        s.tableWrites.push_back(block);
        ok = true;
        return true;
    }
    if (cdb[1] == 0x05 && cdb[2] == 0x05) {
        vendorWrites.push_back({cdb, dataOut});
        const uint32_t address = le32(&cdb[3]);
        const uint32_t count = le32(&cdb[7]);
        // The count is widened before the multiplication. A count of 0 with no data is accepted
        // and stores nothing.
        if (dataOut.size() != static_cast<size_t>(count) * kBlock) return true;
        for (uint32_t i = 0; i < count; ++i)
            s.sectors[address + i].assign(dataOut.begin() + static_cast<std::ptrdiff_t>(i * kBlock),
                                          dataOut.begin() + static_cast<std::ptrdiff_t>((i + 1) * kBlock));
        ok = true;
        return true;
    }
    return false;
}

// Each branch builds its reply in `out` and falls to the common end, which fits it to the length
// asked for. A return of true before that leaves `ok` false and `dataIn` untouched.
bool DiskSim::storageRead(const Bytes& cdb, uint32_t length, Bytes& dataIn, bool& ok) {
    StorageModel& s = storage;
    ok = false;
    Bytes out;
    if (cdb[1] == 0x06 && cdb[2] == 0x01 && rulvForm(cdb)) {
        static std::mt19937 rng{std::random_device{}()};
        Bytes random(32);
        for (auto& b : random) b = static_cast<uint8_t>(rng());
        s.randoms.push_back(random);
        out.assign(kBlock, 0);
        // The random sits at bytes 2 to 33 and goes out without cipher(), unlike the information
        // block, lock state and table replies.
        std::copy(random.begin(), random.end(), out.begin() + 2);
    } else if (cdb[1] == 0x05 && cdb[2] == 0x01 && rulvForm(cdb)) {
        // The Rulv disk's information block goes under the transport key.
        out = identityReply;
        // Brings the block to 512 bytes before it is enciphered, so the cipher gets whole 16-byte
        // blocks.
        out.resize(kBlock, 0);
        out = cipher(out, true);
    } else if (cdb[1] == 0x04 && cdb[2] == 0x05) {
        const uint8_t selector = cdb[6];
        s.stateReads.push_back(selector);
        // An unknown selector is refused, but it has already been recorded in stateReads.
        if (selector < 1 || selector > 3) return true;
        out.assign(kBlock, 0);
        std::copy(s.lockState[selector].begin(), s.lockState[selector].end(), out.begin());
        out = cipher(out, true);
    } else if (cdb[1] == 0x04 && cdb[2] == 0x02) {
        out.assign(kBlock, 0);
        // A count of 0 or more in announcedCount replaces the true one in this byte only; the
        // entries below still come from `luns`.
        out[7] = static_cast<uint8_t>(s.announcedCount >= 0 ? s.announcedCount : static_cast<int>(s.luns.size()));
        const size_t entry = s.rulvLine ? 28 : 24;
        // Stops at the last entry that fits whole: 21 entries of 24 bytes or 18 of 28 bytes both
        // end exactly at 512.
        for (size_t i = 0; i < s.luns.size() && 8 + entry * (i + 1) <= kBlock; ++i) {
            uint8_t* e = &out[8 + entry * i];
            const StorageModel::Lun& l = s.luns[i];
            // Rulv entries are big-endian, carry the extents first and cut them to 32 bits. Twelve
            // bytes of numbers leave 16 of the 28 for `extra`, and attribute2 is not sent.
            if (s.rulvLine) {
                putBE32(e, static_cast<uint32_t>(l.extent1));
                putBE32(e + 4, static_cast<uint32_t>(l.extent2));
                putBE32(e + 8, l.attribute1);
                std::copy(l.extra.begin(), l.extra.end(), e + 12);
            } else {
                putLE(e, l.attribute1, 4);
                putLE(e + 4, l.attribute2, 4);
                putLE(e + 8, l.extent1, 8);
                putLE(e + 16, l.extent2, 8);
            }
        }
        out = cipher(out, true);
    } else if (cdb[1] == 0x02 && cdb[2] == 0x05) {
        const uint32_t address = le32(&cdb[3]);
        const uint32_t count = le32(&cdb[7]);
        // The product is 64-bit: a count of 0x800000 gives 2^32, which in 32 bits would be 0 and
        // match an empty read.
        if (length != static_cast<uint64_t>(count) * kBlock) return true;
        for (uint32_t i = 0; i < count; ++i) {
            // find() rather than operator[], so reading a sector that was not written gives zeros
            // without adding it to the map.
            auto it = s.sectors.find(address + i);
            const Bytes sector = it != s.sectors.end() ? it->second : Bytes(kBlock, 0);
            out.insert(out.end(), sector.begin(), sector.end());
        }
    } else {
        return false;
    }
    // Runs after enciphering, so a shorter read gets the start of the enciphered block and a
    // longer one gets plain zeros behind it.
    out.resize(length, 0);
    dataIn = out;
    ok = true;
    return true;
}

// Records the APDU and answers with the preset reply, whatever the APDU says.
void DiskSim::apduCommand(const Command& c) {
    storage.apdus.push_back(c.data);
    answer(c.code, kStatusOk, storage.apduReply);
}

}  // namespace disksim
