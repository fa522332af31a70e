/*
 * Runs the production-control key's operations: usage counters, ciphers, RSA and the handing out
 * of a private key. Public methods check their objects and arguments, then send short APDUs
 * through one shared exchange, which merges transport errors and the card's status word into one
 * result. A public key or signature arrives in two halves; the command fetching the second names
 * no key, so it must directly follow the command that produced the first, with nothing else sent
 * to the device in between.
 */
#include "ProdCtrlAPI_CCID.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "CmdSet_UKey.h"
#include "DevAPI_PassThrough.h"

namespace {

// One short APDU and its status word. `reply` gets the receive buffer unless it is a
// status-only command.
COSRet exchange(BaseAPIEx_CCIDKey* base, void* dev, void* ctx, const CmdSet_UKey& request, CmdSet_UKey* reply,
                bool wantData = true) {
    // The buffer must be there before the command goes out; if it cannot be had, nothing is sent.
    if (wantData) {
        const COSRet rc = reply->resetInData();
        if (rc != COSRET_OK) return rc;
    }
    ProtocalParam_CCIDKey param;
    const COSRet rc = base->sendCommand(dev, ctx, nullptr, nullptr, &param, &request, reply);
    if (rc != COSRET_OK) return rc;
    // Reached only when the transport succeeded, so the status word read here comes from this
    // exchange.
    return RecvParser_SKF::receiveData2COSRet(reply->getSW());
}

// The counter number travels in P1 as one byte; the callers limit its range before the cast.
COSRet usageCount(BaseAPIEx_CCIDKey* base, void* dev, void* ctx, uint64_t which, uint64_t* count) {
    CmdSet_UKey request;
    COSRet rc = request.compose(0x00, 0xB1, static_cast<uint8_t>(which), 0x00, 4);
    if (rc != COSRET_OK) return rc;
    CmdSet_UKey reply;
    rc = exchange(base, dev, ctx, request, &reply);
    if (rc != COSRET_OK) return rc;
    // Guards the reads of d[0] to d[3]; a longer reply is accepted and its extra bytes are
    // ignored.
    if (reply.getInDataLen() < 4) return COSRET_RECEIVE_DATA_INVALID;
    // The count is big-endian: 00 00 01 2C gives 300. Widening each byte before its shift keeps a
    // high first byte from reaching the sign bit of an int.
    const uint8_t* d = reply.getInData();
    *count = static_cast<uint64_t>(d[0]) << 24 | static_cast<uint64_t>(d[1]) << 16 | static_cast<uint64_t>(d[2]) << 8 |
             d[3];
    return COSRET_OK;
}

// A command with data whose reply data go to the caller.
COSRet dataCommand(BaseAPIEx_CCIDKey* base, void* dev, void* ctx, uint8_t cla, uint8_t ins, const uint8_t* in,
                   uint64_t len, uint8_t* out, uint64_t* outLen) {
    CmdSet_UKey request;
    COSRet rc = request.compose(cla, ins, 0x00, 0x00, in, len);
    if (rc != COSRET_OK) return rc;
    CmdSet_UKey reply;
    rc = exchange(base, dev, ctx, request, &reply);
    if (rc != COSRET_OK) return rc;
    // The copy comes after the exchange, so a call that only asks for the length still has the
    // card carry out the command.
    return DevAPI_CopyOut(reply.getInData(), reply.getInDataLen(), out, outLen);
}

// The second half of an RSA result: 80 C2 00 00 00, exactly 128 bytes.
COSRet secondHalf(BaseAPIEx_CCIDKey* base, void* dev, void* ctx, uint8_t* into) {
    CmdSet_UKey request;
    COSRet rc = request.compose(0x80, 0xC2, 0x00, 0x00, 0);
    if (rc != COSRET_OK) return rc;
    CmdSet_UKey reply;
    rc = exchange(base, dev, ctx, request, &reply);
    if (rc != COSRET_OK) return rc;
    // The exact length matters for the copy: `into` is the second half of a caller's array and has
    // room for no more.
    if (reply.getInDataLen() != PRODCTRL_RSA_HALF) return COSRET_RECEIVE_DATA_INVALID;
    std::memcpy(into, reply.getInData(), PRODCTRL_RSA_HALF);
    return COSRET_OK;
}

}  // namespace

ProdCtrlAPI_Common::ProdCtrlAPI_Common(BaseAPIEx_CCIDKey* base)
    : m_base(base), m_parser(new (std::nothrow) RecvParser_SKF()) {}

ProdCtrlAPI_Common::~ProdCtrlAPI_Common() {
    delete m_parser;
}

// The binding is tested first, so with both objects absent the result is BASEAPI_INVALID.
COSRet ProdCtrlAPI_Common::checkObjects() const {
    if (m_base == nullptr) return COSRET_BASEAPI_INVALID;
    if (m_parser == nullptr) return COSRET_RECVPARSER_INVALID;
    return COSRET_OK;
}

COSRet ProdCtrlAPI_Common::getUsageCount(void* dev, void* ctx, uint64_t which, uint64_t* count) {
    const COSRet rc = checkObjects();
    if (rc != COSRET_OK) return rc;
    // Only counters 0 and 1 exist for this key.
    if (count == nullptr || which > 1) return COSRET_ARGUMENTBAD;
    return usageCount(m_base, dev, ctx, which, count);
}

// The two unnamed arguments do not reach the card: the header is 80 B2 00 00 whatever they hold.
COSRet ProdCtrlAPI_Common::des3(void* dev, void* ctx, uint8_t, uint64_t, const uint8_t* in, uint64_t len,
                                uint8_t* out, uint64_t* outLen) {
    const COSRet rc = checkObjects();
    if (rc != COSRET_OK) return rc;
    if (in == nullptr || outLen == nullptr) return COSRET_ARGUMENTBAD;
    return dataCommand(m_base, dev, ctx, 0x80, 0xB2, in, len, out, outLen);
}

// Shares the instruction byte B3 with rsaGetPubKey; the class byte, 80 here and 00 there, tells
// the commands apart.
COSRet ProdCtrlAPI_Common::aes256(void* dev, void* ctx, uint8_t, uint64_t, const uint8_t* in, uint64_t len,
                                  uint8_t* out, uint64_t* outLen) {
    const COSRet rc = checkObjects();
    if (rc != COSRET_OK) return rc;
    if (in == nullptr || outLen == nullptr) return COSRET_ARGUMENTBAD;
    return dataCommand(m_base, dev, ctx, 0x80, 0xB3, in, len, out, outLen);
}

COSRet ProdCtrlAPI_Common::rsaGetPubKey(void* dev, void* ctx, uint64_t keyIndex, uint8_t* out, uint64_t* len) {
    COSRet rc = checkObjects();
    if (rc != COSRET_OK) return rc;
    if (len == nullptr) return COSRET_ARGUMENTBAD;
    uint8_t key[PRODCTRL_RSA_SIZE] = {};
    CmdSet_UKey request;
    // The key index goes into P1, which has room for one byte.
    rc = request.compose(0x00, 0xB3, static_cast<uint8_t>(keyIndex), 0x00, 0);
    if (rc != COSRET_OK) return rc;
    CmdSet_UKey reply;
    rc = exchange(m_base, dev, ctx, request, &reply);
    if (rc != COSRET_OK) return rc;
    // Four leading bytes, then the first half of the key.
    if (reply.getInDataLen() != 4 + PRODCTRL_RSA_HALF) return COSRET_RECEIVE_DATA_INVALID;
    // Of the 132 bytes received, bytes 4 to 131 become the start of the key; the four leading ones
    // are dropped.
    std::memcpy(key, reply.getInData() + 4, PRODCTRL_RSA_HALF);
    // Both halves are gathered in the local array, so a failure here leaves the caller's buffer
    // untouched.
    rc = secondHalf(m_base, dev, ctx, key + PRODCTRL_RSA_HALF);
    if (rc != COSRET_OK) return rc;
    return DevAPI_CopyOut(key, sizeof key, out, len);
}

COSRet ProdCtrlAPI_Common::rsaPrvSign(void* dev, void* ctx, uint64_t keyIndex, const uint8_t* in, uint64_t len,
                                      uint8_t* sig, uint64_t* sigLen) {
    COSRet rc = checkObjects();
    if (rc != COSRET_OK) return rc;
    if (in == nullptr || sigLen == nullptr) return COSRET_ARGUMENTBAD;
    uint8_t signature[PRODCTRL_RSA_SIZE] = {};
    CmdSet_UKey request;
    // Unlike the public key, this command carries the caller's data, and compose decides whether
    // their length is acceptable before anything is sent.
    rc = request.compose(0x00, 0xA2, static_cast<uint8_t>(keyIndex), 0x00, in, len);
    if (rc != COSRET_OK) return rc;
    CmdSet_UKey reply;
    rc = exchange(m_base, dev, ctx, request, &reply);
    if (rc != COSRET_OK) return rc;
    // The signature's first half comes without leading bytes, so the reply must be exactly one
    // half long.
    if (reply.getInDataLen() != PRODCTRL_RSA_HALF) return COSRET_RECEIVE_DATA_INVALID;
    std::memcpy(signature, reply.getInData(), PRODCTRL_RSA_HALF);
    rc = secondHalf(m_base, dev, ctx, signature + PRODCTRL_RSA_HALF);
    if (rc != COSRET_OK) return rc;
    return DevAPI_CopyOut(signature, sizeof signature, sig, sigLen);
}

COSRet ProdCtrlAPI_Common::rsaPubVerify(void* dev, void* ctx, uint64_t keyIndex, const uint8_t* data, uint64_t len,
                                        const uint8_t* sig, uint64_t sigLen) {
    COSRet rc = checkObjects();
    if (rc != COSRET_OK) return rc;
    // The signature is sent in two equal parts, so an odd length is refused before the card sees
    // anything.
    if (data == nullptr || sig == nullptr || sigLen % 2 != 0) return COSRET_ARGUMENTBAD;
    const uint64_t half = sigLen / 2;
    // P2 numbers the steps: 0 carries the data, 1 and 2 the halves of the signature. With sigLen
    // 256 the halves are bytes 0 to 127 and 128 to 255.
    const struct {
        uint8_t p2;
        const uint8_t* bytes;
        uint64_t length;
    } steps[] = {{0x00, data, len}, {0x01, sig, half}, {0x02, sig + half, half}};
    // The order is fixed, and the first failure ends the run. OK therefore means that the card
    // accepted all three steps; its verdict on the signature comes as a status word, not as data.
    for (const auto& step : steps) {
        CmdSet_UKey request;
        rc = request.compose(0x00, 0xA6, static_cast<uint8_t>(keyIndex), step.p2, step.bytes, step.length);
        if (rc != COSRET_OK) return rc;
        CmdSet_UKey reply;  // status only: no receive buffer
        rc = exchange(m_base, dev, ctx, request, &reply, false);
        if (rc != COSRET_OK) return rc;
    }
    return COSRET_OK;
}

COSRet ProdCtrlAPI_Common::secureDataConvert(void* dev, void* ctx, const uint8_t* in, uint64_t len, uint8_t* out,
                                             uint64_t* outLen) {
    const COSRet rc = checkObjects();
    if (rc != COSRET_OK) return rc;
    if (in == nullptr || outLen == nullptr) return COSRET_ARGUMENTBAD;
    // Takes the same path as the ciphers, but with class byte 00.
    return dataCommand(m_base, dev, ctx, 0x00, 0xA8, in, len, out, outLen);
}

COSRet ProdCtrlAPI_Common::secureGetPrvKey(void* dev, void* ctx, uint8_t* out, uint64_t* len) {
    COSRet rc = checkObjects();
    if (rc != COSRET_OK) return rc;
    if (len == nullptr) return COSRET_ARGUMENTBAD;
    CmdSet_UKey request;
    rc = request.compose(0x00, 0xAA, 0x00, 0x00, 0);
    if (rc != COSRET_OK) return rc;
    CmdSet_UKey reply;
    rc = exchange(m_base, dev, ctx, request, &reply);
    // No early return from here on: a failed exchange or copy must still reach the wipe below.
    if (rc == COSRET_OK) rc = DevAPI_CopyOut(reply.getInData(), reply.getInDataLen(), out, len);
    // Clears the whole receive buffer rather than just the received length, before the reply
    // object goes away. The pointer can be null when the buffer could not be set up. The copy in
    // `out` is the caller's to wipe.
    if (reply.getInData() != nullptr) OPENSSL_cleanse(reply.getInData(), CMDSET_INDATA_CAPACITY);
    return rc;
}

// Holds its own parser, released in the destructor; the binding stays the caller's.
ProdCtrlAPI_R176::ProdCtrlAPI_R176(BaseAPIEx_CCIDKey* base)
    : m_base(base), m_parser(new (std::nothrow) RecvParser_SKF()) {}

ProdCtrlAPI_R176::~ProdCtrlAPI_R176() {
    delete m_parser;
}

COSRet ProdCtrlAPI_R176::getUsageCount(void* dev, void* ctx, uint64_t which, uint64_t* count) {
    if (m_base == nullptr) return COSRET_BASEAPI_INVALID;
    if (m_parser == nullptr) return COSRET_RECVPARSER_INVALID;
    // Only counter 0 is accepted here, where ProdCtrlAPI_Common also takes 1.
    if (count == nullptr || which != 0) return COSRET_ARGUMENTBAD;
    return usageCount(m_base, dev, ctx, which, count);
}

COSRet ProdCtrlAPI_R176::aes256(void* dev, void* ctx, uint8_t, uint64_t, const uint8_t* in, uint64_t len,
                                uint8_t* out, uint64_t* outLen) {
    if (m_base == nullptr) return COSRET_BASEAPI_INVALID;
    if (m_parser == nullptr) return COSRET_RECVPARSER_INVALID;
    if (in == nullptr || outLen == nullptr) return COSRET_ARGUMENTBAD;
    // The same command as ProdCtrlAPI_Common::aes256, so a change to dataCommand affects both
    // classes.
    return dataCommand(m_base, dev, ctx, 0x80, 0xB3, in, len, out, outLen);
}
