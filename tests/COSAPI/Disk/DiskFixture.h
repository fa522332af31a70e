// A fingerprint disk simulator behind an emulated SCSI node, connected through the
// unchanged transport table, and the installation's key file with the disks'
// transport keys.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "BaseAPIEx_Disk.h"
#include "COSKeyFile.h"
#include "CommTime.h"
#include "DeviceIo.h"
#include "DiskSim.h"
#include "DiskTestUtil.h"
#include "MassStorage.h"
#include "ScsiSim.h"

namespace disktest {

// The 128-byte module switch block of the test installation.
inline Bytes switchBlock() {
    Bytes b(128);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0xA5 ^ (i * 13));
    return b;
}

// The 65-byte block the test installation's Rulv disks check when they open.
inline Bytes rulvAuthBlock() {
    Bytes b(65);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0x3C + i * 11);
    return b;
}

// The keys the test installation's key file holds, by key-file name.
inline const std::map<std::string, Bytes>& installedKeys() {
    static const std::map<std::string, Bytes> keys = {
        {COSKEY_DISK_TRANSPORT_KEY_RORURUDU, testKey(0x10)},
        {COSKEY_DISK_TRANSPORT_KEY_RULV, testKey(0x20)},
        {COSKEY_DISK_TRANSPORT_KEY_RULVTV, testKey(0x30)},
        {COSKEY_FPDISK_AUTH_KEY_0, testKey(0x40)},
        {COSKEY_FPDISK_AUTH_KEY_1, testKey(0x48)},
        {COSKEY_FPDISK_KQVE_AUTH_KEY_0, testKey(0x50)},
        {COSKEY_FPDISK_KQVE_AUTH_KEY_1, testKey(0x58)},
        {COSKEY_FPDISK_MODULE_SWITCH_BLOCK, switchBlock()},
        {COSKEY_RORURUDU_AUTH_KEY_0, testKey(0x60)},
        {COSKEY_RORURUDU_AUTH_KEY_1, testKey(0x68)},
        {COSKEY_RULV_AUTH_BLOCK, rulvAuthBlock()},
    };
    return keys;
}

class DiskFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!scsisim::ScsiTestbed::available()) GTEST_SKIP() << "needs the umockdev preload library";
        scsisim::ScsiDeviceConfig config;
        config.vendor = "TVDR    ";
        config.model = "FP DISK";
        device = &bed.add(config, sim.scsiTarget());
        writeKeyFile({});
        ctx = _cosDeviceContext{};
        ctx.timeoutGiven = 1;
        ctx.timeoutMs = 5000;
        connect();
    }

    void TearDown() override {
        if (handle) {
            EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DEVIORET_OK);
        }
        handle = nullptr;
        COSCommon_SetKeyFilePath(nullptr);
        if (!keyFile.empty()) std::remove(keyFile.c_str());
        CommUtil_SetTimeScale(1);
    }

    // The fingerprint disk line's enumerator finds the node by its vendor text.
    void connect() {
        char paths[4096];
        uint64_t length = sizeof(paths), count = 0;
        ASSERT_EQ(MassStorage_EnumDevice_KQVEDisk_Ex(nullptr, paths, &length, &count), DEVIORET_OK);
        ASSERT_EQ(count, 1u);
        ASSERT_EQ(std::string(paths), device->node());
        _DEV_ENUM_ELEMENT element{};
        element.devType = 23;
        const std::string path(paths);
        ASSERT_LT(path.size(), sizeof(element.devPath));
        std::copy(path.begin(), path.end(), element.devPath);
        ASSERT_EQ(DeviceIo_Connect_Ex(&element, nullptr, &handle), DEVIORET_OK);
    }

    // Writes the key file with every installed key except those in `omit`.
    void writeKeyFile(const std::set<std::string>& omit) {
        std::string json = "{";
        for (const auto& k : installedKeys()) {
            if (omit.count(k.first)) continue;
            if (json.size() > 1) json += ",";
            json += "\"" + k.first + "\":\"" + tvtest::hexOf(k.second) + "\"";
        }
        json += "}";
        const char* dir = std::getenv("TV_TEST_OUTPUT_DIR");
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        keyFile = std::string(dir ? dir : "/tmp") + "/disk-" + name + ".json";
        std::ofstream(keyFile) << json;
        COSCommon_SetKeyFilePath(keyFile.c_str());
    }

    // SCSI commands the node saw.
    std::vector<scsisim::SgRequest> requests() const { return device->requests(); }

    scsisim::ScsiTestbed bed;
    disksim::DiskSim sim;
    scsisim::ScsiSimDevice* device = nullptr;
    _DEV_HANDLE* handle = nullptr;
    _cosDeviceContext ctx{};
    std::string keyFile;
};

}  // namespace disktest
