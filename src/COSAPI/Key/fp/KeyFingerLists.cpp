/*
 * Holds a before and an after snapshot of a key's fingers, each in an array of fixed size with its
 * own count. All reads end in readInto, whether they get a function or an FPAPI object, whose
 * getFPList is wrapped in a lambda. The free functions judge or rewrite single answers and records
 * and keep no state.
 */
#include "KeyFingerLists.h"

#include "CmdSet_UKey.h"
#include "FPAPI.h"
#include "RecvParser.h"

// A failed allocation is kept as null, which ready() reports and the destructor skips.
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

COSRet KeyFingerLists::readStart(FPAPI* api, void* dev, void* ctx) {
    return readStart(
        [&](_COSAPI_FPRecord* records, uint64_t* count) { return api->getFPList(dev, ctx, records, count); });
}

COSRet KeyFingerLists::readEnd(FPAPI* api, void* dev, void* ctx) {
    return readEnd(
        [&](_COSAPI_FPRecord* records, uint64_t* count) { return api->getFPList(dev, ctx, records, count); });
}

COSRet KeyFinger_PolledState(const CmdSet_APDU& reply, COSRet* state) {
    if (reply.getInDataLen() == 0)
        return COSRET_RECEIVE_DATA_INVALID;
    *state = RecvParser_SKF::fpState2COSRet(reply.getInData()[0]);
    return COSRET_OK;
}

COSRet KeyFinger_CheckIndexList(const uint8_t* data, uint64_t len) {
    constexpr unsigned kIndexMax = 0xFE;
    bool seen[kIndexMax + 1] = {};
    for (uint64_t i = 0; i < len; ++i) {
        // The range test comes first because seen has 255 entries: a byte 0xFF would index past
        // it. The answer 03 07 03 fails at its third byte.
        if (data[i] > kIndexMax || seen[data[i]])
            return COSRET_RECEIVE_DATA_INVALID;
        seen[data[i]] = true;
    }
    return COSRET_OK;
}

void KeyFinger_SetIndex(_COSAPI_FPRecord* record, uint8_t index) {
    // Freed while dataType still says that a block is held.
    if (record->dataType == COSAPI_FPDATA_DATA)
        COSAPI_FreeFPRecord(record);
    record->dataType = COSAPI_FPDATA_INDEX;
    record->data.fingerIndex = index;
}
