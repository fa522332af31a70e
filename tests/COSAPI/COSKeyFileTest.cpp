#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "COSKeyFile.h"

namespace {

class KeyFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TV_TEST_OUTPUT_DIR");
        std::string tmpl = std::string(base ? base : "/tmp") + "/keysXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(&tmpl[0]));
        dir = tmpl;
        path = dir + "/keys.json";
        COSCommon_SetKeyFilePath(path.c_str());
    }
    void TearDown() override {
        COSCommon_SetKeyFilePath(nullptr);
        std::remove(path.c_str());
        rmdir(dir.c_str());
    }
    void write(const std::string& text) {
        std::ofstream(path) << text;
        COSCommon_SetKeyFilePath(path.c_str());
    }
    std::string dir, path;
};

TEST_F(KeyFileTest, MissingFileFailsClosedThenLoadsWhenItAppears) {
    unsigned char guard[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(COSRET_FILE_NOT_FOUND, COSCommon_GetKey(COSKEY_LOADER_SWITCH_GUARD, guard, 4));
    EXPECT_EQ(0xEE, guard[0]) << "nothing written on failure";
    std::ofstream(path) << R"({"loader_switch_guard": "0a0B0c0D"})";
    ASSERT_EQ(COSRET_OK, COSCommon_GetKey(COSKEY_LOADER_SWITCH_GUARD, guard, 4));
    EXPECT_EQ(0x0A, guard[0]);
    EXPECT_EQ(0x0D, guard[3]);
}

TEST_F(KeyFileTest, KeysMustExistAndHaveTheirSize) {
    write(R"({"file_iv": "00112233445566778899aabbccddeeff", "template_key": "0011", "file_key": "zz",
              "clear_guard": 5})");
    unsigned char key[16];
    EXPECT_EQ(COSRET_OK, COSCommon_GetKey(COSKEY_FILE_IV, key, 16));
    EXPECT_EQ(0xFF, key[15]);
    const struct {
        const char* name;
        uint64_t length;
        COSRet expected;
    } rows[] = {
        {COSKEY_FILE_IV, 15, COSRET_KEY_NOT_FOUND},      // wrong size
        {COSKEY_TEMPLATE_KEY, 16, COSRET_KEY_NOT_FOUND},  // too short in the file
        {COSKEY_FILE_KEY, 1, COSRET_KEY_NOT_FOUND},       // not hex
        {COSKEY_CLEAR_GUARD, 128, COSRET_KEY_NOT_FOUND},  // not a text
        {COSKEY_MODULE_PUBLIC_KEY, 64, COSRET_KEY_NOT_FOUND},
        {nullptr, 16, COSRET_ARGUMENTBAD},
        {COSKEY_FILE_IV, 0, COSRET_ARGUMENTBAD},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.expected, COSCommon_GetKey(row.name, key, row.length)) << (row.name ? row.name : "null");
}

TEST_F(KeyFileTest, MalformedFileFailsClosed) {
    write("{not json");
    unsigned char key[16];
    EXPECT_EQ(COSRET_FILE_NOT_FOUND, COSCommon_GetKey(COSKEY_FILE_IV, key, 16));
    write("[1,2]");
    EXPECT_EQ(COSRET_FILE_NOT_FOUND, COSCommon_GetKey(COSKEY_FILE_IV, key, 16));
}

}  // namespace
