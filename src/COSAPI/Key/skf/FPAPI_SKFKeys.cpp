/*
 * Runs fingerprint enrollment, verification, listing and deletion on a key through short APDUs.
 * Each operation that sends something calls check() first, then run(), which sends one command and
 * maps its status word. An enrollment spans several calls: enrollFP stores the finger list as it
 * stood in m_lists, and the getEnrollFPState call that sees completion reads the list again and
 * takes the difference, so both calls must go to the same object. Verification keeps nothing in
 * the object between calls. The last class stands apart from the base and sends only the abort
 * command.
 */
#include "FPAPI_SKFKeys.h"

#include <cstring>
#include <new>

#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_WBFKey.h"
#include "COSAPI_Biometric.h"

namespace {

constexpr uint8_t kCla = 0x80;
constexpr uint8_t kInsEnroll = 0xF1;
constexpr uint8_t kInsVerify = 0xF2;
constexpr uint8_t kInsDelete = 0xF3;
constexpr uint8_t kInsAbort = 0xF4;
constexpr uint8_t kInsState = 0xF5;
constexpr uint8_t kInsList = 0xF6;
constexpr uint8_t kInsUserId = 0x7F;
constexpr uint8_t kStateMatched = 0x01;  // P1 of F5: the matched indexes
constexpr uint8_t kListAll = 0x80;       // P1 of F6
// P1 of a delete is index + 1 in one byte, and 0 deletes every finger: 254 is the
// highest index a delete can name.
constexpr uint64_t kHighestDeletable = 0xFE;

// A record released when the scope ends.
struct LocalRecord {
    LocalRecord() { COSAPI_InitFPRecord(&record); }
    ~LocalRecord() { COSAPI_FreeFPRecord(&record); }
    // A copy would run COSAPI_FreeFPRecord over the same contents a second time.
    LocalRecord(const LocalRecord&) = delete;
    LocalRecord& operator=(const LocalRecord&) = delete;
    _COSAPI_FPRecord record;
};

}  // namespace

FPAPI_SKFKeyBase::FPAPI_SKFKeyBase(std::unique_ptr<SKFExchange> exchange, bool listGivesUserId)
    : m_exchange(std::move(exchange)), m_parser(new (std::nothrow) RecvParser_SKF()), m_listGivesUserId(listGivesUserId) {}

FPAPI_SKFKeyBase::~FPAPI_SKFKeyBase() {
    delete m_parser;
}

// Has to come before run() and pollState(), which use m_exchange without testing it.
COSRet FPAPI_SKFKeyBase::check() const {
    if (!m_exchange || !m_exchange->binding())
        return COSRET_BASEAPI_INVALID;
    if (!m_parser)
        return COSRET_RECVPARSER_INVALID;
    return COSRET_OK;
}

// The answer is moved out only on success, so after an error *reply is still empty and must not be
// read. A null reply drops the answer, for commands where only the status counts.
COSRet FPAPI_SKFKeyBase::run(void* dev, void* ctx, uint8_t ins, uint8_t p1, bool withData, const uint8_t* data,
                             uint64_t len, std::unique_ptr<CmdSet_APDU>* reply) {
    std::unique_ptr<CmdSet_APDU> answer;
    COSRet rc = m_exchange->command(dev, ctx, kCla, ins, p1, 0x00, withData, data, len, &answer);
    if (rc != COSRET_OK)
        return rc;
    rc = RecvParser_SKF::receiveData2COSRet(answer->getSW());
    if (rc != COSRET_OK)
        return rc;
    if (reply)
        *reply = std::move(answer);
    return COSRET_OK;
}

// Two results come out: the return value tells whether the poll itself worked, *state what the key
// reported. Callers must test both, as a key still at work is a good poll with a state other than
// COSRET_OK.
COSRet FPAPI_SKFKeyBase::pollState(void* dev, void* ctx, COSRet* state) {
    std::unique_ptr<CmdSet_APDU> reply;
    COSRet rc = run(dev, ctx, kInsState, 0x00, false, nullptr, 0, &reply);
    if (rc != COSRET_OK)
        return rc;
    return KeyFinger_PolledState(*reply, state);
}

COSRet FPAPI_SKFKeyBase::getUserID(void* dev, void* ctx, uint64_t, uint8_t identifier[kUserIdLen]) {
    COSRet rc = check();
    if (rc != COSRET_OK)
        return rc;
    if (!identifier)
        return COSRET_ARGUMENTBAD;
    std::unique_ptr<CmdSet_APDU> reply;
    rc = run(dev, ctx, kInsUserId, 0x00, false, nullptr, 0, &reply);
    if (rc != COSRET_OK)
        return rc;
    // Only exactly 32 bytes are accepted: 31 end here and 33 at the next test, and identifier is
    // not written in either case.
    if (reply->getInDataLen() < kUserIdLen)
        return COSRET_RECEIVE_DATA_INVALID;
    if (reply->getInDataLen() > kUserIdLen)
        return COSRET_BUFFER_TOO_SMALL;
    std::memcpy(identifier, reply->getInData(), kUserIdLen);
    return COSRET_OK;
}

// The identifier goes through a local buffer, so a failed read leaves the record untouched. The 0
// stands for the index, which getUserID ignores.
COSRet FPAPI_SKFKeyBase::fillUserId(void* dev, void* ctx, _COSAPI_FPRecord* record) {
    uint8_t id[kUserIdLen];
    COSRet rc = getUserID(dev, ctx, 0, id);
    if (rc != COSRET_OK)
        return rc;
    return COSAPI_InitFPRecord_Data(record, id, kUserIdLen);
}

// The record's dataType on entry makes the choice, so the caller has to set it beforehand. Each
// data record costs one more command to the key, and that command does not carry the index.
COSRet FPAPI_SKFKeyBase::nameFinger(void* dev, void* ctx, _COSAPI_FPRecord* record, uint8_t index,
                                    bool userIdForData) {
    if (userIdForData && record->dataType == COSAPI_FPDATA_DATA)
        return fillUserId(dev, ctx, record);
    KeyFinger_SetIndex(record, index);
    return COSRET_OK;
}

COSRet FPAPI_SKFKeyBase::enrollFP(void* dev, void* ctx, const _COSAPI_EnrollFPMessage*) {
    COSRet rc = check();
    if (rc != COSRET_OK)
        return rc;
    // Tested before anything is sent, so a lack of memory cannot leave the key enrolling with no
    // list to compare.
    if (!m_lists.ready())
        return COSRET_HOST_MEMORY;
    // A list that did not fit was not read: later polls compare with an empty one.
    rc = m_lists.readStart(this, dev, ctx);
    if (rc != COSRET_OK)
        return rc;
    // Sent last, so that the stored list is older than the new finger. A list read after this
    // command could already hold it, and the comparison would find no difference.
    return run(dev, ctx, kInsEnroll, 0x00, false, nullptr, 0, nullptr);
}

COSRet FPAPI_SKFKeyBase::getEnrollFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam*,
                                          _COSAPI_FPRecord* record) {
    COSRet rc = check();
    if (rc != COSRET_OK)
        return rc;
    if (!m_lists.ready())
        return COSRET_HOST_MEMORY;
    COSRet state = COSRET_OK;
    rc = pollState(dev, ctx, &state);
    if (rc != COSRET_OK)
        return rc;
    // An unfinished or failed enrollment ends here with the key's state as the return value; the
    // second list is not read and the record is not written.
    if (state != COSRET_OK)
        return state;
    rc = m_lists.readEnd(this, dev, ctx);
    if (rc != COSRET_OK)
        return rc;
    // The new finger goes to a record of its own first: the caller's record is only
    // written once the comparison is known.
    LocalRecord added;
    // Goes in as 1, matching the single record in added, and is tested for 0 at the end. With 0
    // and 1 in the start list and 0, 1 and 2 in the end list, the new finger is 2.
    uint64_t found = 1;
    rc = findDiff(m_lists.end(), m_lists.endCount(), m_lists.start(), m_lists.startCount(), &added.record, &found);
    if (rc != COSRET_OK)
        return rc;
    // Without a record the caller still learns that the enrollment is complete.
    if (!record)
        return COSRET_OK;
    if (record->dataType == COSAPI_FPDATA_DATA)
        return fillUserId(dev, ctx, record);
    rc = COSAPI_CopyFPRecord(record, &added.record);
    if (rc != COSRET_OK)
        return rc;
    // The key finished an enrollment but its list shows no new finger.
    return found == 0 ? COSRET_ARGUMENTBAD : COSRET_OK;
}

COSRet FPAPI_SKFKeyBase::verifyFP(void* dev, void* ctx, const _COSAPI_VerifyFPMessage*) {
    COSRet rc = check();
    if (rc != COSRET_OK)
        return rc;
    return run(dev, ctx, kInsVerify, 0x00, false, nullptr, 0, nullptr);
}

COSRet FPAPI_SKFKeyBase::verifyFP(void* dev, void* ctx, uint16_t index) {
    COSRet rc = check();
    if (rc != COSRET_OK)
        return rc;
    // High byte first: index 258 goes out as 01 02.
    const uint8_t body[2] = {static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index & 0xFF)};
    return run(dev, ctx, kInsVerify, 0x00, true, body, sizeof body, nullptr);
}

COSRet FPAPI_SKFKeyBase::getVerifyFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam*,
                                          _COSAPI_VerifyFPResult* results, uint64_t* count) {
    COSRet rc = check();
    if (rc != COSRET_OK)
        return rc;
    if (!count)
        return COSRET_ARGUMENTBAD;
    COSRet state = COSRET_OK;
    rc = pollState(dev, ctx, &state);
    if (rc != COSRET_OK)
        return rc;
    // Two states count as a match. Any other, waiting included, is returned before the matched
    // indexes are asked for, and *count keeps its value.
    if (state != COSRET_OK && state != COSRET_DEV_FP_VERIFY_OK_WITHOUT_AUTH)
        return state;
    std::unique_ptr<CmdSet_APDU> reply;
    rc = run(dev, ctx, kInsState, kStateMatched, false, nullptr, 0, &reply);
    if (rc != COSRET_OK)
        return rc;
    // A match is reported as the poll gave it, with or without authentication.
    rc = KeyFinger_FillRecords(results != nullptr, reply->getInDataLen(), count, [&](uint64_t i) {
        // Each answer byte is one finger index, so the data length is the number of matches. The
        // true lets a data record take the user identifier on every transport, whereas getFPList
        // leaves that to m_listGivesUserId.
        return nameFinger(dev, ctx, &results[i].record, reply->getInData()[i], true);
    });
    // A failure to fill the records takes the place of the match state.
    return rc == COSRET_OK ? state : rc;
}

COSRet FPAPI_SKFKeyBase::abortFP(void* dev, void* ctx) {
    COSRet rc = check();
    if (rc != COSRET_OK)
        return rc;
    return run(dev, ctx, kInsAbort, 0x00, false, nullptr, 0, nullptr);
}

COSRet FPAPI_SKFKeyBase::calibrateFP(void*, void*) {
    return COSRET_NOT_SUPPORTED;
}

COSRet FPAPI_SKFKeyBase::getFPList(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) {
    COSRet rc = check();
    if (rc != COSRET_OK)
        return rc;
    if (!count)
        return COSRET_ARGUMENTBAD;
    std::unique_ptr<CmdSet_APDU> reply;
    rc = run(dev, ctx, kInsList, kListAll, false, nullptr, 0, &reply);
    if (rc != COSRET_OK)
        return rc;
    // The whole answer is checked before the first record is filled, so a bad byte near its end
    // does not leave the caller with half a list.
    rc = KeyFinger_CheckIndexList(reply->getInData(), reply->getInDataLen());
    if (rc != COSRET_OK)
        return rc;
    return KeyFinger_FillRecords(records != nullptr, reply->getInDataLen(), count, [&](uint64_t i) {
        return nameFinger(dev, ctx, &records[i], reply->getInData()[i], m_listGivesUserId);
    });
}

COSRet FPAPI_SKFKeyBase::deleteFP(void* dev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count) {
    COSRet rc = check();
    if (rc != COSRET_OK)
        return rc;
    // The null array is tested before count, so count plays no part here: null with a count of 1
    // still clears the key.
    if (!records)
        return run(dev, ctx, kInsDelete, 0x00, false, nullptr, 0, nullptr);
    if (count != 1)
        return COSRET_NOT_SUPPORTED;
    if (records[0].dataType != COSAPI_FPDATA_INDEX)
        return COSRET_ARGUMENTBAD;
    // An index P1 cannot carry would wrap to 0, which deletes every finger.
    if (records[0].data.fingerIndex > kHighestDeletable)
        return COSRET_ARGUMENTBAD;
    // Index 0 goes out as 1 and 254 as 255; 255 would give 256, which one byte cuts to 0.
    const uint8_t p1 = static_cast<uint8_t>(records[0].data.fingerIndex + 1);
    return run(dev, ctx, kInsDelete, p1, true, nullptr, 0, nullptr);
}

FPAPI_SKFUKey::FPAPI_SKFUKey(BaseAPIEx_WBFKey* binding)
    : FPAPI_SKFKeyBase(binding ? SKFExchange_ForWBFKey(binding, false) : nullptr, false) {}

FPAPI_SKFUartUKey::FPAPI_SKFUartUKey(BaseAPIEx_WBFKey* binding)
    : FPAPI_SKFKeyBase(binding ? SKFExchange_ForWBFKey(binding, true) : nullptr, false) {}

// The last argument is true for this key alone: getFPList then fills data records with the user
// identifier, where the other keys set the index.
FPAPI_SKFKey::FPAPI_SKFKey(BaseAPIEx_HIDKey* binding)
    : FPAPI_SKFKeyBase(binding ? SKFExchange_ForHIDKey(binding, false) : nullptr, true) {}

FPAPI_SKFSerial::FPAPI_SKFSerial(BaseAPIEx_SerialFPModule* binding)
    : FPAPI_SKFKeyBase(binding ? SKFExchange_ForSerial(binding) : nullptr, false) {}

FPAPI_HIDMOSSKFModule::FPAPI_HIDMOSSKFModule(BaseAPIEx_HIDKey* binding)
    : m_exchange(binding ? SKFExchange_ForHIDKey(binding, true) : nullptr), m_parser(new (std::nothrow) RecvParser_SKF()) {}

FPAPI_HIDMOSSKFModule::~FPAPI_HIDMOSSKFModule() {
    delete m_parser;
}

// Goes through the same steps as check() and run() of FPAPI_SKFKeyBase, which this class does not
// inherit; a change to the abort command there has to be made here as well.
COSRet FPAPI_HIDMOSSKFModule::abortFP(void* dev, void* ctx) {
    if (!m_exchange || !m_exchange->binding())
        return COSRET_BASEAPI_INVALID;
    if (!m_parser)
        return COSRET_RECVPARSER_INVALID;
    std::unique_ptr<CmdSet_APDU> reply;
    COSRet rc = m_exchange->command(dev, ctx, kCla, kInsAbort, 0x00, 0x00, false, nullptr, 0, &reply);
    if (rc != COSRET_OK)
        return rc;
    return RecvParser_SKF::receiveData2COSRet(reply->getSW());
}
