// A vendor-USB (or serial) fingerprint module that leaves matching to the host, seen
// from the module's side: it answers the module frames of the match-on-chip
// simulator (device information, keys, channel, signature, loader switch) and adds
// the sensor commands of the host-matching family, with frames made by the synthetic
// fingerprint generator from a scripted finger.
//
// It sits beside FpModuleSim rather than inside it: it owns one FpModuleSim (the
// module's "chip": frames, channel, management commands) and plugs its sensor
// commands into it as the chip's family handler. Hand chip() to an attachment
// (FpModuleUsb for emulated USB, FpModuleSerialLine for a serial line).
//
// The sensor: 144 x 64 raw intensities over a background frame (what the module
// answers to 0x43), or 160 x 160 and 96 x 112 grey images. A capture starts with 0x20
// (data 01) and runs until 0xF2; while it runs, every 0x21 takes the next event of
// the finger script:
//   waiting / lift   "waiting" (0xE0): no frame; the finger is not (or no longer) on it
//   empty            a frame of the bare sensor (status 00)
//   press            a frame of a finger placed as asked: its centre shifted by
//                    (dx, dy) pixels from the window's centre and turned; partial
//                    (a share of the window covered, bare beyond a straight edge),
//                    smeared (box blur) or wet (a dark patch in the middle)
//   status           that status byte alone (a module fault)
//   frame            these bytes as the frame (short or odd frames)
// An empty script answers "waiting". 0x21 without a running capture answers "wrong
// state" (0xFB). 0x22 reads one frame at once, capture or not (an empty script or a
// waiting event gives the bare sensor). 0x44 answers the last frame delivered, 0x45
// its grey image (for the raw sensor: the conversion against the background at gain
// 24). 0x46 / 0x47 read and write three sensor parameter bytes; 0x40 calibrates.
// The match-on-chip commands the family does not have (records, enroll, verify,
// state poll, press count, device id) are refused as unknown (0xFC).
//
// Modules whose host uses an all-zero background ("levelled") subtract their own
// background before they send a frame; 0x43 still answers the background.
//
// Every public member takes the simulator's own lock; the handler takes it inside
// the chip's lock, never the other way round.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "FpModuleSim.h"
#include "fpgen.h"

namespace tvsim {

enum class MohSensor { S144x64, S160x160, S96x112 };

// Width, height and bytes of a sensor's frames.
int mohWidth(MohSensor s);
int mohHeight(MohSensor s);
size_t mohFrameBytes(MohSensor s);

// Command codes of the family.
namespace mohcode {
constexpr uint8_t kCapture = 0x20, kFetchFrame = 0x21, kCaptureFrame = 0x22;
constexpr uint8_t kCalibrate = 0x40, kBackground = 0x43, kImage1 = 0x44, kImage2 = 0x45;
constexpr uint8_t kGetParam = 0x46, kSetParam = 0x47, kAbort = 0xF2;
}  // namespace mohcode

struct MohEvent {
    enum class Kind { Waiting, Lift, Empty, Press, Status, Frame };
    Kind kind = Kind::Waiting;
    uint32_t finger = 0;        // Press: which finger (any number; equal numbers, equal fingers)
    double shiftX = 0, shiftY = 0, rotationDeg = 0;
    double coverage = 1.0;      // below 1: partial press
    double cutAngleDeg = 0;     // partial: where the bare side lies (0 right, 90 bottom)
    int blurRadius = 0;         // smeared press
    double wet = 0;             // wet press: share of the window under a dark patch
    uint64_t seed = 0;          // the press's own noise; 0: drawn by the simulator
    uint8_t status = 0;         // Status
    Bytes bytes;                // Frame

    static MohEvent waiting() { return MohEvent(); }
    static MohEvent lift() {
        MohEvent e;
        e.kind = Kind::Lift;
        return e;
    }
    static MohEvent empty(uint64_t seed = 0) {
        MohEvent e;
        e.kind = Kind::Empty;
        e.seed = seed;
        return e;
    }
    static MohEvent press(uint32_t finger, double dx = 0, double dy = 0, double rotationDeg = 0, uint64_t seed = 0) {
        MohEvent e;
        e.kind = Kind::Press;
        e.finger = finger;
        e.shiftX = dx;
        e.shiftY = dy;
        e.rotationDeg = rotationDeg;
        e.seed = seed;
        return e;
    }
    static MohEvent partial(uint32_t finger, double coverage, double cutAngleDeg = 0, uint64_t seed = 0) {
        MohEvent e = press(finger, 0, 0, 0, seed);
        e.coverage = coverage;
        e.cutAngleDeg = cutAngleDeg;
        return e;
    }
    static MohEvent smeared(uint32_t finger, int radius, uint64_t seed = 0) {
        MohEvent e = press(finger, 0, 0, 0, seed);
        e.blurRadius = radius;
        return e;
    }
    static MohEvent wetPress(uint32_t finger, double share, uint64_t seed = 0) {
        MohEvent e = press(finger, 0, 0, 0, seed);
        e.wet = share;
        return e;
    }
    static MohEvent statusOnly(uint8_t status) {
        MohEvent e;
        e.kind = Kind::Status;
        e.status = status;
        return e;
    }
    static MohEvent frame(Bytes bytes) {
        MohEvent e;
        e.kind = Kind::Frame;
        e.bytes = std::move(bytes);
        return e;
    }
};

struct MohModuleConfig {
    MohSensor sensor = MohSensor::S144x64;
    FpModuleConfig chip;            // link, keys, device information of the module
    uint64_t sensorSeed = 7;        // the sensor's background frame (144 x 64)
    uint64_t seed = 1;              // draws the noise of presses that bring no seed
    bool levelled = false;          // 144 x 64: frames come with the background taken off
    double noise = 4;               // grey noise of a press
    double contrastMin = 0.75;      // contrast of a press, drawn in [contrastMin, 1]
    std::array<uint8_t, 3> sensorParams{0x20, 0x08, 0x40};
};

class MohModuleSim {
public:
    explicit MohModuleSim(MohModuleConfig cfg = MohModuleConfig());
    ~MohModuleSim();
    MohModuleSim(const MohModuleSim&) = delete;
    MohModuleSim& operator=(const MohModuleSim&) = delete;

    // The module's frames and management commands; hand it to an attachment.
    std::shared_ptr<FpModuleSim> chip() const { return chip_; }
    FpModuleSim& module() const { return *chip_; }
    MohSensor sensor() const;

    // ---- finger script
    void push(const MohEvent& e);
    void push(const std::vector<MohEvent>& events);
    size_t pending() const;
    void clear();

    // ---- knobs
    // Answer `status` and `data` to the next `times` module commands `code` (any
    // command, the chip's too), instead of carrying them out: replies of odd
    // lengths, signatures of the wrong size.
    void overrideReply(uint8_t code, uint8_t status, const Bytes& data, unsigned times = 1);

    // ---- observation
    bool capturing() const;
    unsigned captures() const;         // 0x20 accepted
    unsigned aborts() const;           // 0xF2
    unsigned calibrations() const;     // 0x40
    unsigned framesDelivered() const;  // frames sent for 0x21 and 0x22
    std::vector<uint8_t> selectors() const;  // data bytes of every 0x22
    std::array<uint8_t, 3> sensorParams() const;
    Bytes background() const;          // what 0x43 answers
    Bytes lastFrame() const;           // the last frame delivered (empty before the first)
    Bytes lastGrey() const;            // its grey image

    // The finger of a number (made once per process, shared by every simulator).
    static const fpgen::Master& finger(uint32_t id);
    // The frame and grey image an event makes on this module (what a fetch would
    // deliver for it, the drawn noise aside when the event brings no seed).
    void render(const MohEvent& e, Bytes& frame, Bytes& grey) const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::shared_ptr<FpModuleSim> chip_;
};

}  // namespace tvsim
