#include "COSKeyFile.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "tv_paths.h"

namespace {

std::mutex g_keyMutex;
std::string g_keyPath = TV_KEY_FILE;
bool g_loaded = false;
std::map<std::string, std::vector<unsigned char>> g_keys;

bool decodeHex(const char* text, std::vector<unsigned char>& out) {
    size_t n = std::strlen(text);
    if (n == 0 || (n & 1)) return false;
    out.clear();
    out.reserve(n / 2);
    for (size_t i = 0; i < n; i += 2) {
        int v = 0;
        for (size_t k = 0; k < 2; ++k) {
            char c = text[i + k];
            int d = (c >= '0' && c <= '9') ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
            if (d < 0) return false;
            v = v * 16 + d;
        }
        out.push_back(static_cast<unsigned char>(v));
    }
    return true;
}

// Called with g_keyMutex held.
bool loadKeys() {
    if (g_loaded) return true;
    std::ifstream in(g_keyPath, std::ios::binary);
    if (!in) return false;
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    cJSON* root = cJSON_Parse(text.c_str());
    if (!root) return false;
    if (cJSON_IsObject(root)) {
        for (cJSON* item = root->child; item; item = item->next) {
            std::vector<unsigned char> value;
            // A malformed entry is left out; asking for it gives KEY_NOT_FOUND.
            if (item->string && cJSON_IsString(item) && decodeHex(item->valuestring, value))
                g_keys[item->string] = std::move(value);
        }
        g_loaded = true;
    }
    cJSON_Delete(root);
    return g_loaded;
}

}  // namespace

COSRet COSCommon_GetKey(const char* name, unsigned char* out, uint64_t length) {
    if (!name || !out || length == 0) return COSRET_ARGUMENTBAD;
    std::lock_guard<std::mutex> lock(g_keyMutex);
    if (!loadKeys()) return COSRET_FILE_NOT_FOUND;
    auto found = g_keys.find(name);
    if (found == g_keys.end() || found->second.size() != length) return COSRET_KEY_NOT_FOUND;
    std::memcpy(out, found->second.data(), length);
    return COSRET_OK;
}

void COSCommon_SetKeyFilePath(const char* path) {
    std::lock_guard<std::mutex> lock(g_keyMutex);
    g_keyPath = path ? path : TV_KEY_FILE;
    g_loaded = false;
    for (auto& entry : g_keys) std::fill(entry.second.begin(), entry.second.end(), 0);
    g_keys.clear();
}
