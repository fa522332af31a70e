// Per sensor format: extraction of one generated press, and a genuine and an impostor
// line match of two single-image templates. Figures only; nothing is asserted.
#include <benchmark/benchmark.h>

#include <vector>

#include "VFFtExt.h"
#include "VFFtMat.h"
#include "VFinger.h"
#include "fpgen.h"

namespace {

struct Format {
    fpgen::SensorFormat sensor;
    int width, height;   // what extraction sees
    int dpi;
};

const Format kFormats[] = {
    {fpgen::SensorFormat::Raw144x64, 176, 78, 363},
    {fpgen::SensorFormat::Grey160x160, 160, 160, 508},
    {fpgen::SensorFormat::Grey96x112, 96, 112, 508},
};

const fpgen::Master& Finger(int which) {
    static const fpgen::Master a = [] {
        fpgen::MasterOptions mo;
        mo.seed = 17;
        return fpgen::MakeMaster(mo);
    }();
    static const fpgen::Master b = [] {
        fpgen::MasterOptions mo;
        mo.seed = 29;
        return fpgen::MakeMaster(mo);
    }();
    return which == 0 ? a : b;
}

std::vector<uint8_t> Image(const Format& f, int finger, uint64_t seed) {
    fpgen::ImpressionOptions io;
    io.seed = seed;
    io.format = f.sensor;
    fpgen::Impression p = fpgen::TakeImpression(Finger(finger), io);
    std::vector<uint8_t> img = f.sensor == fpgen::SensorFormat::Raw144x64 ? p.expectedGrey : p.image;
    img.resize(static_cast<size_t>(f.width * f.height), 255);
    if (f.sensor == fpgen::SensorFormat::Raw144x64) ReSample(img.data(), 144, 64, f.width, f.height);
    return img;
}

std::vector<uint8_t> Template(const Format& f, int finger, uint64_t seed) {
    std::vector<uint8_t> img = Image(f, finger, seed);
    std::vector<uint8_t> feat(32768);
    uint32_t size = 0;
    VFExtract(f.width, f.height, img.data(), f.dpi, feat.data(), &size, nullptr);
    feat.resize(size);
    return feat;
}

void BM_Extract(benchmark::State& state) {
    VFInitialize();
    const Format& f = kFormats[state.range(0)];
    const std::vector<uint8_t> img = Image(f, 0, 3);
    std::vector<uint8_t> work(img.size()), feat(32768);
    for (auto _ : state) {
        work = img;
        uint32_t size = 0;
        benchmark::DoNotOptimize(VFExtract(f.width, f.height, work.data(), f.dpi, feat.data(), &size, nullptr));
    }
}

void BM_Match(benchmark::State& state) {
    VFInitialize();
    const Format& f = kFormats[state.range(0)];
    const std::vector<uint8_t> enrolled = Template(f, 0, 3);
    const std::vector<uint8_t> probe = Template(f, state.range(1) ? 0 : 1, 5);
    for (auto _ : state) {
        VFMatchDetailsEx md{};
        md.Size = sizeof(VFMatchDetailsEx);
        benchmark::DoNotOptimize(VFVerify(enrolled.data(), static_cast<int32_t>(enrolled.size()), probe.data(),
                                          static_cast<int32_t>(probe.size()), &md, nullptr));
    }
}

}  // namespace

// Arguments: format (0: 144 x 64 resampled, 1: 160 x 160, 2: 96 x 112); genuine (1) or impostor (0).
BENCHMARK(BM_Extract)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Match)->ArgsProduct({{0, 1, 2}, {1, 0}})->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
