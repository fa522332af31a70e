// The simulated match-on-chip module (FpModuleSim, built with FpLink::Frame) behind
// an emulated SCSI disk, as the module that presents itself as a USB disk: the host
// writes each module frame as the data of a vendor command whose block starts EF 01,
// and fetches the answer with a vendor command whose block starts EF 02, which the
// device answers with the reply frame zero-padded (or cut) to the length asked.
// Other commands are answered GOOD without data. The module's reply delays are not
// applied: the answer is ready when the write completes. The disk's vendor text is "Tvdr",
// the one the library's enumerator of this module line looks for.
//
// The disk keeps one answer: each written frame replaces it with the module's answer to
// that frame, a read takes it (zeros when none is waiting). A module that is still at
// work (answerLate) answers later: its time is counted in the host's SCSI commands, and
// the answer takes the disk's place when the command it is due with arrives, before the
// disk serves that command. Frames written while the module works wait in its input; it
// takes each once it has answered, and that answer comes with the host's next command.
//
//   scsisim::ScsiTestbed scsi(usbBed.umockdevTestbed());   // or a testbed of its own
//   tvsim::FpModuleScsi module(scsi, sim);
//   ... module.node() is the disk's node; module.readsWithoutReply() ...
#pragma once

#include <cstdint>
#include <deque>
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
    // The module's answer to the next frame comes with the host's `commands`-th SCSI
    // command after that frame (1: with the read that follows it; 2: before the next
    // frame; 3: with the read after the next frame).
    void answerLate(unsigned commands);

private:
    struct Answer {
        Bytes bytes;
        bool any = false;
    };
    struct State {
        std::shared_ptr<FpModuleSim> sim;
        CallThread calls;  // the module runs here, not on the emulation's thread
        std::mutex mu;
        Bytes reply;
        bool hasReply = false;
        unsigned writes = 0, reads = 0, empty = 0;
        unsigned commands = 0;   // SCSI commands so far: the module's clock when it is late
        unsigned lateBy = 0;     // for the next frame
        bool working = false;    // an answer under way
        Answer work;
        unsigned dueAt = 0;      // ... comes with this command
        std::deque<Bytes> input; // frames waiting for the module
        Answer answer(const Bytes& frame);
        void arrive();           // a command arrives: the answer due takes the disk's place
    };
    std::shared_ptr<State> state_;
    scsisim::ScsiSimDevice* device_ = nullptr;
};

}  // namespace tvsim
