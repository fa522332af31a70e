// The fingerprint-disk simulator primed with the installation's authentication keys
// and switch block, and helpers to read what it recorded.
#pragma once
#include <memory>

#include "COSAPI.h"
#include "DiskFixture.h"

namespace disktest {

class FPDiskFixture : public DiskFixture {
protected:
    void SetUp() override {
        DiskFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        auto g = sim.lock();
        sim.switchBlock = switchBlock();
    }

    // The simulator checks authentication with the keys of one disk line.
    void primeAuthKeys(bool kqve) {
        auto g = sim.lock();
        sim.authKeys[0] = installedKeys().at(kqve ? COSKEY_FPDISK_KQVE_AUTH_KEY_0 : COSKEY_FPDISK_AUTH_KEY_0);
        sim.authKeys[1] = installedKeys().at(kqve ? COSKEY_FPDISK_KQVE_AUTH_KEY_1 : COSKEY_FPDISK_AUTH_KEY_1);
    }

    void useChannel(bool on) { sim.setKey(on ? installedKeys().at(COSKEY_DISK_TRANSPORT_KEY_RULVTV) : Bytes{}); }

    void clearRecords() {
        auto g = sim.lock();
        sim.transfers.clear();
        sim.vendorWrites.clear();
        sim.commands.clear();
    }
    size_t transferCount() {
        auto g = sim.lock();
        return sim.transfers.size();
    }
    std::vector<disksim::VendorWrite> vendorWrites() {
        auto g = sim.lock();
        return sim.vendorWrites;
    }
    std::vector<disksim::Command> commands() {
        auto g = sim.lock();
        return sim.commands;
    }
};

// CDB bytes as a vector, for comparisons.
inline Bytes cdbOf(std::initializer_list<uint8_t> head) {
    Bytes c(head);
    c.resize(16, 0);
    return c;
}

}  // namespace disktest
