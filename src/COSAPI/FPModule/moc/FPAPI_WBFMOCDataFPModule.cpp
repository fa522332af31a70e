/*
 * Keeps a random identifier for each finger beside the sibling's enroll, verify, list and delete
 * commands, and turns records between index form and data form. An enroll start draws the
 * identifier into m_pending; the completion poll stores it through writeUUIDRecords, so the start
 * has to be accepted before a poll can store anything. Results asked for in data form go through
 * readUUIDRecords, which fetches the slots, and uuid2FPRecord, which builds the caller's record.
 * Data records coming in are cut down to their index by asIndexRecord before the sibling sees
 * them. Both table methods sort their input first, because a table command addresses one unbroken
 * stretch of slots.
 */
#include "FPAPI_WBFMOCDataFPModule.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "COSAPI_Biometric.h"
#include "COSCommon.h"
#include "COSFeature_FPModule.h"
#include "MOCFP_Commands.h"
#include "alg_random.h"

namespace {

constexpr uint8_t kTableWrite = 0xA5;  // offset (2), byte count (2), the slots
constexpr uint8_t kTableRead = 0xA6;   // offset (2), byte count (2)

constexpr uint64_t kSlotLen = sizeof(_UUIDRecord);
constexpr uint64_t kUuidMax = sizeof(_UUIDRecord::uuid);
constexpr uint64_t kNewUuidLen = 32;
constexpr uint8_t kPlaceholderByte = 0x33;
// Offsets and byte counts are 16-bit: the slot of 1023 is the last one addressable,
// and one command spans at most 1023 slots.
constexpr uint64_t kIndexMax = 1023;
// 65535 / 64 gives 1023 whole slots, or 65472 bytes. The full range 0 to 1023 is 1024 slots, 65536
// bytes, which no longer fits the 16-bit count, so it is refused although each of its slots can be
// addressed.
constexpr uint64_t kStretchMax = 0xFFFF / kSlotLen;
// Index and identifier of a data record: 2 + 0..60 bytes.
constexpr uint64_t kDataFormMin = 2;
constexpr uint64_t kDataFormMax = 2 + kUuidMax;

void putBe16(uint8_t* out, uint64_t value) {
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}

// The byte order of data records, table commands and verify replies: 01 02 is 258. The slots
// themselves hold the index the other way round, see slotFromBytes.
uint16_t getBe16(const uint8_t* in) { return static_cast<uint16_t>(in[0] << 8 | in[1]); }

// The slot image is the record's memory image with the index little-endian, spelt
// out so it holds on any host.
_UUIDRecord slotFromBytes(const uint8_t* in) {
    _UUIDRecord r;
    r.reserved = in[0];
    r.index = static_cast<uint16_t>(in[1] | in[2] << 8);
    // Taken as the module sent it, so it may exceed 60 here; uuid2FPRecord refuses such a length
    // before copying by it.
    r.length = in[3];
    std::memcpy(r.uuid, in + 4, kUuidMax);
    return r;
}

void slotToBytes(const _UUIDRecord& r, uint8_t* out) {
    out[0] = r.reserved;
    out[1] = static_cast<uint8_t>(r.index);
    out[2] = static_cast<uint8_t>(r.index >> 8);
    out[3] = r.length;
    std::memcpy(out + 4, r.uuid, kUuidMax);
}

// Stands for an identifier the module does not hold for `index`. Only the first 32
// identifier bytes are set: the rest keep what the slot held.
void makePlaceholder(_UUIDRecord* r, uint16_t index) {
    r->reserved = 0;
    r->index = index;
    r->length = static_cast<uint8_t>(kNewUuidLen);
    std::memset(r->uuid, kPlaceholderByte, kNewUuidLen);
}

// The stretch [lo, hi] of slots as the table commands address it.
COSRet stretchOf(uint64_t lo, uint64_t hi, uint8_t data[4]) {
    // Needs lo <= hi, which the callers get by sorting first; otherwise the unsigned difference
    // would wrap. Slots 5 to 7 give offset 320 and count 192, sent as 01 40 00 C0.
    if (hi > kIndexMax || hi - lo + 1 > kStretchMax) return COSRET_ARGUMENTBAD;
    putBe16(&data[0], lo * kSlotLen);
    putBe16(&data[2], (hi - lo + 1) * kSlotLen);
    return COSRET_OK;
}

// The positions low..high: the last is the pivot; smaller keys go in front of it; the
// front part is sorted by recursion, the back part by the loop.
template <class T, class Key>
void quickSortBy(std::vector<T>& a, uint64_t low, uint64_t high, Key key) {
    // The test against a.size() makes a position past the end a no-op instead of an access outside
    // the vector. Keys 5, 2, 7, 4 become 2, 4, 7, 5 after the first pass with pivot 4; the front
    // part is a single key, and the loop goes on with 7, 5.
    while (low < high && high < a.size()) {
        const auto pivot = key(a[high]);
        uint64_t place = low;
        for (uint64_t i = low; i < high; ++i) {
            // Keys equal to the pivot stay behind it, so records of one index are not guaranteed
            // to keep the order they came in.
            if (key(a[i]) < pivot) std::swap(a[i], a[place++]);
        }
        std::swap(a[place], a[high]);
        // Besides skipping parts of one element, the test keeps place - 1 from wrapping when the
        // pivot lands on position 0.
        if (place > low + 1) quickSortBy(a, low, place - 1, key);
        low = place + 1;
    }
}

// The index a data record carries in its first two bytes.
COSRet indexOfData(const _COSAPI_FPRecord& record, uint64_t* index) {
    _UUIDRecord slot;
    // Going through the full conversion applies its type, null and length checks, so a record with
    // a bad identifier length is refused even where only the index is wanted.
    COSRet ret = FPAPI_WBFMOCDataFPModule::fpRecord2UUID(&record, &slot);
    if (ret == COSRET_OK) *index = slot.index;
    return ret;
}

// A record as the sibling's commands take it: index records as they are, data
// records by their index; ARGUMENTBAD for any other.
COSRet asIndexRecord(const _COSAPI_FPRecord& record, _COSAPI_FPRecord* out) {
    // The index of an index record is passed on without a range check. `out` is written only on
    // success and holds no pointer to the identifier block, which stays with `record`.
    uint64_t index = 0;
    if (record.dataType == COSAPI_FPDATA_INDEX) {
        index = record.data.fingerIndex;
    } else if (record.dataType == COSAPI_FPDATA_DATA) {
        COSRet ret = indexOfData(record, &index);
        if (ret != COSRET_OK) return ret;
    } else {
        return COSRET_ARGUMENTBAD;
    }
    *out = _COSAPI_FPRecord{};
    out->dataType = COSAPI_FPDATA_INDEX;
    out->data.fingerIndex = index;
    return COSRET_OK;
}

// Most records a list may hold: one per 16-bit index.
constexpr uint64_t kListRoomMax = 0x10000;

}  // namespace

FPAPI_WBFMOCDataFPModule::FPAPI_WBFMOCDataFPModule(BaseAPIEx_WBFKey* binding) : FPAPI_WBFMOCFPModule(binding) {}

FPAPI_WBFMOCDataFPModule::~FPAPI_WBFMOCDataFPModule() = default;

// ---- conversions and sorting

COSRet FPAPI_WBFMOCDataFPModule::fpRecord2UUID(const _COSAPI_FPRecord* record, _UUIDRecord* slot) {
    if (!record || !slot || record->dataType != COSAPI_FPDATA_DATA || !record->data.fingerData) return COSRET_ARGUMENTBAD;
    // The lower bound protects the subtraction below from wrapping, the upper one the copy into
    // the 60-byte field. A record of 34 bytes gives an identifier of 32, one of 2 bytes an
    // identifier of 0.
    if (record->dataLen < kDataFormMin || record->dataLen > kDataFormMax) return COSRET_ARGUMENTBAD;
    const uint8_t* in = record->data.fingerData;
    *slot = _UUIDRecord{};
    slot->index = getBe16(in);
    slot->length = static_cast<uint8_t>(record->dataLen - 2);
    std::memcpy(slot->uuid, in + 2, slot->length);
    return COSRET_OK;
}

COSRet FPAPI_WBFMOCDataFPModule::uuid2FPRecord(uint64_t index, const uint8_t* uuid, uint64_t length,
                                               _COSAPI_FPRecord* record) {
    // An empty identifier is refused here although fpRecord2UUID accepts one, so a slot with a
    // matching index and length 0 cannot be returned in data form.
    if (!record || !uuid || length == 0 || index > MOCFP_INDEX16_MAX) return COSRET_ARGUMENTBAD;
    // Must come before the copy, since `block` has room for exactly 2 + 60 bytes.
    if (length > kUuidMax) return COSRET_IN_DATA_INVALID;
    uint8_t block[kDataFormMax];
    putBe16(block, index);
    std::memcpy(block + 2, uuid, length);
    return COSAPI_InitFPRecord_Data(record, block, length + 2);
}

void FPAPI_WBFMOCDataFPModule::quickSort(std::vector<_UUIDRecord>& array, uint64_t low, uint64_t high) {
    // The key is returned by value because the index lies at an odd offset in the packed slot,
    // where no ordinary reference may bind to it.
    quickSortBy(array, low, high, [](const _UUIDRecord& r) { return static_cast<uint16_t>(r.index); });
}

void FPAPI_WBFMOCDataFPModule::quickSort(std::vector<uint64_t>& array, uint64_t low, uint64_t high) {
    quickSortBy(array, low, high, [](uint64_t v) { return v; });
}

// ---- the table

COSRet FPAPI_WBFMOCDataFPModule::readUUIDRecords(void* dev, void* ctx, std::vector<uint64_t>* indexes,
                                                 std::vector<_UUIDRecord>* records) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!indexes || indexes->empty() || !records) return COSRET_ARGUMENTBAD;
    records->clear();
    // The caller's vector is reordered, and the results follow the new order: a request for 7, 5
    // returns the slots of 5, then 7. The empty check above keeps size() - 1 from wrapping.
    quickSort(*indexes, 0, indexes->size() - 1);
    const uint64_t lo = indexes->front();
    const uint64_t hi = indexes->back();
    uint8_t stretch[4];
    if ((ret = stretchOf(lo, hi, stretch)) != COSRET_OK) return ret;
    const uint64_t count = (hi - lo + 1) * kSlotLen;

    std::vector<uint8_t> table;
    // The result is examined inside the try block, because COMMAND_INVALID still leads to a filled
    // list.
    ret = exchange(dev, ctx, 0, kTableRead, stretch, sizeof stretch, &table);
    try {
        records->reserve(indexes->size());
        if (ret == COSRET_COMMAND_INVALID) {
            // A module without a table: every identifier is the placeholder.
            for (uint64_t t : *indexes) {
                _UUIDRecord r{};
                makePlaceholder(&r, static_cast<uint16_t>(t));
                records->push_back(r);
            }
            return COSRET_OK;
        }
        if (ret != COSRET_OK) return ret;
        // A longer reply is accepted and its tail ignored; a shorter one would let the loop below
        // read past the end.
        if (table.size() < count) return COSRET_IN_DATA_INVALID;
        for (uint64_t t : *indexes) {
            // The reply starts at slot lo, not slot 0: for indexes 5 and 7 the slot of 7 is at
            // byte 128.
            _UUIDRecord r = slotFromBytes(&table[(t - lo) * kSlotLen]);
            // A slot that names another index does not belong to this finger. The cast loses
            // nothing, as stretchOf has already limited the indexes to 1023.
            if (r.index != t) makePlaceholder(&r, static_cast<uint16_t>(t));
            records->push_back(r);
        }
    } catch (const std::bad_alloc&) {
        records->clear();
        return COSRET_HOST_MEMORY;
    }
    return COSRET_OK;
}

COSRet FPAPI_WBFMOCDataFPModule::writeUUIDRecords(void* dev, void* ctx, std::vector<_UUIDRecord>* records) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!records || records->empty()) return COSRET_ARGUMENTBAD;
    // Sorting puts the lowest and highest index at the ends and fixes the order in which
    // duplicates are laid over the table further down.
    quickSort(*records, 0, records->size() - 1);
    const uint64_t lo = records->front().index;
    const uint64_t hi = records->back().index;
    uint8_t stretch[4];
    if ((ret = stretchOf(lo, hi, stretch)) != COSRET_OK) return ret;
    const uint64_t count = (hi - lo + 1) * kSlotLen;

    std::vector<uint8_t> table;
    // The stretch is read before it is written because the write command replaces all of it;
    // without this, slots lying between two records would lose their contents.
    ret = exchange(dev, ctx, 0, kTableRead, stretch, sizeof stretch, &table);
    if (ret == COSRET_COMMAND_INVALID) {
        // Nothing to write to: the caller sees the identifiers the module will report.
        for (_UUIDRecord& r : *records) std::memset(r.uuid, kPlaceholderByte, std::min<uint64_t>(r.length, kUuidMax));
        return COSRET_OK;
    }
    if (ret != COSRET_OK) return ret;
    if (table.size() < count) return COSRET_IN_DATA_INVALID;

    std::vector<uint8_t> data;
    try {
        // Reserving the full size here means that the assign and insert below need no further
        // memory, which is why they can stand outside the try block.
        data.reserve(sizeof stretch + count);
    } catch (const std::bad_alloc&) {
        return COSRET_HOST_MEMORY;
    }
    data.assign(stretch, stretch + sizeof stretch);
    data.insert(data.end(), table.begin(), table.begin() + static_cast<std::ptrdiff_t>(count));
    // Replaces only the slots of the given records in the copy just read. With lo 5, the record of
    // index 7 starts at byte 4 + 128 of the command data.
    for (const _UUIDRecord& r : *records) slotToBytes(r, &data[sizeof stretch + (r.index - lo) * kSlotLen]);
    return exchange(dev, ctx, 0, kTableWrite, data.data(), data.size(), nullptr);
}

// ---- enroll

COSRet FPAPI_WBFMOCDataFPModule::enrollFP(void* dev, void* ctx, const _COSAPI_EnrollFPMessage* msg) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!msg || msg->record.dataType != COSAPI_FPDATA_INDEX) return COSRET_ARGUMENTBAD;
    // A finger the table could not name must not be enrolled at all.
    if (msg->record.data.fingerIndex > kIndexMax) return COSRET_ARGUMENTBAD;
    _UUIDRecord next{};
    next.index = static_cast<uint16_t>(msg->record.data.fingerIndex);
    next.length = static_cast<uint8_t>(kNewUuidLen);
    // Drawn before the module is asked to enroll, so a failing generator leaves the module without
    // a finger that has no identifier.
    CommUtilRet drawn = CommUtil_GenRandom(next.uuid, kNewUuidLen);
    if (drawn != COMMUTIL_OK) return COSCommon_CommUtilRetConvert(drawn);

    ret = FPAPI_WBFMOCFPModule::enrollFP(dev, ctx, msg);
    if (ret != COSRET_OK) return ret;
    // Set only after the start was accepted; a refused start leaves the earlier pending identifier
    // in place.
    m_pending = next;
    m_hasPending = true;
    return COSRET_OK;
}

COSRet FPAPI_WBFMOCDataFPModule::getEnrollFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                                                  _COSAPI_FPRecord* record) {
    (void)param;
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    // Comes before the pending check, so a poll result other than OK is what the caller gets,
    // whether or not an enroll was started here.
    if ((ret = pollState(dev, ctx, m_timeouts.poll, nullptr)) != COSRET_OK) return ret;
    if (!m_hasPending) return COSRET_DEV_STATE_INVALID;
    // A finger the module does not hold gets no identifier in its slot.
    if ((ret = confirmEnrolled(dev, ctx)) != COSRET_OK) return ret;

    std::vector<_UUIDRecord> written;
    try {
        // A copy, because writeUUIDRecords may overwrite the identifier with the placeholder. The
        // caller then gets what was really stored, while m_pending stays intact and set, so that a
        // later completion poll writes the same identifier again.
        written.assign(1, m_pending);
    } catch (const std::bad_alloc&) {
        return COSRET_HOST_MEMORY;
    }
    if ((ret = writeUUIDRecords(dev, ctx, &written)) != COSRET_OK) return ret;
    if (!record) return COSRET_OK;
    if (record->dataType == COSAPI_FPDATA_DATA)
        return uuid2FPRecord(m_enrollIndex, written[0].uuid, written[0].length, record);
    return COSAPI_InitFPRecord_Index(record, m_enrollIndex);
}

// ---- verify

COSRet FPAPI_WBFMOCDataFPModule::verifyFP(void* dev, void* ctx, const _COSAPI_VerifyFPMessage* msg) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!msg) return COSRET_ARGUMENTBAD;
    // A shallow copy: the caller's message stays untouched, and only its record or its list
    // pointer is replaced. Other message types go to the sibling as they are.
    _COSAPI_VerifyFPMessage plain = *msg;
    // Declared at function level because `plain` points into it until the sibling's verifyFP
    // returns.
    std::vector<_COSAPI_FPRecord> list;
    if (msg->type == COSAPI_VERIFY_RANGE) {
        if ((ret = asIndexRecord(msg->data.record, &plain.data.record)) != COSRET_OK) return ret;
    } else if (msg->type == COSAPI_VERIFY_LIST) {
        if (!verifyListAllowed()) return COSRET_NOT_SUPPORTED;
        if (!msg->data.list.records) return COSRET_ARGUMENTBAD;
        try {
            // The count comes from the caller, so an absurd value can fail with a length error as
            // well as with bad_alloc; the handler therefore catches std::exception.
            list.resize(static_cast<size_t>(msg->data.list.count));
        } catch (const std::exception&) {
            return COSRET_HOST_MEMORY;
        }
        for (uint64_t i = 0; i < msg->data.list.count; ++i) {
            if ((ret = asIndexRecord(msg->data.list.records[i], &list[i])) != COSRET_OK) return ret;
        }
        // With a count of 0 the caller's non-null pointer is kept, as data() of an empty vector
        // may be null.
        if (!list.empty()) plain.data.list.records = list.data();
    }
    return FPAPI_WBFMOCFPModule::verifyFP(dev, ctx, &plain);
}

COSRet FPAPI_WBFMOCDataFPModule::getVerifyFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                                                  _COSAPI_VerifyFPResult* results, uint64_t* count) {
    (void)param;
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!count) return COSRET_ARGUMENTBAD;
    std::vector<uint8_t> reply;
    if ((ret = pollState(dev, ctx, m_timeouts.poll, &reply)) != COSRET_OK) return ret;
    if (reply.size() < MOCFP_VERIFY_RESULT_LEN) return COSRET_RECEIVE_DATA_INVALID;
    // A caller that passes no results learns the count only after the module has reported a
    // finished verify.
    if (!results) {
        *count = 1;
        return COSRET_OK;
    }
    // The reply starts with the index and then the result, 2 bytes each: 00 05 00 01 is finger 5
    // with result 1.
    const uint16_t index = getBe16(&reply[0]);
    // The type is read before the record is filled, since it is the caller's request for a form.
    if (results[0].record.dataType == COSAPI_FPDATA_DATA) {
        std::vector<uint64_t> indexes;
        std::vector<_UUIDRecord> slots;
        try {
            indexes.assign(1, index);
        } catch (const std::bad_alloc&) {
            return COSRET_HOST_MEMORY;
        }
        if ((ret = readUUIDRecords(dev, ctx, &indexes, &slots)) != COSRET_OK) return ret;
        ret = uuid2FPRecord(index, slots[0].uuid, slots[0].length, &results[0].record);
    } else {
        ret = COSAPI_InitFPRecord_Index(&results[0].record, index);
    }
    if (ret != COSRET_OK) return ret;
    results[0].result = getBe16(&reply[2]);
    *count = 1;
    return COSRET_OK;
}

// ---- list, delete, compare

COSRet FPAPI_WBFMOCDataFPModule::getFPList(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!count) return COSRET_BASEAPI_INVALID;
    // Only the first element's type decides the form of the whole list.
    if (!records || *count == 0 || records[0].dataType != COSAPI_FPDATA_DATA)
        return readIndexTable(dev, ctx, 0, records, count);

    // The bitmap goes to a list of our own first: the caller's records own blocks
    // that are released only once there is something to put in their place.
    uint64_t found = std::min(*count, kListRoomMax);
    std::vector<_COSAPI_FPRecord> listed;
    try {
        listed.resize(static_cast<size_t>(found));
    } catch (const std::bad_alloc&) {
        return COSRET_HOST_MEMORY;
    }
    ret = readIndexTable(dev, ctx, 0, listed.data(), &found);
    if (ret != COSRET_OK) {
        // Hands back the count readIndexTable left in `found`; on other errors the caller's count
        // is unchanged.
        if (ret == COSRET_BUFFER_TOO_SMALL) *count = found;
        return ret;
    }
    std::vector<uint64_t> indexes;
    std::vector<_UUIDRecord> slots;
    try {
        for (uint64_t k = 0; k < found; ++k) indexes.push_back(listed[k].data.fingerIndex);
    } catch (const std::bad_alloc&) {
        return COSRET_HOST_MEMORY;
    }
    // From here on the old contents are gone: if the table read below fails, the call returns an
    // error with *count already set to the number of fingers found.
    for (uint64_t k = 0; k < found; ++k) COSAPI_FreeFPRecord(&records[k]);
    *count = found;
    if (found == 0) return COSRET_OK;
    if ((ret = readUUIDRecords(dev, ctx, &indexes, &slots)) != COSRET_OK) return ret;
    for (uint64_t k = 0; k < found; ++k) {
        // readUUIDRecords returns one slot per index, so slots[k] exists for each k below `found`,
        // in ascending order of index.
        ret = uuid2FPRecord(slots[k].index, slots[k].uuid, slots[k].length, &records[k]);
        if (ret != COSRET_OK) return ret;
    }
    return COSRET_OK;
}

// Drops the identifier without comparing it to the slot: a data record with an outdated identifier
// still selects the finger of its index.
COSRet FPAPI_WBFMOCDataFPModule::indexToDelete(const _COSAPI_FPRecord& record, uint64_t* index) const {
    _COSAPI_FPRecord asIndex;
    COSRet ret = asIndexRecord(record, &asIndex);
    if (ret == COSRET_OK) *index = asIndex.data.fingerIndex;
    return ret;
}

COSRet FPAPI_WBFMOCDataFPModule::toDataForm(void* dev, void* ctx, const _COSAPI_FPRecord* record,
                                            _COSAPI_FPRecord* out) {
    // A data record is taken as the caller gave it, without a look at the module; only an index
    // record costs a table read.
    if (record->dataType == COSAPI_FPDATA_DATA) return COSAPI_CopyFPRecord(out, record);
    if (record->dataType != COSAPI_FPDATA_INDEX) return COSRET_ARGUMENTBAD;
    std::vector<uint64_t> indexes;
    std::vector<_UUIDRecord> slots;
    try {
        indexes.assign(1, record->data.fingerIndex);
    } catch (const std::bad_alloc&) {
        return COSRET_HOST_MEMORY;
    }
    COSRet ret = readUUIDRecords(dev, ctx, &indexes, &slots);
    if (ret != COSRET_OK) return ret;
    return uuid2FPRecord(record->data.fingerIndex, slots[0].uuid, slots[0].length, out);
}

COSRet FPAPI_WBFMOCDataFPModule::isFPRecordsEqual(void* dev, void* ctx, const _COSAPI_FPRecord* a,
                                                  const _COSAPI_FPRecord* b) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!a || !b) return COSRET_ARGUMENTBAD;
    _COSAPI_FPRecord* forms = nullptr;
    // Both forms live in one allocated pair, and after this point there is a single way out, so
    // they are released on failure too.
    if ((ret = COSAPI_NewFPRecord(2, &forms)) != COSRET_OK) return ret;
    ret = toDataForm(dev, ctx, a, &forms[0]);
    if (ret == COSRET_OK) ret = toDataForm(dev, ctx, b, &forms[1]);
    if (ret == COSRET_OK) {
        // The index is part of the compared bytes, so fingers 5 and 6 differ even when both carry
        // the placeholder. The length test comes first so that memcmp stays within both blocks.
        const bool equal = forms[0].dataLen == forms[1].dataLen &&
                           (forms[0].dataLen == 0 || std::memcmp(forms[0].data.fingerData, forms[1].data.fingerData,
                                                                 static_cast<size_t>(forms[0].dataLen)) == 0);
        ret = equal ? COSRET_OK : COSRET_IN_DATA_INVALID;
    }
    COSAPI_DeleteFPRecord(forms, 2);
    return ret;
}
