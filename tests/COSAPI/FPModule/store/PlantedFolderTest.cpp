// Store and dump folders someone else planted: a symbolic link at the folder or on
// the way to it, or a folder others may write. Nothing is written into it or read
// from it, and the refusal is logged with the folder.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "COSAPI_Biometric.h"
#include "CommLog.h"
#include "LocalStorage_BMP.h"
#include "LocalStorage_MOH.h"
#include "StoreFixture.h"

using namespace storetest;

namespace {

void captureLine(const char*, int, const char* line, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(line);
}

struct Planting {
    const char* name;
    // Prepares `place` (below the test root) and the folder `planted` it leads to.
    std::function<void(const std::string& place, const std::string& planted)> plant;
    const char* reason;
};

const Planting kPlantings[] = {
    {"link at the folder",
     [](const std::string& place, const std::string& planted) {
         ASSERT_EQ(COSRET_OK, LocalStorage::mkdirs(place.substr(0, place.rfind('/')).c_str()));
         ASSERT_EQ(0, symlink(planted.c_str(), place.c_str()));
     },
     "symbolic link"},
    {"link on the way",
     [](const std::string& place, const std::string& planted) {
         // place = <root>/top/<sub>: the link is <root>/top, the store's root.
         const std::string top = place.substr(0, place.rfind("/top/") + 4);
         ASSERT_EQ(COSRET_OK, LocalStorage::mkdirs((planted + place.substr(top.size())).c_str()));
         ASSERT_EQ(COSRET_OK, LocalStorage::mkdirs(top.substr(0, top.rfind('/')).c_str()));
         ASSERT_EQ(0, symlink(planted.c_str(), top.c_str()));
     },
     "symbolic link"},
    {"folder others can write",
     [](const std::string& place, const std::string&) {
         ASSERT_EQ(COSRET_OK, LocalStorage::mkdirs(place.c_str()));
         ASSERT_EQ(0, chmod(place.c_str(), 0777));
     },
     "writable by others"},
};

class PlantedFolderTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        planted = root + "planted";
        ASSERT_EQ(COSRET_OK, LocalStorage::mkdirs(planted.c_str()));
        CommUtil_SetLogSink(captureLine, &lines);
    }
    void TearDown() override {
        CommUtil_SetLogSink(nullptr, nullptr);
        StoreFixture::TearDown();
    }
    // Every entry below the planted folder, recursively.
    size_t plantedEntries() const {
        std::string command = "find '" + planted + "' -mindepth 1 -type f | wc -l";
        FILE* pipe = popen(command.c_str(), "r");
        size_t n = 0;
        if (pipe) {
            if (fscanf(pipe, "%zu", &n) != 1) n = 9999;
            pclose(pipe);
        }
        return n;
    }
    bool logged(const std::string& a, const std::string& b) const {
        for (const auto& line : lines)
            if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
        return false;
    }
    std::string planted;
    std::vector<std::string> lines;
};

TEST_F(PlantedFolderTest, TemplateStoreRefusesPlantedFolders) {
    const Bytes templ = pattern(64, 3);
    MOHRecord* record = nullptr;
    ASSERT_EQ(COSRET_OK, LocalStorage_MOH::initMOHRecord(templ.data(), templ.size(), &record));
    std::unique_ptr<MOHRecord, COSRet (*)(MOHRecord*)> owned(record, LocalStorage_MOH::freeMOHRecord);
    int round = 0;
    for (const Planting& p : kPlantings) {
        SCOPED_TRACE(p.name);
        const std::string place = root + "r" + std::to_string(++round) + "/top/com.tovendral.vesgor";
        p.plant(place, planted);
        lines.clear();
        LocalStorage_MOH store((place + "/").c_str());
        EXPECT_EQ(COSRET_PERMISSION_INVALID, store.writeRecord(5UL, record));
        EXPECT_TRUE(logged(place.substr(0, place.size() - 1), p.reason));
        EXPECT_EQ(0u, plantedEntries()) << "nothing written through the planted place";

        // A record planted there is not read, and the list does not show it.
        writeBytes(planted + "/00000005", Bytes(300, 0x5A));
        MOHRecord* read = nullptr;
        EXPECT_EQ(COSRET_PERMISSION_INVALID, store.readRecord(5UL, &read));
        EXPECT_EQ(nullptr, read);
        uint64_t count = 0;
        EXPECT_EQ(COSRET_PERMISSION_INVALID, store.getRecordList(nullptr, &count));
        std::remove((planted + "/00000005").c_str());
    }
}

TEST_F(PlantedFolderTest, DumpStoreRefusesPlantedFolders) {
    const Bytes image = pattern(16 * 8, 5);
    int round = 0;
    for (const Planting& p : kPlantings) {
        SCOPED_TRACE(p.name);
        const std::string place = root + "d" + std::to_string(++round) + "/top/verify";
        p.plant(place, planted);
        lines.clear();
        LocalStorage_BMP store((place + "/").c_str());
        EXPECT_EQ(COSRET_PERMISSION_INVALID, store.writeBmpEx(16, 8, image.data(), 1));
        EXPECT_TRUE(logged("store folder", p.reason));
        EXPECT_EQ(0u, plantedEntries());
    }
}

// A record file that is itself a link is not followed: its target is never read as a
// template.
TEST_F(PlantedFolderTest, LinkedRecordFileIsNotRead) {
    const std::string folder = root + "store/";
    LocalStorage_MOH store(folder.c_str());
    const Bytes templ = pattern(64, 3);
    MOHRecord* record = nullptr;
    ASSERT_EQ(COSRET_OK, LocalStorage_MOH::initMOHRecord(templ.data(), templ.size(), &record));
    ASSERT_EQ(COSRET_OK, store.writeRecord(1UL, record));
    LocalStorage_MOH::freeMOHRecord(record);
    ASSERT_EQ(0, symlink((folder + "00000001").c_str(), (folder + "00000002").c_str()));
    MOHRecord* read = nullptr;
    ASSERT_EQ(COSRET_OK, store.readRecord(1UL, &read));
    LocalStorage_MOH::freeMOHRecord(read);
    read = nullptr;
    EXPECT_EQ(COSRET_FILE_NOT_FOUND, store.readRecord(2UL, &read));
    EXPECT_EQ(nullptr, read);
}

}  // namespace
