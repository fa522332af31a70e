/*
 * Turns command objects into the bytes a disk transport sends, and received bytes into reply
 * objects. On the two block lines the dispatchers pick a static function by the object's kind
 * name; it checks its arguments, reduces the line's record to a common view and hands over to
 * shared helpers. Outgoing data are built into a block, enciphered when a channel record is given,
 * and placed behind the CDB; replies are deciphered, tested for the busy marker, parsed and
 * stored. The third line carries a single kind and builds its own CDB. Each call depends only on
 * its arguments.
 */
#include "CmdProtocal_Disk.h"

#include <cstring>
#include <new>
#include <type_traits>

CmdProtocal_RoruRudu::~CmdProtocal_RoruRudu() = default;
CmdProtocal_Rulv::~CmdProtocal_Rulv() = default;
CmdProtocal_SimpleDisk::~CmdProtocal_SimpleDisk() = default;

namespace {

// Every buffer here may hold a PIN, a key or a plain block: wiped when given back.
using Bytes = DiskBlockBytes;

// The two block lines differ only in their record types; the work is done on a view.
template <class P>
bool viewOf(const P* p, DiskFrameParam* v) {
    // A record of another line arrives here as null, because the dispatcher's dynamic_cast has
    // failed, so it gets the same ARGUMENTBAD from the callers as a missing record or a missing
    // CDB.
    if (p == nullptr || p->cdb == nullptr) return false;
    v->rawMode = p->rawMode != 0;
    v->dataOut = p->dataOut != 0;
    v->cdb = p->cdb;
    v->cdbLength = p->cdbLength;
    return true;
}

// The output stage: CDB length byte, CDB, data-out part.
COSRet emit(const uint8_t* cdb, uint64_t cdbLength, const uint8_t* dataOut, uint64_t dataLen, uint8_t* out,
            uint64_t* outLen) {
    // For example, a 16-byte CDB with 512 bytes of data-out takes 1 + 16 + 512 = 529 bytes, and a
    // read with the same CDB takes 17.
    const uint64_t total = 1 + cdbLength + dataLen;
    if (out == nullptr) {
        *outLen = total;
        return COSRET_OK;
    }
    // *outLen is read as the room of `out` only from here on; a length query may come in with any
    // value in it.
    if (*outLen < total) return COSRET_BUFFER_TOO_SMALL;
    out[0] = static_cast<uint8_t>(cdbLength);
    // Both copies are skipped at length zero because memcpy must not be given a null pointer even
    // for no bytes, and dataOut is null for an APDU read.
    if (cdbLength) std::memcpy(out + 1, cdb, cdbLength);
    if (dataLen) std::memcpy(out + 1 + cdbLength, dataOut, dataLen);
    *outLen = total;
    return COSRET_OK;
}

// Enciphers a data-out part in place when a channel record is given; the plain block
// it swaps out is wiped when `sealed` goes.
COSRet cipherOut(const CmdCryptParam* crypt, Bytes& part) {
    if (crypt == nullptr) return COSRET_OK;
    Bytes sealed;
    COSRet rc = DiskBlock_Cipher(crypt, part.data(), part.size(), true, sealed);
    if (rc != COSRET_OK) return rc;
    // The swap happens only after the cipher has succeeded, so `part` never holds a half-finished
    // result.
    part.swap(sealed);
    return COSRET_OK;
}

COSRet emitPart(const DiskFrameParam& v, const Bytes& part, uint8_t* out, uint64_t* outLen) {
    return emit(v.cdb, v.cdbLength, part.data(), part.size(), out, outLen);
}

// A command byte and its data in a command block (or, in raw mode, byte for byte).
COSRet wrapBlock(const CmdCryptParam* crypt, const DiskFrameParam& v, bool honourRaw, uint8_t command,
                 const uint8_t* data, uint64_t n, uint8_t* out, uint64_t* outLen) {
    // Stays empty for a read: the command byte and data are then not looked at, and what goes out
    // is the CDB length byte and the CDB.
    Bytes part;
    if (v.dataOut) {
        COSRet rc = COSRET_OK;
        // Only the Kelvaq kind passes honourRaw as true. An APDU is put into a command block even
        // when the record asks for raw mode. In raw mode the command byte is not sent, since
        // `part` takes the data alone.
        if (honourRaw && v.rawMode) {
            try {
                part.assign(data, data + n);
            } catch (const std::bad_alloc&) {
                return COSRET_HOST_MEMORY;
            }
        } else {
            rc = DiskBlock_BuildCommand(command, data, n, part);
        }
        if (rc != COSRET_OK) return rc;
        // Enciphering has to wait until the block is complete, so that it covers the block's
        // framing as well as the data. The CDB stays plain, because it is added afterwards.
        rc = cipherOut(crypt, part);
        if (rc != COSRET_OK) return rc;
    }
    return emitPart(v, part, out, outLen);
}

// The smart-card kinds: the kind's APDU as the data of command byte 0x00.
template <class K>
COSRet wrapApdu(const CmdCryptParam* crypt, const DiskFrameParam& v, const K* cmd, uint8_t* out, uint64_t* outLen) {
    // A read leaves before the APDU is serialized, so a command object that could not be
    // serialized does no harm to it.
    if (!v.dataOut) return emit(v.cdb, v.cdbLength, nullptr, 0, out, outLen);
    uint64_t need = 0;
    // The first call, with a null buffer, asks for the size; the second fills the buffer. `need`
    // is passed in again as the room, and the value it holds after the second call is the length
    // that goes into the block.
    COSRet rc = cmd->serialize(nullptr, &need);
    if (rc != COSRET_OK) return rc;
    Bytes apdu;
    try {
        apdu.resize(need);
    } catch (const std::bad_alloc&) {
        return COSRET_HOST_MEMORY;
    }
    rc = cmd->serialize(apdu.data(), &need);
    if (rc != COSRET_OK) return rc;
    return wrapBlock(crypt, v, false, 0x00, apdu.data(), need, out, outLen);
}

COSRet wrapStream(const CmdCryptParam* crypt, const DiskFrameParam& v, const CmdSet_BinStream* cmd, uint8_t* out,
                  uint64_t* outLen) {
    Bytes part;
    // rawMode is not consulted for streams: a write puts the data into a stream block whatever the
    // record says.
    if (v.dataOut) {
        COSRet rc = DiskBlock_BuildStream(cmd->getData(), cmd->getDataLen(), part);
        if (rc != COSRET_OK) return rc;
        rc = cipherOut(crypt, part);
        if (rc != COSRET_OK) return rc;
    }
    return emitPart(v, part, out, outLen);
}

// Tells unwrapBlock how to hand over a reply. Short and extended APDUs share Apdu, which splits
// the status word off; ApduBin leaves it at the end of the data; Stream also keeps the reply
// header.
enum class ReplyKind { Kelvaq, Apdu, ApduBin, Stream };

// Deciphers when asked, then checks the reply block and fills the reply object.
COSRet unwrapBlock(const CmdCryptParam* crypt, const DiskFrameParam& v, const uint8_t* in, uint64_t inLen,
                   CmdSet* reply, ReplyKind kind) {
    // Holds the deciphered reply, or a copy of the received bytes when there is no channel, so
    // that the steps below work on one buffer in both cases.
    Bytes plain;
    if (crypt != nullptr) {
        COSRet rc = DiskBlock_Cipher(crypt, in, inLen, false, plain);
        if (rc != COSRET_OK) return rc;
    } else {
        try {
            plain.assign(in, in + inLen);
        } catch (const std::bad_alloc&) {
            return COSRET_HOST_MEMORY;
        }
    }
    // A raw reply is the caller's to read, busy marker or not.
    if (kind == ReplyKind::Kelvaq && v.rawMode) return reply->fillInData(plain.data(), plain.size());
    // The marker is looked for in the deciphered bytes and ahead of the parser, so a busy disk is
    // reported as DEV_RETURN_IDLE and not as whatever the parser would make of that reply.
    if (DiskBlock_IsBusy(plain.data(), plain.size())) return COSRET_DEV_RETURN_IDLE;
    DiskReplyView r;
    COSRet rc = DiskBlock_ParseReply(plain.data(), plain.size(), &r);
    if (rc != COSRET_OK) return rc;
    switch (kind) {
    case ReplyKind::Kelvaq: {
        // The unchecked cast holds because ReplyKind::Kelvaq is passed only by the two
        // unwrapCmd_Kelvaq functions, whose reply parameter is already a CmdSet_Kelvaq. A new
        // caller must keep kind and object type in step.
        auto* k = static_cast<CmdSet_Kelvaq*>(reply);
        k->setCommand(r.command);
        k->setStatus(r.status);
        return k->fillInData(r.data, r.dataLen);
    }
    case ReplyKind::Apdu: {
        // The status word is the data's last two bytes; a reply without room for it
        // is not a response APDU.
        if (r.dataLen < 2) return COSRET_RECEIVE_DATA_INVALID;
        auto* a = static_cast<CmdSet_APDU*>(reply);
        // The status word is big-endian. With reply data 01 02 90 00, dataLen is 4, the status
        // word becomes 0x9000 and two bytes, 01 02, are stored. With dataLen 2 the reply is a
        // status word alone and the stored length is 0.
        a->setSW(static_cast<uint16_t>(r.data[r.dataLen - 2] << 8 | r.data[r.dataLen - 1]));
        return a->fillInData(r.data, r.dataLen - 2);
    }
    case ReplyKind::ApduBin:
        // No minimum length applies here, since nothing is split off.
        return reply->fillInData(r.data, r.dataLen);
    case ReplyKind::Stream:
        // Header, length and data, without the CRC.
        return reply->fillInData(plain.data(), DISKREPLY_HEADER_LEN + r.dataLen);
    }
    // Each of the four kinds returns inside the switch, so this is reached only with a value that
    // is none of the enumerators.
    return COSRET_ARGUMENTBAD;
}

template <class P>
COSRet unwrapChecked(const CmdCryptParam* crypt, P* param, const uint8_t* in, uint64_t inLen, CmdSet* reply,
                     ReplyKind kind) {
    if (in == nullptr || param == nullptr || reply == nullptr) return COSRET_ARGUMENTBAD;
    // The record is copied without viewOf, so a null cdb is accepted here. Of this view the reply
    // path reads only rawMode, but the record itself must be present even for kinds that ignore
    // that flag.
    DiskFrameParam v{param->rawMode != 0, param->dataOut != 0, param->cdb, param->cdbLength};
    return unwrapBlock(crypt, v, in, inLen, reply, kind);
}

// The per-kind wrap functions of both block lines.
template <class P>
COSRet wrapKelvaq(const CmdCryptParam* crypt, P* param, const CmdSet_Kelvaq* cmd, uint8_t* out, uint64_t* outLen) {
    DiskFrameParam v;
    // `v` has no initial values and is filled only when viewOf returns true. Since viewOf is the
    // last test of the condition, code past this line can rely on all four fields.
    if (cmd == nullptr || outLen == nullptr || !viewOf(param, &v)) return COSRET_ARGUMENTBAD;
    // A length without bytes is refused before the raw copy or the block builder would read
    // through the null pointer. The test does not look at the direction, so it holds for reads
    // too.
    if (cmd->getDataLen() != 0 && cmd->getData() == nullptr) return COSRET_ARGUMENTBAD;
    return wrapBlock(crypt, v, true, cmd->getCommand(), cmd->getData(), cmd->getDataLen(), out, outLen);
}

// K stands for one of the three smart-card kinds. All that is asked of it is a serialize(buffer,
// length) that reports the size when the buffer is null.
template <class P, class K>
COSRet wrapApduKind(const CmdCryptParam* crypt, P* param, const K* cmd, uint8_t* out, uint64_t* outLen) {
    DiskFrameParam v;
    if (cmd == nullptr || outLen == nullptr || !viewOf(param, &v)) return COSRET_ARGUMENTBAD;
    return wrapApdu(crypt, v, cmd, out, outLen);
}

template <class P>
COSRet wrapStreamKind(const CmdCryptParam* crypt, P* param, const CmdSet_BinStream* cmd, uint8_t* out,
                      uint64_t* outLen) {
    DiskFrameParam v;
    if (cmd == nullptr || outLen == nullptr || !viewOf(param, &v)) return COSRET_ARGUMENTBAD;
    return wrapStream(crypt, v, cmd, out, outLen);
}

// Kind dispatch shared by both block lines: `Line` is the framing class, `P` its record.
template <class Line, class P>
COSRet dispatchWrap(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd,
                    uint8_t* out, uint64_t* outLen) {
    if (cmd == nullptr) return COSRET_ARGUMENTBAD;
    // The cast gives null for a missing record and for one of another line, and the per-kind
    // function turns that into ARGUMENTBAD. The kind name is decided first, so a kind the line
    // does not carry gives CMDSET_NOT_SUPPORT even with a wrong record.
    P* p = dynamic_cast<P*>(param);
    const std::string& name = cmd->getName();
    if (name == CMDSET_NAME_KELVAQ) {
        // The name is only a string the object reports, so the cast confirms the class behind it.
        // An object with this name but another type gives ARGUMENTBAD and not CMDSET_NOT_SUPPORT.
        // The other kinds follow the same pattern.
        const auto* k = dynamic_cast<const CmdSet_Kelvaq*>(cmd);
        return k ? Line::wrapCmd_Kelvaq(crypt, p, k, out, outLen) : COSRET_ARGUMENTBAD;
    }
    if (name == CMDSET_NAME_UKEY) {
        const auto* k = dynamic_cast<const CmdSet_UKey*>(cmd);
        return k ? Line::wrapCmd_UKey(crypt, p, k, out, outLen) : COSRET_ARGUMENTBAD;
    }
    if (name == CMDSET_NAME_UKEYEX) {
        const auto* k = dynamic_cast<const CmdSet_UKeyEx*>(cmd);
        return k ? Line::wrapCmd_UKeyEx(crypt, p, k, out, outLen) : COSRET_ARGUMENTBAD;
    }
    if (name == CMDSET_NAME_BINSTREAM) {
        const auto* k = dynamic_cast<const CmdSet_BinStream*>(cmd);
        return k ? Line::wrapCmd_BinStream(crypt, p, k, out, outLen) : COSRET_ARGUMENTBAD;
    }
    // This must be decided at compile time: CmdProtocal_Rulv has no wrapCmd_UKeyBin, so with an
    // ordinary `if` the Rulv instantiation would not compile. On that line the kind falls through
    // to CMDSET_NOT_SUPPORT.
    if constexpr (std::is_same<P, ProtocalParam_RoruRudu>::value) {
        if (name == CMDSET_NAME_UKEYBIN) {
            const auto* k = dynamic_cast<const CmdSet_UKeyBin*>(cmd);
            return k ? Line::wrapCmd_UKeyBin(crypt, p, k, out, outLen) : COSRET_ARGUMENTBAD;
        }
    }
    return COSRET_CMDSET_NOT_SUPPORT;
}

template <class Line, class P>
COSRet dispatchUnwrap(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                      uint64_t inLen, CmdSet* reply) {
    if (reply == nullptr) return COSRET_ARGUMENTBAD;
    P* p = dynamic_cast<P*>(param);
    // The reply object's own name chooses how the bytes are read; the kind of the request is not
    // known here. The same APDU answer gives a separate status word in a "CMDSET_UKEY" reply, but
    // keeps it in the data of a "CMDSET_UKEYBIN" reply.
    const std::string& name = reply->getName();
    if (name == CMDSET_NAME_KELVAQ) {
        auto* k = dynamic_cast<CmdSet_Kelvaq*>(reply);
        return k ? Line::unwrapCmd_Kelvaq(crypt, p, in, inLen, k) : COSRET_ARGUMENTBAD;
    }
    if (name == CMDSET_NAME_UKEY) {
        auto* k = dynamic_cast<CmdSet_UKey*>(reply);
        return k ? Line::unwrapCmd_UKey(crypt, p, in, inLen, k) : COSRET_ARGUMENTBAD;
    }
    if (name == CMDSET_NAME_UKEYEX) {
        auto* k = dynamic_cast<CmdSet_UKeyEx*>(reply);
        return k ? Line::unwrapCmd_UKeyEx(crypt, p, in, inLen, k) : COSRET_ARGUMENTBAD;
    }
    if (name == CMDSET_NAME_BINSTREAM) {
        auto* k = dynamic_cast<CmdSet_BinStream*>(reply);
        return k ? Line::unwrapCmd_BinStream(crypt, p, in, inLen, k) : COSRET_ARGUMENTBAD;
    }
    // Mirrors the compile-time branch in dispatchWrap. A kind added to one dispatcher needs its
    // branch in the other, or its commands go out and their replies are refused.
    if constexpr (std::is_same<P, ProtocalParam_RoruRudu>::value) {
        if (name == CMDSET_NAME_UKEYBIN) {
            auto* k = dynamic_cast<CmdSet_UKeyBin*>(reply);
            return k ? Line::unwrapCmd_UKeyBin(crypt, p, in, inLen, k) : COSRET_ARGUMENTBAD;
        }
    }
    return COSRET_CMDSET_NOT_SUPPORT;
}

}  // namespace

// ---------------------------------------------------------------- RoruRudu

COSRet CmdProtocal_RoruRudu::wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                                     uint64_t* outLen) {
    // The framing class is given as a template argument because its per-kind functions are static;
    // the dispatcher calls them without an object.
    return dispatchWrap<CmdProtocal_RoruRudu, ProtocalParam_RoruRudu>(crypt, param, cmd, out, outLen);
}

COSRet CmdProtocal_RoruRudu::unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                                       uint64_t inLen, CmdSet* reply) {
    return dispatchUnwrap<CmdProtocal_RoruRudu, ProtocalParam_RoruRudu>(crypt, param, in, inLen, reply);
}

COSRet CmdProtocal_RoruRudu::wrapCmd_Kelvaq(const CmdCryptParam* crypt, ProtocalParam_RoruRudu* param,
                                            const CmdSet_Kelvaq* cmd, uint8_t* out, uint64_t* outLen) {
    // This function can also be called directly, without the dispatcher, which is why the null
    // checks sit in the shared helper.
    return wrapKelvaq(crypt, param, cmd, out, outLen);
}
COSRet CmdProtocal_RoruRudu::wrapCmd_UKey(const CmdCryptParam* crypt, ProtocalParam_RoruRudu* param,
                                          const CmdSet_UKey* cmd, uint8_t* out, uint64_t* outLen) {
    // The kind's type is deduced from `cmd`, so the three APDU functions share one body while each
    // uses its own kind's serialize.
    return wrapApduKind(crypt, param, cmd, out, outLen);
}
COSRet CmdProtocal_RoruRudu::wrapCmd_UKeyEx(const CmdCryptParam* crypt, ProtocalParam_RoruRudu* param,
                                            const CmdSet_UKeyEx* cmd, uint8_t* out, uint64_t* outLen) {
    return wrapApduKind(crypt, param, cmd, out, outLen);
}
COSRet CmdProtocal_RoruRudu::wrapCmd_UKeyBin(const CmdCryptParam* crypt, ProtocalParam_RoruRudu* param,
                                             const CmdSet_UKeyBin* cmd, uint8_t* out, uint64_t* outLen) {
    return wrapApduKind(crypt, param, cmd, out, outLen);
}
COSRet CmdProtocal_RoruRudu::wrapCmd_BinStream(const CmdCryptParam* crypt, ProtocalParam_RoruRudu* param,
                                               const CmdSet_BinStream* cmd, uint8_t* out, uint64_t* outLen) {
    return wrapStreamKind(crypt, param, cmd, out, outLen);
}
COSRet CmdProtocal_RoruRudu::unwrapCmd_Kelvaq(const CmdCryptParam* crypt, ProtocalParam_RoruRudu* param,
                                              const uint8_t* in, uint64_t inLen, CmdSet_Kelvaq* reply) {
    return unwrapChecked(crypt, param, in, inLen, reply, ReplyKind::Kelvaq);
}
COSRet CmdProtocal_RoruRudu::unwrapCmd_UKey(const CmdCryptParam* crypt, ProtocalParam_RoruRudu* param,
                                            const uint8_t* in, uint64_t inLen, CmdSet_UKey* reply) {
    return unwrapChecked(crypt, param, in, inLen, reply, ReplyKind::Apdu);
}
COSRet CmdProtocal_RoruRudu::unwrapCmd_UKeyEx(const CmdCryptParam* crypt, ProtocalParam_RoruRudu* param,
                                              const uint8_t* in, uint64_t inLen, CmdSet_UKeyEx* reply) {
    // An extended APDU differs from a short one only on the way out; its response is split in the
    // same way.
    return unwrapChecked(crypt, param, in, inLen, reply, ReplyKind::Apdu);
}
COSRet CmdProtocal_RoruRudu::unwrapCmd_UKeyBin(const CmdCryptParam* crypt, ProtocalParam_RoruRudu* param,
                                               const uint8_t* in, uint64_t inLen, CmdSet_UKeyBin* reply) {
    // With reply data 01 90 00 all three bytes are stored, and the caller has to find the status
    // word in the last two.
    return unwrapChecked(crypt, param, in, inLen, reply, ReplyKind::ApduBin);
}
COSRet CmdProtocal_RoruRudu::unwrapCmd_BinStream(const CmdCryptParam* crypt, ProtocalParam_RoruRudu* param,
                                                 const uint8_t* in, uint64_t inLen, CmdSet_BinStream* reply) {
    // Raw mode has no effect on a stream reply: it is tested for the busy marker and parsed in
    // either case.
    return unwrapChecked(crypt, param, in, inLen, reply, ReplyKind::Stream);
}

// ---------------------------------------------------------------- Rulv

COSRet CmdProtocal_Rulv::wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                                 uint64_t* outLen) {
    // The view takes only rawMode, dataOut and the CDB from the record, so transferLength and
    // useTransferLength do not change the framed bytes.
    return dispatchWrap<CmdProtocal_Rulv, ProtocalParam_Rulv>(crypt, param, cmd, out, outLen);
}

COSRet CmdProtocal_Rulv::unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                                   uint64_t inLen, CmdSet* reply) {
    return dispatchUnwrap<CmdProtocal_Rulv, ProtocalParam_Rulv>(crypt, param, in, inLen, reply);
}

COSRet CmdProtocal_Rulv::wrapCmd_Kelvaq(const CmdCryptParam* crypt, ProtocalParam_Rulv* param,
                                        const CmdSet_Kelvaq* cmd, uint8_t* out, uint64_t* outLen) {
    // Runs the same template as the RoruRudu line, so equal commands and equal record fields give
    // equal bytes on both. A change in the helper reaches both lines.
    return wrapKelvaq(crypt, param, cmd, out, outLen);
}
COSRet CmdProtocal_Rulv::wrapCmd_UKey(const CmdCryptParam* crypt, ProtocalParam_Rulv* param, const CmdSet_UKey* cmd,
                                      uint8_t* out, uint64_t* outLen) {
    return wrapApduKind(crypt, param, cmd, out, outLen);
}
COSRet CmdProtocal_Rulv::wrapCmd_UKeyEx(const CmdCryptParam* crypt, ProtocalParam_Rulv* param,
                                        const CmdSet_UKeyEx* cmd, uint8_t* out, uint64_t* outLen) {
    return wrapApduKind(crypt, param, cmd, out, outLen);
}
COSRet CmdProtocal_Rulv::wrapCmd_BinStream(const CmdCryptParam* crypt, ProtocalParam_Rulv* param,
                                           const CmdSet_BinStream* cmd, uint8_t* out, uint64_t* outLen) {
    return wrapStreamKind(crypt, param, cmd, out, outLen);
}
COSRet CmdProtocal_Rulv::unwrapCmd_Kelvaq(const CmdCryptParam* crypt, ProtocalParam_Rulv* param, const uint8_t* in,
                                          uint64_t inLen, CmdSet_Kelvaq* reply) {
    // In raw mode the reply's command and status are not set; only its data are filled, with the
    // whole deciphered answer.
    return unwrapChecked(crypt, param, in, inLen, reply, ReplyKind::Kelvaq);
}
COSRet CmdProtocal_Rulv::unwrapCmd_UKey(const CmdCryptParam* crypt, ProtocalParam_Rulv* param, const uint8_t* in,
                                        uint64_t inLen, CmdSet_UKey* reply) {
    return unwrapChecked(crypt, param, in, inLen, reply, ReplyKind::Apdu);
}
COSRet CmdProtocal_Rulv::unwrapCmd_UKeyEx(const CmdCryptParam* crypt, ProtocalParam_Rulv* param, const uint8_t* in,
                                          uint64_t inLen, CmdSet_UKeyEx* reply) {
    return unwrapChecked(crypt, param, in, inLen, reply, ReplyKind::Apdu);
}
COSRet CmdProtocal_Rulv::unwrapCmd_BinStream(const CmdCryptParam* crypt, ProtocalParam_Rulv* param,
                                             const uint8_t* in, uint64_t inLen, CmdSet_BinStream* reply) {
    return unwrapChecked(crypt, param, in, inLen, reply, ReplyKind::Stream);
}

// ---------------------------------------------------------------- SimpleDisk

COSRet CmdProtocal_SimpleDisk::wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd,
                                       uint8_t* out, uint64_t* outLen) {
    if (cmd == nullptr) return COSRET_ARGUMENTBAD;
    // The name is tested before the type, so another kind gives CMDSET_NOT_SUPPORT, while an
    // object that merely carries the right name gives ARGUMENTBAD.
    if (cmd->getName() != CMDSET_NAME_WOQ) return COSRET_CMDSET_NOT_SUPPORT;
    const auto* woq = dynamic_cast<const CmdSet_WOQ*>(cmd);
    if (woq == nullptr) return COSRET_ARGUMENTBAD;
    // A failed cast is harmless here, unlike on the block lines: wrapCmd_WOQ does not look at the
    // record, so null or another line's record is accepted.
    return wrapCmd_WOQ(crypt, dynamic_cast<ProtocalParam_SimpleDisk*>(param), woq, out, outLen);
}

COSRet CmdProtocal_SimpleDisk::unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                                         uint64_t inLen, CmdSet* reply) {
    if (reply == nullptr) return COSRET_ARGUMENTBAD;
    if (reply->getName() != CMDSET_NAME_WOQ) return COSRET_CMDSET_NOT_SUPPORT;
    auto* woq = dynamic_cast<CmdSet_WOQ*>(reply);
    if (woq == nullptr) return COSRET_ARGUMENTBAD;
    return unwrapCmd_WOQ(crypt, dynamic_cast<ProtocalParam_SimpleDisk*>(param), in, inLen, woq);
}

COSRet CmdProtocal_SimpleDisk::wrapCmd_WOQ(const CmdCryptParam*, ProtocalParam_SimpleDisk*, const CmdSet_WOQ* cmd,
                                           uint8_t* out, uint64_t* outLen) {
    if (cmd == nullptr || outLen == nullptr) return COSRET_ARGUMENTBAD;
    if (cmd->getBodyLen() != 0 && cmd->getBody() == nullptr) return COSRET_ARGUMENTBAD;
    // The initializer sets the remaining 14 bytes to zero, and the padding behind a short header
    // relies on that.
    uint8_t cdb[16] = {0xFC, cmd->getCommand()};
    uint64_t cdbLength = 2;
    // A header counts only when it is there: a length without bytes is no header.
    if (cmd->getHeader() != nullptr && cmd->getHeaderLen() != 0) {
        // A 14-byte header just fits, 2 + 14 = 16; one of 15 bytes would need 17 and is refused
        // before the copy could run past the array.
        if (2 + cmd->getHeaderLen() > sizeof(cdb)) return COSRET_DATA_LEN_ERROR;
        std::memcpy(cdb + 2, cmd->getHeader(), cmd->getHeaderLen());
        // The length is the full 16 whatever the header's size: 3 header bytes give FC, the
        // command byte, those 3 bytes and 11 zeros.
        cdbLength = sizeof(cdb);
    }
    // No direction flag exists here; data follow the CDB whenever the body is not empty. Without
    // header and body the output is three bytes: 02, FC and the command byte.
    return emit(cdb, cdbLength, cmd->getBody(), cmd->getBodyLen(), out, outLen);
}

COSRet CmdProtocal_SimpleDisk::unwrapCmd_WOQ(const CmdCryptParam*, ProtocalParam_SimpleDisk*, const uint8_t* in,
                                             uint64_t inLen, CmdSet_WOQ* reply) {
    if (in == nullptr || reply == nullptr) return COSRET_ARGUMENTBAD;
    // Nothing is parsed or tested for a busy marker, so a caller that expects a certain length or
    // content has to check the stored bytes itself.
    return reply->fillInData(in, inLen);
}
