// Shared set-up of the host store tests: a private folder under the test output
// folder, a key file with known test keys, the stores' process-wide state as a new
// process has it, and helpers to look at what reached disk.
#pragma once
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "../../../TestBytes.h"
#include "COSKeyFile.h"
#include "LocalStorage.h"
#include "LocalStorageTestHook.h"
#include "alg_enc.h"

namespace storetest {

using Bytes = std::vector<unsigned char>;

using tvtest::hexPairs;

// The keys every store test runs with (the key file holds them as hex).
constexpr const char* kFileKey = "000102030405060708090a0b0c0d0e0f";
constexpr const char* kFileIv = "f0e0d0c0b0a090807060504030201000";
constexpr const char* kDecryptKey = "a1a2a3a4a5a6a7a8a9aaabacadaeafa0";
constexpr const char* kDecryptIv = "b1b2b3b4b5b6b7b8b9babbbcbdbebfb0";
constexpr const char* kTemplateKey = "11223344556677889900aabbccddeeff";
constexpr const char* kTemplateIv = "ffeeddccbbaa00998877665544332211";

// SM4-CBC with padding under a hex key pair, as an outside reader of the files would do it.
inline bool sm4(const char* keyHex, const char* ivHex, const Bytes& in, Bytes& out, bool encipher) {
    Bytes key = hexPairs(keyHex), iv = hexPairs(ivHex);
    out.assign(in.size() + 16, 0);
    uint64_t length = out.size();
    if (CommUtil_sm4_cbc(key.data(), iv.data(), in.data(), in.size(), out.data(), &length, 1, encipher ? 1 : 0) !=
        COMMUTIL_OK)
        return false;
    out.resize(length);
    return true;
}

inline Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline std::set<std::string> listFolder(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        closedir(dir);
    }
    return names;
}

inline bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline unsigned mode(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

inline Bytes pattern(size_t length, unsigned seed) {
    Bytes out(length);
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<unsigned char>((i * 131 + seed * 17 + (i >> 7)) & 0xFF);
    return out;
}

// A file-size limit of `bytes` on this process while it lives, so that a write past it
// fails part way (SIGXFSZ is ignored meanwhile). Only the soft limit is lowered, so that
// any user can raise it again; limit and signal go back as they were when it goes, also
// when an assertion ended the case: the cases after it write larger files, and so does
// the test output.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        EXPECT_EQ(0, getrlimit(RLIMIT_FSIZE, &m_limit));
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        EXPECT_EQ(0, sigaction(SIGXFSZ, &ignore, &m_action));
        const struct rlimit lowered = {bytes, m_limit.rlim_max};
        EXPECT_EQ(0, setrlimit(RLIMIT_FSIZE, &lowered));
    }
    ~FileSizeLimit() {
        EXPECT_EQ(0, setrlimit(RLIMIT_FSIZE, &m_limit));
        EXPECT_EQ(0, sigaction(SIGXFSZ, &m_action, nullptr));
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit m_limit = {RLIM_INFINITY, RLIM_INFINITY};
    struct sigaction m_action = {};
};

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TV_TEST_OUTPUT_DIR");
        std::string tmpl = std::string(base ? base : "/tmp") + "/storeXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(&tmpl[0]));
        root = tmpl + "/";
        keyPath = root + "keys.json";
        writeKeys(true);
        LocalStorage_Test_ForgetKeyFailureLogged();
    }
    void TearDown() override {
        COSCommon_SetKeyFilePath(nullptr);
        LocalStorage_SetRenameFault(false);
        std::string command = "rm -rf '" + root + "'";
        (void)std::system(command.c_str());
    }
    // With `present` false the key file holds none of the store keys.
    void writeKeys(bool present) {
        std::ofstream out(keyPath, std::ios::trunc);
        if (present) {
            out << "{\"file_key\": \"" << kFileKey << "\", \"file_iv\": \"" << kFileIv << "\", \"file_decrypt_key\": \""
                << kDecryptKey << "\", \"file_decrypt_iv\": \"" << kDecryptIv << "\", \"template_key\": \""
                << kTemplateKey << "\", \"template_iv\": \"" << kTemplateIv << "\"}";
        } else {
            out << "{\"loader_switch_guard\": \"01020304\"}";
        }
        out.close();
        COSCommon_SetKeyFilePath(keyPath.c_str());
    }
    std::string root;  // ends in '/'
    std::string keyPath;
};

}  // namespace storetest
