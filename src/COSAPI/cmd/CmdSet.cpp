/*
 * Keeps the receive buffer of a command object and hands out bytes that are already built. A reply
 * object runs through resetInData before each attempt, which makes the stored length mean free
 * space; fillInData then turns it into the number of bytes received.
 */
#include "CmdSet.h"

#include <cstring>
#include <new>

CmdSet::CmdSet(const std::string& name) : m_name(name) {}

CmdSet::~CmdSet() { delete[] m_inData; }

COSRet CmdSet::resetInData() {
    if (!m_inData) {
        m_inData = new (std::nothrow) uint8_t[CMDSET_INDATA_CAPACITY];
        if (!m_inData) return COSRET_HOST_MEMORY;
    }
    m_inDataLen = CMDSET_INDATA_CAPACITY;
    return COSRET_OK;
}

COSRet CmdSet::fillInData(const uint8_t* payload, uint64_t len) {
    if (m_inData) {
        // After a fill the length is that payload's size, so a longer second fill is refused until
        // resetInData restores the capacity.
        if (len > m_inDataLen) return COSRET_BUFFER_TOO_SMALL;
        if (len) {
            if (!payload) return COSRET_ARGUMENTBAD;
            std::memcpy(m_inData, payload, static_cast<size_t>(len));
        }
    }
    m_inDataLen = len;
    return COSRET_OK;
}

COSRet CmdSet::layout(uint8_t* out, uint64_t* outLen) const {
    if (!outLen) return COSRET_ARGUMENTBAD;
    return COSRET_CMD_TYPE_INVALID;
}

COSRet CmdSet::copyOut(const std::vector<uint8_t>& bytes, uint8_t* out, uint64_t* outLen) {
    if (!outLen) return COSRET_ARGUMENTBAD;
    if (!out) {
        *outLen = bytes.size();
        return COSRET_OK;
    }
    if (*outLen < bytes.size()) return COSRET_BUFFER_TOO_SMALL;
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    *outLen = bytes.size();
    return COSRET_OK;
}
