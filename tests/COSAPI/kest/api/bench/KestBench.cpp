// The library's own core through the flat interface, per sensor format, on generated
// presses: extraction of one image, a genuine and an impostor match against a
// single-image and against a full enrolled template, one ordinary enroll press, the
// final merge of the kept images, and one whole enrolment. Figures only; nothing is
// asserted. For medians and spread run with --benchmark_repetitions=N.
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
    static const fpgen::Master a = realcore::MakeFinger(0);
    static const fpgen::Master b = realcore::MakeFinger(1);
    return which == 0 ? a : b;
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

// Feeds presses of finger 0 until the enrolment completes; the enrolled template.
Bytes Enrolment(const Sensor& s, void* ctx)
{
    void* etx = nullptr;
    kest_enroll_init(ctx, 3, &etx);
    int code = 0;
    for (uint64_t p = 1; p <= 40 && code != 2; ++p) {
        Bytes frame = Frame(s, 0, p);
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
BENCHMARK(BM_EnrollPress)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FinalMerge)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeEnrolment)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
