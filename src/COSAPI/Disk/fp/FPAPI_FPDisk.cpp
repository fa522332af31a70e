/*
 * Runs fingerprint operations by sending one-byte command codes with small payloads to the disk.
 * Two helpers carry the traffic: command() writes a request and, if given a reply object, reads
 * and maps the status, while poll() only reads. Enrolment and verification are started by one call
 * and then polled until the result is no longer DEV_WAITING. Enrolment keeps its starting point in
 * members between those calls, so the start and its polls must use the same object and not be
 * mixed with another enrolment.
 */
#include "FPAPI_FPDisk.h"

#include <cstring>
#include <new>

#include "COSAPI_Biometric.h"
#include "COSAPI_ObjectCheck.h"

namespace {

// The name-record address of a finger: offset i × 33, then the record length 00 21.
void nameAddress(uint64_t index, uint8_t out[4]) {
    // The offset is sent high byte first. Index 10 gives 330, or 0x014A, so the address is 01 4A
    // 00 21. Callers keep the index below 200, whose largest offset, 6567, fits the two bytes.
    const uint64_t offset = index * FPDISK_NAME_RECORD_LEN;
    out[0] = static_cast<uint8_t>(offset >> 8);
    out[1] = static_cast<uint8_t>(offset);
    out[2] = 0x00;
    out[3] = static_cast<uint8_t>(FPDISK_NAME_RECORD_LEN);
}

bool isIndex(const _COSAPI_FPRecord* record) {
    return record != nullptr && record->dataType == COSAPI_FPDATA_INDEX;
}

// Index bytes of a reply as type-1 records; the count contract of the list reads.
template <class Put>
COSRet putIndexes(const CmdSet_Kelvaq& reply, bool haveOut, uint64_t* count, Put put) {
    // Each data byte is one finger index, so the data length is the number of fingers.
    const uint64_t n = reply.getInDataLen();
    if (!haveOut) {
        *count = n;
        return COSRET_OK;
    }
    // Nothing is written when the room is too small, but the needed count is reported: three
    // fingers with room for two give *count = 3.
    if (n > *count) {
        *count = n;
        return COSRET_BUFFER_TOO_SMALL;
    }
    // If a record fails midway, those before it are already filled and *count still holds the
    // caller's room.
    for (uint64_t i = 0; i < n; ++i) {
        const COSRet rc = put(i, reply.getInData()[i]);
        if (rc != COSRET_OK) return rc;
    }
    *count = n;
    return COSRET_OK;
}

}  // namespace

// ---------------------------------------------------------------- shared

FPAPI_DiskFinger::FPAPI_DiskFinger(BaseAPIEx_Rulv* transport, bool secureChannel)
    : m_transport(transport), m_parser(new (std::nothrow) RecvParser_Kelvaq()), m_secureChannel(secureChannel) {
    // A constructor returns no code, so a failed allocation is kept as a null list, and the
    // enrolment calls that need it return COSRET_HOST_MEMORY.
    if (COSAPI_NewFPRecord(FPDISK_MAX_FINGERS, &m_startList) != COSRET_OK) m_startList = nullptr;
    if (COSAPI_NewFPRecord(FPDISK_MAX_FINGERS, &m_currentList) != COSRET_OK) m_currentList = nullptr;
}

// Frees the parser and both lists, with the same element count they were created with. The
// transport is not deleted here, so its owner must keep it alive as long as this object is used.
FPAPI_DiskFinger::~FPAPI_DiskFinger() {
    delete m_parser;
    if (m_startList) COSAPI_DeleteFPRecord(m_startList, FPDISK_MAX_FINGERS);
    if (m_currentList) COSAPI_DeleteFPRecord(m_currentList, FPDISK_MAX_FINGERS);
}

COSRet FPAPI_DiskFinger::check() const {
    return COSAPI_Inner_CheckObject(m_transport, m_parser);
}

const CmdCryptParam* FPAPI_DiskFinger::channel() const {
    // Dereferences m_transport, so check() has to come first.
    return m_secureChannel ? m_transport->getCryptParam() : nullptr;
}

COSRet FPAPI_DiskFinger::command(BaseAPIEx_Rulv* binding, void* dev, void* ctx, uint8_t code, const uint8_t* data,
                                 uint64_t n, CmdSet_Kelvaq* reply) {
    CmdSet_Kelvaq request;
    // A zero length always goes with a null pointer, whatever the caller passed as data.
    COSRet rc = request.compose(code, n ? data : nullptr, n);
    if (rc != COSRET_OK) return rc;
    ProtocalParam_Rulv param;
    param.cdb = m_thirdPartyWrite;
    param.cdbLength = DISK_CDB_LEN;
    CmdControlParam control;
    control.waitUntilReady = 1;
    // The channel comes from the binding passed in, not from m_transport, because verifyStateOn
    // may run on another one.
    const CmdCryptParam* crypt = m_secureChannel ? binding->getCryptParam() : nullptr;
    // Write-only commands return once sent. Success here means the request went out, not that the
    // disk finished the operation; for enrolment and verification a later poll tells.
    if (reply == nullptr) return binding->sendOutput(dev, ctx, crypt, &control, &param, &request);
    rc = binding->sendCommand(dev, ctx, crypt, &control, &param, &request, reply);
    if (rc != COSRET_OK) return rc;
    // The exchange can succeed while the disk refuses the command, so the status in the reply is
    // mapped separately.
    return RecvParser_Kelvaq::receiveData2COSRet(reply->getCommand(), reply->getStatus());
}

COSRet FPAPI_DiskFinger::poll(void* dev, void* ctx, CmdSet_Kelvaq* reply) {
    ProtocalParam_Rulv param;
    param.cdb = m_thirdPartyRead;
    param.cdbLength = DISK_CDB_LEN;
    CmdControlParam control;
    // Unlike command(), a poll does not ask to wait for readiness; a busy disk shows up as the
    // idle code handled below.
    control.waitUntilReady = 0;
    COSRet rc = m_transport->sendInput(dev, ctx, channel(), &control, &param, reply);
    // Callers see one code for "not finished yet" and can poll again; any other failure is passed
    // on as it is.
    if (rc == COSRET_DEV_RETURN_IDLE) return COSRET_DEV_WAITING;
    if (rc != COSRET_OK) return rc;
    return RecvParser_Kelvaq::receiveData2COSRet(reply->getCommand(), reply->getStatus());
}

COSRet FPAPI_DiskFinger::enrollFP(void* dev, void* ctx, const _COSAPI_EnrollFPMessage*) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    if (m_startList == nullptr) return COSRET_HOST_MEMORY;
    m_startCount = FPDISK_MAX_FINGERS;
    // The snapshot must be taken before the enrolment starts, since the new finger is found later
    // as the difference from it.
    rc = getFPList(dev, ctx, m_startList, &m_startCount);
    if (rc != COSRET_OK) {
        m_startCount = 0;  // a later poll compares with an empty start
        return rc;
    }
    return command(m_transport, dev, ctx, FPDISK_CMD_ENROLL, nullptr, 0, nullptr);
}

COSRet FPAPI_DiskFinger::getEnrollFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam*,
                                          _COSAPI_FPRecord* record) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    if (m_currentList == nullptr) return COSRET_HOST_MEMORY;
    CmdSet_Kelvaq reply;  // status only: no receive buffer
    rc = poll(dev, ctx, &reply);
    if (rc != COSRET_OK) return rc;
    // getFPList reads this as the room and overwrites it with the number found, so it is set back
    // to full capacity each time. Left at an earlier result of 3, a fourth finger would end in
    // BUFFER_TOO_SMALL.
    m_currentCount = FPDISK_MAX_FINGERS;
    rc = getFPList(dev, ctx, m_currentList, &m_currentCount);
    if (rc != COSRET_OK) return rc;
    // `record` has room for one finger. With 0, 1 and 3 stored at the start and 0, 1, 2 and 3 now,
    // finger 2 is the one reported.
    uint64_t found = 1;
    return findDiff(m_currentList, m_currentCount, m_startList, m_startCount, record, &found);
}

COSRet FPAPI_DiskFinger::verifyFP(void* dev, void* ctx, const _COSAPI_VerifyFPMessage*) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    return command(m_transport, dev, ctx, FPDISK_CMD_VERIFY, nullptr, 0, nullptr);
}

COSRet FPAPI_DiskFinger::getVerifyFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam*,
                                          _COSAPI_VerifyFPResult* results, uint64_t* count) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    if (count == nullptr) return COSRET_ARGUMENTBAD;
    CmdSet_Kelvaq reply;
    // The matched indexes arrive as reply data, so this poll needs a receive buffer, unlike the
    // enrolment poll, which reads only a status.
    reply.resetInData();
    rc = poll(dev, ctx, &reply);
    if (rc != COSRET_OK) return rc;
    // The lambda runs only when `results` is given; with a null pointer putIndexes returns after
    // setting the count.
    return putIndexes(reply, results != nullptr, count, [results](uint64_t i, uint8_t index) {
        return COSAPI_InitFPRecord_Index(&results[i].record, index);
    });
}

COSRet FPAPI_DiskFinger::abortFP(void* dev, void* ctx) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    return command(m_transport, dev, ctx, FPDISK_CMD_ABORT, nullptr, 0, nullptr);
}

COSRet FPAPI_DiskFinger::calibrateFP(void* dev, void* ctx) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    // Only the status matters here, so the reply gets no receive buffer.
    CmdSet_Kelvaq reply;
    return command(m_transport, dev, ctx, FPDISK_CMD_CALIBRATE, nullptr, 0, &reply);
}

COSRet FPAPI_DiskFinger::getFPList(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    if (count == nullptr) return COSRET_ARGUMENTBAD;
    CmdSet_Kelvaq reply;
    reply.resetInData();
    rc = command(m_transport, dev, ctx, FPDISK_CMD_LIST, nullptr, 0, &reply);
    if (rc != COSRET_OK) return rc;
    // Same count contract as the verification poll; enrolment relies on it to fill its two
    // snapshots.
    return putIndexes(reply, records != nullptr, count, [records](uint64_t i, uint8_t index) {
        return COSAPI_InitFPRecord_Index(&records[i], index);
    });
}

COSRet FPAPI_DiskFinger::deleteFP(void* dev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    CmdSet_Kelvaq reply;
    // A null pointer means every finger, and `count` is then ignored. An empty selection has to be
    // a non-null pointer with count 0, which deletes nothing and returns OK.
    if (records == nullptr) return command(m_transport, dev, ctx, FPDISK_CMD_DELETE, nullptr, 0, &reply);
    for (uint64_t i = 0; i < count; ++i) {
        // Checked in turn: the fingers before a bad record are already gone. An index
        // the command byte cannot hold is refused rather than cut to another finger.
        if (!isIndex(&records[i]) || records[i].data.fingerIndex > 0xFF) return COSRET_ARGUMENTBAD;
        const uint8_t index = static_cast<uint8_t>(records[i].data.fingerIndex);
        rc = command(m_transport, dev, ctx, FPDISK_CMD_DELETE, &index, 1, &reply);
        if (rc != COSRET_OK) return rc;
    }
    return COSRET_OK;
}

COSRet FPAPI_DiskFinger::writeFPName(void* dev, void* ctx, const _COSAPI_FPRecord* record, const char* name) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    if (!isIndex(record) || name == nullptr) return COSRET_ARGUMENTBAD;
    // Bounds the index by the number of name records, which also keeps the offset within its two
    // bytes.
    if (record->data.fingerIndex >= FPDISK_NAME_RECORDS) return COSRET_ARGUMENTBAD;
    // strnlen: a name that does not end within the record is refused as too long.
    const size_t len = strnlen(name, FPDISK_NAME_MAX + 1);
    if (len > FPDISK_NAME_MAX) return COSRET_ARGUMENTBAD;
    // 37 bytes: four of address, one of length, 32 of name. The zero fill pads the name, so "abc"
    // is stored as 03, the three letters and 29 zeros; even a 31-byte name leaves a final zero.
    uint8_t data[4 + FPDISK_NAME_RECORD_LEN] = {};
    nameAddress(record->data.fingerIndex, data);
    data[4] = static_cast<uint8_t>(len);
    std::memcpy(data + 5, name, len);
    CmdSet_Kelvaq reply;
    return command(m_transport, dev, ctx, FPDISK_CMD_WRITE_NAME, data, sizeof(data), &reply);
}

COSRet FPAPI_DiskFinger::readFPName(void* dev, void* ctx, const _COSAPI_FPRecord* record, char* name,
                                    uint64_t* length) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    if (!isIndex(record) || name == nullptr || length == nullptr) return COSRET_ARGUMENTBAD;
    if (record->data.fingerIndex >= FPDISK_NAME_RECORDS) return COSRET_ARGUMENTBAD;
    uint8_t address[4];
    nameAddress(record->data.fingerIndex, address);
    CmdSet_Kelvaq reply;
    reply.resetInData();
    rc = command(m_transport, dev, ctx, FPDISK_CMD_READ_NAME, address, sizeof(address), &reply);
    if (rc != COSRET_OK) return rc;
    // One whole record whose name leaves room for its zero, or it is not a name record.
    if (reply.getInDataLen() != FPDISK_NAME_RECORD_LEN) return COSRET_RECEIVE_DATA_INVALID;
    const uint8_t h = reply.getInData()[0];
    // The length byte comes from the disk, so it is bounded before it drives the copy; a larger
    // value could read past the 33-byte record.
    if (h > FPDISK_NAME_MAX) return COSRET_RECEIVE_DATA_INVALID;
    // The room must include the terminating zero: a five-byte name needs 6.
    if (*length < static_cast<uint64_t>(h) + 1) return COSRET_BUFFER_TOO_SMALL;
    std::memcpy(name, reply.getInData() + 1, h);
    name[h] = '\0';  // the record's fill; written, so that the text always ends
    *length = static_cast<uint64_t>(h) + 1;
    return COSRET_OK;
}

COSRet FPAPI_DiskFinger::getFPVerifyState(void* dev, void* ctx, const _COSAPI_FPRecord* record, uint8_t* state) {
    return verifyStateOn(m_transport, dev, ctx, record, state);
}

COSRet FPAPI_DiskFinger::verifyStateOn(BaseAPIEx_Rulv* binding, void* dev, void* ctx,
                                       const _COSAPI_FPRecord* record, uint8_t* state) {
    // Checks the binding this call will use, which need not be the pointer held in m_transport.
    COSRet rc = COSAPI_Inner_CheckObject(binding, m_parser);
    if (rc != COSRET_OK) return rc;
    if (record == nullptr || state == nullptr) return COSRET_ARGUMENTBAD;
    // The index travels as index × 16 in one byte: 16 and above would name another finger.
    if (record->data.raw >= FPDISK_VERIFY_STATE_LIMIT) return COSRET_ARGUMENTBAD;
    // The index sits in the high four bits: finger 5 is sent as 0x50 and finger 15 as 0xF0.
    const uint8_t arg = static_cast<uint8_t>(record->data.raw << 4);
    CmdSet_Kelvaq reply;
    rc = command(binding, dev, ctx, FPDISK_CMD_VERIFY_STATE, &arg, 1, &reply);
    // "Not verified" is an answer, not an error, so the call returns OK with state 0. Callers must
    // look at *state as well as the return code; other failures leave *state unchanged.
    if (rc == COSRET_DEV_PIN_VERIFY_FAIL) {
        *state = 0;
        return COSRET_OK;
    }
    if (rc != COSRET_OK) return rc;
    *state = 1;
    return COSRET_OK;
}

// ---------------------------------------------------------------- the classes

FPAPI_FPDiskBase::FPAPI_FPDiskBase(BaseAPIEx_RulvTV* transport, bool secureChannel)
    : FPAPI_DiskFinger(transport, secureChannel) {}
FPAPI_FPDiskBase::~FPAPI_FPDiskBase() = default;
FPAPI_FPDiskType1::~FPAPI_FPDiskType1() = default;
FPAPI_FPDiskType2::~FPAPI_FPDiskType2() = default;
FPAPI_FPDiskType3::~FPAPI_FPDiskType3() = default;

FPAPI_RulvDisk::FPAPI_RulvDisk(BaseAPIEx_Rulv* transport) : FPAPI_DiskFinger(transport, true) {}
FPAPI_RulvDisk::~FPAPI_RulvDisk() = default;

// The same transport is kept twice: the base class uses it as a BaseAPIEx_Rulv, while the
// verification state query uses the BaseAPIEx_RulvTV pointer.
FPAPI_FPDiskKQVE::FPAPI_FPDiskKQVE(BaseAPIEx_RulvTV* transport) : FPAPI_RulvDisk(transport), m_transportKQVE(transport) {}
FPAPI_FPDiskKQVE::~FPAPI_FPDiskKQVE() = default;

COSRet FPAPI_FPDiskKQVE::enrollFP(void* dev, void* ctx, const _COSAPI_EnrollFPMessage* msg) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    if (msg == nullptr || !isIndex(&msg->record)) return COSRET_ARGUMENTBAD;
    // The target travels as one byte; a larger index would enroll another finger.
    if (msg->record.data.fingerIndex > 0xFF) return COSRET_ARGUMENTBAD;
    // Stored before the command is sent, so a failed start still replaces the index that a later
    // poll would report.
    m_enrollIndex = msg->record.data.fingerIndex;
    const uint8_t target = static_cast<uint8_t>(m_enrollIndex);
    return command(m_transport, dev, ctx, FPDISK_CMD_ENROLL, &target, 1, nullptr);
}

COSRet FPAPI_FPDiskKQVE::getEnrollFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam*,
                                          _COSAPI_FPRecord* record) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    CmdSet_Kelvaq reply;
    rc = poll(dev, ctx, &reply);
    if (rc != COSRET_OK) return rc;
    // The index reported is the one remembered at the start, not one read from the disk, so no
    // list comparison is needed. A null record is accepted when the caller wants only the status.
    return record ? COSAPI_InitFPRecord_Index(record, m_enrollIndex) : COSRET_OK;
}

COSRet FPAPI_FPDiskKQVE::getFPVerifyState(void* dev, void* ctx, const _COSAPI_FPRecord* record, uint8_t* state) {
    // command() takes its crypt parameters from the binding given here, so the whole exchange goes
    // through the one pointer.
    return verifyStateOn(m_transportKQVE, dev, ctx, record, state);
}
