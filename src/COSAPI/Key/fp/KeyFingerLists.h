// The two finger lists of a key that matches on its own and chooses the slot of a
// new finger itself: the list as it stood when an enrollment started, and the list
// read when the key reports the enrollment finished. The new finger is the one in
// the second list and not in the first (FPAPI::findDiff over end() and start()).
// The SKF keys and the HID fingerprint keys keep one each; what they do with the
// difference is their own.
//
// Beside it, what both families do alike with a key's answers: the one-byte state
// of a poll, an index record, and the room rule of a list or of verify results.
#pragma once
#include <cstdint>
#include <functional>

#include "COSAPI_Biometric.h"
#include "COSRet.h"

class CmdSet_APDU;
class FPAPI;

class KeyFingerLists {
public:
    // Records each list holds; a key with more fingers cannot start an enrollment.
    static constexpr uint64_t kCapacity = 128;

    // Reads the key's list into the records given, *count the room in and the
    // fingers out (the family's own getFPList).
    using ListReader = std::function<COSRet(_COSAPI_FPRecord* records, uint64_t* count)>;

    KeyFingerLists();
    ~KeyFingerLists();
    KeyFingerLists(const KeyFingerLists&) = delete;
    KeyFingerLists& operator=(const KeyFingerLists&) = delete;

    // Both arrays were made.
    bool ready() const { return m_start && m_end; }

    // Each reads the list into its array; on failure the list is left empty, so a
    // later comparison sees no finger rather than a half-read list. Until the first
    // readStart the start list is empty too.
    COSRet readStart(const ListReader& read) { return readInto(read, m_start, &m_startCount); }
    COSRet readEnd(const ListReader& read) { return readInto(read, m_end, &m_endCount); }
    // The same through the object's own getFPList.
    COSRet readStart(FPAPI* api, void* dev, void* ctx);
    COSRet readEnd(FPAPI* api, void* dev, void* ctx);

    const _COSAPI_FPRecord* start() const { return m_start; }
    uint64_t startCount() const { return m_startCount; }
    const _COSAPI_FPRecord* end() const { return m_end; }
    uint64_t endCount() const { return m_endCount; }

private:
    static COSRet readInto(const ListReader& read, _COSAPI_FPRecord* list, uint64_t* count);

    _COSAPI_FPRecord* m_start = nullptr;
    uint64_t m_startCount = 0;
    _COSAPI_FPRecord* m_end = nullptr;
    uint64_t m_endCount = 0;
};

// A state poll's answer: its first data byte mapped by RecvParser_SKF (*state);
// no data is RECEIVE_DATA_INVALID.
COSRet KeyFinger_PolledState(const CmdSet_APDU& reply, COSRet* state);

// A key's list of one index byte per finger (the index keys and the SKF keys): every
// byte an index a key holds, 0 to 254 (a delete names index + 1 in one byte), and
// none twice. Anything else is another answer than the list's: RECEIVE_DATA_INVALID.
// An empty list is a key without fingers.
COSRet KeyFinger_CheckIndexList(const uint8_t* data, uint64_t len);

// Makes *record an index record, releasing a data block it may hold. The length
// field of an index record is left as it was.
void KeyFinger_SetIndex(_COSAPI_FPRecord* record, uint8_t index);

// The room rule of a finger list or of verify results with `fingers` entries:
// *count is the room in and the number out. Without an array only the number is
// written; a room below it gives BUFFER_TOO_SMALL and touches no record; otherwise
// fill(i) fills entry i in order, and the first failure ends the call with the
// count left as it was.
template <class Fill>
COSRet KeyFinger_FillRecords(bool haveArray, uint64_t fingers, uint64_t* count, Fill fill) {
    if (!haveArray) {
        *count = fingers;
        return COSRET_OK;
    }
    if (*count < fingers) {
        *count = fingers;
        return COSRET_BUFFER_TOO_SMALL;
    }
    for (uint64_t i = 0; i < fingers; ++i) {
        const COSRet rc = fill(i);
        if (rc != COSRET_OK)
            return rc;
    }
    *count = fingers;
    return COSRET_OK;
}
