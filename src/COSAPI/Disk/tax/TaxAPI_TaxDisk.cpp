/*
 * Wraps a disk's authentication, key and work mode functions as short APDU commands over a
 * BaseAPIEx_Rulv binding. The methods that talk to the disk call check(), validate arguments,
 * compose a request and pass it to transmit(), which sends it and turns the status word into a
 * result code. Replies of variable length go back through copyReply(); fixed ones are checked and
 * read in place. No result of an earlier command is kept in the object.
 */
#include "TaxAPI_TaxDisk.h"

#include <cstring>
#include <new>

#include "COSAPI_ObjectCheck.h"

namespace {

constexpr uint8_t kCla = 0x80;
constexpr uint64_t kLeAll = 256;  // sent as Le 00
// Lc is a single byte here, so a command carries at most 255 data bytes.
constexpr uint64_t kMaxLc = 0xFF;

enum : uint8_t {
    kInsChallenge = 0x84,
    kInsInitKey = 0xA0,
    kInsProtectPubKey = 0xA2,
    kInsExportKeys = 0xA4,
    kInsInternalAuth = 0xA6,
    kInsOpenOnline = 0xA8,
    kInsOpenOffline = 0xAC,
    kInsExternalAuth0 = 0xAE,
    kInsExternalAuth3 = 0xAF,
    kInsAuthState = 0xB0,
    kInsClearAuthState = 0xB6,
    kInsSetWorkMode = 0xB8,
    kInsGetWorkMode = 0xBA,
};

// Command data the APDU can carry: present when announced, within one Lc byte.
COSRet checkData(const uint8_t* data, uint64_t len) {
    // A null pointer with length 0 passes and stands for a command without data.
    if (len != 0 && data == nullptr) return COSRET_ARGUMENTBAD;
    if (len > kMaxLc) return COSRET_DATA_LEN_ERROR;
    return COSRET_OK;
}

}  // namespace

TaxAPI_TaxDisk::TaxAPI_TaxDisk(BaseAPIEx_Rulv* binding)
    : m_binding(binding), m_parser(new (std::nothrow) RecvParser_SKF()) {}

TaxAPI_TaxDisk::~TaxAPI_TaxDisk() { delete m_parser; }

// Has to run before transmit(), which dereferences the binding without a test of its own.
COSRet TaxAPI_TaxDisk::check() const { return COSAPI_Inner_CheckObject(m_binding, m_parser); }

// There are two layers of failure: the exchange itself, returned as it is, and the disk's status
// word, translated only once the exchange has worked. The reply buffer is reset first because
// sendCommand fills it. On any result but OK, callers must not use the reply.
COSRet TaxAPI_TaxDisk::transmit(void* dev, void* ctx, const CmdSet_UKey& request, CmdSet_UKey* reply) {
    COSRet rc = reply->resetInData();
    if (rc != COSRET_OK) return rc;
    ProtocalParam_Rulv param;
    CmdControlParam control;
    control.waitUntilReady = 1;
    rc = m_binding->sendCommand(dev, ctx, m_binding->getCryptParam(), &control, &param, &request, reply);
    if (rc != COSRET_OK) return rc;
    return RecvParser_SKF::receiveData2COSRet(reply->getSW());
}

// *outLen is the buffer's capacity on entry and the reply's size on success. A 100-byte reply for
// a 64-byte buffer gives BUFFER_TOO_SMALL and leaves 64 in place. Neither pointer is tested here,
// so callers check both.
COSRet TaxAPI_TaxDisk::copyReply(const CmdSet_UKey& reply, uint8_t* out, uint64_t* outLen) {
    const uint64_t n = reply.getInDataLen();
    if (n > *outLen) return COSRET_BUFFER_TOO_SMALL;
    if (n) std::memcpy(out, reply.getInData(), n);
    *outLen = n;
    return COSRET_OK;
}

// Common path of the commands that send data and return data. The reply's size is known only after
// the disk has answered, so BUFFER_TOO_SMALL means the command has already been carried out.
COSRet TaxAPI_TaxDisk::dataCommand(void* dev, void* ctx, uint8_t ins, const uint8_t* in, uint64_t len, uint8_t* out,
                                   uint64_t* outLen) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    if (out == nullptr || outLen == nullptr) return COSRET_ARGUMENTBAD;
    rc = checkData(in, len);
    if (rc != COSRET_OK) return rc;
    CmdSet_UKey request;
    request.compose(kCla, ins, 0x00, 0x00, in, len);
    CmdSet_UKey reply;
    rc = transmit(dev, ctx, request, &reply);
    if (rc != COSRET_OK) return rc;
    return copyReply(reply, out, outLen);
}

COSRet TaxAPI_TaxDisk::getChallenge(void* dev, void* ctx, uint8_t* out, uint64_t len) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    if (out == nullptr) return COSRET_ARGUMENTBAD;
    // 256 is the most a one-byte Le can ask for, since 00 stands for it.
    if (len > kLeAll) return COSRET_DATA_LEN_ERROR;
    CmdSet_UKey request;
    request.compose(kCla, kInsChallenge, 0x00, 0x00, len);
    CmdSet_UKey reply;
    rc = transmit(dev, ctx, request, &reply);
    if (rc != COSRET_OK) return rc;
    // A challenge of n bytes is n bytes: fewer would hand the caller bytes the disk
    // never sent, more are another command's answer. (Le 0 for a length of 0 asks for
    // 256 bytes, of which none are taken.)
    if (len && reply.getInDataLen() != len) return COSRET_RECEIVE_DATA_INVALID;
    if (len) std::memcpy(out, reply.getInData(), len);
    return COSRET_OK;
}

// The length must match exactly. Only the status counts; any data in the reply is dropped.
COSRet TaxAPI_TaxDisk::initKey(void* dev, void* ctx, uint8_t* data, uint64_t len) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    if (data == nullptr || len != TAXDISK_KEY_LEN) return COSRET_ARGUMENTBAD;
    CmdSet_UKey request;
    request.compose(kCla, kInsInitKey, 0x00, 0x00, data, len);
    CmdSet_UKey reply;
    return transmit(dev, ctx, request, &reply);
}

COSRet TaxAPI_TaxDisk::importManagePubKey(void*, void*, const uint8_t*, uint64_t) { return COSRET_NOT_SUPPORTED; }

COSRet TaxAPI_TaxDisk::readProtectPubKey(void* dev, void* ctx, uint8_t* out, uint64_t* len) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    if (out == nullptr || len == nullptr) return COSRET_ARGUMENTBAD;
    CmdSet_UKey request;
    // The largest Le is asked for because the key's size is not known beforehand; copyReply() then
    // reports the real one.
    request.compose(kCla, kInsProtectPubKey, 0x00, 0x00, kLeAll);
    CmdSet_UKey reply;
    rc = transmit(dev, ctx, request, &reply);
    if (rc != COSRET_OK) return rc;
    return copyReply(reply, out, len);
}

// The key kind goes into P1, and a value above TAXDISK_MAX_KEY_KIND is refused before anything is
// sent.
COSRet TaxAPI_TaxDisk::exportKeys(void* dev, void* ctx, uint8_t which, uint8_t* out, uint64_t* len) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    if (out == nullptr || len == nullptr || which > TAXDISK_MAX_KEY_KIND) return COSRET_ARGUMENTBAD;
    CmdSet_UKey request;
    request.compose(kCla, kInsExportKeys, which, 0x00, kLeAll);
    CmdSet_UKey reply;
    rc = transmit(dev, ctx, request, &reply);
    if (rc != COSRET_OK) return rc;
    return copyReply(reply, out, len);
}

// This and the two open commands below differ only in the instruction byte; dataCommand() does the
// checks and the copying for all three.
COSRet TaxAPI_TaxDisk::internalAuth(void* dev, void* ctx, const uint8_t* in, uint64_t len, uint8_t* out,
                                    uint64_t* outLen) {
    return dataCommand(dev, ctx, kInsInternalAuth, in, len, out, outLen);
}

COSRet TaxAPI_TaxDisk::openDiskOnline(void* dev, void* ctx, const uint8_t* in, uint64_t len, uint8_t* out,
                                      uint64_t* outLen) {
    return dataCommand(dev, ctx, kInsOpenOnline, in, len, out, outLen);
}

COSRet TaxAPI_TaxDisk::openDiskOffline(void* dev, void* ctx, const uint8_t* in, uint64_t len, uint8_t* out,
                                       uint64_t* outLen) {
    return dataCommand(dev, ctx, kInsOpenOffline, in, len, out, outLen);
}

// The first buffer and its length are not read; only b is sent. The key index selects the
// instruction, 0 giving 0xAE and 3 giving 0xAF, while other indexes are refused.
COSRet TaxAPI_TaxDisk::externalAuth(void* dev, void* ctx, uint8_t keyIndex, const uint8_t*, uint64_t,
                                    const uint8_t* b, uint64_t bLen) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    if (keyIndex != 0 && keyIndex != 3) return COSRET_ARGUMENTBAD;
    rc = checkData(b, bLen);
    if (rc != COSRET_OK) return rc;
    CmdSet_UKey request;
    request.compose(kCla, keyIndex == 0 ? kInsExternalAuth0 : kInsExternalAuth3, 0x00, 0x00, b, bLen);
    CmdSet_UKey reply;
    return transmit(dev, ctx, request, &reply);
}

// One command fetches the states together, one byte each, and which picks a byte from the reply.
// It does not travel to the disk.
COSRet TaxAPI_TaxDisk::getAuthState(void* dev, void* ctx, uint32_t which, uint32_t* state) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    if (state == nullptr) return COSRET_ARGUMENTBAD;
    CmdSet_UKey request;
    request.compose(kCla, kInsAuthState, 0x00, 0x00, kLeAll);
    CmdSet_UKey reply;
    rc = transmit(dev, ctx, request, &reply);
    if (rc != COSRET_OK) return rc;
    if (which >= TAXDISK_AUTH_STATES) return COSRET_ARGUMENTBAD;
    // The reply must reach past the chosen byte: index 2 needs at least 3 bytes.
    if (reply.getInDataLen() <= which) return COSRET_RECEIVE_DATA_INVALID;
    *state = reply.getInData()[which];
    return COSRET_OK;
}

COSRet TaxAPI_TaxDisk::clearAuthState(void* dev, void* ctx) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    CmdSet_UKey request;
    request.compose(kCla, kInsClearAuthState, 0x00, 0x00, kLeAll);
    CmdSet_UKey reply;
    return transmit(dev, ctx, request, &reply);
}

// The mode travels as one data byte and its range is not checked here, so an unsupported value
// shows up only through the disk's status word.
COSRet TaxAPI_TaxDisk::setWorkMode(void* dev, void* ctx, uint8_t mode) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    const uint8_t data[1] = {mode};
    CmdSet_UKey request;
    request.compose(kCla, kInsSetWorkMode, 0x00, 0x00, data, sizeof data);
    CmdSet_UKey reply;
    return transmit(dev, ctx, request, &reply);
}

COSRet TaxAPI_TaxDisk::getWorkMode(void* dev, void* ctx, uint8_t* mode) {
    COSRet rc = check();
    if (rc != COSRET_OK) return rc;
    if (mode == nullptr) return COSRET_ARGUMENTBAD;
    CmdSet_UKey request;
    request.compose(kCla, kInsGetWorkMode, 0x00, 0x00, 1);
    CmdSet_UKey reply;
    rc = transmit(dev, ctx, request, &reply);
    if (rc != COSRET_OK) return rc;
    // One byte was requested and at least one must arrive, otherwise *mode stays untouched.
    if (reply.getInDataLen() < 1) return COSRET_RECEIVE_DATA_INVALID;
    *mode = reply.getInData()[0];
    return COSRET_OK;
}
