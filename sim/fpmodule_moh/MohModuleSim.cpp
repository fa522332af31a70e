/*
 * Simulates a fingerprint sensor whose frames are generated from a script of finger events. Sensor
 * commands arrive through a handler installed in the chip model; handle() answers them from the
 * shared State, and nextFrame() takes the next event and has render() draw it. Tests fill the
 * script and read the counters through the public methods, which lock the same mutex as the
 * handler. Generated fingers live in a process-wide map with a mutex of its own.
 */
#include "MohModuleSim.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace tvsim {

namespace {

fpgen::SensorFormat formatOf(MohSensor s) {
    switch (s) {
    case MohSensor::S160x160: return fpgen::SensorFormat::Grey160x160;
    case MohSensor::S96x112: return fpgen::SensorFormat::Grey96x112;
    // Values outside the enumeration fall back to the raw sensor's format.
    case MohSensor::S144x64:
    default: return fpgen::SensorFormat::Raw144x64;
    }
}

// The match-on-chip commands this family does not have.
bool chipOnlyCommand(uint8_t code) {
    switch (code) {
    case fpcmd::kDelete:
    case fpcmd::kDeleteAll:
    case fpcmd::kListBios:
    case fpcmd::kList:
    case fpcmd::kEnroll:
    case fpcmd::kVerifyRange:
    case fpcmd::kVerifyList:
    case fpcmd::kCompare:
    case fpcmd::kPoll:
    case fpcmd::kPressCount:
    case fpcmd::kDeviceId:
        return true;
    default:
        return false;
    }
}

// Also taken while a State's mu is held, when render() looks up a finger. Code that holds this
// mutex must therefore not go on to lock a State.
std::mutex g_fingersMutex;
std::map<uint32_t, std::unique_ptr<fpgen::Master>>& fingers() {
    static std::map<uint32_t, std::unique_ptr<fpgen::Master>> all;
    return all;
}

}  // namespace

int mohWidth(MohSensor s) { return fpgen::GeometryOf(formatOf(s)).width; }
int mohHeight(MohSensor s) { return fpgen::GeometryOf(formatOf(s)).height; }
// One byte per pixel: 144 x 64 gives 9216.
size_t mohFrameBytes(MohSensor s) { return size_t(mohWidth(s)) * size_t(mohHeight(s)); }

// Entries are not removed and each master sits behind its own pointer, so the returned reference
// stays valid as the map grows. A new finger is made with the mutex held, so other callers wait
// and a number is not generated twice.
const fpgen::Master& MohModuleSim::finger(uint32_t id) {
    std::lock_guard<std::mutex> g(g_fingersMutex);
    auto& all = fingers();
    auto it = all.find(id);
    if (it == all.end()) {
        fpgen::MasterOptions mo;
        // The number alone decides the seed, so a finger looks the same in each run: number 2 adds
        // 15838 to the base.
        mo.seed = 0x5EED0000ull + id * 7919ull;
        it = all.emplace(id, std::make_unique<fpgen::Master>(fpgen::MakeMaster(mo))).first;
    }
    return *it->second;
}

// Shared by the simulator and the chip's handler, which may run on different threads; mu guards
// what changes after construction.
struct MohModuleSim::State {
    explicit State(const MohModuleConfig& c) : cfg(c), rng(c.seed) {}

    MohModuleConfig cfg;
    mutable std::mutex mu;
    fpgen::Rng rng;
    std::deque<MohEvent> script;
    Bytes background;
    Bytes emptyGrey;
    bool capturing = false;
    unsigned captures = 0;
    unsigned aborts = 0;
    unsigned calibrations = 0;
    unsigned frames = 0;
    std::vector<uint8_t> selectors;
    std::array<uint8_t, 3> params{};
    Bytes lastFrame;
    Bytes lastGrey;
    struct Canned {
        uint8_t status;
        Bytes data;
        unsigned times;
    };
    // A used-up entry stays in the map with times at 0 and is then passed over.
    std::map<uint8_t, Canned> canned;

    void render(const MohEvent& e, uint64_t seed, Bytes& frame, Bytes& grey) const;
    std::pair<uint8_t, Bytes> nextFrame(bool atOnce);
    std::optional<std::pair<uint8_t, Bytes>> handle(uint8_t code, const Bytes& data);
};

// Takes no lock itself; callers hold mu. Kinds other than Press, scripted statuses and frames
// included, draw the bare sensor.
void MohModuleSim::State::render(const MohEvent& e, uint64_t seed, Bytes& frame, Bytes& grey) const {
    const fpgen::SensorFormat format = formatOf(cfg.sensor);
    fpgen::Impression imp;
    if (e.kind == MohEvent::Kind::Press) {
        fpgen::ImpressionOptions o;
        o.seed = seed;
        o.sensorSeed = cfg.sensorSeed;
        o.format = format;
        o.noise = cfg.noise;
        o.contrastMin = cfg.contrastMin;
        o.partialChance = 0;
        o.placed = true;
        o.rotationDeg = e.rotationDeg;
        o.shiftX = e.shiftX;
        o.shiftY = e.shiftY;
        // The script's full press is 1, which is handed to the generator as 0; a share such as 0.6
        // passes unchanged.
        o.coverage = e.coverage < 1 ? e.coverage : 0;
        o.cutAngleDeg = e.cutAngleDeg;
        o.blurRadius = e.blurRadius;
        o.wet = e.wet;
        imp = fpgen::TakeImpression(MohModuleSim::finger(e.finger), o);
    } else {
        imp = fpgen::EmptyImpression(format, seed, cfg.sensorSeed);
    }
    frame = imp.image;
    grey = imp.grey();
    if (cfg.levelled && !imp.background.empty()) {
        // The module takes its own background off: what is left is the finger alone.
        for (size_t i = 0; i < frame.size(); ++i)
            frame[i] = static_cast<uint8_t>(std::max(0, int(frame[i]) - int(imp.background[i])));
    }
}

// Needs mu held. An empty script leaves the default event, which is Waiting. The event is used up
// whatever its kind, so a scripted wait lasts for exactly one fetch.
std::pair<uint8_t, Bytes> MohModuleSim::State::nextFrame(bool atOnce) {
    MohEvent e;
    if (!script.empty()) {
        e = script.front();
        script.pop_front();
    }
    switch (e.kind) {
    case MohEvent::Kind::Waiting:
    case MohEvent::Kind::Lift:
        if (!atOnce) return {fpstatus::kWaiting, {}};
        // A read at once has to deliver a frame, so a wait or lift turns into a bare sensor event
        // without a seed.
        e = MohEvent::empty();
        break;
    case MohEvent::Kind::Status:
        return {e.status, {}};
    case MohEvent::Kind::Frame:
        ++frames;
        lastFrame = e.bytes;
        // Scripted bytes have no grey image; clearing the old one keeps it from being paired with
        // this frame.
        lastGrey.clear();
        return {fpstatus::kOk, e.bytes};
    default:
        break;
    }
    // An event with its own seed draws nothing from the generator, so adding one to a script
    // leaves the noise of the unseeded frames as it was.
    const uint64_t seed = e.seed ? e.seed : rng.next();
    render(e, seed, lastFrame, lastGrey);
    ++frames;
    return {fpstatus::kOk, lastFrame};
}

std::optional<std::pair<uint8_t, Bytes>> MohModuleSim::State::handle(uint8_t code, const Bytes& data) {
    std::lock_guard<std::mutex> g(mu);
    auto c = canned.find(code);
    // Overrides come before the command itself, so an overridden capture start neither sets
    // capturing nor counts.
    if (c != canned.end() && c->second.times > 0) {
        --c->second.times;
        return std::make_pair(c->second.status, c->second.data);
    }
    switch (code) {
    case mohcode::kCapture:
        if (data.size() != 1 || data[0] != 0x01) return std::make_pair(fpstatus::kInvalid, Bytes());
        capturing = true;
        ++captures;
        return std::make_pair(fpstatus::kOk, Bytes());
    case mohcode::kFetchFrame:
        if (!data.empty()) return std::make_pair(fpstatus::kInvalid, Bytes());
        if (!capturing) return std::make_pair(fpstatus::kStateInvalid, Bytes());
        return nextFrame(false);
    case mohcode::kCaptureFrame:
        if (data.size() != 1) return std::make_pair(fpstatus::kInvalid, Bytes());
        selectors.push_back(data[0]);
        return nextFrame(true);
    case mohcode::kAbort:
        capturing = false;
        // Counted even when no capture is running.
        ++aborts;
        return std::make_pair(fpstatus::kOk, Bytes());
    case mohcode::kCalibrate:
        ++calibrations;
        return std::make_pair(fpstatus::kOk, Bytes());
    case mohcode::kBackground:
        return std::make_pair(fpstatus::kOk, background);
    case mohcode::kImage1:
        return std::make_pair(fpstatus::kOk, lastFrame.empty() ? background : lastFrame);
    case mohcode::kImage2:
        // Falls back to the bare sensor's grey image before the first frame and after a scripted
        // one.
        return std::make_pair(fpstatus::kOk, lastGrey.empty() ? emptyGrey : lastGrey);
    case mohcode::kGetParam:
        if (!data.empty()) return std::make_pair(fpstatus::kInvalid, Bytes());
        return std::make_pair(fpstatus::kOk, Bytes(params.begin(), params.end()));
    case mohcode::kSetParam:
        if (data.size() != 16) return std::make_pair(fpstatus::kInvalid, Bytes());
        // The request must be 16 bytes, but only its first three are kept.
        std::copy(data.begin(), data.begin() + 3, params.begin());
        return std::make_pair(fpstatus::kOk, Bytes());
    default:
        if (chipOnlyCommand(code)) return std::make_pair(fpstatus::kInvalid, Bytes());
        // No value means the command was not handled here and is left to the chip.
        return std::nullopt;
    }
}

MohModuleSim::MohModuleSim(MohModuleConfig cfg)
    : state_(std::make_shared<State>(cfg)), chip_(std::make_shared<FpModuleSim>(cfg.chip)) {
    // No lock is needed yet: the handler that shares this state is installed last, once the
    // backgrounds are ready.
    State& s = *state_;
    s.params = cfg.sensorParams;
    fpgen::Impression bare = fpgen::EmptyImpression(formatOf(cfg.sensor), 1, cfg.sensorSeed);
    // The raw sensor's background is its own frame with nothing on it; the grey
    // sensors answer a white frame.
    s.background = bare.background.empty() ? bare.image : bare.background;
    s.emptyGrey = bare.grey();
    // The handler captures the state, not this object. The state holds no reference to the chip,
    // so no ownership cycle arises.
    std::shared_ptr<State> state = state_;
    chip_->setCommandHandler([state](uint8_t code, const Bytes& data) { return state->handle(code, data); });
}

MohModuleSim::~MohModuleSim() {
    // The chip may outlive this object (an attachment holds it); the handler keeps
    // the state alive for as long as the chip may call it.
    chip_->setCommandHandler(nullptr);
}

MohSensor MohModuleSim::sensor() const { return state_->cfg.sensor; }

void MohModuleSim::push(const MohEvent& e) {
    if (e.kind == MohEvent::Kind::Press) (void)finger(e.finger);  // grow the finger now, not under the chip's lock
    std::lock_guard<std::mutex> g(state_->mu);
    state_->script.push_back(e);
}

void MohModuleSim::push(const std::vector<MohEvent>& events) {
    // Each event locks on its own, so a fetch on another thread can take the first ones before the
    // last are queued.
    for (const MohEvent& e : events) push(e);
}

void MohModuleSim::overrideReply(uint8_t code, uint8_t status, const Bytes& data, unsigned times) {
    std::lock_guard<std::mutex> g(state_->mu);
    // Replaces an earlier override of the same code, whatever was left of it; times 0 switches it
    // off.
    state_->canned[code] = State::Canned{status, data, times};
}

size_t MohModuleSim::pending() const {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->script.size();
}

void MohModuleSim::clear() {
    std::lock_guard<std::mutex> g(state_->mu);
    // Drops only the events to come: a running capture, the overrides, the counters and the last
    // frame stay.
    state_->script.clear();
}

bool MohModuleSim::capturing() const {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->capturing;
}
unsigned MohModuleSim::captures() const {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->captures;
}
unsigned MohModuleSim::aborts() const {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->aborts;
}
unsigned MohModuleSim::calibrations() const {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->calibrations;
}
unsigned MohModuleSim::framesDelivered() const {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->frames;
}
std::vector<uint8_t> MohModuleSim::selectors() const {
    // The getters return copies made under the lock, so a result does not change while the module
    // runs on.
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->selectors;
}
std::array<uint8_t, 3> MohModuleSim::sensorParams() const {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->params;
}
Bytes MohModuleSim::background() const {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->background;
}
Bytes MohModuleSim::lastFrame() const {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->lastFrame;
}
Bytes MohModuleSim::lastGrey() const {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->lastGrey;
}

void MohModuleSim::render(const MohEvent& e, Bytes& frame, Bytes& grey) const {
    // Made before mu is taken, so that a slow first generation does not hold up the module's
    // commands.
    if (e.kind == MohEvent::Kind::Press) (void)finger(e.finger);
    std::lock_guard<std::mutex> g(state_->mu);
    // Without a seed of its own the event gets 1 rather than a drawn number: repeated calls give
    // the same images, and the script's noise sequence does not move.
    state_->render(e, e.seed ? e.seed : 1, frame, grey);
}

}  // namespace tvsim
