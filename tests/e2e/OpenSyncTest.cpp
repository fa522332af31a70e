// Discovery and open of the production driver against the simulated module: firmware
// update, authenticity check, calibration, when the open reconnects and when it brings
// the framework's database and the module's records into step, and the feature sample
// as the framework's database holds it.
#include <cstring>
#include <map>
#include <sstream>

#include "../TestBytes.h"
#include "E2EFixture.h"

namespace e2e {
namespace {

constexpr size_t kPackedSize = 30765;
constexpr size_t kSampleChars = 41020;
constexpr int kSetKey = 0xB5;  // the module command that carries each connection's key


std::vector<unsigned char> decodeSample(const char* text) {
    std::vector<unsigned char> out(std::strlen(text) / 4 * 3 + 3, 0);
    int n = bio_base64_decode(const_cast<char*>(text), out.data());
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// A feature of this driver whose sample names index `index` on a module with `serial`.
void storeForeignFeature(int uid, int idx, const char* name, uint32_t index, unsigned char serialByte) {
    std::vector<unsigned char> packed(kPackedSize, 0);
    packed[0] = 1;
    std::memset(&packed[8], serialByte, 32);
    packed[40] = 1;
    packed[41] = 4;
    packed[45] = static_cast<unsigned char>(index >> 24);
    packed[46] = static_cast<unsigned char>(index >> 16);
    packed[47] = static_cast<unsigned char>(index >> 8);
    packed[48] = static_cast<unsigned char>(index);
    std::vector<char> text(kSampleChars + 8, 0);
    bio_base64_encode(packed.data(), text.data(), static_cast<int>(packed.size()));
    feature_info* feature = bio_sto_new_feature_info(uid, 0, const_cast<char*>("vesgor"), idx, const_cast<char*>(name));
    feature->sample = bio_sto_new_feature_sample(1, text.data());  // the framework copies the text
    sqlite3* db = bio_sto_connect_db();
    EXPECT_EQ(0, bio_sto_set_feature_info(db, feature));
    bio_sto_disconnect_db(db);
    bio_sto_free_feature_info_list(feature);
}

class OpenSync : public DriverE2E {
protected:
    int connects() { return std::stoi(ask("count-commands " + std::to_string(kSetKey))); }
    bool onModule(int index) {
        std::string records = " " + ask("records");
        return records.find(" " + std::to_string(index) + ":") != std::string::npos;
    }
};

TEST_F(OpenSync, ConnectsAndSynchronisesOnlyWhenItHasTo) {
    ASSERT_TRUE(sim.send("put 150 3"));  // a record no feature refers to
    start();
    FrameworkHarness::Outcome first = driver->openOnly();
    ASSERT_EQ(0, first.returned) << describeChanges(first.changes);
    EXPECT_TRUE(first.saw(STATUS_TYPE_DEVICE, 101));
    ASSERT_FALSE(first.notices.empty());
    EXPECT_EQ(1091, first.notices.front().mid);
    EXPECT_EQ("正在打开设备", first.notices.front().text);
    EXPECT_EQ(0, first.status);
    EXPECT_EQ(100, first.result);
    EXPECT_EQ(100, first.notify);
    EXPECT_EQ(1, connects());
    EXPECT_EQ("1", ask("calibrations"));
    EXPECT_FALSE(onModule(150)) << "the first open brings the module into step";
    driver->close();
    EXPECT_EQ(0, bio_get_dev_status(driver->dev()));

    // The service opens and closes around every request: a connected module is kept.
    ASSERT_TRUE(sim.send("put 151 4"));
    ASSERT_EQ(0, driver->open());
    driver->close();
    EXPECT_EQ(1, connects());
    EXPECT_TRUE(onModule(151));

    // A garbled answer makes the open reconnect; without a detach nothing is synchronised.
    ASSERT_TRUE(sim.send("corrupt 1"));
    ASSERT_EQ(0, driver->open());
    driver->close();
    EXPECT_EQ(2, connects());
    EXPECT_TRUE(onModule(151));

    // A detach whose module still answers: no reconnect, no synchronisation yet...
    driver->detach();
    ASSERT_EQ(0, driver->open());
    driver->close();
    EXPECT_EQ(2, connects());
    EXPECT_TRUE(onModule(151));

    // ... but at the first open that has to reconnect after it.
    ASSERT_TRUE(sim.send("corrupt 1"));
    ASSERT_EQ(0, driver->open());
    driver->close();
    EXPECT_EQ(3, connects());
    EXPECT_FALSE(onModule(151));

    // Once: the next reconnect leaves the module's records alone.
    ASSERT_TRUE(sim.send("put 152 5"));
    ASSERT_TRUE(sim.send("corrupt 1"));
    ASSERT_EQ(0, driver->open());
    driver->close();
    EXPECT_EQ(4, connects());
    EXPECT_TRUE(onModule(152));
    EXPECT_EQ("1", ask("calibrations")) << "calibrated once per serial number";
}

TEST_F(OpenSync, ForeignSerialIsMarkedThenRemovedAtTheNextSynchronisingOpen) {
    start();
    enrollFinger(0, 0, "right thumb", 7);
    ASSERT_TRUE(sim.send("put 160 5"));
    storeForeignFeature(0, 1, "left thumb", 160, 0x77);

    FrameworkHarness::Outcome list = driver->featureList(0, 0, -1);
    EXPECT_EQ(800, list.result);
    EXPECT_EQ(800, list.notify);
    std::map<int, std::string> names;
    for (const feature_info* f = list.list; f; f = f->next) names[f->index] = f->index_name;
    EXPECT_EQ("right thumb", names[0]);
    EXPECT_EQ("left thumb_无效指纹", names[1]);
    EXPECT_EQ((std::vector<int>{0, 1}), Features(0).indexes()) << "listing changes nothing";
    EXPECT_TRUE(onModule(160));

    driver->detach();
    ASSERT_TRUE(sim.send("corrupt 1"));
    ASSERT_EQ(0, driver->open());
    driver->close();
    EXPECT_EQ((std::vector<int>{0}), Features(0).indexes());
    EXPECT_FALSE(onModule(160)) << "nothing valid refers to it any more";
    EXPECT_TRUE(onModule(100));
}

TEST_F(OpenSync, WithoutSerialBindingAForeignSerialStillCounts) {
    DriverConfig cfg;
    cfg.snBinding = 0;
    start(cfg);
    ASSERT_EQ(0, driver->open());
    driver->close();
    ASSERT_TRUE(sim.send("put 160 5"));
    storeForeignFeature(0, 1, "left thumb", 160, 0x77);
    FrameworkHarness::Outcome list = driver->featureList(0, 0, -1);
    ASSERT_NE(nullptr, list.list);
    EXPECT_STREQ("left thumb", list.list->index_name);
    driver->detach();
    ASSERT_TRUE(sim.send("corrupt 1"));
    ASSERT_EQ(0, driver->open());
    driver->close();
    EXPECT_EQ((std::vector<int>{1}), Features(0).indexes());
    EXPECT_TRUE(onModule(160));
}

TEST_F(OpenSync, SampleOfIndex258ByteByByte) {
    DriverConfig cfg;
    cfg.startEnrollId = 258;  // above the module's first slot, 100
    cfg.maxTotalRecords = 20;
    start(cfg);
    enrollFinger(kOtherUid, 4, "index finger", 9);
    EXPECT_TRUE(onModule(258));

    Features stored(kOtherUid);
    ASSERT_EQ(1u, stored.all().size());
    const feature_info* f = stored.all()[0];
    EXPECT_EQ(4, f->index);
    EXPECT_STREQ("index finger", f->index_name);
    EXPECT_STREQ("vesgor", f->driver);
    ASSERT_NE(nullptr, f->sample);
    EXPECT_EQ(nullptr, f->sample->next);
    EXPECT_EQ(1, f->sample->no);
    ASSERT_EQ(kSampleChars, std::strlen(f->sample->data));

    std::vector<unsigned char> packed = decodeSample(f->sample->data);
    ASSERT_EQ(kPackedSize, packed.size());
    std::vector<unsigned char> expected(kPackedSize, 0);
    expected[0] = 1;  // version 1, little-endian
    std::vector<unsigned char> serial = tvtest::hexPairs(ask("serial"));
    ASSERT_EQ(32u, serial.size());
    std::memcpy(&expected[8], serial.data(), 32);  // device word (4..7) stays 0
    expected[40] = 1;                              // an index record
    expected[41] = 4;                              // its length, little-endian, unaligned
    const unsigned char index[] = {0x00, 0x00, 0x01, 0x02};
    std::memcpy(&expected[45], index, 4);  // 258, big-endian
    for (size_t i = 0; i < kPackedSize; ++i) ASSERT_EQ(expected[i], packed[i]) << "byte " << i;

    // And the text is exactly the encoding of those bytes.
    std::vector<char> again(kSampleChars + 8, 0);
    bio_base64_encode(expected.data(), again.data(), static_cast<int>(expected.size()));
    EXPECT_STREQ(again.data(), f->sample->data);
}

// A driver built without a module image (the default build, the package) leaves an
// older module as it is, though its configuration asks for updates. Where this build
// embeds an image, the case loads the copy of the driver linked without one.
TEST_F(OpenSync, DiscoveryLeavesTheModuleAloneWithoutAnEmbeddedImage) {
    const std::string before = ask("version");
    ASSERT_EQ(0u, before.rfind("V1.0.2_01|", 0)) << before;
    DriverConfig cfg;
    cfg.updateFirmware = 1;
    start(cfg, TV_DRIVER_WITHOUT_IMAGE_PATH);
    EXPECT_EQ(before, ask("version"));
    EXPECT_EQ("0", ask("reboots"));
    EXPECT_EQ("app", ask("mode"));
    std::ifstream file(TV_CONFIG_FILE);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(std::string::npos, text.str().find("\"update_firmware\"")) << text.str();
    ASSERT_EQ(0, driver->open());
    driver->close();
}

#if TV_FIRMWARE_EMBEDDED
TEST_F(OpenSync, DiscoveryUpdatesOldFirmwareFromTheEmbeddedImage) {
    const std::string before = ask("version");
    ASSERT_EQ(0u, before.rfind("V1.0.2_01|", 0)) << before;
    DriverConfig cfg;
    cfg.updateFirmware = 1;
    start(cfg);
    EXPECT_EQ(TV_FIRMWARE_VERSION, ask("version").substr(0, std::strlen(TV_FIRMWARE_VERSION)));
    EXPECT_EQ("2", ask("reboots")) << "to the loader and back";
    EXPECT_EQ("app", ask("mode"));
    std::ifstream file(TV_CONFIG_FILE);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(std::string::npos, text.str().find("\"update_firmware\"")) << text.str();

    // Recorded once: the next discovery leaves the module alone.
    ASSERT_TRUE(sim.send("version V1.0.2_01|SIM"));
    EXPECT_EQ(1, driver->discover());
    EXPECT_EQ("2", ask("reboots"));
    ASSERT_EQ(0, driver->open());
    driver->close();
    EXPECT_EQ("1", ask("calibrations"));
}
#endif

TEST_F(OpenSync, OpenFailsForAModuleThatIsNotGenuineOrGone) {
    start();
    ASSERT_TRUE(sim.send("wrong-auth on"));
    FrameworkHarness::Outcome refused = driver->openOnly();
    EXPECT_EQ(-1, refused.returned);
    EXPECT_EQ(0, refused.status);
    EXPECT_EQ(101, refused.result);
    EXPECT_EQ(101, refused.notify);
    EXPECT_EQ("0", ask("calibrations"));

    ASSERT_TRUE(sim.send("wrong-auth off"));
    ASSERT_EQ(0, driver->open());
    driver->close();
    ASSERT_TRUE(sim.send("unplug"));
    EXPECT_EQ(0, driver->discover());
    FrameworkHarness::Outcome gone = driver->openOnly();
    EXPECT_EQ(-1, gone.returned);
    EXPECT_EQ(101, gone.result);
    ASSERT_TRUE(sim.send("replug"));
    EXPECT_EQ(1, driver->discover());
    EXPECT_EQ(0, driver->open());
    driver->close();
}

}  // namespace
}  // namespace e2e
