#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "COSKeyFile.h"
#include "CommLog.h"

namespace {

void captureLine(const char*, int, const char* line, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(line);
}

// The log lines written while it lives.
class LogLines {
public:
    LogLines() { CommUtil_SetLogSink(captureLine, &lines); }
    ~LogLines() { CommUtil_SetLogSink(nullptr, nullptr); }
    bool any(const std::string& a, const std::string& b = "") const {
        for (const auto& line : lines)
            if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines;
};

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

// Each way a key file fails has its own result and its own reason in the log, next
// to the file's path, once while the file stays as it is; every result has its own
// name for the callers' log lines.
TEST_F(KeyFileTest, EveryFailureIsNamedWithItsReason) {
    const struct {
        const char* text;  // null: no file
        COSRet expected;
        const char* reason;
    } rows[] = {
        {nullptr, COSRET_FILE_NOT_FOUND, "cannot be opened"},
        {"{not json", COSRET_IN_DATA_INVALID, "not a JSON object"},
        {"[1,2]", COSRET_IN_DATA_INVALID, "not a JSON object"},
        {"", COSRET_IN_DATA_INVALID, "empty"},
    };
    unsigned char key[16];
    for (const auto& row : rows) {
        std::remove(path.c_str());
        if (row.text) write(row.text);
        COSCommon_SetKeyFilePath(path.c_str());
        LogLines log;
        EXPECT_EQ(row.expected, COSCommon_GetKey(COSKEY_FILE_IV, key, 16)) << row.reason;
        EXPECT_EQ(row.expected, COSCommon_GetKey(COSKEY_FILE_KEY, key, 16)) << row.reason;
        ASSERT_EQ(1u, log.lines.size()) << row.reason << ": logged once while the file stays";
        EXPECT_TRUE(log.any(path, row.reason)) << log.lines[0];
    }
    const struct {
        COSRet code;
        const char* name;
    } names[] = {{COSRET_KEY_NOT_FOUND, "KEY_NOT_FOUND"}, {COSRET_IN_DATA_INVALID, "IN_DATA_INVALID"},
                 {COSRET_PERMISSION_INVALID, "PERMISSION_INVALID"}, {COSRET_FILE_NOT_FOUND, "FILE_NOT_FOUND"},
                 {COSRET_OK, "OK"}};
    for (const auto& n : names) EXPECT_STREQ(n.name, COSCommon_GetKeyReturnString(n.code));
}

// A key file others may write (or that belongs to someone else) could carry an
// attacker's public key: it is refused, with the path and the reason logged, and it
// stays refused until it is fixed.
TEST_F(KeyFileTest, KeyFileOthersCanWriteIsRefused) {
    const struct {
        mode_t mode;
        COSRet expected;
    } rows[] = {
        {0666, COSRET_PERMISSION_INVALID}, {0646, COSRET_PERMISSION_INVALID}, {0602, COSRET_PERMISSION_INVALID},
        {0644, COSRET_OK}, {0600, COSRET_OK}, {0400, COSRET_OK},
    };
    unsigned char guard[4];
    for (const auto& row : rows) {
        write(R"({"loader_switch_guard": "01020304"})");
        ASSERT_EQ(0, chmod(path.c_str(), row.mode));
        LogLines log;
        EXPECT_EQ(row.expected, COSCommon_GetKey(COSKEY_LOADER_SWITCH_GUARD, guard, 4)) << std::oct << row.mode;
        if (row.expected != COSRET_OK) {
            EXPECT_TRUE(log.any(path, "writable by others")) << std::oct << row.mode;
            EXPECT_EQ(row.expected, COSCommon_GetKey(COSKEY_LOADER_SWITCH_GUARD, guard, 4)) << "still refused";
        }
    }
    ASSERT_EQ(0, chmod(path.c_str(), 0600));
    EXPECT_EQ(COSRET_OK, COSCommon_GetKey(COSKEY_LOADER_SWITCH_GUARD, guard, 4)) << "a fixed file is read";
}

// Whose file it is and who else may write it: the owner must be the user or root;
// besides the owner, only root's group or the user's own (private) group may write.
TEST(KeyFileTrust, OwnerMustBeTheUserOrRootAndNobodyElseMayWrite) {
    const struct {
        uid_t owner;
        gid_t group;
        mode_t mode;
        uid_t self;
        gid_t selfGroup;
        bool trusted;
        const char* reason;
    } rows[] = {
        {1000, 1000, 0600, 1000, 1000, true, ""},
        {0, 0, 0644, 1000, 1000, true, ""},
        {1000, 1000, 0660, 1000, 1000, true, ""},      // the user's private group
        {0, 0, 0664, 0, 0, true, ""},                  // root's group
        {1001, 1000, 0600, 1000, 1000, false, "owned by uid 1001"},
        {1000, 1000, 0600, 0, 0, false, "owned by uid 1000"},
        {1000, 100, 0620, 1000, 1000, false, "writable by others (mode 0620)"},
        {0, 0, 0602, 0, 0, false, "writable by others (mode 0602)"},
        {1000, 1000, 0666, 1000, 1000, false, "writable by others (mode 0666)"},
    };
    for (const auto& row : rows) {
        struct stat st = {};
        st.st_uid = row.owner;
        st.st_gid = row.group;
        st.st_mode = S_IFREG | row.mode;
        std::string reason;
        EXPECT_EQ(row.trusted, COSCommon_KeyFileTrusted(st, row.self, row.selfGroup, reason))
            << row.owner << ":" << row.group << " " << std::oct << row.mode;
        EXPECT_NE(std::string::npos, reason.find(row.reason)) << reason;
    }
}

}  // namespace
