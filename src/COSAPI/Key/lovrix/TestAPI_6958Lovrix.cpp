/*
 * Downloads index-table entries to the key and reads a usage counter from it. Both methods build a
 * request set and an empty reply set, then hand them to the shared transport binding, which does
 * the framing and waiting. The download sends raw payloads and judges success by the transport
 * result alone, while the counter query is an APDU whose status word must also pass.
 */
#include "TestAPI_6958Lovrix.h"

#include <cstring>
#include <new>
#include <vector>

#include "CmdSet_Kinds.h"
#include "CmdSet_UKey.h"

namespace {

// One part of an entry: its part number, the length word the key expects in the
// part header, and the entry bytes it carries. The last part's word says 0x0800
// although 2050 bytes follow: the key reads the entry's closing two bytes with it.
struct IndexPart {
    uint8_t number;
    uint8_t lengthWord[2];
    uint64_t offset;
    uint64_t length;
};
// The parts adjoin without gaps: 3072 + 3072 + 2050 = 8194, the full entry length.
const IndexPart kParts[3] = {
    {0, {0x0C, 0x00}, 0, 3072},
    {1, {0x0C, 0x00}, 3072, 3072},
    {2, {0x08, 0x00}, 6144, 2050},
};

}  // namespace

// A failed allocation leaves m_parser null, which both methods report as RECVPARSER_INVALID. The
// parser is owned here, the binding is not.
TestAPI_6958Lovrix::TestAPI_6958Lovrix(BaseAPIEx_6958Lovrix* base)
    : m_base(base), m_parser(new (std::nothrow) RecvParser_SKF()) {}

TestAPI_6958Lovrix::~TestAPI_6958Lovrix() {
    delete m_parser;
}

COSRet TestAPI_6958Lovrix::writeIndexFile(void* dev, void* ctx, uint8_t block, uint16_t count, uint8_t* entries) {
    if (m_base == nullptr) return COSRET_BASEAPI_INVALID;
    if (m_parser == nullptr) return COSRET_RECVPARSER_INVALID;
    if (entries == nullptr || block >= 0x80) return COSRET_ARGUMENTBAD;
    if (count == 0) return COSRET_OK;

    // Built outside the loops because its constructor draws a new command id.
    ProtocalParam_6958LovrixCustom param;
    // Block 2 with count 256 starts at index 512 and ends at 767. Successive blocks adjoin only
    // when their calls use the same count.
    uint16_t index = static_cast<uint16_t>(block * count);
    std::vector<uint8_t> payload;
    payload.reserve(5 + 3072);
    for (uint32_t e = 0; e < count; ++e, ++index) {
        const uint8_t* entry = entries + static_cast<uint64_t>(e) * LOVRIX_INDEX_ENTRY_LEN;
        for (const IndexPart& part : kParts) {
            // Five header bytes precede the part, so the largest payload is 3077 bytes and fits
            // one frame.
            payload.assign({static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index), part.number,
                            part.lengthWord[0], part.lengthWord[1]});
            payload.insert(payload.end(), entry + part.offset, entry + part.offset + part.length);
            CmdSet_BinStream request;
            COSRet rc = request.compose(payload.data(), payload.size());
            if (rc != COSRET_OK) return rc;
            CmdSet_BinStream reply;
            rc = reply.resetInData();
            if (rc != COSRET_OK) return rc;
            rc = m_base->sendCommand(dev, ctx, nullptr, nullptr, &param, &request, &reply);
            // Parts sent before a failure are not undone.
            if (rc != COSRET_OK) return rc;
        }
    }
    return COSRET_OK;
}

COSRet TestAPI_6958Lovrix::getQuantumKeyUsage(void* dev, void* ctx, uint8_t selector, uint32_t* usage) {
    if (m_base == nullptr) return COSRET_BASEAPI_INVALID;
    if (m_parser == nullptr) return COSRET_RECVPARSER_INVALID;
    if (usage == nullptr) return COSRET_ARGUMENTBAD;
    ProtocalParam_6958Lovrix param(0x70, 0x04);
    CmdSet_UKeyEx request;
    COSRet rc = request.compose(0x80, 0xEB, 0x00, 0x00, &selector, 1);
    if (rc != COSRET_OK) return rc;
    CmdSet_UKeyEx reply;
    rc = reply.resetInData();
    if (rc != COSRET_OK) return rc;
    rc = m_base->sendCommand(dev, ctx, nullptr, nullptr, &param, &request, &reply);
    if (rc != COSRET_OK) return rc;
    // The exchange can succeed while the key refuses the command, so the status word is checked
    // before the data.
    rc = RecvParser_SKF::receiveData2COSRet(reply.getSW());
    if (rc != COSRET_OK) return rc;
    if (reply.getInDataLen() < 8) return COSRET_RECEIVE_DATA_INVALID;
    // Bytes 00 01 02 03 00 00 00 04 give 0x04010203; index 7 is the highest read, hence the
    // minimum of 8.
    const uint8_t* d = reply.getInData();
    *usage = static_cast<uint32_t>(d[7]) << 24 | static_cast<uint32_t>(d[1]) << 16 | static_cast<uint32_t>(d[2]) << 8 |
             d[3];
    return COSRET_OK;
}
