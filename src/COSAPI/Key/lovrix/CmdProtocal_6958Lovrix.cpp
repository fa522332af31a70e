/*
 * Turns command sets into padded send frames, checks reply frames and unpacks them, and keeps an
 * optional hex log of frames. wrapCmd and unwrapCmd pick the APDU or the raw-bytes form by the
 * set's name; both wrap forms end in frame(), and both unwrap forms start with checkHead() and
 * then verify the length before checksumOk() reads the payload. The framing methods hold no state
 * between calls, since the command id and type bytes come from the parameter record. The recorder
 * at the end is separate: one process-wide object whose buffer, path and descriptor share a mutex.
 */
#include "CmdProtocal_6958Lovrix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "CmdSet_Kinds.h"
#include "CmdSet_UKey.h"
#include "tv_paths.h"

CmdProtocal_6958Lovrix::~CmdProtocal_6958Lovrix() = default;

namespace {

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

// A null pointer counts as empty input, so it also gives 0xFFFFFFFF. Worked example: a header
// "SAFE", id 00 01, types 70 04, length 0 sums to 0x194; the complement is 0xFFFFFE6B and the
// frame carries FE 6B.
uint32_t CmdProtocal_6958Lovrix::calc_checksum(const uint8_t* bytes, uint64_t len, bool skipChecksumField) {
    uint32_t sum = 0;
    for (uint64_t i = 0; bytes != nullptr && i < len; ++i) {
        if (skipChecksumField && (i == 10 || i == 11)) continue;
        sum += bytes[i];
    }
    return ~sum;
}

uint32_t CmdProtocal_6958Lovrix::calc_checksum(const std::vector<uint8_t>& bytes, bool skipChecksumField) {
    return calc_checksum(bytes.data(), bytes.size(), skipChecksumField);
}

// Any result other than COSRET_OK ends the unwrapping in checkHead's callers, so a value missing
// from this list stops the reply as COSRET_UNKOWN before its payload is looked at.
COSRet CmdProtocal_6958Lovrix::errorToCOSRet(uint16_t error) {
    switch (error) {
    case LOVRIX_ERR_OK: return COSRET_OK;
    case LOVRIX_ERR_COMMAND: return COSRET_COMMAND_INVALID;
    case LOVRIX_ERR_TIMEOUT: return COSRET_DEV_TIMEOUT;
    case LOVRIX_ERR_COMMUNICATE: return COSRET_COMMUNICATE_FAIL;
    case LOVRIX_ERR_BUSY: return COSRET_DEV_BUSY;
    case LOVRIX_ERR_CMD_TYPE: return COSRET_CMD_TYPE_INVALID;
    default: return COSRET_UNKOWN;
    }
}

COSRet CmdProtocal_6958Lovrix::frame(const ProtocalParam_6958Lovrix* param, const uint8_t* payload, uint64_t n,
                                     uint8_t* out, uint64_t* outLen) {
    // The length field has 16 bits; a larger n would be cut there and no longer match the payload.
    if (n > 0xFFFF) return COSRET_ARGUMENTBAD;
    const uint64_t used = LOVRIX_HEADER_LEN + n;
    // Rounds up to whole units: n = 0 still takes 8192 bytes, n = 8180 fills exactly 8192, and n =
    // 8181 needs 16384. The one-frame limit is not enforced here.
    const uint64_t padded = (used + LOVRIX_FRAME_UNIT - 1) / LOVRIX_FRAME_UNIT * LOVRIX_FRAME_UNIT;
    if (out == nullptr) {
        *outLen = padded;
        return COSRET_OK;
    }
    // On this failure *outLen keeps the caller's value; the needed size comes only from a call
    // with a null out.
    if (*outLen < padded) return COSRET_BUFFER_TOO_SMALL;
    memcpy(out, ProtocalParam_6958Lovrix::m_magic_number_send, 4);
    out[4] = static_cast<uint8_t>(param->cmdID >> 8);
    out[5] = static_cast<uint8_t>(param->cmdID);
    out[6] = param->type1;
    out[7] = param->type2;
    out[8] = static_cast<uint8_t>(n >> 8);
    out[9] = static_cast<uint8_t>(n);
    // The field must be zero before the sum below, which runs over the whole header without
    // skipping it.
    out[10] = out[11] = 0;
    // An empty payload may come with a null pointer, so the copy is left out for n = 0.
    if (n) memmove(out + LOVRIX_HEADER_LEN, payload, n);
    // Covers header and payload but not the zero fill, so the receiver can check it from the
    // length field alone.
    const uint32_t sum = calc_checksum(out, used, false);
    out[10] = static_cast<uint8_t>(sum >> 8);
    out[11] = static_cast<uint8_t>(sum);
    // Clears what the caller's buffer held before, so no stale bytes leave with the frame.
    memset(out + used, 0, padded - used);
    *outLen = padded;
    return COSRET_OK;
}

COSRet CmdProtocal_6958Lovrix::wrapCmd_UKeyEx(ProtocalParam_6958Lovrix* param, const CmdSet* cmd, uint8_t* out,
                                              uint64_t* outLen) {
    const auto* apdu = dynamic_cast<const CmdSet_APDU*>(cmd);
    if (apdu == nullptr || param == nullptr || outLen == nullptr) return COSRET_ARGUMENTBAD;
    uint64_t need = 0;
    // First call asks for the size, the second fills a buffer of that size. The APDU is serialized
    // even when the caller only wants the frame length, because that length depends on it.
    COSRet rc = apdu->serialize(nullptr, &need);
    if (rc != COSRET_OK) return rc;
    std::vector<uint8_t> bytes(need);
    rc = apdu->serialize(bytes.data(), &need);
    if (rc != COSRET_OK) return rc;
    return frame(param, bytes.data(), need, out, outLen);
}

COSRet CmdProtocal_6958Lovrix::wrapCmd_BinStream(ProtocalParam_6958Lovrix* param, const CmdSet* cmd, uint8_t* out,
                                                 uint64_t* outLen) {
    const auto* bytes = dynamic_cast<const CmdSet_Bytes*>(cmd);
    if (bytes == nullptr || param == nullptr || outLen == nullptr) return COSRET_ARGUMENTBAD;
    // A set that claims a length but has no bytes is refused here, before frame() would copy from
    // null.
    if (bytes->getDataLen() != 0 && bytes->getData() == nullptr) return COSRET_ARGUMENTBAD;
    return frame(param, bytes->getData(), bytes->getDataLen(), out, outLen);
}

COSRet CmdProtocal_6958Lovrix::wrapCmd(const CmdCryptParam*, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                                       uint64_t* outLen) {
    if (cmd == nullptr) return COSRET_ARGUMENTBAD;
    // The cast gives null for a null record as well as for one of another type; the two wrap
    // methods turn both into ARGUMENTBAD.
    auto* p = dynamic_cast<ProtocalParam_6958Lovrix*>(param);
    if (cmd->getName() == CMDSET_NAME_UKEYEX) return wrapCmd_UKeyEx(p, cmd, out, outLen);
    if (cmd->getName() == CMDSET_NAME_BINSTREAM) return wrapCmd_BinStream(p, cmd, out, outLen);
    return COSRET_CMDSET_NOT_SUPPORT;
}

COSRet CmdProtocal_6958Lovrix::checkHead(const uint8_t* in, uint64_t inLen, const CmdSet* reply) {
    if (in == nullptr) return COSRET_ARGUMENTBAD;
    // Twelve bytes must be present before the magic, error, length and checksum fields can be read
    // by this method and its callers.
    if (inLen < LOVRIX_HEADER_LEN) return COSRET_RECEIVE_DATA_INVALID;
    if (reply == nullptr) return COSRET_ARGUMENTBAD;
    if (memcmp(in, ProtocalParam_6958Lovrix::m_magic_number_recv, 4) != 0) return COSRET_RECEIVE_DATA_INVALID;
    // The error field is believed before the checksum: a busy key answers with
    // whatever checksum it has.
    return errorToCOSRet(be16(in + 6));
}

// The caller must have checked that the input holds LOVRIX_HEADER_LEN + n bytes. Only the low 16
// bits of the sum are compared, as the field holds no more.
bool CmdProtocal_6958Lovrix::checksumOk(const uint8_t* in, uint64_t n) {
    const uint32_t sum = calc_checksum(in, LOVRIX_HEADER_LEN + n, true);
    return be16(in + 10) == static_cast<uint16_t>(sum);
}

COSRet CmdProtocal_6958Lovrix::unwrapCmd_UKeyEx(ProtocalParam_6958Lovrix* param, const uint8_t* in, uint64_t inLen,
                                                CmdSet* reply) {
    if (param == nullptr) return COSRET_ARGUMENTBAD;
    COSRet rc = checkHead(in, inLen, reply);
    if (rc != COSRET_OK) return rc;
    auto* apdu = dynamic_cast<CmdSet_APDU*>(reply);
    if (apdu == nullptr) return COSRET_ARGUMENTBAD;
    const uint64_t n = be16(in + 8);
    // The payload must hold at least the two status bytes, otherwise n - 2 below would wrap. Input
    // longer than the frame is accepted and the surplus ignored.
    if (n < 2 || inLen < LOVRIX_HEADER_LEN + n) return COSRET_RECEIVE_DATA_INVALID;
    if (!checksumOk(in, n)) return COSRET_DEV_CHECKDATA_FAIL;
    // The command id is not compared: the key may answer an APDU under its own.
    apdu->setSW(be16(in + 10 + n));
    // With n = 10, the 8 data bytes start at offset 12 and the status word sits at offset 20. A
    // status word that reports failure still gives COSRET_OK here; judging it is left to the
    // caller.
    return apdu->fillInData(in + LOVRIX_HEADER_LEN, n - 2);
}

COSRet CmdProtocal_6958Lovrix::unwrapCmd_BinStream(ProtocalParam_6958Lovrix* param, const uint8_t* in,
                                                   uint64_t inLen, CmdSet* reply) {
    if (param == nullptr) return COSRET_ARGUMENTBAD;
    COSRet rc = checkHead(in, inLen, reply);
    if (rc != COSRET_OK) return rc;
    const uint64_t n = be16(in + 8);
    // Unlike the APDU form, a raw reply must carry the id of its request. The length test comes
    // first in effect for the checksum, which reads n bytes past the header.
    if (inLen < LOVRIX_HEADER_LEN + n || be16(in + 4) != param->cmdID) return COSRET_RECEIVE_DATA_INVALID;
    if (!checksumOk(in, n)) return COSRET_DEV_CHECKDATA_FAIL;
    return reply->fillInData(in + LOVRIX_HEADER_LEN, n);
}

COSRet CmdProtocal_6958Lovrix::unwrapCmd(const CmdCryptParam*, ProtocalParam* param, const uint8_t* in,
                                         uint64_t inLen, CmdSet* reply) {
    if (reply == nullptr) return COSRET_ARGUMENTBAD;
    auto* p = dynamic_cast<ProtocalParam_6958Lovrix*>(param);
    if (reply->getName() == CMDSET_NAME_UKEYEX) return unwrapCmd_UKeyEx(p, in, inLen, reply);
    if (reply->getName() == CMDSET_NAME_BINSTREAM) return unwrapCmd_BinStream(p, in, inLen, reply);
    return COSRET_CMDSET_NOT_SUPPORT;
}

// ---- the frame recorder ----

namespace {

constexpr size_t kRecordBufferSize = 32u << 20;

// Methods ending in Locked expect m_mutex to be held. Text is added only while the file is open,
// and closing is preceded by a flush, so nothing buffered is left behind without a descriptor.
class FrameRecorder {
public:
    ~FrameRecorder() {
        std::lock_guard<std::mutex> lock(m_mutex);
        flushLocked();
        closeLocked();
    }

    void setEnabled(bool on) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!on) {
            flushLocked();
            closeLocked();
        }
        m_enabled = on;
    }

    void setPath(const std::string& path) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Buffered text belongs to the old file and goes there first; the new path is opened by
        // the next recorded frame.
        flushLocked();
        closeLocked();
        m_path = path;
    }

    void record(const uint8_t* frame, uint64_t length) {
        if (frame == nullptr) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_enabled) return;
        // The file is opened lazily, so enabling the recorder alone creates nothing.
        if (m_fd < 0 && !openLocked()) return;  // the frame is dropped
        const size_t textLen = static_cast<size_t>(length) * 2 + 2;
        // An 8192-byte frame takes 16386 characters, so 2047 of them fit and the next one triggers
        // the write.
        if (m_text.size() + textLen > kRecordBufferSize) flushLocked();
        static const char kDigits[] = "0123456789ABCDEF";
        for (uint64_t i = 0; i < length; ++i) {
            m_text.push_back(kDigits[frame[i] >> 4]);
            m_text.push_back(kDigits[frame[i] & 0x0F]);
        }
        m_text += "\r\n";
        static const uint8_t kEndMark[3] = {0x9F, 0xFF, 0x02};
        // Fifteen bytes are the header plus the three compared. In writeIndexFile's payload layout
        // the mark reads as index 0x9FFF, part 2. Closing here does not disable the recorder: a
        // later frame reopens the file and appends.
        if (length >= 15 && memcmp(frame, ProtocalParam_6958Lovrix::m_magic_number_send, 4) == 0 &&
            frame[6] == 0x70 && frame[7] == 0x05 && memcmp(frame + 12, kEndMark, 3) == 0) {
            flushLocked();
            closeLocked();
        }
    }

private:
    bool openLocked() {
        // The frames hold PIN cryptograms and plain keys: the file is the owner's
        // alone, and a link planted at its place is not followed.
        int fd = open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        struct stat st;
        // The checks run on the open descriptor, so they concern the very file that will be
        // written. The mode given to open() applies only to a new file; fchmod narrows an existing
        // one.
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fchmod(fd, 0600) != 0) {
            close(fd);
            return false;
        }
        m_fd = fd;
        return true;
    }

    void flushLocked() {
        if (m_fd < 0 || m_text.empty()) return;
        size_t done = 0;
        while (done < m_text.size()) {
            ssize_t w = write(m_fd, m_text.data() + done, m_text.size() - done);
            // write() may take only part of the text, hence the loop; on an error the remainder is
            // discarded with the clear below.
            if (w <= 0) break;
            done += static_cast<size_t>(w);
        }
        m_text.clear();
    }

    void closeLocked() {
        if (m_fd >= 0) close(m_fd);
        // The -1 makes a second close harmless and tells record() to open again.
        m_fd = -1;
    }

    std::mutex m_mutex;
    bool m_enabled = false;
    std::string m_path = TV_LOVRIX_FRAME_LOG;
    std::string m_text;
    int m_fd = -1;
};

FrameRecorder& recorder() {
    // Built on first use; its destructor writes out the remaining text at unload.
    static FrameRecorder r;
    return r;
}

}  // namespace

void recordLog(const uint8_t* frame, uint64_t length) { recorder().record(frame, length); }
void recordLog_SetEnabled(bool enabled) { recorder().setEnabled(enabled); }
void recordLog_SetPathForTest(const std::string& path) { recorder().setPath(path); }
