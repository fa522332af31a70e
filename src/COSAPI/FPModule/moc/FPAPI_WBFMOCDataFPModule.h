// Fingerprint operations of a match-on-chip module over vendor-class USB that keeps,
// beside its fingers, a table of record identifiers: one 64-byte slot per finger
// index (slot k at byte offset 64 k), holding the index and an identifier of up to 60
// bytes. Every finger enrolled through this object gets a fresh random 32-byte
// identifier, written into its slot when the module reports the enroll complete.
//
// A caller works with index records or with data records (the index as 2 bytes
// big-endian, then the identifier stored for it), chosen per call by the data type of
// the record it hands in; every operation that takes or returns records accepts both.
// Where the module's slot does not hold the identifier of the index asked for, or the
// module has no table at all (it answers the table read with COMMAND_INVALID), the
// identifier is the placeholder: 32 bytes of 0x33.
//
// The module commands, checks and time-outs are the sibling class's
// (FPAPI_WBFMOCFPModule), whose code this class shares; what differs is here. The
// table is read (0xA6) and written (0xA5) as one stretch from the lowest to the
// highest index concerned, so a list in data form costs one bitmap read and one
// table read, and storing an identifier one read and one write. Offsets and byte
// counts travel in 16 bits: indexes above 1023 and stretches of more than 1023 slots
// are refused, never cut.
//
// Note that 0xA5 and 0xA6 mean the record table on this module family only; the
// modules with per-finger data use the same codes for their multi-finger switch.
#pragma once
#include <cstdint>
#include <vector>

#include "FPAPI_WBFMOCFPModule.h"

// One slot of the module's table; its memory image (index little-endian) is the slot
// format on the module and travels unchanged in the table commands.
#pragma pack(push, 1)
struct _UUIDRecord {
    uint8_t reserved;  // 0 in every record the host builds
    uint16_t index;    // finger index
    uint8_t length;    // identifier bytes, 0 to 60
    uint8_t uuid[60];  // past `length`: 0 in records the host builds
};
#pragma pack(pop)
static_assert(sizeof(_UUIDRecord) == 64, "slot layout");

class FPAPI_WBFMOCDataFPModule : public FPAPI_WBFMOCFPModule {
public:
    // The binding is the device's and is not owned.
    explicit FPAPI_WBFMOCDataFPModule(BaseAPIEx_WBFKey* binding);
    ~FPAPI_WBFMOCDataFPModule() override;

    // As the sibling's; an index above 1023 (which has no slot) is refused before
    // anything is sent. An accepted start draws the finger's new identifier.
    COSRet enrollFP(void* dev, void* ctx, const _COSAPI_EnrollFPMessage* msg) override;
    // On completion, once the record list shows the finger (else DEV_CHECKDATA_FAIL,
    // nothing written), the new identifier is written to the finger's slot; a
    // failure of that write is returned (the finger stays enrolled, and the next
    // completion poll writes again). A data-type-2 `record` then receives the data
    // form, any other the index form. DEV_STATE_INVALID, with nothing written, when
    // no enroll start was accepted before.
    COSRet getEnrollFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_FPRecord* record) override;
    // Data records count by the index in their first two bytes; their identifier is
    // not sent.
    COSRet verifyFP(void* dev, void* ctx, const _COSAPI_VerifyFPMessage* msg) override;
    using FPAPI::verifyFP;
    // A first result of data type 2 receives the matched finger's data form (one slot
    // read); otherwise the index form.
    COSRet getVerifyFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_VerifyFPResult* results, uint64_t* count) override;
    // When the first element has data type 2 the list comes back in data form;
    // otherwise in index form, without a table command.
    COSRet getFPList(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) override;
    // Compared on the host in data form (an index record's form read from its slot):
    // 0 when equal, IN_DATA_INVALID when not.
    COSRet isFPRecordsEqual(void* dev, void* ctx, const _COSAPI_FPRecord* a, const _COSAPI_FPRecord* b) override;

    // A data record (2 to 62 bytes) to a slot record.
    static COSRet fpRecord2UUID(const _COSAPI_FPRecord* record, _UUIDRecord* slot);
    // Index and identifier (1 to 60 bytes) to a data record; a block the record owns is
    // released. An identifier longer than a slot holds is IN_DATA_INVALID.
    static COSRet uuid2FPRecord(uint64_t index, const uint8_t* uuid, uint64_t length, _COSAPI_FPRecord* record);
    // The slots of the indexes (sorted in place), one record per index in ascending
    // order, duplicates included; `records` is emptied first.
    COSRet readUUIDRecords(void* dev, void* ctx, std::vector<uint64_t>* indexes, std::vector<_UUIDRecord>* records);
    // Stores the records (sorted in place by index) in their slots; the slots between
    // them keep the module's contents, and of two records of one index the later wins.
    COSRet writeUUIDRecords(void* dev, void* ctx, std::vector<_UUIDRecord>* records);
    // In-place ascending quicksort of the positions low to high (both inclusive).
    static void quickSort(std::vector<_UUIDRecord>& array, uint64_t low, uint64_t high);
    static void quickSort(std::vector<uint64_t>& array, uint64_t low, uint64_t high);

protected:
    // deleteFP takes index and data records; the slots keep their identifiers.
    COSRet indexToDelete(const _COSAPI_FPRecord& record, uint64_t* index) const override;

private:
    // The record brought to its data form in `out` (index records through their slot).
    COSRet toDataForm(void* dev, void* ctx, const _COSAPI_FPRecord* record, _COSAPI_FPRecord* out);

    // The identifier of the last accepted enroll start, waiting for its completion.
    _UUIDRecord m_pending{};
    bool m_hasPending = false;
};
