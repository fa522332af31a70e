/*
 * Wraps commands for sending behind a tag and a body length, and takes received replies out of the
 * same envelope; the raw-bytes kind travels without it. The dispatchers choose a handler by kind
 * name, the handler tests its arguments, and two shared templates do the envelope work around a
 * callback that builds or consumes the body. Output follows one convention: a null buffer asks for
 * the size, otherwise the length passed in is the room available. The tags come from the per-call
 * record, and the class itself holds no state.
 */
#include "CmdProtocal_WBFKey.h"

#include <cstring>
#include <string>
#include <vector>

#include "FPModuleFraming.h"
#include "TaggedFrame.h"

// Each direction gets its own heap copy of the default tag, so one can be changed without touching
// the other.
ProtocalParam_WBFKey::ProtocalParam_WBFKey()
    : m_sendTag(new uint8_t[sizeof g_TaggedFrameTag]),
      m_sendTagLen(sizeof g_TaggedFrameTag),
      m_recvTag(new uint8_t[sizeof g_TaggedFrameTag]),
      m_recvTagLen(sizeof g_TaggedFrameTag) {
    std::memcpy(m_sendTag, g_TaggedFrameTag, sizeof g_TaggedFrameTag);
    std::memcpy(m_recvTag, g_TaggedFrameTag, sizeof g_TaggedFrameTag);
}

ProtocalParam_WBFKey::~ProtocalParam_WBFKey() {
    // Both buffers are released with delete[], so code that puts another tag in place must
    // allocate it with new[] and free the old one itself.
    delete[] m_sendTag;
    delete[] m_recvTag;
}

namespace {

// A body behind the tag, under the output convention of every wrap: the body is
// built in place after the tag's head.
template <class BuildFrame>
COSRet wrapTaggedFrame(const ProtocalParam_WBFKey* param, BuildFrame build, uint8_t* out, uint64_t* outLen) {
    // Callers must have tested param, its send tag and outLen, since they are used here unchecked.
    // The builder runs once for the length and, when there is a buffer, a second time for the
    // bytes, so it must give the same length both times.
    uint64_t frameLen = 0;
    COSRet rc = build(nullptr, &frameLen);
    if (rc != COSRET_OK)
        return rc;
    // Tested before the size is reported, so a body too long for the envelope fails on the size
    // query already.
    if (frameLen > TAGGEDFRAME_MAX_BODY)
        return COSRET_ARGUMENTBAD;
    // With a 5-byte tag and the 2-byte length field the head is 7 bytes, so a 20-byte body makes
    // 27.
    const uint64_t head = param->m_sendTagLen + TAGGEDFRAME_LEN_FIELD;
    const uint64_t size = head + frameLen;
    if (!out) {
        *outLen = size;
        return COSRET_OK;
    }
    if (*outLen < size)
        return COSRET_BUFFER_TOO_SMALL;
    // frameLen now serves as the room for the body. If the builder fails, the head has not been
    // written and *outLen is unchanged.
    rc = build(out + head, &frameLen);
    if (rc != COSRET_OK)
        return rc;
    // The header comes last because it carries the body length that the second build leaves in
    // frameLen.
    TaggedFrame_PutHeader(param->m_sendTag, param->m_sendTagLen, frameLen, out);
    *outLen = size;
    return COSRET_OK;
}

// Bytes as they are behind the tag.
COSRet wrapTagged(const ProtocalParam_WBFKey* param, const uint8_t* data, uint64_t len, uint8_t* out,
                  uint64_t* outLen) {
    // The lambda holds the pointer and not a copy, which is enough because the builder is run
    // before this call returns.
    return wrapTaggedFrame(
        param, [data, len](uint8_t* o, uint64_t* l) { return FPModule_CopyOut(data, len, o, l); }, out, outLen);
}

// The body of a received tagged frame, under the channel's receive tag, handed to
// fill(body, len).
template <class Fill>
COSRet openTagged(const ProtocalParam_WBFKey* param, const uint8_t* in, uint64_t inLen, Fill fill) {
    // Callers test param and its receive tag beforehand. fill runs only when the tag and length
    // have parsed, and its result becomes the result of the whole unwrap.
    const uint8_t* body = nullptr;
    uint64_t len = 0;
    COSRet rc = TaggedFrame_Parse(param->m_recvTag, param->m_recvTagLen, in, inLen, &body, &len);
    return rc != COSRET_OK ? rc : fill(body, len);
}

bool is(const CmdSet* cmd, const char* kind) {
    return cmd->getName() == kind;
}

}  // namespace

CmdProtocal_WBFKey::~CmdProtocal_WBFKey() = default;

uint16_t CmdProtocal_WBFKey::crc16_calc(const uint8_t* data, uint64_t len) {
    return ModuleFrame_Crc16(data, len);
}

COSRet CmdProtocal_WBFKey::wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                                   uint64_t* outLen) {
    if (!cmd)
        return COSRET_ARGUMENTBAD;
    // A null or foreign record becomes null here, and the tagged handlers refuse it with
    // ARGUMENTBAD. The raw-bytes kind never looks at it and so works without one.
    auto* p = dynamic_cast<ProtocalParam_WBFKey*>(param);
    // An object whose class does not match its kind name is refused like an unknown kind.
    if (is(cmd, CMDSET_NAME_UKEYEX)) {
        auto* c = dynamic_cast<const CmdSet_APDU*>(cmd);
        return c ? wrapCmd_UKeyEx(p, c, out, outLen) : COSRET_CMDSET_NOT_SUPPORT;
    }
    if (is(cmd, CMDSET_NAME_BINSTREAM)) {
        auto* c = dynamic_cast<const CmdSet_BinStream*>(cmd);
        return c ? wrapCmd_BinStream(p, c, out, outLen) : COSRET_CMDSET_NOT_SUPPORT;
    }
    if (is(cmd, CMDSET_NAME_SMODULEBIN)) {
        auto* c = dynamic_cast<const CmdSet_SModuleBin*>(cmd);
        return c ? wrapCmd_SModuleBin(p, c, out, outLen) : COSRET_CMDSET_NOT_SUPPORT;
    }
    if (is(cmd, CMDSET_NAME_SMODULE)) {
        auto* c = dynamic_cast<const CmdSet_SModule*>(cmd);
        return c ? wrapCmd_SModule(crypt, p, c, out, outLen) : COSRET_CMDSET_NOT_SUPPORT;
    }
    if (is(cmd, CMDSET_NAME_PUREBINSTREAM)) {
        auto* c = dynamic_cast<const CmdSet_PureBinStream*>(cmd);
        return c ? wrapCmd_PureBinStream(c, out, outLen) : COSRET_CMDSET_NOT_SUPPORT;
    }
    // Same handler and same bytes as the first kind tried; only the name differs.
    if (is(cmd, CMDSET_NAME_UKEYEX2)) {
        auto* c = dynamic_cast<const CmdSet_APDU*>(cmd);
        return c ? wrapCmd_UKeyEx(p, c, out, outLen) : COSRET_CMDSET_NOT_SUPPORT;
    }
    if (is(cmd, CMDSET_NAME_UARTUKEYEX)) {
        auto* c = dynamic_cast<const CmdSet_UartUKeyEx*>(cmd);
        return c ? wrapCmd_UartUKeyEx(crypt, p, c, out, outLen) : COSRET_CMDSET_NOT_SUPPORT;
    }
    return COSRET_CMDSET_NOT_SUPPORT;
}

bool CmdProtocal_WBFKey::takesEmptyReply(const CmdSet* reply) {
    // Agrees with unwrapCmd_PureBinStream, which has no lower bound on the length. A null reply
    // gives false.
    return reply && is(reply, CMDSET_NAME_PUREBINSTREAM);
}

COSRet CmdProtocal_WBFKey::unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                                     uint64_t inLen, CmdSet* reply) {
    if (!reply)
        return COSRET_ARGUMENTBAD;
    auto* p = dynamic_cast<ProtocalParam_WBFKey*>(param);
    // Kinds whose handler needs a particular reply class are cast and refused on a mismatch. The
    // others are filled through the base class, so their name alone decides.
    if (is(reply, CMDSET_NAME_UKEYEX) || is(reply, CMDSET_NAME_UKEYEX2)) {
        auto* r = dynamic_cast<CmdSet_APDU*>(reply);
        return r ? unwrapCmd_UKeyEx(p, in, inLen, r) : COSRET_CMDSET_NOT_SUPPORT;
    }
    if (is(reply, CMDSET_NAME_BINSTREAM))
        return unwrapCmd_BinStream(p, in, inLen, reply);
    if (is(reply, CMDSET_NAME_SMODULEBIN))
        return unwrapCmd_SModuleBin(p, in, inLen, reply);
    if (is(reply, CMDSET_NAME_SMODULE)) {
        auto* r = dynamic_cast<CmdSet_SModule*>(reply);
        return r ? unwrapCmd_SModule(crypt, p, in, inLen, r) : COSRET_CMDSET_NOT_SUPPORT;
    }
    if (is(reply, CMDSET_NAME_PUREBINSTREAM))
        return unwrapCmd_PureBinStream(in, inLen, reply);
    if (is(reply, CMDSET_NAME_UARTUKEYEX)) {
        // The reply need only be a CmdSet_APDU, while the wrap of this kind asks for a
        // CmdSet_UartUKeyEx.
        auto* r = dynamic_cast<CmdSet_APDU*>(reply);
        return r ? unwrapCmd_UartUKeyEx(crypt, p, in, inLen, r) : COSRET_CMDSET_NOT_SUPPORT;
    }
    return COSRET_CMDSET_NOT_SUPPORT;
}

// ---- wraps -------------------------------------------------------------------

COSRet CmdProtocal_WBFKey::wrapCmd_UKeyEx(ProtocalParam_WBFKey* param, const CmdSet_APDU* cmd, uint8_t* out,
                                          uint64_t* outLen) {
    if (!param || !param->m_sendTag || !outLen || !cmd)
        return COSRET_ARGUMENTBAD;
    // The APDU is serialized afresh on each call, for a size query as well as for the write. The
    // vector must live until wrapTagged returns, as the body is copied from it.
    std::vector<uint8_t> apdu;
    COSRet rc = FPModule_SerializeAPDU(cmd, &apdu);
    if (rc != COSRET_OK)
        return rc;
    return wrapTagged(param, apdu.data(), apdu.size(), out, outLen);
}

COSRet CmdProtocal_WBFKey::wrapCmd_BinStream(ProtocalParam_WBFKey* param, const CmdSet_BinStream* cmd, uint8_t* out,
                                             uint64_t* outLen) {
    // Null data is refused even with length 0, unlike in wrapCmd_SModule.
    if (!param || !param->m_sendTag || !cmd || !cmd->getData() || !outLen)
        return COSRET_ARGUMENTBAD;
    return wrapTagged(param, cmd->getData(), cmd->getDataLen(), out, outLen);
}

COSRet CmdProtocal_WBFKey::wrapCmd_SModuleBin(ProtocalParam_WBFKey* param, const CmdSet_SModuleBin* cmd,
                                              uint8_t* out, uint64_t* outLen) {
    // The packet must be longer than MODULEFRAME_HEADER_LEN; one of exactly that length is
    // refused.
    if (!cmd || cmd->getDataLen() <= MODULEFRAME_HEADER_LEN || !cmd->getData() || !param || !param->m_sendTag ||
        !outLen)
        return COSRET_ARGUMENTBAD;
    return wrapTaggedFrame(
        param,
        [cmd](uint8_t* o, uint64_t* l) { return ModuleFrame_WrapPacket(cmd->getData(), cmd->getDataLen(), o, l); },
        out, outLen);
}

COSRet CmdProtocal_WBFKey::wrapCmd_SModule(const CmdCryptParam* crypt, ProtocalParam_WBFKey* param,
                                           const CmdSet_SModule* cmd, uint8_t* out, uint64_t* outLen) {
    // A command without data may have a null pointer, but a non-zero length needs one.
    if (!param || !param->m_sendTag || !cmd || (cmd->getDataLen() && !cmd->getData()) || !outLen)
        return COSRET_ARGUMENTBAD;
    return wrapTaggedFrame(
        param, [crypt, cmd](uint8_t* o, uint64_t* l) { return FPModule_WrapSModule(crypt, cmd, o, l); }, out,
        outLen);
}

COSRet CmdProtocal_WBFKey::wrapCmd_PureBinStream(const CmdSet_PureBinStream* cmd, uint8_t* out, uint64_t* outLen) {
    if (!cmd || !cmd->getData() || !outLen)
        return COSRET_ARGUMENTBAD;
    // No tag and no length field: the output is the command's data as it stands, under the same
    // size-query convention.
    return FPModule_CopyOut(cmd->getData(), cmd->getDataLen(), out, outLen);
}

COSRet CmdProtocal_WBFKey::wrapCmd_UartUKeyEx(const CmdCryptParam* crypt, ProtocalParam_WBFKey* param,
                                              const CmdSet_UartUKeyEx* cmd, uint8_t* out, uint64_t* outLen) {
    if (!param || !param->m_sendTag || !cmd || !outLen)
        return COSRET_ARGUMENTBAD;
    std::vector<uint8_t> apdu;
    COSRet rc = FPModule_SerializeAPDU(cmd, &apdu);
    if (rc != COSRET_OK)
        return rc;
    // Two layers: the APDU becomes the payload of a module frame, and that frame becomes the
    // tagged body. Capturing apdu by reference is sound because the lambda is not kept past this
    // call.
    return wrapTaggedFrame(
        param,
        [crypt, &apdu](uint8_t* o, uint64_t* l) {
            // Must outlive the wrap call below, which may use the cipher set up in it. Each of the
            // two builder runs has its own.
            ModuleFrameCipher storage;
            return ModuleFrame_Wrap(FPModule_Cipher(crypt, &storage), apdu.data(), apdu.size(), nullptr, 0, o, l);
        },
        out, outLen);
}

// ---- unwraps -----------------------------------------------------------------

COSRet CmdProtocal_WBFKey::unwrapCmd_UKeyEx(ProtocalParam_WBFKey* param, const uint8_t* in, uint64_t inLen,
                                            CmdSet_APDU* reply) {
    if (!param || !param->m_recvTag)
        return COSRET_ARGUMENTBAD;
    COSRet rc = FPModule_CheckUnwrap(in, inLen, 1, reply);
    if (rc != COSRET_OK)
        return rc;
    // The shortest reply is the tag, the length field and a 2-byte status word: with a 5-byte tag
    // that is 9 bytes, and 8 are refused as bad data.
    if (inLen < param->m_recvTagLen + TAGGEDFRAME_LEN_FIELD + 2)
        return COSRET_RECEIVE_DATA_INVALID;
    return openTagged(param, in, inLen,
                      [reply](const uint8_t* body, uint64_t len) { return FPModule_FillStatusWord(body, len, reply); });
}

COSRet CmdProtocal_WBFKey::unwrapCmd_BinStream(ProtocalParam_WBFKey* param, const uint8_t* in, uint64_t inLen,
                                               CmdSet* reply) {
    if (!param || !param->m_recvTag)
        return COSRET_ARGUMENTBAD;
    // The lower bound is a single byte here; whether the tag and the length field are there is
    // left to the parse in openTagged.
    COSRet rc = FPModule_CheckUnwrap(in, inLen, 1, reply);
    if (rc != COSRET_OK)
        return rc;
    return openTagged(param, in, inLen,
                      [reply](const uint8_t* body, uint64_t len) { return reply->fillInData(body, len); });
}

COSRet CmdProtocal_WBFKey::unwrapCmd_SModuleBin(ProtocalParam_WBFKey* param, const uint8_t* in, uint64_t inLen,
                                                CmdSet* reply) {
    if (!param || !in || !param->m_recvTag)
        return COSRET_ARGUMENTBAD;
    // A short reply is refused as a bad argument here, not as bad data.
    if (inLen < param->m_recvTagLen + 13 || !reply)
        return COSRET_ARGUMENTBAD;
    // The length test above counts the whole reply, envelope included, whereas the callback gets
    // the body length from the parsed envelope.
    return openTagged(param, in, inLen, [reply](const uint8_t* body, uint64_t len) {
        return FPModule_FillFrame(body, len, MODULEFRAME_CRC_AT_END, reply);
    });
}

COSRet CmdProtocal_WBFKey::unwrapCmd_SModule(const CmdCryptParam* crypt, ProtocalParam_WBFKey* param,
                                             const uint8_t* in, uint64_t inLen, CmdSet_SModule* reply) {
    if (!param || !param->m_recvTag || !in || !reply)
        return COSRET_ARGUMENTBAD;
    return openTagged(param, in, inLen, [crypt, reply](const uint8_t* body, uint64_t len) -> COSRet {
        // A body of exactly MODULEFRAME_OVERHEAD bytes is refused too, so a reply of this kind
        // needs at least one byte more.
        if (len <= MODULEFRAME_OVERHEAD)
            return COSRET_RECEIVE_DATA_INVALID;
        // The CRC is the last two body bytes; body and payload lengths are not compared.
        return FPModule_OpenSModule(crypt, body, len, MODULEFRAME_CRC_AT_END, reply);
    });
}

COSRet CmdProtocal_WBFKey::unwrapCmd_PureBinStream(const uint8_t* in, uint64_t inLen, CmdSet* reply) {
    // An empty reply is accepted, but in must still be non-null then.
    if (!reply || !in)
        return COSRET_ARGUMENTBAD;
    return reply->fillInData(in, inLen);
}

COSRet CmdProtocal_WBFKey::unwrapCmd_UartUKeyEx(const CmdCryptParam* crypt, ProtocalParam_WBFKey* param,
                                                const uint8_t* in, uint64_t inLen, CmdSet_APDU* reply) {
    if (!param || !param->m_recvTag || !in || !reply)
        return COSRET_ARGUMENTBAD;
    return openTagged(param, in, inLen, [crypt, reply](const uint8_t* body, uint64_t len) -> COSRet {
        // The order matters: the first test makes sure the frame is long enough before its
        // declared length is read. The match is exact, so a declared payload of 16 passes only
        // with a body of 16 + MODULEFRAME_OVERHEAD bytes, and both missing and surplus bytes are
        // bad data.
        if (len < MODULEFRAME_OVERHEAD || len != ModuleFrame_DeclaredPayload(body) + MODULEFRAME_OVERHEAD)
            return COSRET_RECEIVE_DATA_INVALID;
        return FPModule_OpenStatusWord(crypt, body, len, MODULEFRAME_CRC_AFTER_PAYLOAD, reply);
    });
}
