// The bulk-only mass-storage transport's decisions on what the device sends: a status
// wrapper checked against the command's tag, the late status of a command whose read
// gave up, and the split of a read's transfers into data and status. They run on a
// connection record of their own, as the transport's transfers hand them their bytes.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "FuzzTargets.h"
#include "MassStorage_libusb.h"

namespace {

constexpr uint64_t kDataLengths[] = {0, 1, 31, 512};
constexpr size_t kHead = 6;  // the input's bytes that pick the state

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool signed_(const uint8_t* csw) { return std::memcmp(csw, "USBS", 4) == 0; }

bool zero(const uint8_t* p, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// Whether `t` is one of the owed tags before `next` as the record stands.
bool owedTag(const MASS_LIBUSB_DEVICE& dev, uint32_t t, uint32_t next) {
    return dev.m_owed && t - dev.m_owedFrom < next - dev.m_owedFrom;
}

// Checks one CSW for the command `tag` and what it did to the record.
void checkStatus(MASS_LIBUSB_DEVICE* dev, const uint8_t* csw, uint32_t tag) {
    const MASS_LIBUSB_DEVICE before = *dev;
    const DeviceIoRet ret = MassStorage_Inner_CheckStatus_Libusb(dev, csw, tag);
    if (le32(csw + 4) != tag) {
        TvFuzz_Check(ret == DEVIORET_RECEIVE_DATA_INVALID && dev->m_owed == before.m_owed &&
                     dev->m_owedFrom == before.m_owedFrom && dev->m_lateWaitDue == before.m_lateWaitDue);
        return;
    }
    TvFuzz_Check(!dev->m_owed && !dev->m_lateWaitDue && dev->m_owedFrom == before.m_owedFrom);
    TvFuzz_Check(ret == (csw[12] == 0 ? DEVIORET_OK : csw[12] == 1 ? DEVIORET_COMMAND_INVALID
                                                                     : DEVIORET_COMMUNICATE_FAIL));
}

// A late status took `csw`: it was a signed status of an owed tag, and the owed range
// now starts right after it.
void checkLate(const MASS_LIBUSB_DEVICE& before, const MASS_LIBUSB_DEVICE& after, const uint8_t* csw,
               uint32_t tag) {
    const uint32_t t = le32(csw + 4);
    TvFuzz_Check(signed_(csw) && t != tag && owedTag(before, t, tag));
    TvFuzz_Check(after.m_owed && after.m_owedFrom == t + 1 && after.m_lateWaitDue == before.m_lateWaitDue);
}

// One status read after another, as the status phase makes them: a late status is
// dropped and the next read, anything else decides.
void statusPhase(MASS_LIBUSB_DEVICE* dev, uint32_t tag, const uint8_t* data, size_t size) {
    TvFuzz_ForEachPiece(data, size, [&](const uint8_t* csw, size_t n) {
        if (n < MASS_CSW_SIZE) return false;  // a short status is refused before any check
        const MASS_LIBUSB_DEVICE before = *dev;
        if (le32(csw + 4) != tag && MassStorage_Inner_LateStatus_Libusb(dev, csw, tag)) {
            checkLate(before, *dev, csw, tag);
            return true;
        }
        // Not late: the record is as it was.
        TvFuzz_Check(dev->m_owed == before.m_owed && dev->m_owedFrom == before.m_owedFrom);
        TvFuzz_Check(!(signed_(csw) && le32(csw + 4) != tag && owedTag(before, le32(csw + 4), tag)));
        checkStatus(dev, csw, tag);
        return false;
    });
}

// The transfers of a read of dataLength bytes, each at most what is left of data and
// status, until the status is in place; then its check.
void dataIn(MASS_LIBUSB_DEVICE* dev, uint32_t tag, uint64_t dataLength, const uint8_t* data, size_t size) {
    const uint64_t total = dataLength + MASS_CSW_SIZE;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[total]);
    std::memset(buffer.get(), 0, total);
    uint64_t arrived = 0;
    uint64_t dataArrived = dataLength;
    TvFuzz_ForEachPiece(data, size, [&](const uint8_t* piece, size_t len) {
        const uint64_t n = len < total - arrived ? len : total - arrived;
        if (n) std::memcpy(buffer.get() + arrived, piece, n);
        const uint64_t was = arrived;
        const MASS_LIBUSB_DEVICE before = *dev;
        const MassStorage_DataIn step =
            MassStorage_Inner_TakeDataIn_Libusb(dev, tag, buffer.get(), dataLength, &arrived, n, &dataArrived);
        // The CSW that may end the transfer.
        const uint8_t* last = n >= MASS_CSW_SIZE ? piece + n - MASS_CSW_SIZE : nullptr;
        switch (step) {
        case MASS_DATAIN_MORE:
            TvFuzz_Check(arrived == was + n && arrived < total && dev->m_owedFrom == before.m_owedFrom &&
                         dev->m_owed == before.m_owed);
            TvFuzz_Check(n == 0 || std::memcmp(buffer.get() + was, piece, n) == 0);
            // Neither this command's status nor a late one ended the transfer.
            if (last)
                TvFuzz_Check(!(signed_(last) && (le32(last + 4) == tag || owedTag(before, le32(last + 4), tag))));
            return true;
        case MASS_DATAIN_LATE:
            TvFuzz_Check(last && arrived == 0 && zero(buffer.get(), was + n));
            checkLate(before, *dev, last, tag);
            return true;
        case MASS_DATAIN_STATUS:
            TvFuzz_Check(arrived == total && dataArrived <= dataLength && dev->m_owedFrom == before.m_owedFrom);
            if (was + n < total) {
                // This command's own status ended the data early: it moved behind them,
                // and nothing of it is left among the data.
                TvFuzz_Check(last && signed_(last) && le32(last + 4) == tag);
                TvFuzz_Check(dataArrived == was + n - MASS_CSW_SIZE && zero(buffer.get() + dataArrived,
                                                                            dataLength - dataArrived));
                TvFuzz_Check(std::memcmp(buffer.get() + dataLength, last, MASS_CSW_SIZE) == 0);
            } else {
                TvFuzz_Check(dataArrived == dataLength);
                // A whole read whose last bytes are a late status would have been dropped.
                if (last) TvFuzz_Check(!(signed_(last) && owedTag(before, le32(last + 4), tag)));
            }
            checkStatus(dev, buffer.get() + dataLength, tag);
            return false;
        }
        TvFuzz_Check(false);
        return false;
    });
}

}  // namespace

// First byte: bits 0-1 the read's data length (0, 1, 31, 512), bit 2 whether statuses
// are owed, bit 3 the status phase instead of a read. Then the command's tag (4 bytes,
// low first) and the number of owed tags before it. Then the device's transfers, as
// TvFuzz_ForEachPiece cuts them (each status read takes a piece's first 13 bytes).
int TvFuzz_BulkOnlyStatus(const uint8_t* data, size_t size) {
    TvFuzz_Quiet();
    if (size < kHead) return 0;
    // Made as the transport makes it: zero-filled.
    auto* dev = static_cast<MASS_LIBUSB_DEVICE*>(std::calloc(1, sizeof(MASS_LIBUSB_DEVICE)));
    TvFuzz_Check(dev != nullptr);
    const uint32_t tag = le32(data + 1);
    dev->m_tag = tag + 1;
    dev->m_owed = (data[0] & 4) != 0;
    dev->m_owedFrom = tag - data[5];
    dev->m_lateWaitDue = dev->m_owed;
    if (data[0] & 8) statusPhase(dev, tag, data + kHead, size - kHead);
    else dataIn(dev, tag, kDataLengths[data[0] & 3], data + kHead, size - kHead);
    // The decisions never move the tags themselves.
    TvFuzz_Check(dev->m_tag == tag + 1);
    std::free(dev);
    return 0;
}
