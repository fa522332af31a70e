// Files of the host stores: a template record file read through the template store,
// and an enciphered host file read as a stream.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzTargets.h"
#include "LocalStorage_MOH.h"

namespace {

// The fuzz key folder (its key file holds the store's keys); the record file the
// target writes goes when the process ends.
const std::string& workFolder() {
    const std::string& folder = TvFuzz_KeyFolder();
    // Registered after the folder's own clean-up, so that it runs before it.
    static const bool cleanup = []() {
        std::atexit([]() { unlink((TvFuzz_KeyFolder() + "00000001").c_str()); });
        return true;
    }();
    (void)cleanup;
    return folder;
}

}  // namespace

int TvFuzz_HostStoreFile(const uint8_t* data, size_t size) {
    TvFuzz_Quiet();
    const std::string path = workFolder() + "00000001";
    // A new file every time: truncating one makes some file systems flush it to disk.
    unlink(path.c_str());
    FILE* f = std::fopen(path.c_str(), "w+b");
    TvFuzz_Check(f != nullptr);
    TvFuzz_Check(size == 0 || std::fwrite(data, 1, size, f) == size);
    std::fflush(f);

    MOHRecord* record = nullptr;
    if (LocalStorage_MOH::readRecord(path.c_str(), &record) == COSRET_OK) {
        // What the record says of itself lies within what was read.
        TvFuzz_Check(MOHRecord_GetTemplateLength(record) <= size);
        TvFuzz_Check(record->version != MOHRECORD_VERSION || size % 16 == 4);
        LocalStorage_MOH::freeMOHRecord(record);
    }

    std::rewind(f);
    uint64_t length = 0;
    if (LocalStorage::readEncFile(f, nullptr, &length) == COSRET_OK) {
        TvFuzz_Check(length <= size);
        std::vector<unsigned char> plain(length + 1);
        uint64_t got = plain.size();
        if (LocalStorage::readEncFile(f, plain.data(), &got) == COSRET_OK) TvFuzz_Check(got <= length);
    }
    std::fclose(f);
    return 0;
}
