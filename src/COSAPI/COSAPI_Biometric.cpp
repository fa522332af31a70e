/*
 * Creates, fills, copies and releases fingerprint records and the enroll, verify and result
 * structures that embed them. One ownership rule carries the code: a record whose dataType is
 * COSAPI_FPDATA_DATA owns a malloc'ed block, and a record of another type owns nothing. Filling
 * with a block, copying into a record and freeing it all read dataType to decide whether to free,
 * so the record must have been initialised before. The New and Delete pairs run the matching Init
 * and Free functions over an array held in one allocation.
 */
#include "COSAPI_Biometric.h"

#include <cstdlib>
#include <cstring>

namespace {

// Overwrites the fields without freeing anything, so a block the record still owns must be
// released first, as COSAPI_FreeFPRecord does.
void emptyRecord(_COSAPI_FPRecord* record) {
    record->dataType = COSAPI_FPDATA_EMPTY;
    record->data.raw = 0;
    record->dataLen = 0;
}

// Replaces the record's block by a fresh one of `size` bytes (copied from `source`
// when given). The old block is released only once the new one exists, so a failed
// allocation leaves the record as it was.
COSRet replaceBlock(_COSAPI_FPRecord* record, const unsigned char* source, uint64_t size) {
    // Where size_t has 32 bits, a size of 0x100000001 would otherwise be cast to 1 and give a
    // one-byte block with a huge dataLen.
    if (size > SIZE_MAX) return COSRET_HOST_MEMORY;
    // A zero size still asks for one byte, because malloc(0) may return null and would then look
    // like a failed allocation.
    auto* block = static_cast<unsigned char*>(std::malloc(size ? static_cast<size_t>(size) : 1));
    if (!block) return COSRET_HOST_MEMORY;
    if (source && size) std::memcpy(block, source, static_cast<size_t>(size));
    // For an index record the same union bytes hold a number, which must not reach free.
    if (record->dataType == COSAPI_FPDATA_DATA) std::free(record->data.fingerData);
    record->dataType = COSAPI_FPDATA_DATA;
    record->data.fingerData = block;
    record->dataLen = size;
    return COSRET_OK;
}

// One allocation for `count` elements, each made by init; the product is checked.
template <typename T>
COSRet newArray(uint64_t count, T** array, COSRet (*init)(T*)) {
    if (!array) return COSRET_ARGUMENTBAD;
    *array = nullptr;
    // Dividing avoids the overflow that the multiplication could have: a wrapped product would
    // give a block too small for the loop that fills it.
    if (count > SIZE_MAX / sizeof(T)) return COSRET_HOST_MEMORY;
    T* made = static_cast<T*>(std::malloc(static_cast<size_t>(count) * sizeof(T)));
    if (!made) return COSRET_HOST_MEMORY;
    for (uint64_t i = 0; i < count; ++i) {
        // Gives padding bytes a known value too, since an init function that works field by field
        // does not set them.
        std::memset(&made[i], 0, sizeof(T));
        // The result can be dropped: the init functions passed in this file fail only for a null
        // pointer, which an element address is not.
        init(&made[i]);
    }
    *array = made;
    return COSRET_OK;
}

// The count must be the one given to newArray: a smaller one leaks the blocks of the last
// elements, a larger one reads past the allocation. Elements are released before the array because
// their blocks are reachable only through it.
template <typename T>
void deleteArray(T* array, uint64_t count, COSRet (*release)(T*)) {
    if (!array) return;
    for (uint64_t i = 0; i < count; ++i) release(&array[i]);
    std::free(array);
}

}  // namespace

COSRet COSAPI_InitFPRecord(_COSAPI_FPRecord* record) {
    if (!record) return COSRET_ARGUMENTBAD;
    emptyRecord(record);
    return COSRET_OK;
}

COSRet COSAPI_InitFPRecord_Index(_COSAPI_FPRecord* record, uint64_t index) {
    if (!record) return COSRET_ARGUMENTBAD;
    record->dataType = COSAPI_FPDATA_INDEX;
    record->data.fingerIndex = index;
    return COSRET_OK;
}

// The source may lie inside the record's current block, since replaceBlock copies before it frees.
COSRet COSAPI_InitFPRecord_Data(_COSAPI_FPRecord* record, const unsigned char* source, uint64_t size) {
    if (!record || !source) return COSRET_ARGUMENTBAD;
    return replaceBlock(record, source, size);
}

// The new block's bytes are uninitialised; the caller fills up to dataLen of them through
// data.fingerData.
COSRet COSAPI_InitFPRecord_Buffer(_COSAPI_FPRecord* record, uint64_t size) {
    if (!record) return COSRET_ARGUMENTBAD;
    return replaceBlock(record, nullptr, size);
}

COSRet COSAPI_FreeFPRecord(_COSAPI_FPRecord* record) {
    if (!record) return COSRET_ARGUMENTBAD;
    if (record->dataType == COSAPI_FPDATA_DATA) std::free(record->data.fingerData);
    // Resetting the type makes a second call harmless: it finds no owned block to free.
    emptyRecord(record);
    return COSRET_OK;
}

COSRet COSAPI_CopyFPRecord(_COSAPI_FPRecord* destination, const _COSAPI_FPRecord* source) {
    if (!destination || !source) return COSRET_ARGUMENTBAD;
    // Copying a record onto itself would release the block before reading it.
    if (destination == source) return COSRET_ARGUMENTBAD;
    if (source->dataType == COSAPI_FPDATA_DATA) {
        // Build the copy before releasing the destination, so a failure loses nothing.
        _COSAPI_FPRecord copy;
        emptyRecord(&copy);
        COSRet ret = replaceBlock(&copy, source->data.fingerData, source->dataLen);
        if (ret != COSRET_OK) return ret;
        // The old block goes first, then the plain assignment hands over the new one. The local
        // copy has no destructor, so the block keeps a single owner.
        COSAPI_FreeFPRecord(destination);
        *destination = copy;
        return COSRET_OK;
    }
    COSAPI_FreeFPRecord(destination);
    destination->dataType = source->dataType;
    if (source->dataType == COSAPI_FPDATA_INDEX) {
        destination->data.fingerIndex = source->data.fingerIndex;
        return COSRET_OK;
    }
    // An empty source ends here as well as an unknown type: the destination has been released and
    // carries the source's dataType, and the result is ARGUMENTBAD.
    return COSRET_ARGUMENTBAD;
}

COSRet COSAPI_NewFPRecord(uint64_t count, _COSAPI_FPRecord** array) {
    return newArray(count, array, COSAPI_InitFPRecord);
}

void COSAPI_DeleteFPRecord(_COSAPI_FPRecord* array, uint64_t count) {
    deleteArray(array, count, COSAPI_FreeFPRecord);
}

COSRet COSAPI_InitEnrollFPMessage(_COSAPI_EnrollFPMessage* message) {
    if (!message) return COSRET_ARGUMENTBAD;
    emptyRecord(&message->record);
    message->pressCount = 0;
    message->flag1 = message->flag2 = message->flag3 = 0;
    return COSRET_OK;
}

COSRet COSAPI_FreeEnrollFPMessage(_COSAPI_EnrollFPMessage* message) {
    if (!message) return COSRET_ARGUMENTBAD;
    COSAPI_FreeFPRecord(&message->record);
    message->pressCount = 0;
    message->flag1 = message->flag2 = message->flag3 = 0;
    return COSRET_OK;
}

COSRet COSAPI_NewEnrollFPMessage(uint64_t count, _COSAPI_EnrollFPMessage** array) {
    return newArray(count, array, COSAPI_InitEnrollFPMessage);
}

void COSAPI_DeleteEnrollFPMessage(_COSAPI_EnrollFPMessage* array, uint64_t count) {
    deleteArray(array, count, COSAPI_FreeEnrollFPMessage);
}

COSRet COSAPI_InitVerifyFPMessage(_COSAPI_VerifyFPMessage* message) {
    if (!message) return COSRET_ARGUMENTBAD;
    // All zero means COSAPI_VERIFY_EMPTY with no pointer set, so releasing a fresh message frees
    // nothing.
    std::memset(message, 0, sizeof(*message));
    return COSRET_OK;
}

// The type field selects the union member, so it must match what was stored. The record is
// released before the final reset wipes its pointer.
COSRet COSAPI_FreeVerifyFPMessage(_COSAPI_VerifyFPMessage* message) {
    if (!message) return COSRET_ARGUMENTBAD;
    // A list only borrows the caller's array.
    if (message->type == COSAPI_VERIFY_RANGE) COSAPI_FreeFPRecord(&message->data.record);
    return COSAPI_InitVerifyFPMessage(message);
}

COSRet COSAPI_NewVerifyFPMessage(uint64_t count, _COSAPI_VerifyFPMessage** array) {
    return newArray(count, array, COSAPI_InitVerifyFPMessage);
}

void COSAPI_DeleteVerifyFPMessage(_COSAPI_VerifyFPMessage* array, uint64_t count) {
    deleteArray(array, count, COSAPI_FreeVerifyFPMessage);
}

COSRet COSAPI_InitVerifyFPResult(_COSAPI_VerifyFPResult* result) {
    if (!result) return COSRET_ARGUMENTBAD;
    emptyRecord(&result->record);
    result->result = 0;
    return COSRET_OK;
}

COSRet COSAPI_FreeVerifyFPResult(_COSAPI_VerifyFPResult* result) {
    if (!result) return COSRET_ARGUMENTBAD;
    COSAPI_FreeFPRecord(&result->record);
    result->result = 0;
    return COSRET_OK;
}

COSRet COSAPI_NewVerifyFPResult(uint64_t count, _COSAPI_VerifyFPResult** array) {
    return newArray(count, array, COSAPI_InitVerifyFPResult);
}

void COSAPI_DeleteVerifyFPResult(_COSAPI_VerifyFPResult* array, uint64_t count) {
    deleteArray(array, count, COSAPI_FreeVerifyFPResult);
}
