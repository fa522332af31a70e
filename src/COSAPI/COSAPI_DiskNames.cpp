// Disk names. A disk family names a device "...&first&...&second&<count>...#third":
// the three names identify the disk, the count tells an older name from a newer one.
#include <cstring>

#include "COSAPI.h"

namespace {

// Copies [begin, end) with its zero; BUFFER_TOO_SMALL when it does not fit.
COSRet copyName(const char* begin, const char* end, char* out, uint64_t size) {
    const uint64_t len = static_cast<uint64_t>(end - begin);
    // The extra byte is the terminating zero: a name of 4 characters needs a size of at least 5.
    // An empty range is accepted and gives an empty string.
    if (len + 1 > size) return COSRET_BUFFER_TOO_SMALL;
    memcpy(out, begin, len);
    out[len] = '\0';
    return COSRET_OK;
}

}  // namespace

// A device type missing from this list is reported as no disk, so a new disk type has to be added
// here.
bool COSAPI_Inner_IsDiskDevice(_DEV_DEVTYPE devType) {
    switch (devType) {
        case 17: case 18: case 19: case 23: case 24: case 27:
        case 31: case 32: case 33: case 43: case 50:
            return true;
        default:
            return false;
    }
}

// Splits by the first four '&' and the first '#' after them. For "a&F&b&S&12x#T" the results are
// first "F", second "S", count 12 and third "T"; the text between the second and third '&' is
// skipped. The count is written last, on success only, but the name buffers may already be filled
// when a later step fails.
COSRet COSAPI_Inner_GetDiskSeperateNames(const char* diskName, char* first, uint64_t firstSize, char* second,
                                         uint64_t secondSize, char* third, uint64_t thirdSize, int64_t* count) {
    if (diskName == nullptr || first == nullptr || second == nullptr || third == nullptr || count == nullptr)
        return COSRET_ARGUMENTBAD;

    const char* amp[4];
    const char* p = diskName;
    // The loop variable is a reference, so each position found is stored in amp; the next search
    // starts one character behind it.
    for (const char*& a : amp) {
        a = strchr(p, '&');
        if (a == nullptr) return COSRET_DEVNAME_PARSE_FAIL;
        p = a + 1;
    }
    COSRet ret = copyName(amp[0] + 1, amp[1], first, firstSize);
    if (ret != COSRET_OK) return ret;
    ret = copyName(amp[2] + 1, amp[3], second, secondSize);
    if (ret != COSRET_OK) return ret;

    // The count: the decimal digits right after the fourth '&'.
    const char* digits = amp[3] + 1;
    if (*digits < '0' || *digits > '9') return COSRET_ARGUMENTBAD;
    uint64_t value = 0;
    for (; *digits >= '0' && *digits <= '9'; ++digits) {
        const uint64_t digit = static_cast<uint64_t>(*digits - '0');
        // Tested before multiplying, so the value never passes INT64_MAX. With 922337203685477580
        // read so far, a next digit of 7 still fits and an 8 is refused.
        if (value > (static_cast<uint64_t>(INT64_MAX) - digit) / 10) return COSRET_ARGUMENTBAD;
        value = value * 10 + digit;
    }

    // A '#' before the fourth '&' is ignored, and the third name runs to the end of the string,
    // including a further '#'.
    const char* hash = strchr(amp[3] + 1, '#');
    if (hash == nullptr) return COSRET_DEVNAME_PARSE_FAIL;
    ret = copyName(hash + 1, hash + 1 + strlen(hash + 1), third, thirdSize);
    if (ret != COSRET_OK) return ret;
    *count = static_cast<int64_t>(value);
    return COSRET_OK;
}

COSRet TV_COSAPI_Inner_IsDiskNameNeedUpdate(const char* oldName, const char* newName, uint8_t* sameDisk,
                                            uint8_t* newer) {
    if (oldName == nullptr || newName == nullptr || sameDisk == nullptr || newer == nullptr)
        return COSRET_ARGUMENTBAD;
    struct Split {
        char first[COSAPI_DEVNAME_SIZE];
        char second[COSAPI_DEVNAME_SIZE];
        char third[COSAPI_DEVNAME_SIZE];
        int64_t count;
    } a, b;
    const char* const names[2] = {oldName, newName};
    Split* const splits[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        Split* split = splits[i];
        COSRet ret = COSAPI_Inner_GetDiskSeperateNames(names[i], split->first, sizeof split->first, split->second,
                                                       sizeof split->second, split->third, sizeof split->third,
                                                       &split->count);
        // The buffers are local here, so a caller could not answer "too small" with a larger one;
        // a name part that does not fit counts as a parse failure.
        if (ret == COSRET_BUFFER_TOO_SMALL) return COSRET_DEVNAME_PARSE_FAIL;
        if (ret != COSRET_OK) return ret;
    }
    // Counts matter only when all three names match exactly, case included. An old count of 5 and
    // a new one of 7 set newer to 1; equal counts give 0.
    if (strcmp(a.first, b.first) == 0 && strcmp(a.second, b.second) == 0 && strcmp(a.third, b.third) == 0) {
        *sameDisk = 1;
        *newer = static_cast<uint64_t>(a.count) < static_cast<uint64_t>(b.count) ? 1 : 0;
    } else {
        *sameDisk = 0;
        *newer = 0;
    }
    return COSRET_OK;
}
