// A sample text of the framework's feature database, read back into a device record
// the way the synchronisation and the verify read it.
#include <cstring>
#include <string>

#include "FingerDevice.h"
#include "FuzzTargets.h"
#include "tvbio_database.h"

int TvFuzz_DatabaseSample(const uint8_t* data, size_t size) {
    TvFuzz_Quiet();
    const std::string text(reinterpret_cast<const char*>(data), size);
    static _tvbio_finger_storage storage;
    if (!tvbio_decode_sample(text.c_str(), &storage)) return 0;
    // The decoder reads the text up to its first NUL: only that much must fit the limit.
    TvFuzz_Check(std::strlen(text.c_str()) <= TVBIO_SAMPLE_TEXT_MAX);
    if (storage.dataLen > TVBIO_STORAGE_DATA_MAX) return 0;
    _COSAPI_FPRecord* record = nullptr;
    if (FingerDevice::newFPRecord(storage.dataType, storage.data, storage.dataLen, &record) != COSRET_OK) return 0;
    TvFuzz_Check(record != nullptr);
    FingerDevice::freeFPRecord(record);
    return 0;
}
