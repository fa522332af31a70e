// Runs every fuzz target over a bounded number of inputs on each test run: valid
// inputs of each parser, edited (bits flipped, cut, bytes inserted, numbers of a JSON
// text replaced by values at and beyond their ranges) and random bytes, from a fixed
// seed. Every input lies in a heap block of exactly its size, so under ASan any read
// past it stops the run; a target aborts when a parser breaks a promise.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../TestBytes.h"
#include "ConfigFixture.h"
#include "FuzzMutator.h"
#include "FuzzTargets.h"
#include "LocalStorage_MOH.h"
#include "ModuleFrame.h"
#include "alg_enc.h"
#include "tvbio_database.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Inputs per target, and a time bound that keeps slow (sanitizer) builds short.
constexpr int kInputs = 6000;
constexpr auto kTimeBound = std::chrono::seconds(8);

using tvtest::cat;
using tvtest::text;

// Replaces one number of a JSON text (or one value after a colon) by a value at or
// beyond the edge of a range, or of another type.
Bytes jsonEdit(Mutator& m, const Bytes& in) {
    static const char* const values[] = {"-1", "1e12", "2147483648", "2147483647", "-2147483649", "0", "1.5",
                                         "-0", "1e400", "null", "true", "\"\"", "[]", "{}", "\"zz\"", "65536"};
    std::vector<size_t> starts;
    for (size_t i = 0; i < in.size(); ++i)
        if ((in[i] >= '0' && in[i] <= '9' && (i == 0 || !(in[i - 1] >= '0' && in[i - 1] <= '9'))) || in[i] == ':')
            starts.push_back(in[i] == ':' ? i + 1 : i);
    if (starts.empty()) return in;
    size_t at = starts[m.below(starts.size())];
    size_t end = at;
    while (end < in.size() && ((in[end] >= '0' && in[end] <= '9') || in[end] == '.' || in[end] == '-')) ++end;
    Bytes out(in.begin(), in.begin() + static_cast<long>(at));
    const char* v = values[m.below(sizeof(values) / sizeof(values[0]))];
    out.insert(out.end(), v, v + std::strlen(v));
    out.insert(out.end(), in.begin() + static_cast<long>(end), in.end());
    return out;
}

void run(const char* name, int (*target)(const uint8_t*, size_t), const std::vector<Bytes>& seeds, bool json,
         uint32_t seed, int inputs = kInputs) {
    ASSERT_FALSE(seeds.empty());
    Mutator m(seed);
    const auto start = std::chrono::steady_clock::now();
    int done = 0;
    for (; done < inputs && std::chrono::steady_clock::now() - start < kTimeBound; ++done) {
        Bytes in;
        if (done < static_cast<int>(seeds.size())) in = seeds[static_cast<size_t>(done)];
        else if (done % 8 == 0) in = m.random(200);
        else if (json && done % 2 == 0) in = jsonEdit(m, seeds[m.below(seeds.size())]);
        else in = m.mutate(seeds[m.below(seeds.size())]);
        std::unique_ptr<uint8_t[]> exact(new uint8_t[in.empty() ? 1 : in.size()]);
        if (!in.empty()) std::memcpy(exact.get(), in.data(), in.size());
        target(exact.get(), in.size());
    }
    // A run that the time bound cut very short would test little.
    EXPECT_GE(done, std::min(inputs, 500)) << name;
    ::testing::Test::RecordProperty("inputs", done);
}

Bytes frame(const ModuleFrameCipher* cipher, size_t n) {
    const Bytes payload(n, static_cast<uint8_t>(n));
    uint64_t len = 0;
    EXPECT_EQ(COSRET_OK, ModuleFrame_Wrap(cipher, payload.data(), payload.size(), nullptr, 0, nullptr, &len));
    Bytes out(len);
    EXPECT_EQ(COSRET_OK, ModuleFrame_Wrap(cipher, payload.data(), payload.size(), nullptr, 0, out.data(), &len));
    return out;
}

std::string base64(const Bytes& in) {
    static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t v = static_cast<uint32_t>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<uint32_t>(in[i + 1]) << 8;
        if (i + 2 < in.size()) v |= in[i + 2];
        out += a[(v >> 18) & 63];
        out += a[(v >> 12) & 63];
        out += i + 1 < in.size() ? a[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? a[v & 63] : '=';
    }
    return out;
}

Bytes packedRecord(uint8_t type, uint32_t length, size_t cut) {
    _tvbio_finger_storage s;
    std::memset(&s, 0, sizeof(s));
    s.one = 1;
    s.dataType = type;
    s.dataLen = length;
    for (uint32_t i = 0; i < length && i < TVBIO_STORAGE_DATA_MAX; ++i) s.data[i] = static_cast<uint8_t>(i);
    const auto* p = reinterpret_cast<const uint8_t*>(&s);
    return Bytes(p, p + sizeof(s) - cut);
}

Bytes readAll(const std::string& path) {
    Bytes out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    int c;
    while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return out;
}

TEST(FuzzTargets, ModuleReplies) {
    const ModuleFrameCipher cipher = {kTvFuzzKey, kTvFuzzIv, CommUtil_sm4_cbc};
    std::vector<Bytes> seeds;
    for (size_t n : {1u, 5u, 16u, 40u, 300u}) {
        seeds.push_back(frame(nullptr, n));
        seeds.push_back(frame(&cipher, n));
    }
    run("module replies", TvFuzz_ModuleReply, seeds, false, 0x2601);
}

TEST(FuzzTargets, DiskReplies) {
    // Reply blocks as a disk sends them: three bytes of its own, command, status, n,
    // data and the CRC over all before it; and the busy reply.
    std::vector<Bytes> seeds = {{0x00, 0xD0, 0x00, 0x01}};
    for (uint16_t n : {0, 2, 5, 33}) {
        Bytes b(8 + n + 2, 0x5A);
        b[3] = 0x05;
        b[5] = 0x00;
        b[6] = static_cast<uint8_t>(n >> 8);
        b[7] = static_cast<uint8_t>(n);
        const uint16_t crc = ModuleFrame_Crc16(b.data(), 8 + n);
        b[8 + n] = static_cast<uint8_t>(crc >> 8);
        b[9 + n] = static_cast<uint8_t>(crc);
        seeds.push_back(b);
        b.resize(512, 0);
        seeds.push_back(b);
    }
    run("disk replies", TvFuzz_DiskReply, seeds, false, 0x2606);
}

TEST(FuzzTargets, SmallFramingReplies) {
    std::vector<Bytes> seeds = {
        {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x03, 0x00, 0x00, 0x0A},
        {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x04, 0x41, 0x42, 0x00, 0x89},
        text("U019000\n"), text("U9000\n"), {0x00, 0x01, 0x02, 0x03}, {0x01}};
    run("small framing replies", TvFuzz_SmallFramingReply, seeds, false, 0x3115);
}

// A 6958 reply frame: checksum over header and payload.
Bytes lovrixReply(uint16_t id, uint16_t error, const Bytes& payload) {
    Bytes f(12 + payload.size(), 0);
    const uint8_t head[10] = {'E', 'F', 'A', 'S', static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id),
                              static_cast<uint8_t>(error >> 8), static_cast<uint8_t>(error),
                              static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
    std::copy(head, head + 10, f.begin());
    std::copy(payload.begin(), payload.end(), f.begin() + 12);
    uint32_t sum = 0;
    for (uint8_t b : f) sum += b;
    f[10] = static_cast<uint8_t>(~sum >> 8);
    f[11] = static_cast<uint8_t>(~sum);
    return f;
}

TEST(FuzzTargets, KeyReplies) {
    const std::vector<Bytes> lovrix = {lovrixReply(0x1234, 0, {0x90, 0x00}), lovrixReply(0x1234, 0, Bytes(40, 0x5A)),
                                       lovrixReply(0x1234, 0, {}), lovrixReply(0x4321, 4, {}),
                                       lovrixReply(0x1234, 6, {0x01})};
    run("6958 key replies", TvFuzz_LovrixReply, lovrix, false, 0x4303);
    ModuleFrameCipher cipher{kTvFuzzKey, kTvFuzzIv, CommUtil_sm4_cbc};
    const std::vector<Bytes> bluetooth = {frame(nullptr, 1), frame(nullptr, 12), frame(&cipher, 1), frame(&cipher, 33),
                                          {0x00, 0x01}};
    run("Bluetooth replies", TvFuzz_BluetoothReply, bluetooth, false, 0x4309);
}

// Each input costs one exchange with the key simulator per operation: fewer inputs.
TEST(FuzzTargets, SmartKeyReplies) {
    auto be32 = [](uint32_t v) {
        return Bytes{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                     static_cast<uint8_t>(v)};
    };
    const Bytes point(64, 0x11), hash(32, 0x22), cipher(16, 0x33);
    const std::vector<Bytes> seeds = {
        {},
        {0x01, 0x02},                                                              // a session key or container id
        {0x05, 0x03, 0x01},                                                        // PIN information
        {0x00, 0x00, 0x00, 0x01, 0x06, 0x05, 0x00, 0x00, 0x00, 0x00},              // an opened application
        cat({be32(0x100), be32(0xFF), be32(0x11)}),                                // file information
        {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00},        // container information
        text(std::string("APP\0SECOND\0", 11)),                                    // a name list
        cat({be32(5), text("CERT!")}),                                             // a certificate
        point,                                                                     // a new public key
        cat({be32(256), point}),                                                   // an exported key, a signature
        cat({be32(256), point, hash, be32(16), cipher, {0x01, 0x01}}),             // a session key under ECC
        cat({be32(256), point, be32(0x00010001)}),                                 // agreement data
        cat({be32(16), cipher}),                                                   // a deciphered text
        Bytes(234, 0x41),                                                          // device information
        Bytes(580, 0x5A),                                                          // an RSA key record of 1024 bits
        {0xC1, 0x00},                                                              // refused: 6A 80 follows
        {0xC0, 0x00, 0x00},                                                        // 90 00 twice
    };
    run("smart-key replies", TvFuzz_SmartKeyReply, seeds, false, 0x5170, 500);
}

TEST(FuzzTargets, Configuration) {
    std::vector<Bytes> seeds = {text(baseConfigText()), text(configText([](cJSON* r) {
                                    cJSON* fingers = cJSON_CreateArray();
                                    cJSON* e = cJSON_CreateObject();
                                    cJSON_AddNumberToObject(e, "finger_id", 1);
                                    cJSON_AddStringToObject(e, "user_type", "root");
                                    cJSON_AddItemToArray(fingers, e);
                                    setItem(r, "bios_fingers", fingers);
                                    cJSON* c = firstCosType(r);
                                    setItem(c, "start_enroll_id", cJSON_CreateNumber(20));
                                    setItem(c, "record_is_vector", cJSON_CreateNumber(1));
                                }))};
    run("configuration", TvFuzz_Config, seeds, true, 0x2602);
}

TEST(FuzzTargets, KeyFile) {
    const std::vector<Bytes> seeds = {
        text(R"({"module_public_key": ")" + std::string(128, 'a') + R"(", "loader_switch_guard": "0a0B0c0D",)"
                R"( "file_key": "00112233445566778899aabbccddeeff", "clear_guard": 5})"),
        text("{}"), text(R"({"a": "0"})")};
    run("key file", TvFuzz_KeyFile, seeds, true, 0x2603);
}

TEST(FuzzTargets, DatabaseSamples) {
    const std::vector<Bytes> seeds = {text(base64(packedRecord(1, 4, 0))), text(base64(packedRecord(2, 100, 0))),
                                      text(base64(packedRecord(2, 30720, 0))),
                                      text(base64(packedRecord(2, 40000, 0))),
                                      text(base64(packedRecord(1, 4, 30000)))};
    run("database samples", TvFuzz_DatabaseSample, seeds, false, 0x2604);
}

TEST(FuzzTargets, HostStoreFiles) {
    // The target's first call makes its folder and key file; records written with
    // those keys are the seeds.
    TvFuzz_HostStoreFile(nullptr, 0);
    const char* base = std::getenv("TV_TEST_OUTPUT_DIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/fuzzseedsXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(&folder[0]));
    std::vector<Bytes> seeds;
    for (size_t n : {0u, 1u, 100u, 2000u}) {
        const Bytes templ(n, 0x5A);
        MOHRecord* record = nullptr;
        ASSERT_EQ(COSRET_OK, LocalStorage_MOH::initMOHRecord(templ.empty() ? kTvFuzzKey : templ.data(), n, &record));
        const std::string path = folder + "/" + std::to_string(n);
        ASSERT_EQ(COSRET_OK, LocalStorage_MOH::writeRecord(path.c_str(), record));
        seeds.push_back(readAll(path));
        record->version = 1;  // other versions are stored in plain
        ASSERT_EQ(COSRET_OK, LocalStorage_MOH::writeRecord(path.c_str(), record));
        seeds.push_back(readAll(path));
        LocalStorage_MOH::freeMOHRecord(record);
        std::remove(path.c_str());
    }
    rmdir(folder.c_str());
    run("host-store files", TvFuzz_HostStoreFile, seeds, false, 0x2605);
}

}  // namespace
