/*
 * Simulates a disk with a fingerprint and PIN unit behind two SCSI buffer opcodes. write and read
 * take the mutex and pass to the Locked functions, which log the transfer and split framed
 * exchanges from vendor commands. A framed write is deciphered, checked and dispatched, and leaves
 * its answer in m_reply for the next framed read to collect; enrolment and verification are only
 * noted and finish at that read. scsiTarget and bulkOnlyTarget wrap the same two entry points for
 * the emulated transports. Tests steer results through the public members.
 */
#include "DiskSim.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

namespace disksim {

namespace {

constexpr uint8_t kWriteBuffer = 0x3B;
constexpr uint8_t kReadBuffer = 0x3C;
constexpr size_t kTrailerAt = 508;
constexpr uint8_t kTrailer[4] = {0xF6, 0x28, 0x55, 0xAA};
// Ten header bytes, 496 data bytes and two CRC bytes reach 508, exactly where the trailer starts.
constexpr size_t kMaxData = 496;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Each byte is widened first, because a byte of 0x80 or more shifted left by 24 would overflow an
// int.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The framed exchanges' CDBs: WRITE BUFFER 3B 02 and READ BUFFER 3C 01; every other
// CDB of the two opcodes is a vendor command.
bool framed(const Bytes& cdb) {
    return cdb.size() >= 2 && ((cdb[0] == kWriteBuffer && cdb[1] == 0x02) || (cdb[0] == kReadBuffer && cdb[1] == 0x01));
}


}  // namespace

DiskSim::DiskSim() = default;
DiskSim::~DiskSim() = default;

// An empty key turns the transport cipher off: blocks then pass unchanged in both directions.
void DiskSim::setKey(const Bytes& key) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_key = key;
}

// Works bit by bit from the low end, with the reflected polynomial 0x8408, a zero start and no
// final inversion. The single byte 01 gives 0x1189.
uint16_t DiskSim::crc16(const uint8_t* data, size_t len) {
    uint16_t crc = 0;
    for (size_t i = 0; i < len; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
    }
    return crc;
}

Bytes DiskSim::cipher(const Bytes& in, bool encipher) const {
    if (m_key.empty()) return in;
    return aes256ecb(m_key, in, encipher);
}

// Returns an empty result on failure, which callers detect by its size. With padding off, input
// that is not a whole number of 16-byte blocks fails in the final step.
Bytes aes256ecb(const Bytes& key, const Bytes& in, bool encipher) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Bytes out(in.size() + 16);
    int n = 0;
    int tail = 0;
    if (!ctx || key.size() != 32 ||
        EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encipher ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1)
        return {};
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

void DiskSim::answer(uint8_t code, uint8_t status, const Bytes& data) {
    auto forced = forcedStatus.find(code);
    // Replaces just the reported status; whatever the command changed before answering stays
    // changed.
    if (forced != forcedStatus.end()) status = forced->second;
    Bytes b(kBlock, 0);
    b[0] = 0xAA;  // bytes 0..2 are the disk's own; the host does not read them
    b[1] = 0x55;
    b[2] = 0x00;
    b[3] = code;
    b[4] = 0x00;
    b[5] = status;
    b[6] = static_cast<uint8_t>(data.size() >> 8);
    b[7] = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), b.begin() + 8);
    // The CRC covers the 8 header bytes and the data and follows them high byte first. With 2 data
    // bytes it covers bytes 0 to 9 and sits in 10 and 11.
    const uint16_t crc = crc16(b.data(), 8 + data.size());
    b[8 + data.size()] = static_cast<uint8_t>(crc >> 8);
    b[9 + data.size()] = static_cast<uint8_t>(crc);
    // The reply stays until another answer replaces it, so a repeated read gets the same block.
    m_reply = b;
}

bool DiskSim::write(const Bytes& cdb, const Bytes& dataOut) {
    std::lock_guard<std::mutex> g(m_mutex);
    return writeLocked(cdb, dataOut);
}

bool DiskSim::read(const Bytes& cdb, uint32_t length, Bytes& dataIn) {
    std::lock_guard<std::mutex> g(m_mutex);
    return readLocked(cdb, length, dataIn);
}

// Expects the mutex to be held. It is not recursive, so the Locked functions must not call write
// or read.
bool DiskSim::writeLocked(const Bytes& cdb, const Bytes& dataOut) {
    transfers.push_back({true, cdb, dataOut, 0});
    if (cdb.empty() || cdb[0] != kWriteBuffer || failWrites) return false;
    if (!framed(cdb)) return vendorWriteLocked(cdb, dataOut);
    // Every check a disk makes before it acts on a block.
    auto checks = [](const Bytes& b, size_t& n) {
        if (b.size() != kBlock || !std::equal(kTrailer, kTrailer + 4, b.begin() + kTrailerAt)) return false;
        n = be16(&b[8]);
        // The limit on n is tested before n is used as an index. For 3 data bytes the first field
        // must be 13, and the CRC covers bytes 2 to 12 and sits at 13 and 14.
        return n <= kMaxData && be16(&b[0]) == n + 10 && b[2] == 0x55 && b[3] == 0xAA && b[4] == 0x00 &&
               be16(&b[10 + n]) == crc16(&b[2], 8 + n);
    };
    // A length that is not a multiple of 16 cannot be deciphered; the empty block then fails the
    // size check.
    Bytes block = dataOut.size() % 16 == 0 ? cipher(dataOut, false) : Bytes{};
    size_t n = 0;
    bool good = checks(block, n);
    // Smart-card commands come plain even where a transport key is set: a block that
    // checks as it stands is taken so, and answered so.
    m_plainReply = !good && !m_key.empty() && checks(dataOut, n);
    // n now comes from the plain block, so block has to be switched with it before the data is cut
    // out below.
    if (m_plainReply) {
        block = dataOut;
        good = true;
    }
    // A block that is no command may still be a stream frame, which has a different layout.
    if (!good && block.size() == kBlock && streamBlock(block)) return true;
    // The transfer itself succeeds; the host learns of the bad block from the status it reads
    // back.
    if (!good) {
        ++rejectedBlocks;
        answer(0x00, kStatusBadData);
        return true;
    }
    Command c;
    c.code = block[5];
    c.data.assign(block.begin() + 10, block.begin() + 10 + static_cast<std::ptrdiff_t>(n));
    commands.push_back(c);
    dispatch(c);
    return true;
}

// Runs a checked command. Most cases answer at once; enrolment and verification only set
// m_pending, and readLocked produces their outcome.
void DiskSim::dispatch(const Command& c) {
    const Bytes& d = c.data;
    switch (c.code) {
    case 0x00:
        apduCommand(c);
        return;
    case 0x01: {  // start enrolment; the KQVE disk names the target
        m_pending = Pending::Enroll;
        m_enrollTarget = -1;
        if (d.size() == 1) {
            m_enrollTarget = d[0];
        } else {
            // Without a named target the lowest free finger is taken: with 0, 1 and 3 enrolled it
            // is 2. If none is free the target stays -1, which the read reports as full storage.
            for (int i = 0; i < static_cast<int>(kFingers); ++i)
                if (!fingers.count(static_cast<uint8_t>(i))) {
                    m_enrollTarget = i;
                    break;
                }
        }
        return;
    }
    case 0x02:
        m_pending = Pending::Verify;
        return;
    case 0x03:
        if (d.empty()) {
            fingers.clear();
            verified.fill(false);
            answer(c.code, kStatusOk);
        } else if (d.size() == 1 && fingers.erase(d[0])) {
            if (d[0] < kFingers) verified[d[0]] = false;
            answer(c.code, kStatusOk);
        } else {
            answer(c.code, kStatusBadData);
        }
        return;
    case 0x04:
        // The work is dropped before its outcome is computed, so no finger is added or marked
        // verified.
        m_pending = Pending::None;
        answer(c.code, kStatusCancelled);
        return;
    case 0x05:
        answer(c.code, kStatusOk, Bytes(fingers.begin(), fingers.end()));
        return;
    case 0x07:
        calibrated = true;
        answer(c.code, kStatusOk);
        return;
    case 0x51:
        // The low half of the byte selects the PIN when it is 1; otherwise the high half is a
        // finger index. 0x31 asks about the PIN, 0x30 about finger 3.
        if (d.size() == 1 && (d[0] & 0x0F) == 1) {
            pinCommand(c);
            return;
        }
        {
        // A wrong data length yields an index just past the range, so it is answered as not
        // verified without touching the array.
        const size_t index = d.size() == 1 ? d[0] >> 4 : kFingers;
        answer(c.code, index < kFingers && verified[index] ? kStatusOk : kStatusNotVerified);
        return;
        }
    case 0x52:
    case 0x53:
    case 0x54:
    case 0x58:
        pinCommand(c);
        return;
    case 0x55:
        ++formats;
        answer(c.code, kStatusOk);
        return;
    case 0x7A:
        // Without a configured switch block every request is refused, even an empty one.
        moduleInLoader = !switchBlock.empty() && d == switchBlock;
        answer(c.code, moduleInLoader ? kStatusOk : kStatusBadData);
        return;
    case 0x7E:
        answer(c.code, kStatusOk, extraInfo);
        return;
    case 0x7F:
        answer(c.code, kStatusOk, versionText);
        return;
    case 0x56:
    case 0x57: {
        // Offset and length are two big-endian 16-bit values. Short data gives length 0, which is
        // not a record's length, so it is refused. A write must also bring exactly the announced
        // bytes after these four.
        const size_t offset = d.size() >= 4 ? be16(&d[0]) : names.size();
        const size_t len = d.size() >= 4 ? be16(&d[2]) : 0;
        const bool fits = offset + len <= names.size() && len == kNameRecord;
        if (!fits || (c.code == 0x57 && d.size() != 4 + len)) {
            answer(c.code, kStatusBadData);
        } else if (c.code == 0x56) {
            answer(c.code, kStatusOk, Bytes(names.begin() + static_cast<std::ptrdiff_t>(offset),
                                            names.begin() + static_cast<std::ptrdiff_t>(offset + len)));
        } else {
            std::copy(d.begin() + 4, d.end(), names.begin() + static_cast<std::ptrdiff_t>(offset));
            answer(c.code, kStatusOk);
        }
        return;
    }
    default:
        answer(c.code, kStatusBadCommand);
        return;
    }
}

bool DiskSim::readLocked(const Bytes& cdb, uint32_t length, Bytes& dataIn) {
    transfers.push_back({false, cdb, {}, length});
    if (cdb.empty() || cdb[0] != kReadBuffer) return false;
    if (!framed(cdb)) return vendorReadLocked(cdb, length, dataIn);
    ++reads;
    Bytes plain;
    if (alwaysBusy || busyReads > 0) {
        // A busy answer leaves m_pending and m_reply alone, so the work is still there when the
        // count runs out. With busyReads at 2, the third read gets the outcome.
        if (busyReads > 0) --busyReads;
        plain.assign(kBlock, 0);
        plain[1] = 0xD0;
        plain[3] = 0x01;
    } else {
        // The work in progress ends when the host comes for its outcome.
        if (m_pending == Pending::Enroll) {
            uint8_t status = enrollStatus;
            // Only an enrolment that would have succeeded turns into a full storage; a failure set
            // by the test keeps its own status.
            if (m_enrollTarget < 0 && status == kStatusOk) status = 0x08;  // storage full
            if (status == kStatusOk) fingers.insert(static_cast<uint8_t>(m_enrollTarget));
            answer(0x01, status);
        } else if (m_pending == Pending::Verify) {
            // Marks are only added here; a failed verification leaves earlier ones standing and
            // returns no matches.
            if (verifyStatus == kStatusOk)
                for (uint8_t i : verifyMatches)
                    if (i < kFingers) verified[i] = true;
            answer(0x02, verifyStatus, verifyStatus == kStatusOk ? verifyMatches : Bytes{});
        }
        m_pending = Pending::None;
        // A read with no earlier command still gets a well-formed block.
        if (m_reply.empty()) answer(0x00, kStatusBadCommand);
        plain = m_reply;
        // Edits a copy after the CRC was computed and before enciphering, so a change can break
        // the CRC and the stored reply stays as it was.
        if (editReply) editReply(plain);
    }
    // The answer follows the form of the last framed command: plain if that came plain under a set
    // key, enciphered otherwise. It is then cut or filled with zeros to the length asked for.
    Bytes sealed = m_plainReply ? plain : cipher(plain, true);
    sealed.resize(length, 0);
    dataIn = sealed;
    return true;
}

// Takes a block whose first field counts the frame and its CRC. A field of 12 means 10 frame bytes
// at 2 to 11 and the CRC at 12 and 13. The upper bound keeps the CRC in front of offset 508.
// Returning false lets the caller reject the block.
bool DiskSim::streamBlock(const Bytes& block) {
    const size_t l = be16(&block[0]);
    if (l < 3 || l - 2 > kTrailerAt - 4) return false;
    const size_t n = l - 2;
    if (be16(&block[2 + n]) != crc16(&block[2], n)) return false;
    frames.emplace_back(block.begin() + 2, block.begin() + 2 + static_cast<std::ptrdiff_t>(n));
    // The index is that of the frame just added, so a frame chosen to fail is kept in the list
    // too.
    const bool fail = frames.size() - 1 == failFrameAt;
    answer(block[2], fail ? static_cast<uint8_t>(kStatusBadData) : frameStatus);
    return true;
}

void DiskSim::pinCommand(const Command& c) {
    Bytes d = c.data;
    // With the prefix on, the first byte is a type that is logged and removed, so the cases below
    // see the same data either way. 0x51 has no such byte, and 0x58 takes its own.
    if (pinTypePrefix && c.code != 0x51 && c.code != 0x58) {
        if (d.empty()) {
            answer(c.code, kStatusBadData);
            return;
        }
        pinTypes.push_back(d[0]);
        d.erase(d.begin());
    }
    // Shared by verify and change, so a wrong old PIN costs a try as well. With 3 tries left, two
    // wrong PINs report not verified and the third reports locked. After that even the right PIN
    // is refused.
    auto tryPin = [this](const Bytes& given) -> uint8_t {
        if (pinRetries == 0) return static_cast<uint8_t>(kStatusPinLocked);
        if (given == pin) {
            pinRetries = pinMaxRetries;
            pinVerified = true;
            return kStatusOk;
        }
        --pinRetries;
        pinVerified = false;
        return pinRetries == 0 ? kStatusPinLocked : kStatusNotVerified;
    };
    switch (c.code) {
    case 0x51:
        answer(c.code, pinVerified ? kStatusOk : kStatusNotVerified);
        return;
    case 0x52:
        answer(c.code, kStatusOk,
               infoReply.empty() ? Bytes{static_cast<uint8_t>(pinInitial ? 0 : 1), static_cast<uint8_t>(pinRetries)}
                                 : infoReply);
        return;
    case 0x53:
        answer(c.code, tryPin(d));
        return;
    case 0x54: {
        // The first FF separates old from new: 31 32 FF 33 34 changes 31 32 into 33 34. An old PIN
        // therefore cannot contain FF, but a new one can.
        auto sep = std::find(d.begin(), d.end(), 0xFF);
        if (sep == d.end()) {
            answer(c.code, kStatusBadData);
            return;
        }
        const uint8_t status = tryPin(Bytes(d.begin(), sep));
        if (status == kStatusOk) {
            pin.assign(sep + 1, d.end());
            pinInitial = false;
        }
        answer(c.code, status);
        return;
    }
    case 0x58:
        if (d.empty()) {
            answer(c.code, kStatusBadData);
            return;
        }
        // Sets the PIN without asking for the old one and restores the tries, which also ends a
        // lock.
        pinTypes.push_back(d[0]);
        pin.assign(d.begin() + 1, d.end());
        pinRetries = pinMaxRetries;
        answer(c.code, kStatusOk);
        return;
    default:
        answer(c.code, kStatusBadCommand);
    }
}

bool DiskSim::vendorWriteLocked(const Bytes& cdb, const Bytes& dataOut) {
    if (cdb.size() < 16) return false;
    bool ok = false;
    // Storage commands get the first look; when storageWrite claims one, its result stands and
    // nothing is added to vendorWrites.
    if (storageWrite(cdb, dataOut, ok)) return ok;
    const uint8_t op = cdb[1];
    // The link, BOOTROM and authentication parts travel under the transport key.
    const bool channel = op == 0x03 || op == 0x01 || op == 0x07;
    Bytes data = channel ? (dataOut.size() % 16 == 0 ? cipher(dataOut, false) : Bytes{}) : dataOut;
    // Logged after deciphering but before the checks, so refused commands appear here in plain
    // form.
    vendorWrites.push_back({cdb, data});
    switch (op) {
    case 0x03:
        if (data.size() != kBlock || cdb[2] != 0x05 || cdb[13] != 0x01 || cdb[14] != 0x4F) return false;
        // The first two bytes decide: AA 55 opens the link, 55 AA closes it.
        if (data[0] == 0xAA && data[1] == 0x55) linkOpen = true;
        else if (data[0] == 0x55 && data[1] == 0xAA) linkOpen = false;
        else return false;
        return true;
    case 0x01:
        if (data.size() != kBlock || std::string(data.begin(), data.begin() + 7) != "BOOTROM") return false;
        inBootRom = true;
        return true;
    case 0x07: {
        if (data.size() != kBlock || cdb[2] != 0x01 || cdb[3] > 1 || challenges.empty()) return false;
        const Bytes& key = authKeys[cdb[3]];
        Bytes x(32);
        // The host's first 32 bytes are XORed with the latest challenge and enciphered under the
        // chosen key; the result must equal its bytes 32 to 63. A challenge must therefore have
        // been read first.
        for (size_t i = 0; i < 32; ++i) x[i] = challenges.back()[i] ^ data[i];
        // A key of the wrong size gives an empty result, which the size test below turns into a
        // failed authentication.
        const Bytes e = aes256ecb(key, x, true);
        const bool good = e.size() == 32 && std::equal(e.begin(), e.end(), data.begin() + 32);
        authResults.push_back(good);
        return good;
    }
    case 0x05: {
        // Held in 64 bits so that the sum of two 32-bit values cannot wrap before the bounds test.
        // CDB bytes 10 00 00 00 mean sector 16.
        const uint64_t sector = le32(&cdb[3]);
        const uint64_t count = le32(&cdb[7]);
        if (cdb[2] != 0x00 || data.size() != count * kBlock || (sector + count) * kBlock > iso.size()) return false;
        std::copy(data.begin(), data.end(), iso.begin() + static_cast<std::ptrdiff_t>(sector * kBlock));
        return true;
    }
    case 0x04:
        if (data.size() != kBlock) return false;
        serialWritten = data;
        return true;
    default:
        return false;
    }
}

bool DiskSim::vendorReadLocked(const Bytes& cdb, uint32_t length, Bytes& dataIn) {
    if (cdb.size() < 16) return false;
    bool ok = false;
    if (storageRead(cdb, length, dataIn, ok)) return ok;
    Bytes out;
    if (cdb[1] == 0x03) {
        out = serialReply;
    } else if (cdb[1] == 0x05 && cdb[2] == 0x01) {
        out = identityReply;
    } else if (cdb[1] == 0x06 && cdb[2] == 0x01) {
        // Fresh for every read; the simulator needs no secrecy of its own.
        static std::mt19937 rng{std::random_device{}()};
        Bytes challenge(32);
        for (auto& b : challenge) b = static_cast<uint8_t>(rng());
        // Kept for the authentication write, which checks against the last entry. In the block the
        // challenge starts at byte 32, after 32 zeros.
        challenges.push_back(challenge);
        out.assign(kBlock, 0);
        std::copy(challenge.begin(), challenge.end(), out.begin() + 32);
    } else if (cdb[1] == 0x02 && cdb[2] == 0x00) {
        const uint64_t sector = le32(&cdb[3]);
        const uint64_t count = le32(&cdb[7]);
        if ((sector + count) * kBlock > iso.size()) return false;
        out.assign(iso.begin() + static_cast<std::ptrdiff_t>(sector * kBlock),
                   iso.begin() + static_cast<std::ptrdiff_t>((sector + count) * kBlock));
    } else {
        return false;
    }
    // Short answers are filled with zeros and long ones cut to the length asked for. dataIn is set
    // only here, so the refusals above leave it untouched.
    out.resize(length, 0);
    dataIn = out;
    return true;
}

scsisim::ScsiTarget DiskSim::scsiTarget() {
    // The callback holds a plain pointer to this simulator, which must outlive the target.
    // Directions -2 and -3 are the Linux SG driver's codes for data to and from the device; others
    // fail.
    return [this](const scsisim::SgRequest& r) {
        scsisim::SgAnswer a;
        bool ok = false;
        if (r.direction == -2) {
            ok = write(r.commandBlock, r.dataOut);
        } else if (r.direction == -3) {
            ok = read(r.commandBlock, r.dataLength, a.dataIn);
        }
        if (!ok) {
            a.status = 2;  // CHECK CONDITION, ILLEGAL REQUEST
            // Fixed-format sense data: key 5 in byte 2 and, in byte 12, the code 0x20 for an
            // invalid operation code. A refusal looks the same whatever its cause.
            a.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0};
        }
        // The emulation's handler thread may end with the process; what OpenSSL keeps
        // for it (its error queue) is given back after every request instead.
        OPENSSL_thread_stop();
        return a;
    };
}

usbsim::BulkOnlyModel::Target DiskSim::bulkOnlyTarget() {
    return [this](const usbsim::BulkOnlyCommand& c) {
        usbsim::BulkOnlyOutcome outcome;
        const bool ok = c.toHost ? read(c.commandBlock, c.dataLength, outcome.dataIn) : write(c.commandBlock, c.dataOut);
        if (!ok) {
            outcome.status = 1;
            // A failed read must not hand on data it may have collected before failing.
            outcome.dataIn.clear();
        }
        return outcome;
    };
}

}  // namespace disksim
