#include "DiskSim.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace disksim {

namespace {

constexpr uint8_t kWriteBuffer = 0x3B;
constexpr uint8_t kReadBuffer = 0x3C;
constexpr size_t kTrailerAt = 508;
constexpr uint8_t kTrailer[4] = {0xF6, 0x28, 0x55, 0xAA};
constexpr size_t kMaxData = 496;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

DiskSim::DiskSim() = default;
DiskSim::~DiskSim() = default;

void DiskSim::setKey(const Bytes& key) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_key = key;
}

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
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Bytes out(in.size() + 16);
    int n = 0;
    int tail = 0;
    if (!ctx || m_key.size() != 32 ||
        EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, m_key.data(), nullptr, encipher ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1)
        return {};
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

void DiskSim::answer(uint8_t code, uint8_t status, const Bytes& data) {
    auto forced = forcedStatus.find(code);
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
    const uint16_t crc = crc16(b.data(), 8 + data.size());
    b[8 + data.size()] = static_cast<uint8_t>(crc >> 8);
    b[9 + data.size()] = static_cast<uint8_t>(crc);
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

bool DiskSim::writeLocked(const Bytes& cdb, const Bytes& dataOut) {
    transfers.push_back({true, cdb, dataOut, 0});
    if (cdb.empty() || cdb[0] != kWriteBuffer || failWrites) return false;
    // Every check a disk makes before it acts on a block.
    Bytes block = dataOut.size() % 16 == 0 ? cipher(dataOut, false) : Bytes{};
    bool good = block.size() == kBlock && std::equal(kTrailer, kTrailer + 4, block.begin() + kTrailerAt);
    size_t n = 0;
    if (good) {
        n = be16(&block[8]);
        good = n <= kMaxData && be16(&block[0]) == n + 10 && block[2] == 0x55 && block[3] == 0xAA &&
               block[4] == 0x00 && be16(&block[10 + n]) == crc16(&block[2], 8 + n);
    }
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

void DiskSim::dispatch(const Command& c) {
    const Bytes& d = c.data;
    switch (c.code) {
    case 0x01: {  // start enrolment; the KQVE disk names the target
        m_pending = Pending::Enroll;
        m_enrollTarget = -1;
        if (d.size() == 1) {
            m_enrollTarget = d[0];
        } else {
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
    case 0x51: {
        const size_t index = d.size() == 1 ? d[0] >> 4 : kFingers;
        answer(c.code, index < kFingers && verified[index] ? kStatusOk : kStatusNotVerified);
        return;
    }
    case 0x56:
    case 0x57: {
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
    ++reads;
    Bytes plain;
    if (alwaysBusy || busyReads > 0) {
        if (busyReads > 0) --busyReads;
        plain.assign(kBlock, 0);
        plain[1] = 0xD0;
        plain[3] = 0x01;
    } else {
        // The work in progress ends when the host comes for its outcome.
        if (m_pending == Pending::Enroll) {
            uint8_t status = enrollStatus;
            if (m_enrollTarget < 0 && status == kStatusOk) status = 0x08;  // storage full
            if (status == kStatusOk) fingers.insert(static_cast<uint8_t>(m_enrollTarget));
            answer(0x01, status);
        } else if (m_pending == Pending::Verify) {
            if (verifyStatus == kStatusOk)
                for (uint8_t i : verifyMatches)
                    if (i < kFingers) verified[i] = true;
            answer(0x02, verifyStatus, verifyStatus == kStatusOk ? verifyMatches : Bytes{});
        }
        m_pending = Pending::None;
        if (m_reply.empty()) answer(0x00, kStatusBadCommand);
        plain = m_reply;
        if (editReply) editReply(plain);
    }
    Bytes sealed = cipher(plain, true);
    sealed.resize(length, 0);
    dataIn = sealed;
    return true;
}

scsisim::ScsiTarget DiskSim::scsiTarget() {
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
            a.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0};
        }
        return a;
    };
}

usbsim::BulkOnlyModel::Target DiskSim::bulkOnlyTarget() {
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
