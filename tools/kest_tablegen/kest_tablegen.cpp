// Writes the lookup tables of the fingerprint algorithm (alg/VFTables.cpp) from their
// rules. The library itself uses no floating point; this generator does, once, and
// refuses to write anything when a value lands near a rounding boundary, leaves its
// type's range or disagrees with a known spot value.
//
// Usage: kest_tablegen <output.cpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;
bool g_failed = false;

void fail(const std::string& what)
{
    std::fprintf(stderr, "kest_tablegen: %s\n", what.c_str());
    g_failed = true;
}

// Round to nearest, refusing values whose fraction is too close to one half to be sure.
long roundChecked(double v, const std::string& where)
{
    double frac = v - std::floor(v);
    if (std::fabs(frac - 0.5) < 1e-7)
        fail("value " + std::to_string(v) + " too close to a halfway point at " + where);
    return std::lround(v);
}

struct Table {
    std::string decl;   // e.g. "const uint8_t vfSqrt8[256]"
    std::vector<long> values;
    int perLine;
    long lo, hi;
};

std::vector<long> build(int n, const std::string& name, const std::function<double(int)>& rule)
{
    std::vector<long> v;
    for (int i = 0; i < n; ++i)
        v.push_back(roundChecked(rule(i), name + "[" + std::to_string(i) + "]"));
    return v;
}

void expect(const std::vector<long>& v, size_t idx, long want, const std::string& name)
{
    if (idx >= v.size() || v[idx] != want)
        fail(name + "[" + std::to_string(idx) + "] is not " + std::to_string(want));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kest_tablegen <output.cpp>\n");
        return 2;
    }
    const double dirScale = 240.0 / (2.0 * kPi);
    std::vector<Table> tables;

    auto atans = [&](double scale, long corner, const std::string& name) {
        std::vector<long> v;
        for (int dy = 0; dy < 50; ++dy)
            for (int dx = 0; dx < 50; ++dx)
                v.push_back(dx == 0 && dy == 0 ? corner
                            : roundChecked(std::atan2(dy, dx) * scale,
                                           name + "[" + std::to_string(dy) + "][" + std::to_string(dx) + "]"));
        return v;
    };
    std::vector<long> vfAtans = atans(dirScale, 60, "vfAtans");
    std::vector<long> vfAtans2 = atans(120.0 / (2.0 * kPi), 30, "vfAtans2");
    std::vector<long> atan128 = build(129, "ATAN128X8", [&](int i) { return std::atan(i / 128.0) * dirScale * 8.0; });
    std::vector<long> sqr255 = build(257, "vfSqr255", [](int i) { return double(i) * i; });
    std::vector<long> sqrt8 = build(256, "vfSqrt8", [](int i) { return std::sqrt(double(i)); });
    std::vector<long> sqrt10 = build(48, "vfSqrt10", [](int i) { return std::sqrt(256.0 + 16.0 * i); });
    std::vector<long> sqrt12 = build(96, "vfSqrt12", [](int i) { return std::sqrt(1024.0 + 32.0 * i); });
    std::vector<long> sqrt14 = build(192, "vfSqrt14", [](int i) { return std::sqrt(4096.0 + 64.0 * i); });
    std::vector<long> sqrt16 = build(384, "vfSqrt16", [](int i) { return std::sqrt(16384.0 + 128.0 * i); });
    sqrt16.back() = 255;    // 255.75 does not fit a byte; the last entry is capped
    std::vector<long> sinT = build(240, "vfSinX2E14", [&](int i) { return std::sin(2.0 * kPi * i / 240.0) * 16384.0; });
    std::vector<long> cosT = build(240, "vfCosX2E14", [&](int i) { return std::cos(2.0 * kPi * i / 240.0) * 16384.0; });

    // Known rows; a generator that drifts from them must not write a file.
    expect(vfAtans, 1 * 50 + 1, 30, "vfAtans[1]");
    expect(vfAtans, 1 * 50 + 2, 18, "vfAtans[1]");
    expect(vfAtans2, 1 * 50 + 1, 15, "vfAtans2[1]");
    expect(atan128, 1, 2, "ATAN128X8");
    expect(atan128, 128, 240, "ATAN128X8");
    expect(sqrt10, 0, 16, "vfSqrt10");
    expect(sinT, 1, 429, "vfSinX2E14");
    expect(cosT, 1, 16378, "vfCosX2E14");

    tables.push_back({"const uint8_t vfAtans[50][50]", vfAtans, 25, 0, 60});
    tables.push_back({"const uint8_t vfAtans2[50][50]", vfAtans2, 25, 0, 30});
    tables.push_back({"const uint8_t ATAN128X8[129]", atan128, 16, 0, 255});
    tables.push_back({"const int32_t vfSqr255[257]", sqr255, 12, 0, 65536});
    tables.push_back({"const uint8_t vfSqrt8[256]", sqrt8, 16, 0, 255});
    tables.push_back({"const uint8_t vfSqrt10[48]", sqrt10, 16, 0, 255});
    tables.push_back({"const uint8_t vfSqrt12[96]", sqrt12, 16, 0, 255});
    tables.push_back({"const uint8_t vfSqrt14[192]", sqrt14, 16, 0, 255});
    tables.push_back({"const uint8_t vfSqrt16[384]", sqrt16, 16, 0, 255});
    tables.push_back({"int32_t vfSinX2E14[240]", sinT, 12, -16384, 16384});
    tables.push_back({"int32_t vfCosX2E14[240]", cosT, 12, -16384, 16384});
    for (const Table& t : tables)
        for (long v : t.values)
            if (v < t.lo || v > t.hi)
                fail(t.decl + " has an entry out of range: " + std::to_string(v));
    if (g_failed)
        return 1;

    std::string tmp = std::string(argv[1]) + ".tmp";
    FILE* out = std::fopen(tmp.c_str(), "w");
    if (!out) {
        std::perror(tmp.c_str());
        return 1;
    }
    std::fprintf(out, "// Generated by tools/kest_tablegen from the table rules; do not edit.\n"
                      "// Regenerate with the kest_tables target after changing a rule.\n"
                      "#include \"VFinger.h\"\n");
    for (const Table& t : tables) {
        bool twoD = t.decl.find("][") != std::string::npos;
        std::fprintf(out, "\n%s = {", t.decl.c_str());
        for (size_t i = 0; i < t.values.size(); ++i) {
            if (i % size_t(t.perLine) == 0)
                std::fprintf(out, "%s\n    ", twoD && i % 50 == 0 && i ? "}," : "");
            if (twoD && i % 50 == 0)
                std::fprintf(out, "{");
            std::fprintf(out, "%ld,", t.values[i]);
        }
        std::fprintf(out, "%s\n};\n", twoD ? "}" : "");
    }
    if (std::fclose(out) != 0 || std::rename(tmp.c_str(), argv[1]) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
