// The 6958 key's frames. Every command travels in a frame of its own and every reply
// comes back in one (all numbers big-endian):
//
//   send   "SAFE" | id (2) | type1 | type2 | n (2) | checksum (2) | payload (n) | zeros
//   reply  "EFAS" | id (2) | error (2)     | n (2) | checksum (2) | payload (n)
//
// The send frame is zero-filled to the next multiple of 8192 bytes. The checksum is the
// complement of the byte sum of header and payload with the checksum field left out
// (which is the same as summing it as 00 00); the frame keeps its low 16 bits. The
// payload is an extended APDU ("CMDSET_UKEYEX", reply: data and status word) or the
// caller's bytes ("CMDSET_BINSTREAM", reply: the bytes). Frames are never enciphered.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "CmdProtocal.h"
#include "ProtocalParam_6958Lovrix.h"

constexpr uint64_t LOVRIX_HEADER_LEN = 12;
constexpr uint64_t LOVRIX_FRAME_UNIT = 8192;
constexpr uint64_t LOVRIX_MAX_PAYLOAD = LOVRIX_FRAME_UNIT - LOVRIX_HEADER_LEN;  // 8180: one frame

// Error field of a reply, as the key sets it.
enum : uint16_t {
    LOVRIX_ERR_OK = 0,
    LOVRIX_ERR_COMMAND = 1,
    LOVRIX_ERR_TIMEOUT = 2,
    LOVRIX_ERR_COMMUNICATE = 3,
    LOVRIX_ERR_BUSY = 4,
    LOVRIX_ERR_CMD_TYPE = 5,
};

class CmdProtocal_6958Lovrix : public CmdProtocal {
public:
    CmdProtocal_6958Lovrix() : CmdProtocal("6958Lovrix") {}
    ~CmdProtocal_6958Lovrix() override;

    // `param` must be a ProtocalParam_6958Lovrix (ARGUMENTBAD otherwise, and when null).
    // A null `out` asks for the padded frame length; a short buffer gives
    // BUFFER_TOO_SMALL. A payload the 16-bit length field cannot hold gives
    // ARGUMENTBAD. The cipher record is ignored.
    COSRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                   uint64_t* outLen) override;
    // Checks a reply frame and fills the reply set (see the .cpp for the order).
    COSRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                     CmdSet* reply) override;

    COSRet wrapCmd_UKeyEx(ProtocalParam_6958Lovrix* param, const CmdSet* cmd, uint8_t* out, uint64_t* outLen);
    COSRet wrapCmd_BinStream(ProtocalParam_6958Lovrix* param, const CmdSet* cmd, uint8_t* out, uint64_t* outLen);
    COSRet unwrapCmd_UKeyEx(ProtocalParam_6958Lovrix* param, const uint8_t* in, uint64_t inLen, CmdSet* reply);
    COSRet unwrapCmd_BinStream(ProtocalParam_6958Lovrix* param, const uint8_t* in, uint64_t inLen, CmdSet* reply);

    // Complement of the 32-bit byte sum; with skipChecksumField bytes 10 and 11 are
    // left out. A length of 0 gives 0xFFFFFFFF.
    static uint32_t calc_checksum(const uint8_t* bytes, uint64_t len, bool skipChecksumField);
    static uint32_t calc_checksum(const std::vector<uint8_t>& bytes, bool skipChecksumField);

    // The result code of a reply's error field.
    static COSRet errorToCOSRet(uint16_t error);

private:
    COSRet frame(const ProtocalParam_6958Lovrix* param, const uint8_t* payload, uint64_t n, uint8_t* out,
                 uint64_t* outLen);
    // Steps shared by both reply forms: arguments, magic, error field.
    static COSRet checkHead(const uint8_t* in, uint64_t inLen, const CmdSet* reply);
    static bool checksumOk(const uint8_t* in, uint64_t n);
};

// The diagnostic frame recorder. Called by no operation; a developer calls it by hand
// around the frames they want to see. It writes only while enabled (off by default),
// to the build's TV_LOVRIX_FRAME_LOG file: created with mode 0600, never through a
// symbolic link. Frames are kept as upper-case hex lines ending in CR LF in a 32 MiB
// buffer that is written out when the next frame would not fit, after the frame that
// ends an index-table download ("SAFE", types 70 05, payload 9F FF 02...), and when
// the recorder is switched off or the library unloads.
void recordLog(const uint8_t* frame, uint64_t length);
// Switches the recorder on or off (switching off writes out what is buffered).
void recordLog_SetEnabled(bool enabled);
// Test seam: the file the recorder writes instead of the build's.
void recordLog_SetPathForTest(const std::string& path);
