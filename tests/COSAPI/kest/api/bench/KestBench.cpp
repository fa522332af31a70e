// The library's own core through the flat interface, per sensor format, on generated
// presses: extraction of one image, a genuine and an impostor match against a
// single-image and against a full enrolled template, identify (one probe against 1, 10
// and 100 enrolled templates), one ordinary enroll press, the final merge of the kept
// images, and one whole enrolment. Figures only; nothing is asserted. For medians and
// spread run with --benchmark_repetitions=N; for instruction counts run one benchmark
// under callgrind with --benchmark_filter and a small --benchmark_min_time.
#include <benchmark/benchmark.h>

#include <map>
#include <vector>

#include "../../realcore/Fingers.h"
#include "FPEnroll.h"
#include "FPMergeEnroll.h"
#include "drovan.h"
#include "fp_base.h"

using realcore::Sensor;
using Bytes = std::vector<uint8_t>;

namespace {

const Sensor& SensorAt(int64_t i) { return realcore::kSensors[i]; }

// One context per sensor kind, as the module classes keep them.
void* Context(const Sensor& s)
{
    static std::map<int, void*> contexts;
    void*& ctx = contexts[s.area];
    if (!ctx) {
        KestSetAlgorithm(nullptr);
        kest_init(s.area, s.maxCount, s.minCount, &ctx);
    }
    return ctx;
}

const fpgen::Master& Finger(int which)
{
    static std::map<int, fpgen::Master> fingers;
    auto it = fingers.find(which);
    if (it == fingers.end())
        it = fingers.emplace(which, realcore::MakeFinger(which)).first;
    return it->second;
}

Bytes Frame(const Sensor& s, int finger, uint64_t seed) { return realcore::Press(Finger(finger), s, seed); }

Bytes Probe(const Sensor& s, int finger, uint64_t seed)
{
    Bytes frame = Frame(s, finger, seed);
    Bytes t(KEST_TEMPLATE_BUFFER);
    int len = 0, q = 0;
    if (kest_extract(Context(s), frame.data(), t.data(), &len, &q) != 0)
        return {};
    t.resize(size_t(len));
    return t;
}

// Feeds presses of `finger` until the enrolment completes; the enrolled template.
Bytes Enrolment(const Sensor& s, void* ctx, int finger = 0)
{
    void* etx = nullptr;
    kest_enroll_init(ctx, 3, &etx);
    int code = 0;
    for (uint64_t p = 1; p <= 40 && code != 2; ++p) {
        Bytes frame = Frame(s, finger, p);
        code = kest_enroll_update(etx, frame.data());
    }
    Bytes out(size_t(s.maxCount) * 4096);
    int len = 0;
    if (kest_enroll_final(etx, out.data(), &len) != 0) {
        kest_enroll_free(etx);
        return {};
    }
    out.resize(size_t(len));
    return out;
}

const Bytes& Enrolled(const Sensor& s)
{
    static std::map<int, Bytes> enrolled;
    Bytes& t = enrolled[s.area];
    if (t.empty())
        t = Enrolment(s, Context(s));
    return t;
}

// The enrolled templates of an identify over `n` stored fingers: n - 1 other fingers,
// then finger 0 (the probe's) last, so every stored finger is compared. Enrolling a
// hundred fingers would dominate the run, so the others repeat ten distinct enrolled
// fingers; each comparison is a full one all the same (the library keeps nothing
// from one comparison to the next but the probe's own data).
std::vector<Bytes> Gallery(const Sensor& s, int n)
{
    static std::map<int, std::vector<Bytes>> others;
    std::vector<Bytes>& o = others[s.area];
    while (o.size() < 10 && o.size() + 1 < size_t(n))
        o.push_back(Enrolment(s, Context(s), int(o.size()) + 2));
    std::vector<Bytes> g;
    for (int k = 0; k + 1 < n; ++k)
        g.push_back(o[size_t(k) % o.size()]);
    g.push_back(Enrolled(s));
    return g;
}

// range(1): stored fingers. One captured image's probe against each, bracketed as the
// module classes bracket an identify.
void BM_Identify(benchmark::State& state)
{
    const Sensor& s = SensorAt(state.range(0));
    void* ctx = Context(s);
    std::vector<Bytes> gallery = Gallery(s, int(state.range(1)));
    Bytes probe = Probe(s, 0, 500);
    int found = -1;
    for (auto _ : state) {
        found = -1;
        kest_match_image_begin(ctx);
        for (size_t k = 0; k < gallery.size(); ++k) {
            int len = int(gallery[k].size());
            if (kest_match(ctx, probe.data(), gallery[k].data(), &len) > 0 && found < 0)
                found = int(k);
        }
        kest_match_image_end(ctx);
        benchmark::DoNotOptimize(found);
    }
    state.SetLabel(std::string(s.name) + " " + std::to_string(gallery.size()) + " stored, match at " +
                   std::to_string(found));
}

void BM_Extract(benchmark::State& state)
{
    const Sensor& s = SensorAt(state.range(0));
    void* ctx = Context(s);
    const Bytes frame = Frame(s, 0, 3);
    Bytes work(frame.size()), t(KEST_TEMPLATE_BUFFER);
    for (auto _ : state) {
        work = frame;   // resampling writes into the frame
        int len = 0, q = 0;
        benchmark::DoNotOptimize(kest_extract(ctx, work.data(), t.data(), &len, &q));
    }
    state.SetLabel(s.name);
}

// range(1): 1 genuine, 0 impostor; range(2): 0 single-image template, 1 enrolled.
void BM_Match(benchmark::State& state)
{
    const Sensor& s = SensorAt(state.range(0));
    void* ctx = Context(s);
    const Bytes stored = state.range(2) ? Enrolled(s) : Probe(s, 0, 3);
    const Bytes probe = Probe(s, state.range(1) ? 0 : 1, 500);
    Bytes t = stored, p = probe;
    int score = 0;
    for (auto _ : state) {
        int len = int(t.size());
        score = kest_match(ctx, p.data(), t.data(), &len);
        benchmark::DoNotOptimize(score);
    }
    state.SetLabel(std::string(s.name) + (state.range(1) ? " genuine" : " impostor") +
                   (state.range(2) ? " enrolled" : " single") + " score " + std::to_string(score));
}

// One press of the middle of an enrolment (half the images already kept).
void BM_EnrollPress(benchmark::State& state)
{
    const Sensor& s = SensorAt(state.range(0));
    void* ctx = Context(s);
    const int before = s.minCount / 2;
    std::vector<Bytes> frames;
    for (int p = 1; p <= before + 1; ++p)
        frames.push_back(Frame(s, 0, uint64_t(p)));
    for (auto _ : state) {
        state.PauseTiming();
        void* etx = nullptr;
        kest_enroll_init(ctx, 0, &etx);
        for (int p = 0; p < before; ++p) {
            Bytes f = frames[size_t(p)];
            kest_enroll_update(etx, f.data());
        }
        Bytes last = frames.back();
        state.ResumeTiming();
        benchmark::DoNotOptimize(kest_enroll_update(etx, last.data()));
        state.PauseTiming();
        kest_enroll_free(etx);
        state.ResumeTiming();
    }
    state.SetLabel(s.name);
}

// The final merge: the super template of as many kept images as the sensor keeps.
void BM_FinalMerge(benchmark::State& state)
{
    const Sensor& s = SensorAt(state.range(0));
    std::vector<Bytes> kept;
    for (int p = 1; p <= s.maxCount; ++p) {
        Bytes t = Probe(s, 0, uint64_t(p));
        if (!t.empty() && t.size() <= size_t(FP_ENROLL_PRESS_BUFFER))
            kept.push_back(t);
    }
    std::vector<uint8_t*> feats;
    std::vector<int32_t> lens;
    for (Bytes& t : kept) {
        feats.push_back(t.data());
        lens.push_back(int32_t(t.size()));
    }
    Bytes out(FP_ENROLL_PRESS_BUFFER);
    for (auto _ : state) {
        int32_t size = 0;
        benchmark::DoNotOptimize(FPEasyEnroll(feats.data(), lens.data(), int32_t(feats.size()), out.data(),
                                              FP_ENROLL_PRESS_BUFFER, &size, nullptr, false));
    }
    state.SetLabel(std::string(s.name) + " " + std::to_string(kept.size()) + " images");
}

void BM_WholeEnrolment(benchmark::State& state)
{
    const Sensor& s = SensorAt(state.range(0));
    void* ctx = Context(s);
    size_t size = 0;
    for (auto _ : state) {
        const Bytes t = Enrolment(s, ctx);
        size = t.size();
        benchmark::DoNotOptimize(size);
    }
    state.SetLabel(std::string(s.name) + " " + std::to_string(size) + " bytes");
}

}  // namespace

// Format: 0 Raw144x64 (resampled to 176 x 78), 1 Grey160x160, 2 Grey96x112.
BENCHMARK(BM_Extract)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Match)->ArgsProduct({{0, 1, 2}, {1, 0}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Identify)->ArgsProduct({{0, 1, 2}, {1, 10, 100}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnrollPress)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FinalMerge)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeEnrolment)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
