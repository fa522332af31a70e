/*
 * Takes the simulated module through its loader: entry with a guard value, a firmware image sent
 * in summed blocks, and the restart into what that image holds. An update has a strict order: INS
 * 0x32 with P1 0 starts it, P1 1 carries one block, P1 2 ends it, and INS 0x33 restarts the
 * module. The fixture's cfg is filled in before the module is first used, and sim.reset() makes
 * dev() begin again with a new one. A hook collects the restarts in a list, so the tests can check
 * their order as well as the moment they happen.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "FpSimTestFixture.h"

using fphost::Bytes;
using fphost::hx;
namespace cmdc = tvsim::fpcmd;

namespace {

constexpr size_t kImageSize = 248736;
constexpr size_t kBlock = 4096;

// The i >> 9 term moves the pattern on by one every 512 bytes, so neighbouring blocks differ by 8
// at the same position and a swapped pair would show in a byte comparison. The version goes in at
// 0x400, inside block 0, without a terminating zero.
Bytes makeImage(const std::string& version) {
    Bytes img(kImageSize);
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>((i * 131 + (i >> 9)) & 0xFF);
    std::memcpy(&img[0x400], version.data(), version.size());
    return img;
}

// One block as the host sends it: 4096 bytes (0xFF fill after the end) and their 16-bit sum, high byte first.
Bytes blockData(const Bytes& img, size_t index, int sumError = 0) {
    Bytes b(kBlock, 0xFF);
    // The offset must not lie past the end of the image, or the unsigned subtraction below wraps.
    // For the 248736-byte image, index 60 gives off 245760 and n 2976, which leaves 1120 bytes of
    // fill.
    size_t off = index * kBlock;
    size_t n = std::min(kBlock, img.size() - off);
    std::copy(img.begin() + static_cast<long>(off), img.begin() + static_cast<long>(off + n), b.begin());
    uint16_t sum = 0;
    for (uint8_t v : b) sum = static_cast<uint16_t>(sum + v);
    // The sum is kept modulo 65536 and covers the fill as well. With sumError +1 the data stays
    // intact and just the checksum is wrong.
    sum = static_cast<uint16_t>(sum + sumError);
    b.push_back(static_cast<uint8_t>(sum >> 8));
    b.push_back(static_cast<uint8_t>(sum));
    return b;
}

class FpSimLoaderTest : public FpSimTest {
protected:
    // A failed ASSERT in here leaves this helper but not the calling test. status() also takes the
    // answer, and that is what lets the restart happen before the mode is checked.
    void toLoader() {
        ASSERT_EQ(0x00, status(cmdc::kToLoader, cfg.keys.loaderGuard));
        ASSERT_EQ(tvsim::FpMode::Loader, dev().mode());
    }
    std::vector<tvsim::FpMode> reboots;
    void watchReboots() {
        // The hook sits in the current module object and must be set again after sim.reset(). The
        // list belongs to the fixture and keeps its entries until it is cleared.
        dev().setRebootHook([this](tvsim::FpMode m) { reboots.push_back(m); });
    }
};

TEST_F(FpSimLoaderTest, SwitchNeedsTheGuardAndRestartsAfterTheAnswerIsTaken) {
    watchReboots();
    Bytes wrong = cfg.keys.loaderGuard;
    // One flipped bit in the last of the four guard bytes is enough for a refusal, and so is
    // leaving the guard out.
    wrong[3] ^= 0x80;
    EXPECT_EQ(tvsim::fpstatus::kInvalid, status(cmdc::kToLoader, wrong));
    EXPECT_EQ(tvsim::fpstatus::kInvalid, status(cmdc::kToLoader));
    EXPECT_EQ(tvsim::FpMode::App, dev().mode());
    EXPECT_TRUE(reboots.empty());

    // The request is written without exchange(), so that the answer stays queued and the state
    // before and after takeIn() can be compared.
    Bytes req = fphost::request(cmdc::kToLoader, cfg.keys.loaderGuard);
    dev().onHostWrite(req.data(), req.size());
    EXPECT_TRUE(reboots.empty()) << "the answer is still waiting on the IN endpoint";
    auto t = dev().takeIn();
    ASSERT_TRUE(t);
    EXPECT_EQ(0x00, fphost::parse(t->bytes).status);
    EXPECT_EQ(std::vector<tvsim::FpMode>{tvsim::FpMode::Loader}, reboots);
    EXPECT_EQ(1u, dev().rebootCount());
}

TEST_F(FpSimLoaderTest, SilentSwitchRestartsAtOnce) {
    watchReboots();
    dev().setLoaderSwitchSilent(true);
    // No answer is queued in this mode, so the restart cannot wait for one to be taken.
    EXPECT_TRUE(dev().exchange(fphost::request(cmdc::kToLoader, cfg.keys.loaderGuard)).empty());
    EXPECT_EQ(std::vector<tvsim::FpMode>{tvsim::FpMode::Loader}, reboots);
}

// The restart does not depend on the host receiving the answer: the module restarts even when the
// answer is dropped or the endpoint is stalled.
TEST_F(FpSimLoaderTest, ALostSwitchAnswerStillRestartsTheModule) {
    const struct {
        const char* name;
        void (*fault)(tvsim::FpModuleSim&);
    } cases[] = {
        {"dropped", [](tvsim::FpModuleSim& s) { s.dropReplies(1); }},
        {"stalled", [](tvsim::FpModuleSim& s) { s.setStalled(true); }},
    };
    for (const auto& c : cases) {
        sim.reset();
        reboots.clear();
        watchReboots();
        c.fault(dev());
        EXPECT_TRUE(dev().exchange(fphost::request(cmdc::kToLoader, cfg.keys.loaderGuard)).empty()) << c.name;
        EXPECT_EQ(std::vector<tvsim::FpMode>{tvsim::FpMode::Loader}, reboots) << c.name;
    }
}

TEST_F(FpSimLoaderTest, ModuleCommandsReachingTheLoaderAreRefusedAsWrongState) {
    cfg.startInLoader = true;
    fphost::Answer a = cmd(cmdc::kSysParam);
    ASSERT_TRUE(a.wellFormed);
    // A module frame gets its refusal in module frame form, not as an APDU status word, so the
    // ordinary parser can still read it.
    EXPECT_EQ(tvsim::fpstatus::kStateInvalid, a.status);
    EXPECT_TRUE(a.data.empty());
}

TEST_F(FpSimLoaderTest, LoaderInformation) {
    cfg.startInLoader = true;
    cfg.loaderDevWord = {0x0B, 0x01, 0x00, 0x02};
    fphost::ApduAnswer sn = apdu(0x30, 0);
    ASSERT_TRUE(sn.wellFormed);
    EXPECT_EQ(0x9000, sn.sw);
    // The answer may be longer than nine bytes; just the first nine are compared with the serial
    // number.
    ASSERT_GE(sn.data.size(), 9u);
    const Bytes serial = dev().serial();
    EXPECT_EQ(Bytes(serial.begin(), serial.begin() + 9), Bytes(sn.data.begin(), sn.data.begin() + 9));
    fphost::ApduAnswer word = apdu(0x31, 0);
    EXPECT_EQ(0x9000, word.sw);
    EXPECT_EQ(hx("0B010002"), word.data);
}

TEST_F(FpSimLoaderTest, BlockLoaderWritesTheImageAndRebootsIntoItsVersion) {
    watchReboots();
    // This record is looked up again at the end, to show that an update leaves stored fingers
    // alone.
    dev().putRecord(4, 44);
    openChannel();
    // The helpers go back to plain requests while the module still holds its session key. The
    // check after the update then shows that the restart dropped that key.
    channel = false;
    toLoader();
    const Bytes img = makeImage("V1.0.3_01|");
    // The exact bytes of the start command: 00 32 00 00 and Le 00 00.
    EXPECT_EQ(hx("54564452C00006 003200000000"), fphost::apdu(0x32, 0));
    EXPECT_EQ(0x9000, apdu(0x32, 0).sw);
    // Rounds up, so the partly filled last block counts: (248736 + 4095) / 4096 = 61.
    const size_t blocks = (img.size() + kBlock - 1) / kBlock;
    ASSERT_EQ(61u, blocks);
    for (size_t i = 0; i < blocks; ++i) ASSERT_EQ(0x9000, apdu(0x32, 1, blockData(img, i)).sw) << "block " << i;
    EXPECT_EQ(0x9000, apdu(0x32, 2).sw);
    EXPECT_EQ(tvsim::FpMode::Loader, dev().mode()) << "runs the new firmware only after the restart command";
    EXPECT_EQ(0x9000, apdu(0x33, 0).sw);

    EXPECT_EQ(tvsim::FpMode::App, dev().mode());
    EXPECT_EQ((std::vector<tvsim::FpMode>{tvsim::FpMode::Loader, tvsim::FpMode::App}), reboots);
    EXPECT_EQ("V1.0.3_01|", dev().version());
    Bytes got = dev().loaderImage();
    // The loader keeps whole blocks, 61 * 4096 = 249856 bytes, so the image is followed by 1120
    // bytes of 0xFF.
    ASSERT_EQ(blocks * kBlock, got.size());
    EXPECT_TRUE(std::equal(img.begin(), img.end(), got.begin())) << "byte for byte";
    EXPECT_TRUE(std::all_of(got.begin() + static_cast<long>(img.size()), got.end(), [](uint8_t v) { return v == 0xFF; }));

    // The new firmware answers the module commands again, in a plain session, records kept.
    EXPECT_FALSE(dev().channelKeySet());
    fphost::Answer v = cmd(cmdc::kVersion);
    EXPECT_EQ(Bytes({'V', '1', '.', '0', '.', '3', '_', '0', '1', '|'}), v.data);
    EXPECT_EQ(44u, dev().records().at(4));
}

TEST_F(FpSimLoaderTest, AChecksumErrorStopsTheUpdate) {
    cfg.startInLoader = true;
    const Bytes img = makeImage("V1.0.3_01|");
    EXPECT_EQ(0x9000, apdu(0x32, 0).sw);
    EXPECT_EQ(0x9000, apdu(0x32, 1, blockData(img, 0)).sw);
    // The bad sum is answered with 0x6A80 and the update is dead from there on: blocks, end and
    // restart get 0x6985. The block count stays at 1 and the old version remains.
    EXPECT_EQ(0x6A80, apdu(0x32, 1, blockData(img, 1, +1)).sw);
    EXPECT_EQ(0x6985, apdu(0x32, 1, blockData(img, 2)).sw) << "nothing more is taken";
    EXPECT_EQ(0x6985, apdu(0x32, 2).sw);
    EXPECT_EQ(0x6985, apdu(0x33, 0).sw);
    EXPECT_EQ(tvsim::FpMode::Loader, dev().mode());
    EXPECT_EQ(1u, dev().loaderBlocks());
    EXPECT_EQ(cfg.version, dev().version());

    // A new start begins a clean image.
    EXPECT_EQ(0x9000, apdu(0x32, 0).sw);
    EXPECT_EQ(0u, dev().loaderBlocks());
    EXPECT_EQ(0x9000, apdu(0x32, 1, blockData(img, 0)).sw);
}

TEST_F(FpSimLoaderTest, LoaderRefusesWhatItCannotTake) {
    cfg.startInLoader = true;
    // Lc says 0x0010, that is 16 bytes, but two follow.
    Bytes badLc = fphost::tagged(hx("00320100 0010 0102"));
    // The cases share one module, so the start further down also shows that the refusals did no
    // lasting harm. The first block is 4098 zero bytes, whose sum is correctly zero, leaving the
    // missing start as its sole defect.
    const struct {
        const char* name;
        Bytes request;
        uint16_t sw;
    } cases[] = {
        {"block before start", fphost::apdu(0x32, 1, Bytes(kBlock + 2, 0)), 0x6985},
        {"end before start", fphost::apdu(0x32, 2), 0x6985},
        {"restart with no image", fphost::apdu(0x33, 0), 0x6985},
        {"Lc disagrees with the data", badLc, 0x6700},
        {"unknown P1", fphost::apdu(0x32, 7), 0x6A86},
        {"unknown INS", fphost::apdu(0x20, 0), 0x6D00},
        {"class byte not 00", fphost::tagged(hx("80300000 0000")), 0x6E00},
        {"too short", fphost::tagged(hx("0030")), 0x6700},
    };
    for (const auto& c : cases) {
        fphost::ApduAnswer a = fphost::parseApdu(dev().exchange(c.request));
        ASSERT_TRUE(a.wellFormed) << c.name;
        EXPECT_EQ(c.sw, a.sw) << c.name;
    }
    EXPECT_EQ(0x9000, apdu(0x32, 0).sw);
    EXPECT_EQ(0x6700, apdu(0x32, 1, Bytes(kBlock, 0)).sw) << "a block without its checksum";
}

TEST_F(FpSimLoaderTest, ClearNeedsItsGuardAndLeavesOnlyTheLoader) {
    watchReboots();
    Bytes wrong = cfg.keys.clearGuard;
    wrong[127] ^= 1;
    EXPECT_EQ(tvsim::fpstatus::kInvalid, status(cmdc::kClear, wrong));
    EXPECT_EQ(tvsim::FpMode::App, dev().mode());
    EXPECT_EQ(0x00, status(cmdc::kClear, cfg.keys.clearGuard));
    EXPECT_EQ(tvsim::FpMode::Loader, dev().mode());

    // An empty update brings back no firmware: the loader comes up again.
    EXPECT_EQ(0x9000, apdu(0x32, 0).sw);
    EXPECT_EQ(0x9000, apdu(0x32, 2).sw);
    EXPECT_EQ(0x9000, apdu(0x33, 0).sw);
    EXPECT_EQ(tvsim::FpMode::Loader, dev().mode());
    // The first entry comes from the accepted clear, the second from the restart after the empty
    // update. The refused clear adds none.
    EXPECT_EQ((std::vector<tvsim::FpMode>{tvsim::FpMode::Loader, tvsim::FpMode::Loader}), reboots);
}

TEST_F(FpSimLoaderTest, VersionAfterUpdateComesFromTheImageOrTheSetting) {
    const struct {
        const char* name;
        std::string inImage;
        std::optional<std::string> setting;
        std::string expected;
    } cases[] = {
        {"found in the image", "xxV2.10.7_3|yy", std::nullopt, "V2.10.7_3|"},
        {"image without a version keeps the old text", "V1.0|", std::nullopt, "V1.0.2_01|SIM"},
        {"setting wins", "V1.0.3_01|", std::string("V9.9.9_09|"), "V9.9.9_09|"},
    };
    for (const auto& c : cases) {
        // A whole new configuration keeps the version setting of one case out of the next. It also
        // brings back the default version, which the second case expects to survive.
        cfg = tvsim::FpModuleConfig();
        cfg.startInLoader = true;
        cfg.versionAfterUpdate = c.setting;
        sim.reset();
        // 5000 bytes make two blocks: 4096 bytes, then 904 with 3192 of fill. Zeros around the
        // text leave one place where a version can be found.
        Bytes img(5000, 0x00);
        std::memcpy(&img[100], c.inImage.data(), c.inImage.size());
        EXPECT_EQ(0x9000, apdu(0x32, 0).sw) << c.name;
        EXPECT_EQ(0x9000, apdu(0x32, 1, blockData(img, 0)).sw) << c.name;
        EXPECT_EQ(0x9000, apdu(0x32, 1, blockData(img, 1)).sw) << c.name;
        EXPECT_EQ(0x9000, apdu(0x32, 2).sw) << c.name;
        EXPECT_EQ(0x9000, apdu(0x33, 0).sw) << c.name;
        EXPECT_EQ(c.expected, dev().version()) << c.name;
    }
}

}  // namespace
