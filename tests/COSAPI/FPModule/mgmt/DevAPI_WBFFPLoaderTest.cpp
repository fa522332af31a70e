// The vendor-USB firmware loaders against the simulated module: the block loader
// writes the embedded image through the module's boot loader, which checks every
// block and restarts into the new firmware; the hex-line loader sends module frames
// line by line.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "DevAPI_WBFFPLoader.h"
#include "DevAPI_WBFFPLoader2.h"
#include "DevAPI_WBFMOCFPModule.h"
#include "TestFirmwareImage.h"
#include "ModuleUsbFixture.h"
#include "ProgressLog.h"
#include "RecvParser.h"

namespace {

using Bytes = std::vector<uint8_t>;
// 64-bit on purpose: the offsets and percentages built from it below are compared with uint64_t
// progress values.
constexpr uint64_t kBlock = 4096;

class BlockLoaderTest : public ModuleUsbTest {
protected:
    // The base SetUp may skip the test, but a skip only returns from that function, so IsSkipped()
    // has to be asked here before the module is touched. startInLoader is set ahead of plug() so
    // that the simulated module comes up in its boot loader, not in its application.
    void SetUp() override {
        ModuleUsbTest::SetUp();
        if (IsSkipped()) return;
        writeKeyFile();
        cfg.startInLoader = true;
        plug();
        binding.reset(new BaseAPIEx_WBFKey(kLoaderDelayMs));
        loader.reset(new DevAPI_WBFFPLoader2(binding.get()));
    }

    // The loader commands the module received: INS with P1.
    std::vector<std::pair<uint8_t, uint8_t>> loaderCommands() const {
        // Order of arrival is kept, so comparing with expectedCommands() checks the sequence as
        // well as the counts. Entries that are not APDUs are dropped, since their code is no INS
        // byte.
        std::vector<std::pair<uint8_t, uint8_t>> seen;
        for (const auto& c : sim->commandLog())
            if (c.apdu) seen.emplace_back(c.code, c.p1);
        return seen;
    }

    // Builds the sequence of a complete update: 32/00 opens it, one 32/01 goes out per block,
    // 32/02 closes the transfer and 33/00 comes last. Two blocks give five commands; zero blocks
    // still give the three framing ones, which is what the Empty case expects.
    static std::vector<std::pair<uint8_t, uint8_t>> expectedCommands(size_t blocks) {
        std::vector<std::pair<uint8_t, uint8_t>> want{{0x32, 0x00}};
        want.insert(want.end(), blocks, {0x32, 0x01});
        want.push_back({0x32, 0x02});
        want.push_back({0x33, 0x00});
        return want;
    }

    // Declared before the loader, which holds a raw pointer to it: members are destroyed in
    // reverse order, so the loader goes first.
    std::unique_ptr<BaseAPIEx_WBFKey> binding;
    std::unique_ptr<DevAPI_WBFFPLoader2> loader;
    ProgressLog progress;
};

// Guards what the update test below relies on: the exact length fixes its block count, and the
// version text must really occur in the image bytes for the restarted module to report it.
TEST(FirmwareImage, PlaceholderHasTheSizeAndCarriesTheVersionText) {
    ASSERT_EQ(g_test_firmware_size, 248736u);
    EXPECT_STREQ(g_test_firmware_version, "V1.0.3_01|");
    EXPECT_TRUE(tvFirmwareIsPlaceholder(g_test_firmware_data, g_test_firmware_size));
    EXPECT_EQ(g_test_firmware_placeholder_allowed, 1);
    // A std::string leaves out the terminating NUL, so the search matches the text wherever it
    // stands in the image, whatever byte follows it. std::search returns the end pointer when
    // nothing matches.
    const std::string version = g_test_firmware_version;
    const uint8_t* end = g_test_firmware_data + g_test_firmware_size;
    EXPECT_NE(std::search(g_test_firmware_data, end, version.begin(), version.end()), end);
}

// The whole road of an update: the embedded image goes out block by block, the
// module reassembles it, and after the restart it runs the version the image carries.
TEST_F(BlockLoaderTest, WritesTheEmbeddedImageAndTheModuleComesBackWithItsVersion) {
    ASSERT_EQ(loader->updateCOS(dev, &ctx, g_test_firmware_data, g_test_firmware_size, ProgressLog::record, &progress, 1),
              COSRET_OK);

    // Rounds up: (248736 + 4095) / 4096 = 61 blocks. Sixty full blocks cover 245760 bytes, and the
    // last one carries the remaining 2976.
    const size_t blocks = (g_test_firmware_size + kBlock - 1) / kBlock;
    EXPECT_EQ(loaderCommands(), expectedCommands(blocks));
    EXPECT_EQ(sim->loaderBlocks(), blocks);
    Bytes written = sim->loaderImage();
    // Must hold before the iterator arithmetic below, which would otherwise run past a shorter
    // image. 61 blocks make 249856 bytes.
    ASSERT_EQ(written.size(), blocks * kBlock);
    EXPECT_TRUE(std::equal(g_test_firmware_data, g_test_firmware_data + g_test_firmware_size, written.begin()));
    // The loader fills the last block up with 0xFF; here that is 249856 - 248736 = 1120 bytes.
    EXPECT_TRUE(std::all_of(written.begin() + static_cast<long>(g_test_firmware_size), written.end(),
                            [](uint8_t b) { return b == 0xFF; }));

    std::vector<uint64_t> want;
    // One report per block, taken at the block's start offset, so the first is 0 and none of these
    // reaches 100. The closing 100 is a separate report after the last block.
    for (size_t k = 0; k < blocks; ++k) want.push_back(percentOf(k * kBlock, g_test_firmware_size));
    want.push_back(100);
    EXPECT_EQ(progress.values, want);

    // The restart makes the module a new USB device, so the connection is set up again as the
    // application before anything is asked. A fresh binding with the module's delay replaces the
    // one made for the loader.
    reconnectAs(tvsim::FpMode::App);
    BaseAPIEx_WBFKey appBinding(kModuleDelayMs);
    DevAPI_WBFMOCFPModule app(&appBinding, kModuleCosType);
    _COSAPI_DevInfo info{};
    ASSERT_EQ(app.getDeviceInfo(dev, &ctx, COSAPI_DEVINFO_VERSION, &info), COSRET_OK);
    EXPECT_STREQ(info.szVersion, "V1.0.3_01|");
}

// One image length with the full list of progress values it must produce, the final 100 included.
struct ImageCase {
    const char* name;
    size_t length;
    std::vector<uint64_t> progress;
};

// Takes the module in loader mode and the ready loader from BlockLoaderTest; each parameter gets
// its own fixture, so the command log and progress start empty.
class BlockImages : public BlockLoaderTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(BlockImages, BlocksPaddingAndProgress) {
    const ImageCase& c = GetParam();
    Bytes image(c.length);
    // A varying pattern, cut to a byte: 3, 10, 17 and so on, with index 36 giving 255 and index 37
    // wrapping to 6. Shifted or lost bytes therefore show in the comparison.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
    ASSERT_EQ(loader->updateCOS(dev, &ctx, image.data(), image.size(), ProgressLog::record, &progress, 1), COSRET_OK);
    const size_t blocks = (c.length + kBlock - 1) / kBlock;
    EXPECT_EQ(loaderCommands(), expectedCommands(blocks));
    Bytes padded = image;
    // The expected image is the input plus 0xFF up to the block boundary: 4097 bytes grow to 8192
    // with 4095 bytes of filling, while 0 and 4096 bytes gain nothing.
    padded.resize(blocks * kBlock, 0xFF);
    EXPECT_EQ(sim->loaderImage(), padded);
    EXPECT_EQ(progress.values, c.progress);
}

// The lengths sit around the block boundary. Percentages are cut, not rounded: the second block of
// 4097 bytes starts at 4096 * 100 / 4097 = 99.97, reported as 99, and three blocks give 0, 33 and
// 66. An empty image has no block to report but still ends with 100.
INSTANTIATE_TEST_SUITE_P(Lengths, BlockImages,
                         ::testing::Values(ImageCase{"Empty", 0, {100}}, ImageCase{"OneByte", 1, {0, 100}},
                                           ImageCase{"OneBlock", 4096, {0, 100}},
                                           ImageCase{"BlockAndOneByte", 4097, {0, 99, 100}},
                                           ImageCase{"ThreeBlocks", 3 * 4096, {0, 33, 66, 100}}),
                         [](const ::testing::TestParamInfo<ImageCase>& i) { return std::string(i.param.name); });

// A block damaged on its way: the module refuses it, the update stops there and
// never reports completion, and the module stays in its loader.
TEST_F(BlockLoaderTest, ChecksumErrorStopsTheUpdateWithoutReportingCompletion) {
    int blockTransfers = 0;
    // The size test comes first so that the indexed bytes exist, and the counter stands last in
    // the && chain so that only block writes advance it. The opening command has P1 00 and is not
    // counted. Exactly the fifth block gets one flipped bit, enough to change its checksum.
    module->setHostWriteFilter([&](Bytes& out) {
        // "TVDR" C0, count, then CLA INS P1: a block write carries INS 32, P1 01.
        if (out.size() > 200 && out[8] == 0x32 && out[9] == 0x01 && ++blockTransfers == 5) out[150] ^= 0x40;
    });
    // Ten equal blocks make each one worth 10 percent, so the progress list tells directly which
    // block was reached.
    const uint64_t length = 10 * kBlock;
    Bytes image(length, 0x5A);
    COSRet ret = loader->updateCOS(dev, &ctx, image.data(), length, ProgressLog::record, &progress, 1);
    // The module's refusal arrives as status word 6A80, and the caller must see its mapped code
    // rather than a general failure.
    EXPECT_EQ(ret, RecvParser_SKF::receiveData2COSRet(0x6A80));
    EXPECT_NE(ret, COSRET_OK);
    EXPECT_EQ(std::count(progress.values.begin(), progress.values.end(), 100u), 0);
    // The 40 belongs to the damaged fifth block: progress is reported before a block is sent, so
    // it appears although only four blocks were accepted.
    EXPECT_EQ(progress.values, (std::vector<uint64_t>{0, 10, 20, 30, 40}));
    EXPECT_EQ(sim->loaderBlocks(), 4u);
    // The opening command and five block writes: the refused block is not repeated, and neither
    // 32/02 nor 33/00 follows.
    EXPECT_EQ(loaderCommands(), (std::vector<std::pair<uint8_t, uint8_t>>{
                                    {0x32, 0}, {0x32, 1}, {0x32, 1}, {0x32, 1}, {0x32, 1}, {0x32, 1}}));
    EXPECT_EQ(sim->mode(), tvsim::FpMode::Loader);
}

// The last argument of updateCOS selects the kind, and this loader takes 1 but not 2. Asking for
// no items (0) succeeds trivially, and the supported mask 0x18 consists of the two items 0x08 and
// 0x10.
TEST_F(BlockLoaderTest, RefusesOtherKindsAndItemsWithoutSending) {
    uint8_t image[16] = {};
    EXPECT_EQ(loader->updateCOS(dev, &ctx, image, sizeof(image), ProgressLog::record, &progress, 2),
              COSRET_ARGUMENTBAD);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(loader->getDeviceInfo(dev, &ctx, 0x800, &info), COSRET_NOT_SUPPORTED);
    EXPECT_EQ(loader->getDeviceInfo(dev, &ctx, 0, &info), COSRET_OK);
    EXPECT_TRUE(sim->commandLog().empty());
    EXPECT_TRUE(progress.values.empty());
    uint32_t mask = 0;
    EXPECT_EQ(loader->getSupportedDevInfo(&mask), COSRET_OK);
    EXPECT_EQ(mask, 0x18u);
}

TEST(BlockLoaderChecksum, SixteenBitSumWraps) {
    const Bytes ff(300, 0xFF);  // 76500 = 65536 + 10964
    // Starts at 1 to show that the function overwrites the sum instead of adding to it; adding
    // would give 10965.
    uint16_t sum = 1;
    EXPECT_EQ(DevAPI_WBFFPLoader2::calc_add_sum(ff.data(), ff.size(), sum), COSRET_OK);
    EXPECT_EQ(sum, 10964);
    // Zero length is valid and resets the 10964 left by the call before to 0, whereas a null
    // pointer with a length is an argument error.
    EXPECT_EQ(DevAPI_WBFFPLoader2::calc_add_sum(ff.data(), 0, sum), COSRET_OK);
    EXPECT_EQ(sum, 0);
    EXPECT_EQ(DevAPI_WBFFPLoader2::calc_add_sum(nullptr, 4, sum), COSRET_ARGUMENTBAD);
}

// ---------------------------------------------------------------- hex-line loader

// A module frame (with its CRC) for a command without data, as hex text.
const std::string kVersionLine = "EF01FFFF00000001A938CB";  // 0xA9

// The commands field lists what went out before the result was decided, so a failing case can
// still have entries: lines are sent as they are read, not after checking the whole text.
struct HexCase {
    const char* name;
    std::string text;
    COSRet result;
    std::vector<uint8_t> commands;  // module commands that reached the module
    bool completes;                 // 100 reported at the end
};

// Based on ModuleUsbTest directly, without the loader start of BlockLoaderTest: these frames go to
// the module in its ordinary mode.
class HexLines : public ModuleUsbTest, public ::testing::WithParamInterface<HexCase> {};

TEST_P(HexLines, SendsWholeLinesUpToTheFirstEmptyOne) {
    const HexCase& c = GetParam();
    writeKeyFile();
    plug();
    BaseAPIEx_WBFKey binding;
    DevAPI_WBFFPLoader loader(&binding);
    ProgressLog progress;
    // Copied by iterator range, so the NUL inside the NulInLine text reaches the loader instead of
    // ending the image early.
    const Bytes image(c.text.begin(), c.text.end());
    EXPECT_EQ(loader.updateCOS(dev, &ctx, image.data(), image.size(), ProgressLog::record, &progress, 1), c.result);
    EXPECT_EQ(codesSeen(), c.commands);
    // front() and back() need at least one value. Even a case whose first line is refused has one,
    // because 0 is reported before that line is parsed.
    ASSERT_FALSE(progress.values.empty());
    EXPECT_EQ(progress.values.front(), 0u);
    EXPECT_EQ(progress.values.back() == 100u, c.completes);
    // Each report is the start of a line, ahead of what it sends.
    EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));
}

// A line counts only once its line feed is seen, and an empty line ends the image with success. A
// lone carriage return is no empty line but an error. The bad lines have one fault each: 23 digits
// for OddDigits, 22 characters with a '?' for NotHex, eight characters with a NUL for NulInLine.
// 2050 digits make 1025 bytes, one more than fits.
INSTANTIATE_TEST_SUITE_P(
    Texts, HexLines,
    ::testing::Values(
        HexCase{"TwoLines", kVersionLine + "\n" + kVersionLine + "\r\n", COSRET_OK, {0xA9, 0xA9}, true},
        HexCase{"LastLineWithoutFeedIsNotSent", kVersionLine + "\n" + kVersionLine, COSRET_OK, {0xA9}, true},
        HexCase{"EmptyLineEndsTheImage", kVersionLine + "\n\n" + kVersionLine + "\n", COSRET_OK, {0xA9}, true},
        HexCase{"LeadingFeedSendsNothing", "\n" + kVersionLine + "\n", COSRET_OK, {}, true},
        HexCase{"CarriageReturnOnly", "\r\n", COSRET_ARGUMENTBAD, {}, false},
        HexCase{"OddDigits", kVersionLine + "A\n", COSRET_ARGUMENTBAD, {}, false},
        HexCase{"NotHex", "EF01FFFF0000000?A938CB\n", COSRET_ARGUMENTBAD, {}, false},
        HexCase{"NulInLine", std::string("EF01\0FFF", 8) + "\n", COSRET_ARGUMENTBAD, {}, false},
        HexCase{"LineOver1024Bytes", std::string(2050, 'A') + "\n", COSRET_BUFFER_TOO_SMALL, {}, false},
        HexCase{"SecondLineBad", kVersionLine + "\nZZ\n", COSRET_ARGUMENTBAD, {0xA9}, false}),
    [](const ::testing::TestParamInfo<HexCase>& i) { return std::string(i.param.name); });

TEST_F(ModuleUsbTest, HexLineLoaderStopsAtTheFirstFailingStatus) {
    writeKeyFile();
    plug();
    // The final 1 limits the override to one answer, so a second line, if it were sent, would
    // succeed and show up in codesSeen().
    sim->overrideStatus(tvsim::fpcmd::kVersion, tvsim::fpstatus::kFail, 1);
    BaseAPIEx_WBFKey binding;
    DevAPI_WBFFPLoader loader(&binding);
    ProgressLog progress;
    const std::string text = kVersionLine + "\n" + kVersionLine + "\n";
    EXPECT_EQ(loader.updateCOS(dev, &ctx, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                               ProgressLog::record, &progress, 1),
              RecvParser_SModule::receiveData2COSRet(tvsim::fpstatus::kFail));
    EXPECT_EQ(codesSeen(), (Bytes{0xA9}));
    EXPECT_EQ(progress.values, (std::vector<uint64_t>{0}));
    // Kind 3 is refused although the text itself is well formed; no progress callback is passed
    // here.
    EXPECT_EQ(loader.updateCOS(dev, &ctx, reinterpret_cast<const uint8_t*>(text.data()), text.size(), nullptr,
                               nullptr, 3),
              COSRET_ARGUMENTBAD);
}

TEST_F(ModuleUsbTest, HexLineLoaderRawCommandsByKind) {
    writeKeyFile();
    cfg.version = "V9";
    plug();
    BaseAPIEx_WBFKey binding;
    DevAPI_WBFFPLoader loader(&binding);
    // The bytes of kVersionLine without the two CRC bytes 38 CB: raw commands are passed in
    // without a CRC, and the answer is handed back without one too.
    const Bytes packet{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA9};
    // The 00 03 counts the bytes behind it: the status 00 and the two characters of the version
    // set above.
    const Bytes answer{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x03, 0x00, 'V', '9'};
    uint8_t out[32];
    uint64_t outLen = sizeof(out);
    ASSERT_EQ(loader.sendCommandEx(dev, &ctx, COSAPI_CMDSET_SMODULEBIN, packet.data(), packet.size(), out, &outLen),
              COSRET_OK);
    EXPECT_EQ(Bytes(out, out + outLen), answer);
    // With no output buffer the call still succeeds and only tells the reply length, 8 + 3 = 11
    // bytes, even though the length passed in is 0.
    outLen = 0;
    EXPECT_EQ(loader.sendCommand(dev, &ctx, packet.data(), packet.size(), nullptr, &outLen), COSRET_OK);
    EXPECT_EQ(outLen, answer.size());
    EXPECT_EQ(loader.sendCommandEx(dev, &ctx, COSAPI_CMDSET_UKEYBIN, packet.data(), packet.size(), out, &outLen),
              COSRET_NOT_SUPPORTED);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(loader.getDeviceInfo(dev, &ctx, 0, &info), COSRET_OK);
    EXPECT_EQ(loader.getDeviceInfo(dev, &ctx, 0x8, &info), COSRET_NOT_SUPPORTED);
}

}  // namespace
