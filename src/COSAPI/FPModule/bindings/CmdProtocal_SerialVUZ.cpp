/*
 * Converts between command objects and the text lines of a serial boot loader. Both command kinds
 * end in the same helper, which puts the start and end markers around a body; the byte command is
 * first turned into digits. Replies of both kinds share one parser, which checks the markers,
 * decodes the digits and splits the last two bytes off as the status word. Each call works on
 * local buffers, so no state links a command to its reply.
 */
#include "CmdProtocal_SerialVUZ.h"

#include <string>
#include <vector>

#include "COSCommon.h"
#include "CommString.h"
#include "FPModuleFraming.h"

namespace {

// The shortest reply line: "U", four digits of the status word, line feed.
constexpr uint64_t kShortestReply = 6;

// Two bytes longer than the body. The line is built in a local buffer and copied out as a whole.
COSRet line(const uint8_t* body, uint64_t bodyLen, uint8_t* out, uint64_t* outLen) {
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(bodyLen + 2));
    bytes.push_back(CmdProtocal_SerialVUZ::LINE_START);
    // With a length of 0 the body pointer is not used, leaving just the two markers.
    if (bodyLen) bytes.insert(bytes.end(), body, body + bodyLen);
    bytes.push_back(CmdProtocal_SerialVUZ::LINE_END);
    return FPModule_CopyOut(bytes.data(), bytes.size(), out, outLen);
}

// Data, then the status word, from a reply line.
template <class Reply>
COSRet openLine(const uint8_t* in, uint64_t inLen, Reply* reply) {
    // The length test comes first because the last marker is read at inLen - 1, which would wrap
    // for an empty input.
    if (inLen < kShortestReply || !in || in[0] != CmdProtocal_SerialVUZ::LINE_START ||
        in[inLen - 1] != CmdProtocal_SerialVUZ::LINE_END)
        return COSRET_ARGUMENTBAD;
    if (!reply) return COSRET_ARGUMENTBAD;
    // Takes what lies between the markers: the six bytes of U9000 and its line feed leave the four
    // digits 9000.
    const std::string digits(reinterpret_cast<const char*>(in + 1), static_cast<size_t>(inLen - 2));
    if (digits.size() % 2) return COSRET_ARGUMENTBAD;
    // A NUL among the digits would end the text early: not a digit either.
    if (digits.find('\0') != std::string::npos) return COSRET_ARGUMENTBAD;
    std::vector<uint8_t> decoded(digits.size() / 2 + 1);
    // Goes in as the room in the buffer and is used afterwards as the number of decoded bytes.
    uint64_t n = decoded.size();
    const CommUtilRet rc = CommUtil_String2Hex(digits.c_str(), decoded.data(), &n);
    if (rc != COMMUTIL_OK) return COSCommon_CommUtilRetConvert(rc);
    // Guards the n - 2 below, which would wrap if fewer than two bytes had been decoded.
    if (n < 2) return COSRET_ARGUMENTBAD;
    // The status word is the last two bytes, whatever comes before: the digits 01029000 give 9000
    // (hex) here and leave the data 01 02. It is set before the data, so it is stored even when
    // filling the reply fails.
    reply->setSW(static_cast<uint16_t>(decoded[n - 2] << 8 | decoded[n - 1]));
    return reply->fillInData(decoded.data(), n - 2);
}

}  // namespace

CmdProtocal_SerialVUZ::~CmdProtocal_SerialVUZ() = default;

COSRet CmdProtocal_SerialVUZ::wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd,
                                      uint8_t* out, uint64_t* outLen) {
    (void)crypt;
    (void)param;
    if (!cmd) return COSRET_ARGUMENTBAD;
    if (cmd->getName() == CMDSET_NAME_VUZTEXTCMD) {
        auto* c = dynamic_cast<const CmdSet_VUZTextCmd*>(cmd);
        return c ? wrapCmd_VUZTextCmd(c, out, outLen) : COSRET_CMDSET_NOT_SUPPORT;
    }
    if (cmd->getName() == CMDSET_NAME_VUZBINCMD) {
        auto* c = dynamic_cast<const CmdSet_VUZBinCmd*>(cmd);
        return c ? wrapCmd_VUZBinCmd(c, out, outLen) : COSRET_CMDSET_NOT_SUPPORT;
    }
    return COSRET_CMDSET_NOT_SUPPORT;
}

// Both kinds are cast to their own class, because openLine is instantiated for the concrete reply
// type. A reply whose name and class disagree is refused as unsupported.
COSRet CmdProtocal_SerialVUZ::unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                                        uint64_t inLen, CmdSet* reply) {
    (void)crypt;
    (void)param;
    if (!reply) return COSRET_ARGUMENTBAD;
    if (reply->getName() == CMDSET_NAME_VUZTEXTCMD) {
        auto* r = dynamic_cast<CmdSet_VUZTextCmd*>(reply);
        return r ? unwrapCmd_VUZTextCmd(in, inLen, r) : COSRET_CMDSET_NOT_SUPPORT;
    }
    if (reply->getName() == CMDSET_NAME_VUZBINCMD) {
        auto* r = dynamic_cast<CmdSet_VUZBinCmd*>(reply);
        return r ? unwrapCmd_VUZBinCmd(in, inLen, r) : COSRET_CMDSET_NOT_SUPPORT;
    }
    return COSRET_CMDSET_NOT_SUPPORT;
}

COSRet CmdProtocal_SerialVUZ::wrapCmd_VUZTextCmd(const CmdSet_VUZTextCmd* cmd, uint8_t* out, uint64_t* outLen) {
    if (!cmd || !outLen) return COSRET_ARGUMENTBAD;
    // An empty text is a line of its own; only a command that has no bytes at all
    // (never composed, or composed without a pointer) is refused.
    if (!cmd->getData()) return COSRET_ARGUMENTBAD;
    return line(cmd->getData(), cmd->getDataLen(), out, outLen);
}

COSRet CmdProtocal_SerialVUZ::wrapCmd_VUZBinCmd(const CmdSet_VUZBinCmd* cmd, uint8_t* out, uint64_t* outLen) {
    if (!cmd || !cmd->getData() || !outLen || cmd->getDataLen() == 0) return COSRET_ARGUMENTBAD;
    // Two digits per byte and one place for the terminator: the bytes 0A FF need 5 characters, and
    // the finished line U0AFF with its line feed has 6.
    std::vector<char> digits(static_cast<size_t>(cmd->getDataLen() * 2 + 1));
    uint64_t n = digits.size();
    const CommUtilRet rc = CommUtil_Hex2String(cmd->getData(), cmd->getDataLen(), digits.data(), &n, 1);
    // A failed conversion is translated to this interface's codes, and nothing has been written to
    // out by then.
    if (rc != COMMUTIL_OK) return COSCommon_CommUtilRetConvert(rc);
    // The text without its terminator.
    return line(reinterpret_cast<const uint8_t*>(digits.data()), cmd->getDataLen() * 2, out, outLen);
}

// The reply to a text command is also hexadecimal, so it takes the same parser as the byte
// command.
COSRet CmdProtocal_SerialVUZ::unwrapCmd_VUZTextCmd(const uint8_t* in, uint64_t inLen, CmdSet_VUZTextCmd* reply) {
    return openLine(in, inLen, reply);
}

COSRet CmdProtocal_SerialVUZ::unwrapCmd_VUZBinCmd(const uint8_t* in, uint64_t inLen, CmdSet_VUZBinCmd* reply) {
    return openLine(in, inLen, reply);
}
