// The two finger lists of a key that matches on its own and chooses the slot of a
// new finger itself: the list as it stood when an enrollment started, and the list
// read when the key reports the enrollment finished. The new finger is the one in
// the second list and not in the first (FPAPI::findDiff over end() and start()).
// The SKF keys and the HID fingerprint keys keep one each; what they do with the
// difference is their own.
#pragma once
#include <cstdint>
#include <functional>

#include "COSAPI_Biometric.h"
#include "COSRet.h"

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
