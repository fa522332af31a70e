// The key file's text: every key handed out is the decoding of a hex text of the
// input, so never longer than half of it.
#include <map>
#include <string>
#include <vector>

#include "COSKeyFile.h"
#include "FuzzTargets.h"

int TvFuzz_KeyFile(const uint8_t* data, size_t size) {
    TvFuzz_Quiet();
    std::map<std::string, std::vector<unsigned char>> keys;
    const COSRet ret = COSCommon_ParseKeyText(reinterpret_cast<const char*>(data), size, keys);
    TvFuzz_Check(ret == COSRET_OK || keys.empty());
    for (const auto& key : keys) TvFuzz_Check(!key.second.empty() && key.second.size() <= size / 2);
    return 0;
}
