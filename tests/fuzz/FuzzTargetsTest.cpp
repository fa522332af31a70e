// Runs every fuzz target over a bounded number of inputs on each test run: valid
// inputs of each parser, edited (bits flipped, cut, bytes inserted, numbers of a JSON
// text replaced by values at and beyond their ranges) and random bytes, from a fixed
// seed. Every input lies in a heap block of exactly its size, so under ASan any read
// past it stops the run; a target aborts when a parser breaks a promise.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../TestBytes.h"
#include "BaseAPIEx_HIDEWallet.h"
#include "BiosTableFixture.h"
#include "CascadeFrame.h"
#include "CmdProtocal_HIDEWallet.h"
#include "CmdProtocal_SerialLockFPModule.h"
#include "CmdProtocal_SerialVUZ.h"
#include "CmdSet_Kinds.h"
#include "CmdSet_UKey.h"
#include "CommUtilRet.h"
#include "DeviceIo.h"
#include "FPModuleFraming.h"
#include "ConfigFixture.h"
#include "FuzzMutator.h"
#include "FuzzTargets.h"
#include "HIDReport.h"
#include "LocalStorage_MOH.h"
#include "ModuleFrame.h"
#include "ModuleStepProof.h"
#include "SKFStepProof.h"
#include "alg_ec.h"
#include "alg_enc.h"
#include "alg_hash.h"
#include "tvbio_database.h"
#include "user_info.h"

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

// Writes the seeds of a target as files of `dir`/<name>/, the starting corpus of its
// libFuzzer program (scripts/fuzz.sh runs the tests so with TV_FUZZ_SEEDS set).
void writeSeeds(const char* dir, const char* name, const std::vector<Bytes>& seeds) {
    const std::string folder = std::string(dir) + "/" + name;
    mkdir(folder.c_str(), 0755);
    for (size_t i = 0; i < seeds.size(); ++i) {
        const std::string path = folder + "/seed-" + std::to_string(i);
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, f) << path;
        const size_t written = seeds[i].empty() ? 0 : std::fwrite(seeds[i].data(), 1, seeds[i].size(), f);
        std::fclose(f);
        ASSERT_EQ(seeds[i].size(), written) << path;
    }
}

// `name` is the target's short name in scripts/fuzz.sh.
void run(const char* name, int (*target)(const uint8_t*, size_t), const std::vector<Bytes>& seeds, bool json,
         uint32_t seed, int inputs = kInputs) {
    ASSERT_FALSE(seeds.empty());
    if (const char* dir = std::getenv("TV_FUZZ_SEEDS")) {
        writeSeeds(dir, name, seeds);
        return;
    }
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
    run("modulereply", TvFuzz_ModuleReply, seeds, false, 0x2601);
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
    run("diskreply", TvFuzz_DiskReply, seeds, false, 0x2606);
}

TEST(FuzzTargets, SmallFramingReplies) {
    std::vector<Bytes> seeds = {
        {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x03, 0x00, 0x00, 0x0A},
        {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x04, 0x41, 0x42, 0x00, 0x89},
        text("U019000\n"), text("U9000\n"), {0x00, 0x01, 0x02, 0x03}, {0x01}};
    run("smallframingreply", TvFuzz_SmallFramingReply, seeds, false, 0x3115);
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
    run("lovrixreply", TvFuzz_LovrixReply, lovrix, false, 0x4303);
    ModuleFrameCipher cipher{kTvFuzzKey, kTvFuzzIv, CommUtil_sm4_cbc};
    const std::vector<Bytes> bluetooth = {frame(nullptr, 1), frame(nullptr, 12), frame(&cipher, 1), frame(&cipher, 33),
                                          {0x00, 0x01}};
    run("bluetoothreply", TvFuzz_BluetoothReply, bluetooth, false, 0x4309);
}

TEST(FuzzTargets, SmartKeyReplies) {
    auto be32 = [](uint32_t v) {
        return Bytes{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                     static_cast<uint8_t>(v)};
    };
    const Bytes point(64, 0x11), hash(32, 0x22), cipher(16, 0x33);
    // Reply data of the operations' kinds; each seed is an operation, a status word and
    // one of them.
    const std::vector<Bytes> replies = {
        {},
        {0x01, 0x02},                                                              // a session key or container id
        {0x05, 0x03, 0x01},                                                        // PIN information
        {0x00, 0x00, 0x00, 0x01, 0x06, 0x05, 0x00, 0x00, 0x00, 0x00},              // an opened application
        cat({be32(0x100), be32(0xFF), be32(0x11)}),                                // file information
        {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00},        // container information
        text(std::string("APP\0SECOND\0", 11)),                                   // a name list
        cat({be32(5), text("CERT!")}),                                             // a certificate
        point,                                                                     // a new public key
        cat({be32(256), point}),                                                   // an exported key, a signature
        cat({be32(256), point, hash, be32(16), cipher, {0x01, 0x01}}),             // a session key under ECC
        cat({be32(256), point, be32(0x00010001)}),                                 // agreement data
        cat({be32(16), cipher}),                                                   // a deciphered text
        Bytes(234, 0x41),                                                          // device information
        Bytes(580, 0x5A),                                                          // an RSA key record of 1024 bits
    };
    std::vector<Bytes> seeds;
    for (size_t op = 0; op < TvFuzz_SmartKeyOperations(); ++op) {
        for (const Bytes& r : replies) seeds.push_back(cat({{static_cast<uint8_t>(op), 0x00}, r}));
        seeds.push_back({static_cast<uint8_t>(op), 0x81});  // refused: 6A 80
    }
    run("smartkeyreply", TvFuzz_SmartKeyReply, seeds, false, 0x5170);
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
    run("config", TvFuzz_Config, seeds, true, 0x2602);
}

TEST(FuzzTargets, KeyFile) {
    const std::vector<Bytes> seeds = {
        text(R"({"module_public_key": ")" + std::string(128, 'a') + R"(", "loader_switch_guard": "0a0B0c0D",)"
                R"( "file_key": "00112233445566778899aabbccddeeff", "clear_guard": 5})"),
        text("{}"), text(R"({"a": "0"})")};
    run("keyfile", TvFuzz_KeyFile, seeds, true, 0x2603);
}

TEST(FuzzTargets, DatabaseSamples) {
    const std::vector<Bytes> seeds = {text(base64(packedRecord(1, 4, 0))), text(base64(packedRecord(2, 100, 0))),
                                      text(base64(packedRecord(2, 30720, 0))),
                                      text(base64(packedRecord(2, 40000, 0))),
                                      text(base64(packedRecord(1, 4, 30000))),
                                      // A sample, a NUL and more: the decoder reads the sample
                                      // alone, though the input is longer than any sample.
                                      cat({text(base64(packedRecord(2, 100, 0))), Bytes(1, 0),
                                           Bytes(TVBIO_SAMPLE_TEXT_MAX, 'A')})};
    run("databasesample", TvFuzz_DatabaseSample, seeds, false, 0x2604);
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
    run("hoststorefile", TvFuzz_HostStoreFile, seeds, false, 0x2605);
}

// The new targets are cheap per input, but many: fewer inputs each keeps the whole
// test within a few seconds, sanitizers included.
constexpr int kFrameInputs = 3000;

// Pieces as TvFuzz_ForEachPiece cuts them: a length byte before each.
Bytes pieces(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.push_back(static_cast<uint8_t>(p.size()));
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

const uint8_t kTag[5] = {'T', 'V', 'D', 'R', 0xC0};

// A tagged frame ("TVDR" C0, length, body).
Bytes tagged(const Bytes& body) {
    return cat({Bytes(kTag, kTag + 5), {static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())},
                body});
}

TEST(FuzzTargets, Frames) {
    // Input reports of frames of several lengths, as the report builder lays them out,
    // for the layouts the first byte picks (report id, prefix, report size, room).
    static const uint8_t kPrefix[4] = {'T', 'V', 'D', 'R'};
    std::vector<Bytes> reports;
    for (uint8_t pick : {0x03, 0x02, 0x01, 0x07, 0x0B, 0x13, 0x23}) {
        static const uint64_t kSizes[] = {64, 16, 7, 65};
        HIDReportLayout layout{};
        layout.outPrefix = kPrefix;
        layout.outPrefixLen = (pick & 2) ? 4 : 0;
        layout.reportIdFlag = pick & 1;
        layout.reportId = 0xC0;
        layout.reportSize = kSizes[(pick >> 2) & 3];
        for (size_t n : {0u, 5u, 57u, 58u, 200u}) {
            const Bytes frame = tvtest::seq(n, 1);
            std::vector<Bytes> parts;
            for (uint64_t i = 0; i < HIDReport_Count(layout, n); ++i) {
                Bytes report(layout.reportSize);
                ASSERT_EQ(COSRET_OK, HIDReport_Build(layout, frame.data(), n, i, report.data()));
                parts.push_back(report);
            }
            if (!parts.empty()) reports.push_back(cat({{pick}, pieces(parts)}));
        }
    }
    run("hidreport", TvFuzz_HIDReport, reports, false, 0x6101, kFrameInputs);

    run("taggedframe", TvFuzz_TaggedFrame,
        {cat({{5}, tagged({})}), cat({{5}, tagged(tvtest::seq(40))}), cat({{4}, tagged({1, 2, 3}), {9, 9}}),
         cat({{0}, {0x00, 0x02, 0xAA, 0xBB}})},
        false, 0x6102, kFrameInputs);

    // Replies cut into cascade pieces by the piece builder (the tagged frame's head
    // dropped), for each room the first byte picks.
    std::vector<Bytes> cascades;
    const CascadeConfig cfg = CascadeConfig_Default();
    for (uint8_t room : {0, 2, 3}) {
        for (size_t n : {0u, 10u, 53u, 54u, 200u}) {
            const Bytes inner = tvtest::seq(n, 7);
            std::vector<Bytes> parts;
            for (uint64_t i = 0; i < Cascade_PieceCount(cfg, n); ++i) {
                uint64_t len = 0;
                ASSERT_EQ(COSRET_OK, Cascade_BuildPiece(cfg, inner.data(), n, i, nullptr, &len));
                Bytes piece(len);
                ASSERT_EQ(COSRET_OK, Cascade_BuildPiece(cfg, inner.data(), n, i, piece.data(), &len));
                parts.push_back(piece);
            }
            cascades.push_back(cat({{room}, pieces(parts)}));
        }
    }
    run("cascadeframe", TvFuzz_CascadeFrame, cascades, false, 0x6103, kFrameInputs);

    run("serialsync", TvFuzz_SerialSync,
        {cat({{16}, frame(nullptr, 8)}), cat({{3}, {0x00, 0xEF, 0x01, 0x00, 0xEF}, frame(nullptr, 1)}),
         cat({{63}, {0xEF, 0xEF, 0x01, 0xFF, 0xEF, 0x01, 0xFF, 0xFF}})},
        false, 0x6104, kFrameInputs);

    // Frames on the line (plain and enciphered, for each reply kind and read size),
    // behind bytes the hunt skips, cut short, and two in a row.
    const ModuleFrameCipher cipher = {kTvFuzzKey, kTvFuzzIv, CommUtil_sm4_cbc};
    const Bytes plain = frame(nullptr, 6), secret = frame(&cipher, 20), big = frame(nullptr, 300);
    std::vector<Bytes> lines;
    for (uint8_t pick : {0x00, 0x02, 0x04, 0x06, 0x08, 0x10, 0x20, 0x30, 0x40})
        lines.push_back(cat({{pick}, plain}));
    lines.push_back(cat({{0x01}, secret}));
    lines.push_back(cat({{0x27}, secret}));
    lines.push_back(cat({{0x30}, big}));
    lines.push_back(cat({{0x10}, {0x00, 0xEF, 0x01, 0xEF, 0x01, 0xFF}, plain}));
    lines.push_back(cat({{0x40}, Bytes(plain.begin(), plain.end() - 3)}));
    lines.push_back(cat({{0x00}, plain, frame(nullptr, 1)}));
    run("serialframe", TvFuzz_SerialFrame, lines, false, 0x6110, kFrameInputs);
}

TEST(FuzzTargets, ModuleBindingReplies) {
    const ModuleFrameCipher cipher = {kTvFuzzKey, kTvFuzzIv, CommUtil_sm4_cbc};
    std::vector<Bytes> seeds;
    for (size_t n : {1u, 3u, 18u, 100u}) {
        const Bytes plain = frame(nullptr, n), secret = frame(&cipher, n);
        seeds.push_back(plain);
        seeds.push_back(secret);
        seeds.push_back(tagged(plain));
        seeds.push_back(tagged(secret));
        seeds.push_back(cat({plain, Bytes(40, 0)}));  // the disk module's read step: a frame and what follows
    }
    seeds.push_back({0x12, 0x34, 0x90, 0x00});          // an APDU reply
    seeds.push_back(tagged({0x12, 0x34, 0x90, 0x00}));  // the same behind the tag
    run("modulebindingreply", TvFuzz_ModuleBindingReply, seeds, false, 0x6105, kFrameInputs);
}

TEST(FuzzTargets, WalletReplies) {
    uint8_t key[32];
    for (size_t i = 0; i < sizeof key; ++i) key[i] = kTvFuzzKey[i % sizeof kTvFuzzKey];
    std::vector<Bytes> seeds = {{0x90, 0x00}, {0x01, 0x02, 0x03, 0x90, 0x00}};
    for (const Bytes& inner : {Bytes{0x90, 0x00}, Bytes{0x55, 0x66, 0x6A, 0x80}, tvtest::seq(30, 3)}) {
        uint64_t len = 0;
        ASSERT_EQ(COSRET_OK, CmdProtocal_HIDEWallet::encryptData(key, kTvFuzzIv, inner.data(), inner.size(), nullptr,
                                                                 &len));
        Bytes block(len);
        ASSERT_EQ(COSRET_OK, CmdProtocal_HIDEWallet::encryptData(key, kTvFuzzIv, inner.data(), inner.size(),
                                                                 block.data(), &len));
        block.resize(len);
        seeds.push_back(block);
    }
    run("walletreply", TvFuzz_WalletReply, seeds, false, 0x6106, kFrameInputs);
}

// A reply message of a CCID reader: DataBlock or SlotStatus, the data's length low
// byte first, slot 0, the sequence byte, status and error 0.
Bytes ccidMessage(uint8_t type, uint8_t sequence, const Bytes& data) {
    const uint32_t n = static_cast<uint32_t>(data.size());
    return cat({{type, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                 static_cast<uint8_t>(n >> 24), 0x00, sequence, 0x00, 0x00, 0x00},
                data});
}

TEST(FuzzTargets, CCIDReplies) {
    run("ccidreply", TvFuzz_CCIDReply,
        {cat({{0, 7}, ccidMessage(0x80, 7, {0x01, 0x02, 0x90, 0x00})}), cat({{1, 0}, ccidMessage(0x80, 0, {0x3B, 0x00})}),
         cat({{2, 9}, ccidMessage(0x81, 9, {})}), cat({{0, 3}, ccidMessage(0x80, 4, {0x90, 0x00})}),
         {0, 0, 0x50, 0x03}, {0, 0, 0x50, 0xAE, 0x02}},
        false, 0x6107, kFrameInputs);
    const Bytes data16 = tvtest::seq(16, 0x20);
    run("ccidkeyanswers", TvFuzz_CCIDKeyAnswers,
        {cat({{0}, pieces({cat({tvtest::seq(8), {0x90, 0x00}})})}), cat({{1}, pieces({{0x6A, 0x82}})}),
         cat({{0}, pieces({{0x61, 0x10}, cat({data16, {0x90, 0x00}})})}),
         cat({{2}, pieces({{0x6C, 0x08}, cat({tvtest::seq(8), {0x90, 0x00}})})}),
         cat({{0}, pieces({{0x61, 0x05}, {1, 2, 3, 4, 5, 0x61, 0x03}, {6, 7, 8, 0x90, 0x00}})})},
        false, 0x6108, kFrameInputs);
}

// A status wrapper of the bulk-only transport: "USBS", tag, residue 0, status.
Bytes csw(uint32_t tag, uint8_t status) {
    return {'U', 'S', 'B', 'S', static_cast<uint8_t>(tag), static_cast<uint8_t>(tag >> 8),
            static_cast<uint8_t>(tag >> 16), static_cast<uint8_t>(tag >> 24), 0, 0, 0, 0, status};
}

// The state the target's first bytes pick: read length and flags, tag, owed count.
Bytes bulkState(uint8_t pick, uint32_t tag, uint8_t owed) {
    return {pick, static_cast<uint8_t>(tag), static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag >> 16),
            static_cast<uint8_t>(tag >> 24), owed};
}

TEST(FuzzTargets, BulkOnlyStatuses) {
    enum : uint8_t { kLen0 = 0, kLen1 = 1, kLen31 = 2, kLen512 = 3, kOwed = 4, kStatusPhase = 8 };
    const Bytes d31 = tvtest::seq(31), d5 = tvtest::seq(5, 0x40);
    run("bulkonlystatus", TvFuzz_BulkOnlyStatus,
        {// Reads: data then status, both in one transfer, ended early, of each length.
         cat({bulkState(kLen31, 7, 0), pieces({d31, csw(7, 0)})}),
         cat({bulkState(kLen31, 7, 0), pieces({cat({d31, csw(7, 1)})})}),
         cat({bulkState(kLen31, 7, 0), pieces({cat({d5, csw(7, 0)})})}),
         cat({bulkState(kLen0, 7, 0), pieces({csw(7, 2)})}),
         cat({bulkState(kLen1, 7, 0), pieces({{0x33}, csw(7, 0)})}),
         cat({bulkState(kLen512, 9, 0), pieces({tvtest::seq(255), tvtest::seq(255), {1, 2}, csw(9, 0)})}),
         // Late statuses of owed commands before the command's own, across the tags' wrap.
         cat({bulkState(kLen31 | kOwed, 7, 2), pieces({cat({d5, csw(5, 0)}), csw(6, 1), cat({d31, csw(7, 0)})})}),
         cat({bulkState(kLen0 | kOwed, 1, 3), pieces({csw(0xFFFFFFFF, 0), csw(1, 0)})}),
         cat({bulkState(kLen31 | kOwed, 7, 2), pieces({csw(8, 0)})}),
         // Status phases: late statuses dropped, then the command's own or another's.
         cat({bulkState(kStatusPhase | kOwed, 7, 2), pieces({csw(5, 0), csw(6, 0), csw(7, 1)})}),
         cat({bulkState(kStatusPhase | kOwed, 7, 2), pieces({csw(6, 0), csw(5, 0)})}),
         cat({bulkState(kStatusPhase, 7, 0), pieces({csw(9, 0)})})},
        false, 0x6111, kFrameInputs);
}

// A lock-module package as the framing wraps it (address FF FF FF FF).
Bytes lockPackage(CmdSet_LockModule::_PackageType type, uint8_t code, const Bytes& data) {
    static const uint8_t kAddress[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    CmdSet_LockModule package;
    EXPECT_EQ(COSRET_OK, package.compose_package(type, kAddress, code, data.empty() ? nullptr : data.data(), data.size()));
    CmdProtocal_SerialLockFPModule framing;
    uint64_t len = 0;
    EXPECT_EQ(COSRET_OK, framing.wrapCmd(nullptr, nullptr, &package, nullptr, &len));
    Bytes out(len);
    EXPECT_EQ(COSRET_OK, framing.wrapCmd(nullptr, nullptr, &package, out.data(), &len));
    return out;
}

// A text-loader line of these bytes as the framing writes it ("U", hex digits, line
// feed): the form of a reply line too.
Bytes loaderLine(const Bytes& bytes) {
    CmdSet_VUZBinCmd line;
    EXPECT_EQ(COSRET_OK, line.compose(bytes.data(), bytes.size()));
    CmdProtocal_SerialVUZ framing;
    uint64_t len = 0;
    EXPECT_EQ(COSRET_OK, framing.wrapCmd(nullptr, nullptr, &line, nullptr, &len));
    Bytes out(len);
    EXPECT_EQ(COSRET_OK, framing.wrapCmd(nullptr, nullptr, &line, out.data(), &len));
    return out;
}

TEST(FuzzTargets, SerialReads) {
    enum : uint8_t { kPackage = 0, kStream = 1, kPackageBytes = 2, kReadsOf1 = 4, kReadsOf7 = 8, kEmptyEnd = 0x10 };
    const Bytes ack = lockPackage(CmdSet_LockModule::PACKAGE_ACK, 0x00, {0x01, 0x02});
    const Bytes bare = lockPackage(CmdSet_LockModule::PACKAGE_ACK, 0x00, {});
    const Bytes dataPackage = lockPackage(CmdSet_LockModule::PACKAGE_DATA, 0, tvtest::seq(128));
    const Bytes last = lockPackage(CmdSet_LockModule::PACKAGE_END_OF_DATA, 0, tvtest::seq(300, 5));
    run("lockmoduleread", TvFuzz_LockModuleRead,
        {cat({{kPackage}, ack}), cat({{kStream}, dataPackage}), cat({{kPackageBytes}, last}), cat({{kPackage}, bare}),
         cat({{kPackage | kReadsOf7}, ack}), cat({{kStream | kReadsOf1}, ack}),
         cat({{kPackage | kEmptyEnd}, Bytes(last.begin(), last.end() - 40)}), cat({{kPackage}, ack, bare}),
         cat({{kStream}, {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x00}}), cat({{kPackage}, {0x01, 0xEF}, ack})},
        false, 0x6112, kFrameInputs);

    enum : uint8_t { kText = 0, kBin = 1, kEmptyRead = 2 };
    const Bytes answer = loaderLine({0x01, 0x02, 0x03, 0x90, 0x00}), status = loaderLine({0x90, 0x00});
    const Bytes open = Bytes(answer.begin(), answer.end() - 1);  // no line feed
    const std::vector<Bytes> lines = {cat({{kBin}, answer}),  cat({{kText}, status}),
                                      cat({{kBin}, status, answer}), cat({{kBin | kEmptyRead}, open}),
                                      cat({{kText}, open}),   {kBin, '\n'}};
    run("textloaderread", TvFuzz_TextLoaderRead, lines, false, 0x6113, kFrameInputs);
    if (std::getenv("TV_FUZZ_SEEDS")) return;
    // Lines that never end (and, for each kind, one that does): each a few
    // milliseconds, run as they are.
    for (const Bytes& in : {cat({{kBin}, open}), cat({{kText}, Bytes(1, 'U')}), cat({{kText}, status}), Bytes{kBin}}) {
        std::unique_ptr<uint8_t[]> exact(new uint8_t[in.size()]);
        std::memcpy(exact.get(), in.data(), in.size());
        TvFuzz_TextLoaderEndless(exact.get(), in.size());
    }
}

// The wallet's reports of a frame as its binding writes them (the input reports have
// the same form), on `channel`, for the layout the target's first byte picks.
std::vector<Bytes> walletReports(uint8_t pick, uint8_t channel, const Bytes& frame) {
    static const uint64_t kSizes[] = {64, 8, 65, 16};
    std::vector<Bytes> reports;
    struct Recorder {
        static DeviceIoRet send(void* c, _deviceContext*, const uint8_t* data, uint64_t len, uint8_t*, uint64_t*) {
            static_cast<std::vector<Bytes>*>(c)->emplace_back(data, data + len);
            return DEVIORET_OK;
        }
    };
    static const _DEV_FUNCLIST kRecorder = {nullptr, nullptr, nullptr, Recorder::send, nullptr};
    _DEV_HANDLE handle{};
    handle.connection = &reports;
    handle.funcList = &kRecorder;
    ProtocalParam_HIDEWallet param;
    param.m_reportSize = kSizes[pick & 3];
    if (pick & 4) param.m_outPrefixLen = 0;
    BaseAPIEx_HIDEWallet binding;
    const uint8_t none = 0;  // an empty frame's bytes
    EXPECT_EQ(COSRET_OK, binding.write_report(&handle, nullptr, &param, channel, frame.empty() ? &none : frame.data(),
                                              frame.size()));
    return reports;
}

// 6958 key answers: reply frames (lovrixReply) cut into pieces, one per read.
TEST(FuzzTargets, KeyBindingAnswers) {
    enum : uint8_t { kApdu = 0, kLongApdu = 1, kRaw = 2, kTwo = 0x10 };
    const uint16_t a = 0x1000, b = 0x1001;  // the target's ids
    const Bytes ok = lovrixReply(a, 0, {0x01, 0x02, 0x90, 0x00}), busy = lovrixReply(a, 4, {});
    const std::vector<Bytes> hundredBusy(100, busy);
    std::vector<Bytes> pastHundred(hundredBusy);
    pastHundred.insert(pastHundred.end(), {busy, busy, busy, ok});
    run("lovrixanswers", TvFuzz_LovrixAnswers,
        {cat({{kApdu}, pieces({ok})}), cat({{kRaw}, pieces({lovrixReply(a, 0, tvtest::seq(40))})}),
         cat({{kApdu}, pieces({busy, busy, ok})}), cat({{kApdu}, pieces({{1, 2, 3}, {'E', 'F', 'A', 'S'}, ok})}),
         cat({{kRaw}, pieces({lovrixReply(0x2222, 0, {0x01})})}), cat({{kApdu}, pieces({lovrixReply(a, 6, {})})}),
         cat({{kLongApdu}, pieces(pastHundred)}), cat({{kApdu}, pieces(hundredBusy)}),
         // The first command gets nothing and owes its id: its late answers come first.
         cat({{kTwo}, pieces({{}, busy, ok, lovrixReply(b, 0, {0x90, 0x00})})}),
         cat({{kTwo}, pieces({{}, ok, ok})}), cat({{kTwo | kRaw << 2}, pieces({{}, lovrixReply(b, 0, {0x07})})}),
         cat({{kTwo | kRaw}, pieces({lovrixReply(0x2222, 0, {}), {}, lovrixReply(b, 0, {0x90, 0x00})})})},
        false, 0x6114, kFrameInputs);

    // Wallet reports of frames of several lengths for each layout, the trailing report
    // after them and empty reads between.
    enum : uint8_t { kTrailing = 8, kRoom7 = 0x20 };
    const Bytes trailing(64, 0);
    std::vector<Bytes> wallet;
    for (int pick : {0, 1, 2, 3, 4, 5}) {  // every report size, and without the prefix
        for (size_t n : {0u, 5u, 57u, 200u}) {
            std::vector<Bytes> reports = walletReports(static_cast<uint8_t>(pick), 0xD0, tvtest::seq(n, 9));
            wallet.push_back(cat({{static_cast<uint8_t>(pick)}, pieces(reports)}));
            reports.insert(reports.begin() + 1, Bytes{});
            reports.push_back(trailing);
            wallet.push_back(cat({{static_cast<uint8_t>(pick | kTrailing)}, pieces(reports)}));
        }
    }
    wallet.push_back(cat({{kTrailing}, pieces(walletReports(0, HIDEWALLET_REFUSED_CHANNEL, {0x01}))}));
    wallet.push_back(cat({{kRoom7}, pieces(walletReports(0, 0xD0, tvtest::seq(57)))}));
    run("walletreports", TvFuzz_WalletReports, wallet, false, 0x6115, kFrameInputs);
}

TEST(FuzzTargets, BiosUserTables) {
    BiosTableFixture full;
    for (size_t i = 0; i < 10; ++i)
        full.slot(i, "user" + std::to_string(i), static_cast<uint8_t>(i + 1), i % 2 == 0).values(i, 7, 1, 2, 0x01020304);
    BiosTableFixture edges;
    edges.slot(0, std::string(32, 'n'), 5).slot(1, "", 5).slot(2, "b", 0xFF, false, 0x10).slot(9, "last", 9, true, 0x30);
    const std::string table = full.bytes();
    run("biosusertable", TvFuzz_BiosUserTable,
        {text(table), text(edges.bytes()), text(full.bytes(1000)), text(table + std::string(100, 'x')), {},
         text(edges.bytes(BiosTableFixture::kHead + 3 * BiosTableFixture::kSlot + 240))},
        false, 0x6116, kFrameInputs);
}

TEST(FuzzTargets, AnswerChecks) {
    run("fingerindexlist", TvFuzz_FingerIndexList, {{}, {0, 1, 2}, {254}, tvtest::seq(255), {3, 3}}, false, 0x6109,
        kFrameInputs);

    // A module's answer that closes the proof: status 0 and its signature of the nonce.
    TvFuzz_KeyFolder();
    Bytes sig(64);
    uint64_t sigLen = sig.size();
    ASSERT_EQ(COMMUTIL_OK, CommUtil_sm2_signature_core(kTvFuzzSignPrivate, sizeof kTvFuzzSignPrivate, kTvFuzzNonce,
                                                       sizeof kTvFuzzNonce, sig.data(), &sigLen));
    ASSERT_EQ(64u, sigLen);
    const Bytes closing = cat({{0x00}, sig});
    {
        // The seed reaches the signature check and passes it.
        ModuleSignatureCheck check;
        ASSERT_TRUE(check.ready());
        CmdSet_SModule answer;
        ASSERT_EQ(COSRET_OK, answer.resetInData());
        ASSERT_EQ(COSRET_OK, FPModule_FillSModule(closing.data(), closing.size(), &answer));
        EXPECT_TRUE(check.signs(answer, kTvFuzzNonce));
    }
    run("moduleproofanswer", TvFuzz_ModuleProofAnswer, {closing, cat({{0x01}, sig}), cat({{0x00}, Bytes(64, 0)}), {0x00}},
        false, 0x610A, 1000);

    Bytes digest(32);
    uint64_t digestLen = digest.size();
    ASSERT_EQ(COMMUTIL_OK, CommUtil_sm3(kTvFuzzNonce, sizeof kTvFuzzNonce, digest.data(), &digestLen));
    {
        CmdSet_UKeyEx answer;
        ASSERT_EQ(COSRET_OK, answer.resetInData());
        const Bytes closingDigest = cat({digest, {0x90, 0x00}});
        ASSERT_EQ(COSRET_OK, FPModule_FillStatusWord(closingDigest.data(), closingDigest.size(), &answer));
        EXPECT_TRUE(SKFStepProof::isDigest(answer, digest.data()));
    }
    run("keyproofanswer", TvFuzz_KeyProofAnswer,
        {cat({digest, {0x90, 0x00}}), cat({digest, {0x6A, 0x80}}), {0x90, 0x00}}, false, 0x610B, kFrameInputs);
}

}  // namespace
