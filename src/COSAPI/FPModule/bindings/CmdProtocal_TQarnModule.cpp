/*
 * Builds the bytes for one step of a two-step module exchange and opens the reply that the read
 * step brings back. Wrapping picks a handler by the command's kind name, tests the arguments, then
 * has one shared routine lay out the command-block part, with a module frame behind it in the
 * write step. Unwrapping checks the received bytes first and then passes them to the shared
 * module-frame helpers. The class keeps nothing between calls, so the step is known from the frame
 * flag in the per-call record.
 */
#include "CmdProtocal_TQarnModule.h"

#include <vector>

#include "FPModuleFraming.h"
#include "MassStorageBlock.h"

namespace {

bool is(const CmdSet* cmd, const char* kind) {
    return cmd->getName() == kind;
}

// The command-block part, followed in the write step by what `frame` builds.
template <class BuildFrame>
COSRet wrapStep(bool write, BuildFrame frame, uint8_t* out, uint64_t* outLen) {
    uint64_t frameLen = 0;
    if (write) {
        // A null output asks the builder for its length, so a command it refuses already fails on
        // the caller's size query.
        COSRet rc = frame(nullptr, &frameLen);
        if (rc != COSRET_OK)
            return rc;
    }
    // A 20-byte frame gives MASSSTORAGE_CDB_PART + 20 in the write step; in the read step frameLen
    // is still 0 and the command-block part is the whole output.
    const uint64_t size = MASSSTORAGE_CDB_PART + frameLen;
    if (!out) {
        *outLen = size;
        return COSRET_OK;
    }
    // On entry *outLen is the room in out. It keeps that value when the room is too small or the
    // builder fails.
    if (*outLen < size)
        return COSRET_BUFFER_TOO_SMALL;
    if (write) {
        // frameLen goes in as the room left for the frame. It is the count from the first call, so
        // the builder must come to the same length both times.
        COSRet rc = frame(out + MASSSTORAGE_CDB_PART, &frameLen);
        if (rc != COSRET_OK)
            return rc;
    }
    MassStorage_PutModuleCdb(write, out);
    *outLen = size;
    return COSRET_OK;
}

}  // namespace

CmdProtocal_TQarnModule::~CmdProtocal_TQarnModule() = default;

uint16_t CmdProtocal_TQarnModule::crc16_calc(const uint8_t* data, uint64_t len) {
    return ModuleFrame_Crc16(data, len);
}

COSRet CmdProtocal_TQarnModule::wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd,
                                        uint8_t* out, uint64_t* outLen) {
    if (!cmd)
        return COSRET_ARGUMENTBAD;
    // A null record or one of another class becomes null here. The handlers refuse it with
    // ARGUMENTBAD, but an unknown kind is reported first.
    auto* p = dynamic_cast<ProtocalParam_TQarnModule*>(param);
    if (is(cmd, CMDSET_NAME_SMODULE)) {
        auto* c = dynamic_cast<const CmdSet_SModule*>(cmd);
        return c ? wrapCmd_SModule(crypt, p, c, out, outLen) : COSRET_CMDSET_NOT_SUPPORT;
    }
    if (is(cmd, CMDSET_NAME_SMODULEBIN)) {
        auto* c = dynamic_cast<const CmdSet_SModuleBin*>(cmd);
        return c ? wrapCmd_SModuleBin(p, c, out, outLen) : COSRET_CMDSET_NOT_SUPPORT;
    }
    return COSRET_CMDSET_NOT_SUPPORT;
}

COSRet CmdProtocal_TQarnModule::unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                                          uint64_t inLen, CmdSet* reply) {
    if (!reply)
        return COSRET_ARGUMENTBAD;
    if (is(reply, CMDSET_NAME_SMODULE)) {
        auto* r = dynamic_cast<CmdSet_SModule*>(reply);
        return r ? unwrapCmd_SModule(crypt, in, inLen, r) : COSRET_CMDSET_NOT_SUPPORT;
    }
    // This kind needs no cast: the name decides, and the filling goes through the base class.
    if (is(reply, CMDSET_NAME_SMODULEBIN))
        return unwrapCmd_SModuleBin(in, inLen, reply);
    return COSRET_CMDSET_NOT_SUPPORT;
}

COSRet CmdProtocal_TQarnModule::wrapCmd_SModule(const CmdCryptParam* crypt, ProtocalParam_TQarnModule* param,
                                                const CmdSet_SModule* cmd, uint8_t* out, uint64_t* outLen) {
    // Null data is accepted with length 0. outLen must be tested here because wrapStep writes
    // through it unchecked.
    if (!param || !cmd || (cmd->getDataLen() && !cmd->getData()) || !outLen)
        return COSRET_ARGUMENTBAD;
    return wrapStep(
        param->m_frameFlag != 0,
        [crypt, cmd](uint8_t* o, uint64_t* l) { return FPModule_WrapSModule(crypt, cmd, o, l); }, out, outLen);
}

COSRet CmdProtocal_TQarnModule::wrapCmd_SModuleBin(ProtocalParam_TQarnModule* param, const CmdSet_SModuleBin* cmd,
                                                   uint8_t* out, uint64_t* outLen) {
    if (!cmd || !param || (cmd->getDataLen() && !cmd->getData()) || !outLen)
        return COSRET_ARGUMENTBAD;
    return wrapStep(
        param->m_frameFlag != 0,
        [cmd](uint8_t* o, uint64_t* l) { return ModuleFrame_WrapPacket(cmd->getData(), cmd->getDataLen(), o, l); },
        out, outLen);
}

COSRet CmdProtocal_TQarnModule::unwrapCmd_SModule(const CmdCryptParam* crypt, const uint8_t* in, uint64_t inLen,
                                                  CmdSet_SModule* reply) {
    COSRet rc = FPModule_CheckUnwrap(in, inLen, MODULEFRAME_OVERHEAD, reply);
    return rc != COSRET_OK ? rc : FPModule_OpenSModule(crypt, in, inLen, MODULEFRAME_CRC_AFTER_PAYLOAD, reply);
}

COSRet CmdProtocal_TQarnModule::unwrapCmd_SModuleBin(const uint8_t* in, uint64_t inLen, CmdSet* reply) {
    COSRet rc = FPModule_CheckUnwrap(in, inLen, MODULEFRAME_OVERHEAD, reply);
    // Everything read but its last two bytes: the frame and whatever the read
    // returned behind it.
    return rc != COSRET_OK ? rc : FPModule_FillFrame(in, inLen, MODULEFRAME_CRC_AFTER_PAYLOAD, reply);
}
