/*
 * Builds and takes apart the frames, choosing the form by the name of the command set: raw bytes,
 * a ready-made packet, or a module command. Raw bytes pass through unframed, a packet gets its CRC
 * added or removed, and a module command is framed with its command byte, enciphered when a
 * channel record is given. The frame work itself is done by the ModuleFrame functions, and a set
 * with any other name is refused both ways.
 */
#include "CmdProtocal_Bluetooth.h"

#include <cstring>
#include <vector>

#include "CmdSet_Kinds.h"
#include "DevAPI_PassThrough.h"
#include "ModuleFrame.h"
#include "alg_enc.h"

CmdProtocal_Bluetooth::~CmdProtocal_Bluetooth() = default;

namespace {

uint32_t sm4cbc(const unsigned char* key, const unsigned char* iv, const unsigned char* in, uint64_t inLen,
                unsigned char* out, uint64_t* outLen, int padding, int direction) {
    return CommUtil_sm4_cbc(key, iv, in, inLen, out, outLen, padding, direction);
}

// Dereferences `crypt`, so callers test it for null first and otherwise pass a null cipher on.
ModuleFrameCipher cipherOf(const CmdCryptParam* crypt) { return {crypt->getKey(), crypt->getIV(), sm4cbc}; }

COSRet unwrapModule(const CmdCryptParam* crypt, const uint8_t* in, uint64_t inLen, CmdSet_SModule* reply) {
    // The length is tested first, so memcmp has its four bytes to read.
    if (inLen < MODULEFRAME_OVERHEAD || memcmp(in, g_ModuleFrameSync, 4) != 0) return COSRET_RECEIVE_DATA_INVALID;
    ModuleFrameView view;
    COSRet rc = ModuleFrame_Parse(in, inLen, MODULEFRAME_CRC_AFTER_PAYLOAD, &view);
    if (rc != COSRET_OK) return rc;
    ModuleFrameCipher cipher{};
    if (crypt != nullptr) cipher = cipherOf(crypt);
    // ModuleFrame_Open gets this as room for its result, so it has to live until the reply has
    // been filled from `plain`.
    std::vector<uint8_t> store;
    const uint8_t* plain = nullptr;
    uint64_t plainLen = 0;
    rc = ModuleFrame_Open(crypt ? &cipher : nullptr, view, &store, &plain, &plainLen);
    if (rc != COSRET_OK) return rc;
    // The first byte is the status. Without this test an empty payload would be read at plain[0],
    // and plainLen - 1 would wrap to a huge length.
    if (plainLen == 0) return COSRET_RECEIVE_DATA_INVALID;
    reply->setStatus(plain[0]);
    return reply->fillInData(plain + 1, plainLen - 1);
}

}  // namespace

uint16_t CmdProtocal_Bluetooth::crc16_calc(const uint8_t* bytes, uint64_t len) {
    return ModuleFrame_Crc16(bytes, len);
}

COSRet CmdProtocal_Bluetooth::wrapCmd(const CmdCryptParam* crypt, ProtocalParam*, const CmdSet* cmd, uint8_t* out,
                                      uint64_t* outLen) {
    if (cmd == nullptr) return COSRET_ARGUMENTBAD;
    if (cmd->getName() == CMDSET_NAME_BINSTREAM) {
        // The name alone does not prove the class, so the cast checks it and a mismatch ends as a
        // bad argument.
        const auto* bytes = dynamic_cast<const CmdSet_Bytes*>(cmd);
        if (bytes == nullptr || outLen == nullptr) return COSRET_ARGUMENTBAD;
        if (bytes->getDataLen() != 0 && bytes->getData() == nullptr) return COSRET_ARGUMENTBAD;
        return DevAPI_CopyOut(bytes->getData(), bytes->getDataLen(), out, outLen);
    }
    if (cmd->getName() == CMDSET_NAME_SMODULEBIN) {
        const auto* packet = dynamic_cast<const CmdSet_Bytes*>(cmd);
        if (packet == nullptr || outLen == nullptr) return COSRET_ARGUMENTBAD;
        return ModuleFrame_WrapPacket(packet->getData(), packet->getDataLen(), out, outLen);
    }
    if (cmd->getName() == CMDSET_NAME_SMODULE) {
        const auto* module = dynamic_cast<const CmdSet_SModule*>(cmd);
        if (module == nullptr || outLen == nullptr) return COSRET_ARGUMENTBAD;
        if (module->getDataLen() != 0 && module->getData() == nullptr) return COSRET_ARGUMENTBAD;
        // The command byte goes in front of the data as a one-byte head, mirroring the status byte
        // that leads a reply.
        const uint8_t head = module->getCommand();
        ModuleFrameCipher cipher{};
        if (crypt != nullptr) cipher = cipherOf(crypt);
        return ModuleFrame_Wrap(crypt ? &cipher : nullptr, &head, 1, module->getData(), module->getDataLen(), out,
                                outLen);
    }
    return COSRET_CMDSET_NOT_SUPPORT;
}

COSRet CmdProtocal_Bluetooth::unwrapCmd(const CmdCryptParam* crypt, ProtocalParam*, const uint8_t* in,
                                        uint64_t inLen, CmdSet* reply) {
    if (reply == nullptr) return COSRET_ARGUMENTBAD;
    if (reply->getName() == CMDSET_NAME_BINSTREAM) {
        if (in == nullptr && inLen != 0) return COSRET_ARGUMENTBAD;
        return reply->fillInData(in, inLen);
    }
    if (reply->getName() == CMDSET_NAME_SMODULEBIN) {
        // Eight bytes stand ahead of the payload and two of CRC close the frame, so 11 leaves room
        // for at least one payload byte.
        if (in == nullptr || inLen < 11) return COSRET_ARGUMENTBAD;
        ModuleFrameView view;
        COSRet rc = ModuleFrame_Parse(in, inLen, MODULEFRAME_CRC_AT_END, &view);
        if (rc != COSRET_OK) return rc;
        // The parse serves only as a check here. The reply gets the frame with its header, less
        // the two CRC bytes: 20 bytes received give 18.
        return reply->fillInData(in, inLen - 2);
    }
    if (reply->getName() == CMDSET_NAME_SMODULE) {
        auto* module = dynamic_cast<CmdSet_SModule*>(reply);
        if (module == nullptr || in == nullptr) return COSRET_ARGUMENTBAD;
        return unwrapModule(crypt, in, inLen, module);
    }
    return COSRET_CMDSET_NOT_SUPPORT;
}
