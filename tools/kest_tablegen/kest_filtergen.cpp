// Writes the oriented line kernels of the ridge filter (alg/VFFilterTable.cpp).
//
// Kernel o (orientation o, 1.5 degrees per step) weighs each pixel of the 13 x 13
// neighbourhood by the share of its square that a rectangle 11 pixels long and 1 pixel
// wide, centred on the pixel and turned to o, covers; a whole pixel counts 10201. The
// share is measured by sub-sampling: every pixel square is split into 101 x 101 equal
// cells and a cell counts 1 when its centre lies inside the rectangle, so a whole pixel
// gives exactly 101 * 101 = 10201 and no rounding is needed. The centre weight W0 takes
// what the taps leave of 112211 (11 whole pixels), so every kernel sums exactly to it.
//
// Kernels 0, 1 and 30 are the library's long-standing values, kept verbatim; they differ
// from the sub-sampled coverage by a few units in 10201. Kernels 2..29 are sub-sampled.
// The rest follow by symmetry: kernel 120 - o is kernel o mirrored top to bottom, and
// kernel o + 60 is kernel o turned by 90 degrees ((row y, column x) -> (-x, y)).
//
// The generator refuses to write when a kernel breaks its invariants: total 112211, at
// most 16 tap pairs, taps within 6 pixels, taps listed for the upper half in row-major
// order, or a sample centre too close to the rectangle's edge to decide.
//
// Usage: kest_filtergen <output.cpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;
const int kWhole = 10201;
const int kTotal = 112211;
bool g_failed = false;

void fail(const std::string& what)
{
    std::fprintf(stderr, "kest_filtergen: %s\n", what.c_str());
    g_failed = true;
}

// Weights by (row, column) offset, centre excluded; both halves present.
using Kernel = std::map<std::pair<int, int>, int>;

// The rectangle is closed: a centre exactly on its edge (at 30 degrees the centre of
// the pixel beside the middle one is) counts inside. A centre merely close to the edge
// cannot be decided safely in floating point, so the generator refuses it.
bool Inside(double v, double edge, int o)
{
    const double d = std::fabs(v) - edge;
    if (std::fabs(d) < 1e-12)
        return true;
    if (std::fabs(d) < 1e-10)
        fail("sample centre too close to the rectangle's edge, kernel " + std::to_string(o));
    return d < 0;
}

Kernel Coverage(int o)
{
    const double t = o * 1.5 * kPi / 180.0, c = std::cos(t), s = std::sin(t);
    Kernel k;
    for (int r = -6; r <= 6; ++r)
        for (int q = -6; q <= 6; ++q) {
            if (r == 0 && q == 0)
                continue;
            int n = 0;
            for (int i = 0; i < 101; ++i) {
                const double y = r - 0.5 + (i + 0.5) / 101.0;
                for (int j = 0; j < 101; ++j) {
                    const double x = q - 0.5 + (j + 0.5) / 101.0;
                    const double along = x * c + y * s, across = -x * s + y * c;
                    if (Inside(along, 5.5, o) && Inside(across, 0.5, o))
                        ++n;
                }
            }
            if (n)
                k[{r, q}] = n;
        }
    return k;
}

// A listed kernel: taps of the upper half (row < 0, or row 0 and column < 0).
Kernel FromHalf(const std::vector<std::pair<std::pair<int, int>, int>>& taps)
{
    Kernel k;
    for (const auto& t : taps) {
        k[t.first] = t.second;
        k[{-t.first.first, -t.first.second}] = t.second;
    }
    return k;
}

Kernel Mirror(const Kernel& k)
{
    Kernel m;
    for (const auto& e : k)
        m[{-e.first.first, e.first.second}] = e.second;
    return m;
}

Kernel Turn(const Kernel& k)
{
    Kernel m;
    for (const auto& e : k)
        m[{-e.first.second, e.first.first}] = e.second;
    return m;
}

bool UpperHalf(const std::pair<int, int>& p) { return p.first < 0 || (p.first == 0 && p.second < 0); }

struct Listed {
    int w0, c;
    std::vector<int> y, x, w;
};

Listed List(const Kernel& k, int o)
{
    Listed l{};
    long sum = 0;
    for (const auto& e : k) {  // std::map orders by row, then column: row-major
        if (!UpperHalf(e.first))
            continue;
        auto mirror = k.find({-e.first.first, -e.first.second});
        if (mirror == k.end() || mirror->second != e.second)
            fail("kernel " + std::to_string(o) + " is not point-symmetric");
        if (std::abs(e.first.first) > 6 || std::abs(e.first.second) > 6)
            fail("kernel " + std::to_string(o) + " reaches past 6 pixels");
        l.y.push_back(e.first.first);
        l.x.push_back(e.first.second);
        l.w.push_back(e.second);
        sum += 2L * e.second;
    }
    l.c = int(l.y.size());
    l.w0 = int(kTotal - sum);
    if (l.c > 16)
        fail("kernel " + std::to_string(o) + " has more than 16 tap pairs");
    if (l.w0 <= 0 || l.w0 > kWhole)
        fail("kernel " + std::to_string(o) + " has a centre weight out of range");
    return l;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kest_filtergen <output.cpp>\n");
        return 2;
    }
    std::vector<Kernel> k(120);
    std::vector<int> givenW0(120, -1);
    k[0] = FromHalf({{{0, -5}, 10201}, {{0, -4}, 10201}, {{0, -3}, 10201}, {{0, -2}, 10201}, {{0, -1}, 10201}});
    givenW0[0] = 10201;
    k[1] = FromHalf({{{-1, -5}, 1317}, {{-1, -4}, 1071}, {{-1, -3}, 803}, {{-1, -2}, 533}, {{-1, -1}, 270},
                     {{-1, 0}, 32}, {{0, -6}, 24}, {{0, -5}, 8848}, {{0, -4}, 9133}, {{0, -3}, 9400},
                     {{0, -2}, 9671}, {{0, -1}, 9934}});
    givenW0[1] = 10139;
    k[30] = FromHalf({{{-4, -4}, 3106}, {{-4, -3}, 2550}, {{-3, -4}, 2550}, {{-3, -3}, 9242}, {{-3, -2}, 2550},
                      {{-2, -3}, 2550}, {{-2, -2}, 9343}, {{-2, -1}, 2550}, {{-1, -2}, 2550}, {{-1, -1}, 9343},
                      {{-1, 0}, 2550}, {{0, -1}, 2550}});
    givenW0[30] = 9343;
    // The sub-sampled coverage stays within a few units in 10201 of the kept kernels.
    for (int o : {0, 1, 30}) {
        const Kernel cov = Coverage(o);
        for (const auto& e : k[o]) {
            auto it = cov.find(e.first);
            const int v = it == cov.end() ? 0 : it->second;
            if (std::abs(v - e.second) > 100)
                fail("kept kernel " + std::to_string(o) + " is far from its coverage");
        }
    }
    for (int o = 2; o < 30; ++o)
        k[o] = Coverage(o);
    for (int o = 1; o <= 30; ++o)
        k[120 - o] = Mirror(k[o]);
    for (int o = 0; o <= 30; ++o)
        k[o + 60] = Turn(k[o]);
    for (int o = 91; o < 120; ++o)
        k[o - 60] = Turn(k[o]);
    if (Mirror(k[30]) != k[90] || Turn(k[90]) != k[30])
        fail("the symmetries disagree at the diagonals");

    std::string out;
    out += "// Generated by tools/kest_tablegen/kest_filtergen.cpp; do not edit.\n";
    out += "// Oriented line kernels of the ridge filter, one per orientation (see VFFEFltr.h).\n";
    out += "#include \"VFFEFltr.h\"\n\nconst TFilterInfo vfFilter[120] = {\n";
    char buf[256];
    for (int o = 0; o < 120; ++o) {
        const Listed l = List(k[o], o);
        if (givenW0[o] >= 0 && givenW0[o] != l.w0)
            fail("kernel " + std::to_string(o) + " does not total 112211");
        std::snprintf(buf, sizeof buf, "    {%d, %d, 0,  // %d\n", l.w0, l.c, o);
        out += buf;
        for (int part = 0; part < 3; ++part) {
            const std::vector<int>& v = part == 0 ? l.y : part == 1 ? l.x : l.w;
            out += "     {";
            for (int i = 0; i < 16; ++i) {
                std::snprintf(buf, sizeof buf, "%s%d", i ? ", " : "", i < l.c ? v[size_t(i)] : 0);
                out += buf;
            }
            out += part == 2 ? "}},\n" : "},\n";
        }
    }
    out += "};\n";
    if (g_failed)
        return 1;
    const std::string tmp = std::string(argv[1]) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return 1;
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), argv[1]) != 0) {
        std::remove(tmp.c_str());
        return 1;
    }
    return 0;
}
