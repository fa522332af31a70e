// Golden bytes of every command kind in one table: what each kind contributes to
// the frame of the framing that carries it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../TestBytes.h"
#include "CmdSets.h"

namespace {

using Bytes = std::vector<uint8_t>;

using tvtest::cat;
using tvtest::seq;

// Data the rows borrow; it outlives every command of the table.
const Bytes kD3 = {0xA0, 0x00, 0x01};
// 300 is 0x012C, so its two length bytes differ and a swapped order shows up. Rows that send only
// the first n bytes of this array expect seq(n, 0x10), which relies on seq giving the same start
// for any length.
const Bytes kD300 = seq(300, 0x10);
// Sent as two uppercase hex digits per byte: 00 1F A5 FF becomes "001FA5FF", leading zeros kept.
const Bytes kHexSrc = {0x00, 0x1F, 0xA5, 0xFF};
const uint8_t kAddr[4] = {0xFF, 0xFF, 0xFF, 0xFF};
const std::string kText = "BOOT 1";

// T has to be named by the caller, because it cannot be deduced from a lambda through
// std::function; the lambda's auto& then becomes T&. The result of compose is not checked here, so
// a refused compose shows only later, in what layout returns. The object is handed over as a
// CmdSet pointer and destroyed through it.
template <typename T>
std::unique_ptr<CmdSet> made(std::function<void(T&)> compose) {
    auto cmd = std::make_unique<T>();
    compose(*cmd);
    return cmd;
}

// make is a factory instead of a finished command, so both tests that walk the table start from a
// newly composed object. An empty expected means success with length 0, not a refusal.
struct Row {
    const char* what;
    std::function<std::unique_ptr<CmdSet>()> make;
    Bytes expected;
};

// The expected bytes copy kD3 and kD300 while the table is being initialised, so those constants
// must stay defined above it. The lambdas read them again later, when a test calls make.
const Row kRows[] = {
    {"UKEY case 2, Le 256", [] { return made<CmdSet_UKey>([](auto& c) { c.compose(0x00, 0x84, 0, 0, 0x100); }); },
     {0x00, 0x84, 0x00, 0x00, 0x00}},
    {"UKEY case 4", [] {
         return made<CmdSet_UKey>([](auto& c) { c.compose(0x00, 0xA4, 0x04, 0x00, kD3.data(), 3, 0x20); });
     },
     {0x00, 0xA4, 0x04, 0x00, 0x03, 0xA0, 0x00, 0x01, 0x20}},
    {"UKEYEX case 3, 300 bytes", [] {
         return made<CmdSet_UKeyEx>([](auto& c) { c.compose(0x80, 0x3A, 0, 0, kD300.data(), 300); });
     },
     cat({{0x80, 0x3A, 0x00, 0x00, 0x00, 0x01, 0x2C}, kD300})},
    {"UKEYEX2 case 1", [] { return made<CmdSet_UKeyEx2>([](auto& c) { c.compose(0x80, 0x04, 0, 0); }); },
     {0x80, 0x04, 0x00, 0x00}},
    {"UKEYEX2 case 2, Le 0", [] { return made<CmdSet_UKeyEx2>([](auto& c) { c.compose(0x80, 0x04, 0, 0, 0); }); },
     {0x80, 0x04, 0x00, 0x00, 0x00, 0x00}},
    {"UKEYEX_LITTLEENDIAN case 3, 300 bytes", [] {
         // Same command as the UKEYEX row, but Lc goes low byte first: 300 = 0x012C becomes 2C 01
         // after the marker 00.
         return made<CmdSet_UKeyEx_LittleEndian>([](auto& c) { c.compose(0x80, 0x3A, 0, 0, kD300.data(), 300); });
     },
     cat({{0x80, 0x3A, 0x00, 0x00, 0x00, 0x2C, 0x01}, kD300})},
    {"UARTUKEYEX case 2", [] { return made<CmdSet_UartUKeyEx>([](auto& c) { c.compose(0x80, 0x50, 0, 0, 8); }); },
     {0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x08}},
    {"UKEYBIN", [] { return made<CmdSet_UKeyBin>([](auto& c) { c.compose(kD3.data(), 3); }); }, kD3},
    {"SMODULE", [] { return made<CmdSet_SModule>([](auto& c) { c.compose(0x31, kD3.data(), 3); }); },
     {0x31, 0xA0, 0x00, 0x01}},
    {"SMODULE without data", [] { return made<CmdSet_SModule>([](auto& c) { c.compose(0xB1, nullptr, 0); }); },
     {0xB1}},
    {"SMODULEBIN", [] { return made<CmdSet_SModuleBin>([](auto& c) { c.compose(kD300.data(), 9); }); },
     seq(9, 0x10)},
    {"BINSTREAM", [] { return made<CmdSet_BinStream>([](auto& c) { c.compose(kD3.data(), 3); }); }, kD3},
    {"BINSTREAM empty", [] { return made<CmdSet_BinStream>([](auto& c) { c.compose(nullptr, 0); }); }, {}},
    {"PUREBINSTREAM", [] { return made<CmdSet_PureBinStream>([](auto& c) { c.compose(kD3.data(), 3); }); }, kD3},
    {"KELVAQ", [] { return made<CmdSet_Kelvaq>([](auto& c) { c.compose(0xD0, kD3.data(), 3); }); },
     {0xD0, 0xA0, 0x00, 0x01}},
    {"WOQ", [] {
         // The three header bytes are padded with 11 zeros to a fixed 14, so the body starts at
         // offset 3 + 14 = 17 and the frame is 21 bytes long. The first byte stays 16 in the three
         // WOQ rows, with a body or without one.
         return made<CmdSet_WOQ>([](auto& c) { c.compose(0xC1, kD3.data(), 3, kD300.data(), 4); });
     },
     cat({{16, 0xFC, 0xC1, 0xA0, 0x00, 0x01}, Bytes(11, 0), seq(4, 0x10)})},
    {"WOQ with a full header and no body", [] {
         return made<CmdSet_WOQ>([](auto& c) { c.compose(0xC2, kD300.data(), 14, nullptr, 0); });
     },
     cat({{16, 0xFC, 0xC2}, seq(14, 0x10)})},
    {"WOQ with a header length but no header", [] {
         // A length with a null header pointer is accepted: the 14 header bytes are zero and the
         // claimed length of 2 leaves no trace.
         return made<CmdSet_WOQ>([](auto& c) { c.compose(0xC3, nullptr, 2, nullptr, 0); });
     },
     cat({{16, 0xFC, 0xC3}, Bytes(14, 0)})},
    {"LOCKMODULE command package", [] {
         // kAddr is passed in but does not appear in the expected bytes; only the command byte and
         // the data do.
         return made<CmdSet_LockModule>([](auto& c) {
             c.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, kAddr, 0x01, kD3.data(), 3);
         });
     },
     {0x01, 0xA0, 0x00, 0x01}},
    {"LOCKMODULE acknowledgement", [] {
         return made<CmdSet_LockModule>([](auto& c) {
             c.compose_package(CmdSet_LockModule::PACKAGE_ACK, kAddr, 0x33, nullptr, 0);
         });
     },
     {0x33}},
    {"LOCKMODULE data package", [] {
         // A data package leaves out the command byte 0x01 too, so the same arguments give 3 bytes
         // instead of 4.
         return made<CmdSet_LockModule>([](auto& c) {
             c.compose_package(CmdSet_LockModule::PACKAGE_DATA, kAddr, 0x01, kD3.data(), 3);
         });
     },
     kD3},
    {"LOCKMODULE end of data", [] {
         return made<CmdSet_LockModule>([](auto& c) {
             c.compose_package(CmdSet_LockModule::PACKAGE_END_OF_DATA, kAddr, 0x01, kD3.data(), 2);
         });
     },
     {0xA0, 0x00}},
    {"LOCKMODULEBIN", [] { return made<CmdSet_LockModuleBin>([](auto& c) { c.compose(kD3.data(), 3); }); }, kD3},
    {"READER", [] { return made<CmdSet_Reader>([](auto& c) { c.compose(0xA4, 0x04, 0x00, kD3.data(), 3); }); },
     {0x80, 0xA4, 0x04, 0x00, 0x03, 0xA0, 0x00, 0x01}},
    {"READER without data", [] { return made<CmdSet_Reader>([](auto& c) { c.compose(0xB0, 1, 2, nullptr, 0); }); },
     {0x80, 0xB0, 0x01, 0x02, 0x00}},
    {"SIMPLEST data form", [] {
         // The length is two bytes, high byte first, with no marker: 05, then 01 2C for 300, then
         // the data. The value form below sends its bytes without any length.
         return made<CmdSet_Simplest>([](auto& c) { c.compose(0x05, kD300.data(), 300); });
     },
     cat({{0x05, 0x01, 0x2C}, kD300})},
    {"SIMPLEST value form", [] { return made<CmdSet_Simplest>([](auto& c) { c.compose(0x06, uint64_t{0x0102}); }); },
     {0x06, 0x01, 0x02}},
    {"SIMPLEST command only", [] { return made<CmdSet_Simplest>([](auto& c) { c.compose(0x07); }); }, {0x07}},
    {"VUZBINCMD", [] { return made<CmdSet_VUZBinCmd>([](auto& c) { c.compose(kHexSrc.data(), 4); }); },
     {'U', '0', '0', '1', 'F', 'A', '5', 'F', 'F', '\n'}},
    {"VUZTEXTCMD", [] {
         return made<CmdSet_VUZTextCmd>([](auto& c) {
             c.compose(reinterpret_cast<const uint8_t*>(kText.data()), kText.size());
         });
     },
     {'U', 'B', 'O', 'O', 'T', ' ', '1', '\n'}},
};

TEST(CmdSetLayout, GoldenBytesOfEveryKind) {
    std::vector<std::string> kinds;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        auto cmd = row.make();
        kinds.push_back(cmd->getName());
        uint64_t len = 0;
        ASSERT_EQ(COSRET_OK, cmd->layout(nullptr, &len));
        ASSERT_EQ(row.expected.size(), len);
        // Three spare bytes show that layout reports what it wrote and not the capacity. len goes
        // in as capacity and comes back as byte count, so it must be set again before the second
        // call.
        Bytes out(len + 3, 0xEE);
        len = out.size();
        ASSERT_EQ(COSRET_OK, cmd->layout(out.data(), &len));
        ASSERT_EQ(row.expected.size(), len);
        out.resize(len);
        EXPECT_EQ(row.expected, out);
    }
    // Every one of the eighteen kinds has a row.
    std::sort(kinds.begin(), kinds.end());
    // unique drops only adjacent repeats, hence the sort before it. Several rows share a kind, and
    // the count holds only while getName differs from kind to kind; a new kind needs a row and a
    // higher number below.
    kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
    EXPECT_EQ(18u, kinds.size());
}

TEST(CmdSetLayout, OutputContractOfEveryKind) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        auto cmd = row.make();
        EXPECT_EQ(COSRET_ARGUMENTBAD, cmd->layout(nullptr, nullptr));
        // For an empty layout size() - 1 would wrap around, and no buffer is too short for it.
        if (row.expected.empty()) continue;
        // The buffer says it holds one byte less than needed.
        Bytes out(row.expected.size(), 0xEE);
        // The vector really has the full size, so a layout that ignored the stated capacity would
        // change the 0xEE bytes instead of running past the end.
        uint64_t len = out.size() - 1;
        EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, cmd->layout(out.data(), &len));
        EXPECT_EQ(out.size() - 1, len);
        EXPECT_EQ(Bytes(out.size(), 0xEE), out);
    }
}

// These kinds have no form to lay out before a compose; the call fails and the 5 in len survives.
TEST(CmdSetLayout, NeverComposedHasNoLayout) {
    std::unique_ptr<CmdSet> fresh[] = {
        std::make_unique<CmdSet_UKey>(),   std::make_unique<CmdSet_UKeyEx>(),  std::make_unique<CmdSet_SModule>(),
        std::make_unique<CmdSet_Kelvaq>(), std::make_unique<CmdSet_WOQ>(),     std::make_unique<CmdSet_LockModule>(),
        std::make_unique<CmdSet_Reader>(), std::make_unique<CmdSet_Simplest>(),
    };
    for (auto& cmd : fresh) {
        uint64_t len = 5;
        EXPECT_EQ(COSRET_CMD_TYPE_INVALID, cmd->layout(nullptr, &len)) << cmd->getName();
        EXPECT_EQ(5u, len);
    }
    // A byte string composed of nothing is an empty payload, not an error.
    CmdSet_BinStream stream;
    uint64_t len = 5;
    EXPECT_EQ(COSRET_OK, stream.layout(nullptr, &len));
    EXPECT_EQ(0u, len);
}

}  // namespace
