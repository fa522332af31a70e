// The simulated match-on-chip module (FpModuleSim, built with FpLink::Frame) behind
// an emulated SCSI disk, as the module that presents itself as a USB disk: the host
// writes each module frame as the data of a vendor command whose block starts EF 01,
// and fetches the answer with a vendor command whose block starts EF 02, which the
// device answers with the reply frame zero-padded (or cut) to the length asked.
// Other commands are answered GOOD without data. The module's reply delays are not
// applied: the answer is ready when the write completes. The disk's vendor text is "Tvdr",
// the one the library's enumerator of this module line looks for.
//
//   scsisim::ScsiTestbed scsi(usbBed.umockdevTestbed());   // or a testbed of its own
//   tvsim::FpModuleScsi module(scsi, sim);
//   ... module.node() is the disk's node; module.readsWithoutReply() ...
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "CallThread.h"
#include "FpModuleSim.h"
#include "ScsiSim.h"

namespace tvsim {

// The disk of the module line as the enumerator expects it.
scsisim::ScsiDeviceConfig fpModuleScsiDisk();

class FpModuleScsi {
public:
    FpModuleScsi(scsisim::ScsiTestbed& bed, std::shared_ptr<FpModuleSim> sim,
                 scsisim::ScsiDeviceConfig cfg = fpModuleScsiDisk());
    FpModuleScsi(const FpModuleScsi&) = delete;
    FpModuleScsi& operator=(const FpModuleScsi&) = delete;

    FpModuleSim& sim() const { return *state_->sim; }
    std::string node() const { return device_->node(); }
    scsisim::ScsiSimDevice& device() const { return *device_; }
    // Frames written (EF 01) and reads (EF 02) so far, and the reads that found no
    // reply waiting (answered with zeros).
    unsigned writes() const;
    unsigned reads() const;
    unsigned readsWithoutReply() const;

private:
    struct State {
        std::shared_ptr<FpModuleSim> sim;
        CallThread calls;  // the module runs here, not on the emulation's thread
        std::mutex mu;
        Bytes reply;
        bool hasReply = false;
        unsigned writes = 0, reads = 0, empty = 0;
    };
    std::shared_ptr<State> state_;
    scsisim::ScsiSimDevice* device_ = nullptr;
};

}  // namespace tvsim
