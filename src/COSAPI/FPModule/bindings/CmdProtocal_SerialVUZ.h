// The line protocol of a serial boot loader: every line starts with "U" and ends
// with a line feed. A text command goes out as its bytes, a byte command as
// upper-case hexadecimal digits; every reply line is hexadecimal digits (either
// case) of the reply data followed by a two-byte status word, high byte first.
#pragma once
#include <cstdint>

#include "CmdProtocal.h"
#include "CmdSets.h"
#include "ProtocalParam.h"

class ProtocalParam_SerialVUZ : public ProtocalParam {};

class CmdProtocal_SerialVUZ : public CmdProtocal {
public:
    CmdProtocal_SerialVUZ() = default;
    ~CmdProtocal_SerialVUZ() override;

    static constexpr uint8_t LINE_START = 'U';
    static constexpr uint8_t LINE_END = '\n';

    // Kinds, in order: "CMDSET_VUZTEXTCMD", "CMDSET_VUZBINCMD".
    COSRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                   uint64_t* outLen) override;
    // The whole line, "U" to line feed. Malformed lines are ARGUMENTBAD.
    COSRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                     CmdSet* reply) override;

    // "U", the text, line feed. An empty text (bytes given, length 0) is the line
    // "U" and a line feed; a command without bytes is ARGUMENTBAD.
    COSRet wrapCmd_VUZTextCmd(const CmdSet_VUZTextCmd* cmd, uint8_t* out, uint64_t* outLen);
    // "U", two upper-case digits per byte, line feed; an empty command is ARGUMENTBAD.
    COSRet wrapCmd_VUZBinCmd(const CmdSet_VUZBinCmd* cmd, uint8_t* out, uint64_t* outLen);
    COSRet unwrapCmd_VUZTextCmd(const uint8_t* in, uint64_t inLen, CmdSet_VUZTextCmd* reply);
    COSRet unwrapCmd_VUZBinCmd(const uint8_t* in, uint64_t inLen, CmdSet_VUZBinCmd* reply);
};
