#include "KeyFingerLists.h"

KeyFingerLists::KeyFingerLists() {
    if (COSAPI_NewFPRecord(kCapacity, &m_start) != COSRET_OK)
        m_start = nullptr;
    if (COSAPI_NewFPRecord(kCapacity, &m_end) != COSRET_OK)
        m_end = nullptr;
}

KeyFingerLists::~KeyFingerLists() {
    if (m_start)
        COSAPI_DeleteFPRecord(m_start, kCapacity);
    if (m_end)
        COSAPI_DeleteFPRecord(m_end, kCapacity);
}

COSRet KeyFingerLists::readInto(const ListReader& read, _COSAPI_FPRecord* list, uint64_t* count) {
    if (!list)
        return COSRET_HOST_MEMORY;
    *count = kCapacity;
    COSRet rc = read(list, count);
    if (rc != COSRET_OK)
        *count = 0;
    return rc;
}
