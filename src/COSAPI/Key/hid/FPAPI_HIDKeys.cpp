/*
 * Drives enrollment, matching, deletion and image capture on HID keys that do the matching
 * themselves. The base class runs the steps both families share and asks the subclass for the
 * command bytes and the finger list; one family lists a finger as an index byte, the other as an
 * identifier block. Enrollment spans several calls: enrollFP stores the list in m_lists and starts
 * the key, then the caller repeats getEnrollFPState until no waiting state comes back, and a
 * second list shows what was added. An object can therefore follow one enrollment at a time.
 */
#include "FPAPI_HIDKeys.h"

#include <cstring>
#include <new>
#include <vector>

#include "BaseAPIEx_HIDKey.h"
#include "COSAPI_Biometric.h"
#include "CommTime.h"

namespace {

constexpr uint8_t kCla = 0xFE;
constexpr uint8_t kInsAbortKey = 0x10;
constexpr uint8_t kInsEnroll = 0x71;
constexpr uint8_t kInsVerify = 0x72;
constexpr uint8_t kInsDelete = 0x73;
constexpr uint8_t kInsAbortModule = 0x74;
constexpr uint8_t kInsState = 0x75;
constexpr uint8_t kInsList = 0x76;
// FE 77 starts a capture on the index keys and enrolls from an image on the module
// key (whose device object asks its version with the same APDU).
constexpr uint8_t kInsCapture = 0x77;
constexpr uint8_t kInsImageState = 0x78;
constexpr uint8_t kInsModuleImage = 0x79;
constexpr uint8_t kInsImportModule = 0x7C;
constexpr uint8_t kInsExportModule = 0x7D;
constexpr uint8_t kInsImportData = 0x7E;
constexpr uint8_t kInsExportData = 0x7F;
constexpr uint8_t kListAll = 0x80;     // P1 of the list
constexpr uint8_t kStateMatched = 0x01;  // P1 of the state poll: the matched fingers
constexpr uint8_t kChunk = 0x01;       // P1 of an image read: chunk P2

// The texts the index keys want with enroll, verify and delete, without a zero.
constexpr char kEnrollText[] = "u2f enroll fp";
constexpr char kVerifyText[] = "u2f verify fp";
constexpr char kDeleteText[] = "u2f delete fp";
constexpr uint64_t kTextLen = 13;
static_assert(sizeof kEnrollText - 1 == kTextLen && sizeof kVerifyText - 1 == kTextLen &&
                  sizeof kDeleteText - 1 == kTextLen,
              "the key's texts are 13 bytes");

const uint8_t* text(const char* t) { return reinterpret_cast<const uint8_t*>(t); }

// Makes *record a 32-byte identifier record, keeping a block it already has when
// that is large enough.
COSRet setIdentifier(_COSAPI_FPRecord* record, const uint8_t* id) {
    // A record array filled before can be filled again without a new allocation. dataLen counts as
    // the size of the block in this test and then becomes the identifier's 32 bytes.
    if (record->dataType == COSAPI_FPDATA_DATA && record->data.fingerData && record->dataLen >= FPAPI_ModuleKey::kIdLen) {
        std::memcpy(record->data.fingerData, id, FPAPI_ModuleKey::kIdLen);
        record->dataLen = FPAPI_ModuleKey::kIdLen;
        return COSRET_OK;
    }
    return COSAPI_InitFPRecord_Data(record, id, FPAPI_ModuleKey::kIdLen);
}

// States in which the key still expects something of the finger or needs time. capture() asks
// again on these and ends on every other one.
bool keepsPolling(COSRet state) {
    return state == COSRET_DEV_WAITING || state == COSRET_DEV_FP_NO_FINGER || state == COSRET_DEV_FP_NOT_FULL_FINGER ||
           state == COSRET_DEV_FP_WAIT_FINGEROFF;
}

}  // namespace

// ---- common to both keys ----

FPAPI_HIDKeyBase::FPAPI_HIDKeyBase(BaseAPIEx_HIDKey* binding)
    : m_link(binding), m_parser(new (std::nothrow) RecvParser_SKF()) {}

FPAPI_HIDKeyBase::~FPAPI_HIDKeyBase() {
    delete m_parser;
}

COSRet FPAPI_HIDKeyBase::check() const {
    if (!m_link.binding())
        return COSRET_BASEAPI_INVALID;
    if (!m_parser)
        return COSRET_RECVPARSER_INVALID;
    return COSRET_OK;
}

// Two results must be told apart: the return value says whether the exchange worked, *state what
// the key reported. *state is written only when the exchange gave a data byte.
COSRet FPAPI_HIDKeyBase::pollState(void* dev, void* ctx, uint64_t le, COSRet* state) {
    std::unique_ptr<CmdSet_APDU> reply;
    COSRet rc = m_link.apdu(dev, ctx, HIDKeyApdu::withLe(kCla, kInsState, 0x00, 0x00, le), &reply);
    if (rc != COSRET_OK)
        return rc;
    return KeyFinger_PolledState(*reply, state);
}

COSRet FPAPI_HIDKeyBase::enrollFP(void* dev, void* ctx, const _COSAPI_EnrollFPMessage*) {
    COSRet rc = check();
    if (rc != COSRET_OK)
        return rc;
    if (!m_lists.ready())
        return COSRET_HOST_MEMORY;
    // The list has to be taken before the enroll command goes out. Read later, it could already
    // hold the new finger, and the comparison would then find nothing new.
    rc = m_lists.readStart(this, dev, ctx);
    if (rc != COSRET_OK)
        return rc;
    return m_link.apdu(dev, ctx, enrollCommand(), nullptr);
}

// A poll that may also finish the enrollment. While the key is busy its state is returned as the
// result, and the caller asks again; each call sends one poll. Only state OK leads to the second
// list.
COSRet FPAPI_HIDKeyBase::getEnrollFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam*,
                                          _COSAPI_FPRecord* record) {
    COSRet rc = check();
    if (rc != COSRET_OK)
        return rc;
    if (!m_lists.ready())
        return COSRET_HOST_MEMORY;
    COSRet state = COSRET_OK;
    rc = pollState(dev, ctx, 1, &state);
    if (rc != COSRET_OK)
        return rc;
    if (state != COSRET_OK)
        return state;
    // With start list 0, 2 and end list 0, 1, 2 the new finger is 1. The end list is read anew on
    // each finished poll, so asking again compares against the same start list.
    rc = m_lists.readEnd(this, dev, ctx);
    if (rc != COSRET_OK)
        return rc;
    // Room for one: the first new finger goes to the caller's record, a second one
    // makes it BUFFER_TOO_SMALL, none leaves the record untouched.
    uint64_t room = 1;
    return findDiff(m_lists.end(), m_lists.endCount(), m_lists.start(), m_lists.startCount(), record, &room);
}

COSRet FPAPI_HIDKeyBase::verifyFP(void* dev, void* ctx, const _COSAPI_VerifyFPMessage*) {
    COSRet rc = check();
    if (rc != COSRET_OK)
        return rc;
    return m_link.apdu(dev, ctx, verifyCommand(), nullptr);
}

COSRet FPAPI_HIDKeyBase::abortFP(void* dev, void* ctx) {
    COSRet rc = check();
    if (rc != COSRET_OK)
        return rc;
    return m_link.apdu(dev, ctx, abortCommand(), nullptr);
}

COSRet FPAPI_HIDKeyBase::calibrateFP(void*, void*) {
    return COSRET_NOT_SUPPORTED;
}

// ---- the index keys (COS 7, 40) ----

FPAPI_Key::FPAPI_Key(BaseAPIEx_HIDKey* binding) : FPAPI_HIDKeyBase(binding) {}

HIDKeyApdu FPAPI_Key::enrollCommand() const {
    return HIDKeyApdu::withData(kCla, kInsEnroll, 0x00, 0x00, text(kEnrollText), kTextLen);
}

HIDKeyApdu FPAPI_Key::verifyCommand() const {
    return HIDKeyApdu::withData(kCla, kInsVerify, 0x00, 0x00, text(kVerifyText), kTextLen);
}

HIDKeyApdu FPAPI_Key::abortCommand() const {
    return HIDKeyApdu::header(kCla, kInsAbortKey, 0x00, 0x00);
}

// The key is not asked which finger matched: the results array is never filled, and *count becomes
// 0 on success. On any other state *count keeps the caller's value.
COSRet FPAPI_Key::getVerifyFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam*, _COSAPI_VerifyFPResult*,
                                   uint64_t* count) {
    COSRet rc = check();
    if (rc != COSRET_OK)
        return rc;
    if (!count)
        return COSRET_ARGUMENTBAD;
    COSRet state = COSRET_OK;
    rc = pollState(dev, ctx, 1, &state);
    if (rc != COSRET_OK)
        return rc;
    if (state == COSRET_OK)
        *count = 0;
    return state;
}

COSRet FPAPI_Key::getFPList(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) {
    COSRet rc = check();
    if (rc != COSRET_OK)
        return rc;
    if (!count)
        return COSRET_ARGUMENTBAD;
    std::unique_ptr<CmdSet_APDU> reply;
    rc = m_link.apdu(dev, ctx, HIDKeyApdu::withLe(kCla, kInsList, kListAll, 0x00, 0), &reply);
    if (rc != COSRET_OK)
        return rc;
    rc = KeyFinger_CheckIndexList(reply->getInData(), reply->getInDataLen());
    if (rc != COSRET_OK)
        return rc;
    // One byte is one finger, so the answer length is the number of entries: 00 03 fills two
    // records, with index 0 and index 3. Setting an index cannot fail, hence the constant OK.
    return KeyFinger_FillRecords(records != nullptr, reply->getInDataLen(), count, [&](uint64_t i) {
        KeyFinger_SetIndex(&records[i], reply->getInData()[i]);
        return COSRET_OK;
    });
}

// A null array means every finger, while an array with count 0 is refused, so an empty selection
// is never taken for a full wipe.
COSRet FPAPI_Key::deleteFP(void* dev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count) {
    COSRet rc = check();
    if (rc != COSRET_OK)
        return rc;
    if (!records)
        return m_link.apdu(dev, ctx, HIDKeyApdu::withData(kCla, kInsDelete, 0x00, 0x00, text(kDeleteText), kTextLen),
                           nullptr);
    if (count == 0)
        return COSRET_CMD_TYPE_INVALID;
    // The whole list is judged before the first finger goes: an index one byte
    // cannot carry as index + 1 would wrap to 0, the delete of every finger.
    for (uint64_t i = 0; i < count; ++i) {
        if (records[i].dataType != COSAPI_FPDATA_INDEX || records[i].data.fingerIndex > kHighestDeletable)
            return COSRET_ARGUMENTBAD;
    }
    for (uint64_t i = 0; i < count; ++i) {
        // P1 0 is the full delete, so a finger travels as index + 1: index 4 goes out as P1 5. The
        // first failure stops the loop, and the fingers before it are already gone.
        const uint8_t p1 = static_cast<uint8_t>(records[i].data.fingerIndex + 1);
        rc = m_link.apdu(dev, ctx, HIDKeyApdu::withData(kCla, kInsDelete, p1, 0x00, text(kDeleteText), kTextLen),
                         nullptr);
        if (rc != COSRET_OK)
            return rc;
    }
    return COSRET_OK;
}

// Bad arguments set rc instead of returning, so that the abort at the end is sent for them too.
// Only a failed check() leaves without it.
COSRet FPAPI_Key::getSensorImage(void* dev, void* ctx, uint8_t kind, uint8_t* out, uint64_t* len) {
    COSRet rc = check();
    if (rc != COSRET_OK)
        return rc;
    if (!len)
        rc = COSRET_ARGUMENTBAD;
    else if (kind != 3)
        rc = COSRET_NOT_SUPPORTED;
    else
        rc = capture(dev, ctx, out, len);
    // The key is left aborted whatever happened; the abort's own result does not count.
    m_link.apdu(dev, ctx, abortCommand(), nullptr);
    return rc;
}

// Three phases: start, poll until the image is ready, then collect the chunks. The caller must
// send the abort afterwards, on success as well as on failure, as getSensorImage does.
COSRet FPAPI_Key::capture(void* dev, void* ctx, uint8_t* out, uint64_t* len) {
    COSRet rc = m_link.apdu(dev, ctx, HIDKeyApdu::header(kCla, kInsCapture, 0x00, 0x00), nullptr);
    if (rc != COSRET_OK)
        return rc;
    // The key reports its own time-out as a state; a key that never does is given
    // up after the limit.
    const uint64_t startedMs = CommUtil_GetMonotonicMs();
    std::unique_ptr<CmdSet_APDU> state;
    for (;;) {
        rc = m_link.apdu(dev, ctx, HIDKeyApdu::header(kCla, kInsImageState, 0x00, 0x00), &state);
        if (rc != COSRET_OK)
            return rc;
        COSRet keyState = COSRET_OK;
        rc = KeyFinger_PolledState(*state, &keyState);
        if (rc != COSRET_OK)
            return rc;
        if (keyState == COSRET_OK)
            break;
        if (!keepsPolling(keyState))
            return keyState;
        // Tested after the state, so a finished image counts even when its answer comes late, and
        // the key is asked at least once whatever the limit.
        if (CommUtil_GetMonotonicMs() - startedMs >= kImagePollLimitMs)
            return COSRET_DEV_TIMEOUT;
    }
    // Byte 0 is the state and byte 1 the number of chunks, so a finished answer needs both.
    if (state->getInDataLen() < 2)
        return COSRET_IN_DATA_INVALID;
    const unsigned chunks = state->getInData()[1];
    std::vector<uint8_t> image;
    try {
        // Room for the largest possible image is taken at once. As no chunk may exceed
        // kImageChunkMax, the inserts below stay within it and need no allocation that could throw
        // outside this try.
        image.reserve(chunks * kImageChunkMax);
    } catch (const std::bad_alloc&) {
        return COSRET_HOST_MEMORY;
    }
    for (unsigned n = 0; n < chunks; ++n) {
        std::unique_ptr<CmdSet_APDU> chunk;
        rc = m_link.apdu(dev, ctx, HIDKeyApdu::header(kCla, kInsImageState, kChunk, static_cast<uint8_t>(n)), &chunk);
        if (rc != COSRET_OK)
            return rc;
        if (chunk->getInDataLen() > kImageChunkMax)
            return COSRET_IN_DATA_INVALID;
        image.insert(image.end(), chunk->getInData(), chunk->getInData() + chunk->getInDataLen());
    }
    // The caller's buffer and length are first used here, so a failure in an earlier step leaves
    // both untouched.
    return HIDKey_CopyAnswer(image.data(), image.size(), out, len);
}

// ---- the module key (COS 16) ----

FPAPI_ModuleKey::FPAPI_ModuleKey(BaseAPIEx_HIDKey* binding) : FPAPI_HIDKeyBase(binding) {}

HIDKeyApdu FPAPI_ModuleKey::enrollCommand() const {
    return HIDKeyApdu::withLe(kCla, kInsEnroll, 0x00, 0x00, 0);
}

HIDKeyApdu FPAPI_ModuleKey::verifyCommand() const {
    return HIDKeyApdu::withLe(kCla, kInsVerify, 0x00, 0x00, 0);
}

HIDKeyApdu FPAPI_ModuleKey::abortCommand() const {
    return HIDKeyApdu::withLe(kCla, kInsAbortModule, 0x00, 0x00, 0);
}

COSRet FPAPI_ModuleKey::getVerifyFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam*,
                                         _COSAPI_VerifyFPResult* results, uint64_t* count) {
    COSRet rc = check();
    if (rc != COSRET_OK)
        return rc;
    if (!count)
        return COSRET_ARGUMENTBAD;
    COSRet state = COSRET_OK;
    rc = pollState(dev, ctx, 0, &state);
    if (rc != COSRET_OK)
        return rc;
    if (state != COSRET_OK)
        return state;
    std::unique_ptr<CmdSet_APDU> reply;
    rc = m_link.apdu(dev, ctx, HIDKeyApdu::withLe(kCla, kInsState, kStateMatched, 0x00, 0), &reply);
    if (rc != COSRET_OK)
        return rc;
    // A room too small touches no record at all.
    return KeyFinger_FillRecords(results != nullptr, reply->getInDataLen() / kIdLen, count, [&](uint64_t i) {
        // Entry i starts at i * 32: an answer of 96 bytes holds three identifiers, the last at
        // byte 64.
        return setIdentifier(&results[i].record, reply->getInData() + i * kIdLen);
    });
}

COSRet FPAPI_ModuleKey::getFPList(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) {
    COSRet rc = check();
    if (rc != COSRET_OK)
        return rc;
    if (!count)
        return COSRET_ARGUMENTBAD;
    std::unique_ptr<CmdSet_APDU> reply;
    rc = m_link.apdu(dev, ctx, HIDKeyApdu::withLe(kCla, kInsList, kListAll, 0x00, 0), &reply);
    if (rc != COSRET_OK)
        return rc;
    // Whole identifiers only: a remainder means the answer is not the list's.
    if (reply->getInDataLen() % kIdLen != 0)
        return COSRET_RECEIVE_DATA_INVALID;
    // Unlike an index, an identifier may need a block of its own, so the fill can fail midway; the
    // records filled by then keep their blocks, and *count does not tell how many they are.
    return KeyFinger_FillRecords(records != nullptr, reply->getInDataLen() / kIdLen, count, [&](uint64_t i) {
        return setIdentifier(&records[i], reply->getInData() + i * kIdLen);
    });
}

COSRet FPAPI_ModuleKey::deleteFP(void* dev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count) {
    COSRet rc = check();
    if (rc != COSRET_OK)
        return rc;
    if (!records)
        return m_link.apdu(dev, ctx, HIDKeyApdu::withLe(kCla, kInsDelete, 0x00, 0x00, 0), nullptr);
    // index + 1 goes in P2; wrapped to 0 it would name the delete of every finger.
    if (count != 1 || records[0].dataType != COSAPI_FPDATA_INDEX || records[0].data.fingerIndex > kHighestDeletable)
        return COSRET_ARGUMENTBAD;
    const uint8_t index = static_cast<uint8_t>(records[0].data.fingerIndex);
    // The finger is named twice: index 4 goes out as P2 5 and as the data byte 04. P1 is 1 here
    // and 0 for the delete of all.
    return m_link.apdu(dev, ctx, HIDKeyApdu::withData(kCla, kInsDelete, 0x01, static_cast<uint8_t>(index + 1), &index, 1),
                       nullptr);
}

// Shared by both exports, which differ only in the instruction byte. A null len is refused before
// the key is asked for anything.
COSRet FPAPI_ModuleKey::exportTemplate(void* dev, void* ctx, uint8_t ins, uint8_t* out, uint64_t* len) {
    COSRet rc = check();
    if (rc != COSRET_OK)
        return rc;
    if (!len)
        return COSRET_ARGUMENTBAD;
    std::unique_ptr<CmdSet_APDU> reply;
    rc = m_link.apdu(dev, ctx, HIDKeyApdu::withLe(kCla, ins, 0x00, 0x00, 0), &reply);
    if (rc != COSRET_OK)
        return rc;
    return HIDKey_CopyAnswer(reply->getInData(), reply->getInDataLen(), out, len);
}

COSRet FPAPI_ModuleKey::importTemplate(void* dev, void* ctx, uint8_t ins, const uint8_t* data, uint64_t len) {
    COSRet rc = check();
    if (rc != COSRET_OK)
        return rc;
    if (!data)
        return COSRET_ARGUMENTBAD;
    // More than the two-byte Lc carries comes back as DATA_LEN_ERROR, unsent.
    return m_link.apdu(dev, ctx, HIDKeyApdu::withData(kCla, ins, 0x00, 0x00, data, len), nullptr);
}

COSRet FPAPI_ModuleKey::getEnrollFPData(void* dev, void* ctx, uint8_t* out, uint64_t* len) {
    return exportTemplate(dev, ctx, kInsExportData, out, len);
}

COSRet FPAPI_ModuleKey::getEnrollFPModule(void* dev, void* ctx, uint8_t* out, uint64_t* len) {
    return exportTemplate(dev, ctx, kInsExportModule, out, len);
}

COSRet FPAPI_ModuleKey::importFPData(void* dev, void* ctx, const uint8_t* data, uint64_t len) {
    return importTemplate(dev, ctx, kInsImportData, data, len);
}

COSRet FPAPI_ModuleKey::importFPModule(void* dev, void* ctx, const uint8_t* data, uint64_t len) {
    return importTemplate(dev, ctx, kInsImportModule, data, len);
}

COSRet FPAPI_ModuleKey::enrollImage(void* dev, void* ctx) {
    COSRet rc = check();
    if (rc != COSRET_OK)
        return rc;
    // The same APDU as the device object's version request.
    return m_link.apdu(dev, ctx, HIDKeyApdu::withLe(kCla, kInsCapture, 0x00, 0x00, 0), nullptr);
}

// Unlike the index keys' capture, chunks are copied straight into out as they come, and no abort
// follows. A failure midway therefore leaves the chunks before it in the buffer.
COSRet FPAPI_ModuleKey::getSensorImage(void* dev, void* ctx, uint8_t kind, uint8_t* out, uint64_t* len) {
    COSRet rc = check();
    if (rc != COSRET_OK)
        return rc;
    if (kind != 1)
        return COSRET_NOT_SUPPORTED;
    if (!len)
        return COSRET_ARGUMENTBAD;
    std::unique_ptr<CmdSet_APDU> head;
    rc = m_link.apdu(dev, ctx, HIDKeyApdu::withLe(kCla, kInsModuleImage, 0x00, 0x00, 0), &head);
    if (rc != COSRET_OK)
        return rc;
    if (head->getInDataLen() == 0)
        return COSRET_RECEIVE_DATA_INVALID;
    // A count of 0 skips the loop and gives an image of length 0 with COSRET_OK.
    const unsigned chunks = head->getInData()[0];
    // The running total is held apart because *len must keep the caller's room for the test before
    // each copy.
    uint64_t gathered = 0;
    for (unsigned n = 0; n < chunks; ++n) {
        std::unique_ptr<CmdSet_APDU> chunk;
        rc = m_link.apdu(dev, ctx, HIDKeyApdu::withLe(kCla, kInsModuleImage, kChunk, static_cast<uint8_t>(n), 0), &chunk);
        if (rc != COSRET_OK)
            return rc;
        const uint64_t size = chunk->getInDataLen();
        // Without a buffer the chunks are still fetched, since their sizes are known only from the
        // answers: 200, 200 and 50 bytes give 450.
        if (out) {
            if (gathered + size > *len) {
                *len = gathered + size;
                return COSRET_BUFFER_TOO_SMALL;
            }
            if (size)
                std::memcpy(out + gathered, chunk->getInData(), size);
        }
        gathered += size;
    }
    *len = gathered;
    return COSRET_OK;
}
