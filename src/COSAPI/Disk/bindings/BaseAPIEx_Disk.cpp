/*
 * Moves disk commands between the callers' command objects and the SCSI transport. A command is
 * framed by the binding's CmdProtocal object, handed over in a write exchange, and its reply is
 * fetched by a read exchange and unwrapped. The RoruRudu and Rulv bindings share the block helpers
 * below and differ in their parameter records, read lengths and keys; each owns a DiskChannel,
 * whose key must be in place before a block is framed under its record. The SimpleDisk binding
 * uses the same wrapping and exchange helpers, but without channel or polling.
 */
#include "BaseAPIEx_Disk.h"

#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <new>

#include "COSCommon.h"
#include "COSKeyFile.h"
#include "CommTime.h"
#include "DeviceIo.h"

// ---------------------------------------------------------------- channel

DiskChannel::DiskChannel(const char* keyName) : m_keyName(keyName) {
    m_record.createBuffers();
    // Only the algorithm and mode are set at this point; the key stays null until prepare() loads
    // it, which is why m_loaded starts out false.
    m_record.setSymmKey(DISK_CRYPT_ALG, DISK_CRYPT_MODE, nullptr, 0, nullptr, 0);
}

DiskChannel::~DiskChannel() = default;

COSRet DiskChannel::prepare(const CmdCryptParam* crypt) {
    // The record is recognised by address, not by content. Null (a plain exchange) and a caller's
    // own record both leave here without touching the lock or the key file.
    if (crypt != &m_record) return COSRET_OK;
    // Holding the lock over both the test and the load makes threads that arrive together load the
    // key once; the later ones wait and then find m_loaded set.
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_loaded) return COSRET_OK;
    uint8_t key[DISKBLOCK_KEY_LEN];
    COSRet rc = COSCommon_GetKey(m_keyName, key, sizeof(key));
    if (rc == COSRET_OK) rc = m_record.setSymmKey(DISK_CRYPT_ALG, DISK_CRYPT_MODE, key, sizeof(key), nullptr, 0);
    // Wiped on failure as well as on success; OPENSSL_cleanse is used because a plain memset of a
    // dying local may be optimised away.
    OPENSSL_cleanse(key, sizeof(key));
    // Set only after both steps succeeded, so a missing key file entry is looked up again at the
    // next exchange.
    if (rc == COSRET_OK) m_loaded = true;
    return rc;
}

namespace {

// The read length of each block line.
uint64_t readLength(const ProtocalParam_RoruRudu& p) { return p.transferLength; }
// transferLength counts only when the flag is set: with the flag clear, a record saying 4096 still
// reads one block of DISKBLOCK_SIZE.
uint64_t readLength(const ProtocalParam_Rulv& p) { return p.useTransferLength ? p.transferLength : DISKBLOCK_SIZE; }

// A buffer of one exchange, wiped when it goes: a request may carry a PIN in the clear
// (the disks without a channel), a reply plain data. Empty when memory is short.
DiskBlockBytes buffer(uint64_t size) {
    // Failure is reported as an empty buffer, which callers turn into HOST_MEMORY. A size of 0
    // would look the same, so callers must ask for at least one byte.
    try {
        return DiskBlockBytes(size);
    } catch (const std::bad_alloc&) {
        return DiskBlockBytes();
    }
}

// One exchange handed to the transport in the given mode; a reply longer than the
// room given is refused (RECEIVE_DATA_INVALID).
COSRet exchange(void* dev, void* ctx, uint32_t mode, const uint8_t* request, uint64_t requestLen, uint8_t* reply,
                uint64_t* replyLen) {
    _deviceContext devctx;
    COSRet rc = BaseAPIEx::init_devctx(static_cast<const _cosDeviceContext*>(ctx), &devctx);
    if (rc != COSRET_OK) return rc;
    // Set after init_devctx, so that the direction of this exchange wins over whatever the options
    // record brought in.
    devctx.mode = mode;
    return BaseAPIEx::transfer(dev, &devctx, request, requestLen, reply, replyLen);
}

// A command wrapped into a fresh buffer of DISK_IO_BUFFER bytes.
COSRet wrap(CmdProtocal* framing, const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd,
            DiskBlockBytes& out, uint64_t* outLen) {
    out = buffer(DISK_IO_BUFFER);
    if (out.empty()) return COSRET_HOST_MEMORY;
    *outLen = DISK_IO_BUFFER;
    // outLen goes in as the room in the buffer and is used by the callers afterwards as the length
    // of the framed request.
    return framing->wrapCmd(crypt, param, cmd, out.data(), outLen);
}

// dataOut points at the flag inside the same record as param, and is raised before that record
// goes to the framing. The key is prepared before wrapping, so a key failure ends the call with
// nothing framed or sent.
COSRet blockOutput(CmdProtocal* framing, DiskChannel& channel, void* dev, void* ctx, const CmdCryptParam* crypt,
                   ProtocalParam* param, uint8_t* dataOut, const CmdSet* cmd) {
    *dataOut = 1;
    COSRet rc = channel.prepare(crypt);
    if (rc != COSRET_OK) return rc;
    DiskBlockBytes request;
    uint64_t requestLen = 0;
    rc = wrap(framing, crypt, param, cmd, request, &requestLen);
    if (rc != COSRET_OK) return rc;
    // A write fills nothing, but the transports want room to report into.
    auto reply = buffer(DISK_IO_BUFFER);
    if (reply.empty()) return COSRET_HOST_MEMORY;
    uint64_t replyLen = DISK_IO_BUFFER;
    return exchange(dev, ctx, DEVCTX_MODE_WRITE_ONLY, request.data(), requestLen, reply.data(), &replyLen);
}

// One read without unwrapping or key loading; blockInput prepares the channel before it comes
// here. The read is framed too: cmd goes through wrap to build the request, even when the caller
// means it as the place for the reply. The caller's param is modified, since dataOut is cleared
// for the read direction.
template <class P>
COSRet blockInputCore(CmdProtocal* framing, void* dev, void* ctx, const CmdCryptParam* crypt, P* param, CmdSet* cmd,
                      uint8_t* out, uint64_t* outLen) {
    param->dataOut = 0;
    DiskBlockBytes request;
    uint64_t requestLen = 0;
    COSRet rc = wrap(framing, crypt, param, cmd, request, &requestLen);
    if (rc != COSRET_OK) return rc;
    const uint64_t want = readLength(*param);
    // At least one byte, because an empty buffer means that memory ran out. For a read of 0 bytes
    // the buffer has one byte, but got still tells the transport that there is no room.
    auto reply = buffer(want ? want : 1);
    if (reply.empty()) return COSRET_HOST_MEMORY;
    uint64_t got = want;
    rc = exchange(dev, ctx, DEVCTX_MODE_READ_ONLY, request.data(), requestLen, reply.data(), &got);
    if (rc != COSRET_OK) return rc;
    if (out != nullptr) {
        // Tested before *outLen is touched: with 512 bytes received and *outLen at 256, the caller
        // gets BUFFER_TOO_SMALL and still sees 256. When out is null there is nothing to overrun,
        // and only the count is reported.
        if (got > *outLen) return COSRET_BUFFER_TOO_SMALL;
        if (got) std::memcpy(out, reply.data(), got);
    }
    *outLen = got;
    return COSRET_OK;
}

// Reads and unwraps until the disk gives something other than busy. Only DEV_RETURN_IDLE from the
// unwrapping leads to another read; success, a framing error or a transport failure ends the loop
// at once.
template <class P>
COSRet blockInput(CmdProtocal* framing, DiskChannel& channel, void* dev, void* ctx, const CmdCryptParam* crypt,
                  const CmdControlParam* control, P* param, CmdSet* reply) {
    if (param == nullptr) return COSRET_ARGUMENTBAD;
    COSRet rc = channel.prepare(crypt);
    if (rc != COSRET_OK) return rc;
    // Allocated once and reused by each round. Its size also caps the reply: more than
    // DISK_IO_BUFFER bytes comes back from blockInputCore as BUFFER_TOO_SMALL.
    auto received = buffer(DISK_IO_BUFFER);
    if (received.empty()) return COSRET_HOST_MEMORY;
    // A missing control record means polling; only a record with waitUntilReady at 0 asks for a
    // single read.
    const bool poll = control == nullptr || control->waitUntilReady != 0;
    const uint64_t start = CommUtil_GetTickCount();
    for (;;) {
        // The bound is checked before every read; the reads themselves are not counted.
        if (poll && CommUtil_GetTickCount() - start > DISK_BUSY_LIMIT_MS) return COSRET_DEV_TIMEOUT;
        // Reset in each round, because blockInputCore replaces it with the count received;
        // otherwise a short busy reply would shrink the room for the real one. As for the bound
        // above: at exactly 15000 ms one more read still starts, at 15001 the call gives up, so
        // the total can exceed the limit by the length of a read.
        uint64_t len = DISK_IO_BUFFER;
        rc = blockInputCore(framing, dev, ctx, crypt, param, reply, received.data(), &len);
        if (rc != COSRET_OK) return rc;
        rc = framing->unwrapCmd(crypt, param, received.data(), len, reply);
        if (!poll || rc != COSRET_DEV_RETURN_IDLE) return rc;
    }
}

}  // namespace

// ---------------------------------------------------------------- RoruRudu

BaseAPIEx_RoruRudu::BaseAPIEx_RoruRudu()
    : m_protocal(new (std::nothrow) CmdProtocal_RoruRudu()), m_channel(COSKEY_DISK_TRANSPORT_KEY_RORURUDU) {}

BaseAPIEx_RoruRudu::~BaseAPIEx_RoruRudu() {
    delete m_protocal;
}

COSRet BaseAPIEx_RoruRudu::sendOutput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam*,
                                      ProtocalParam_RoruRudu* param, const CmdSet* cmd) {
    // m_protocal is null when its nothrow allocation in the constructor failed; that case is
    // answered as ARGUMENTBAD here and in the other calls.
    if (m_protocal == nullptr || cmd == nullptr || param == nullptr) return COSRET_ARGUMENTBAD;
    return blockOutput(m_protocal, m_channel, dev, ctx, crypt, param, &param->dataOut, cmd);
}

COSRet BaseAPIEx_RoruRudu::sendInputCore(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam*,
                                         ProtocalParam_RoruRudu* param, CmdSet* cmd, uint8_t* out, uint64_t* outLen) {
    if (m_protocal == nullptr || outLen == nullptr || param == nullptr) return COSRET_ARGUMENTBAD;
    return blockInputCore(m_protocal, dev, ctx, crypt, param, cmd, out, outLen);
}

COSRet BaseAPIEx_RoruRudu::sendInput(void* dev, void* ctx, const CmdCryptParam* crypt,
                                     const CmdControlParam* control, ProtocalParam_RoruRudu* param, CmdSet* reply) {
    // A null param is caught in blockInput, before the channel or the device is used.
    if (m_protocal == nullptr) return COSRET_ARGUMENTBAD;
    return blockInput(m_protocal, m_channel, dev, ctx, crypt, control, param, reply);
}

COSRet BaseAPIEx_RoruRudu::sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt,
                                       const CmdControlParam* control, ProtocalParam_RoruRudu* param,
                                       const CmdSet* request, CmdSet* reply) {
    if (param == nullptr) return COSRET_ARGUMENTBAD;
    // Works on a copy, because the two halves need different command blocks and the helpers change
    // dataOut; the caller's record stays as it was. The caller's own cdb is not taken over.
    ProtocalParam_RoruRudu own;
    own.rawMode = param->rawMode;
    own.transferLength = param->transferLength;
    own.dataOut = param->dataOut;
    own.cdb = m_thirdPartyWrite;
    own.cdbLength = DISK_CDB_LEN;
    COSRet rc = sendOutput(dev, ctx, crypt, control, &own, request);
    if (rc != COSRET_OK) return rc;
    // Only the command block is switched to the read. dataOut, left at 1 by the write, is cleared
    // by blockInputCore.
    own.cdb = m_thirdPartyRead;
    own.cdbLength = DISK_CDB_LEN;
    // Changed only after the write, which is still framed with the caller's value. A caller's 4096
    // therefore applies to the write, while the reply is read as one block.
    own.transferLength = DISKBLOCK_SIZE;  // the reply block, whatever the caller asked
    return sendInput(dev, ctx, crypt, control, &own, reply);
}

// ---------------------------------------------------------------- Rulv

BaseAPIEx_Rulv::BaseAPIEx_Rulv()
    : m_protocal(new (std::nothrow) CmdProtocal_Rulv()), m_channel(COSKEY_DISK_TRANSPORT_KEY_RULV) {}

BaseAPIEx_Rulv::~BaseAPIEx_Rulv() {
    delete m_protocal;
}

COSRet BaseAPIEx_Rulv::sendOutput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam*,
                                  ProtocalParam_Rulv* param, const CmdSet* cmd) {
    if (m_protocal == nullptr || cmd == nullptr || param == nullptr) return COSRET_ARGUMENTBAD;
    return blockOutput(m_protocal, m_channel, dev, ctx, crypt, param, &param->dataOut, cmd);
}

COSRet BaseAPIEx_Rulv::sendInputCore(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam*,
                                     ProtocalParam_Rulv* param, CmdSet* cmd, uint8_t* out, uint64_t* outLen) {
    if (m_protocal == nullptr || outLen == nullptr || param == nullptr) return COSRET_ARGUMENTBAD;
    return blockInputCore(m_protocal, dev, ctx, crypt, param, cmd, out, outLen);
}

COSRet BaseAPIEx_Rulv::sendInput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                                 ProtocalParam_Rulv* param, CmdSet* reply) {
    if (m_protocal == nullptr) return COSRET_ARGUMENTBAD;
    return blockInput(m_protocal, m_channel, dev, ctx, crypt, control, param, reply);
}

COSRet BaseAPIEx_Rulv::sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                                   ProtocalParam_Rulv* param, const CmdSet* request, CmdSet* reply) {
    if (param == nullptr) return COSRET_ARGUMENTBAD;
    // As in the RoruRudu line, a copy protects the caller's record. Here useTransferLength and
    // transferLength are carried through to the read: with the flag set and 1024 given, the reply
    // read asks for 1024 bytes; with it clear, for one block.
    ProtocalParam_Rulv own;
    own.rawMode = param->rawMode;
    own.useTransferLength = param->useTransferLength;
    own.transferLength = param->transferLength;
    own.dataOut = param->dataOut;
    own.cdb = m_thirdPartyWrite;
    own.cdbLength = DISK_CDB_LEN;
    COSRet rc = sendOutput(dev, ctx, crypt, control, &own, request);
    if (rc != COSRET_OK) return rc;
    own.cdb = m_thirdPartyRead;
    own.cdbLength = DISK_CDB_LEN;
    return sendInput(dev, ctx, crypt, control, &own, reply);
}

BaseAPIEx_RulvTV::BaseAPIEx_RulvTV() {
    // The base constructor has already set the Rulv key name. Replacing it here works because no
    // key is read before the first enciphered exchange; once a key is loaded, a new name would
    // have no effect.
    setKeyName(COSKEY_DISK_TRANSPORT_KEY_RULVTV);
}

BaseAPIEx_RulvTV::~BaseAPIEx_RulvTV() = default;

// ---------------------------------------------------------------- SimpleDisk

BaseAPIEx_SimpleDisk::BaseAPIEx_SimpleDisk() : m_protocal(new (std::nothrow) CmdProtocal_SimpleDisk()) {}

BaseAPIEx_SimpleDisk::~BaseAPIEx_SimpleDisk() {
    delete m_protocal;
}

COSRet BaseAPIEx_SimpleDisk::sendOutput(void* dev, void* ctx, const CmdCryptParam*, const CmdControlParam*,
                                        ProtocalParam_SimpleDisk* param, const CmdSet* cmd) {
    if (m_protocal == nullptr || cmd == nullptr || param == nullptr) return COSRET_ARGUMENTBAD;
    DiskBlockBytes request;
    uint64_t requestLen = 0;
    // The null crypt record means loader commands are framed without a channel, so there is no key
    // to prepare and the caller's crypt is ignored.
    COSRet rc = wrap(m_protocal, nullptr, param, cmd, request, &requestLen);
    if (rc != COSRET_OK) return rc;
    auto reply = buffer(DISK_IO_BUFFER);
    if (reply.empty()) return COSRET_HOST_MEMORY;
    uint64_t replyLen = DISK_IO_BUFFER;
    return exchange(dev, ctx, DEVCTX_MODE_WRITE_ONLY, request.data(), requestLen, reply.data(), &replyLen);
}

COSRet BaseAPIEx_SimpleDisk::sendInput(void* dev, void* ctx, const CmdCryptParam*, const CmdControlParam*,
                                       ProtocalParam_SimpleDisk* param, CmdSet* cmd) {
    if (m_protocal == nullptr || param == nullptr) return COSRET_ARGUMENTBAD;
    DiskBlockBytes request;
    uint64_t requestLen = 0;
    // cmd serves twice: it is framed as the request here, and unwrapCmd below fills the same
    // object with the reply, so its request content should not be relied on afterwards.
    COSRet rc = wrap(m_protocal, nullptr, param, cmd, request, &requestLen);
    if (rc != COSRET_OK) return rc;
    auto reply = buffer(param->transferLength ? param->transferLength : 1);
    if (reply.empty()) return COSRET_HOST_MEMORY;
    uint64_t got = param->transferLength;
    rc = exchange(dev, ctx, DEVCTX_MODE_READ_ONLY, request.data(), requestLen, reply.data(), &got);
    if (rc != COSRET_OK) return rc;
    // The count actually received is passed on, not the length asked for, so the framing can judge
    // a short reply. A busy answer goes straight back to the caller.
    return m_protocal->unwrapCmd(nullptr, param, reply.data(), got, cmd);
}

COSRet BaseAPIEx_SimpleDisk::sendCommand(void*, void*, const CmdCryptParam*, const CmdControlParam*,
                                         ProtocalParam_SimpleDisk*, const CmdSet*, CmdSet*) {
    // Returns without looking at its arguments or the device; callers pair sendOutput and
    // sendInput themselves.
    return COSRET_NOT_SUPPORTED;
}
