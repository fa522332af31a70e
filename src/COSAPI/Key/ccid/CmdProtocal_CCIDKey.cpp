/*
 * Lays a command set out as bytes for the card and splits the card's answer back into a command
 * set. Both directions first sort the object by its name, and that name alone justifies the
 * static_cast to the concrete class. No state is kept between calls.
 */
#include "CmdProtocal_CCIDKey.h"

#include <cstring>
#include <memory>
#include <new>

#include "CmdSet_Kinds.h"
#include "CmdSet_UKey.h"

namespace {

enum class Kind { Raw, Apdu, Other };

Kind kindOf(const CmdSet& cmd) {
    const std::string& name = cmd.getName();
    if (name == CMDSET_NAME_BINSTREAM) return Kind::Raw;
    if (name == CMDSET_NAME_UKEYEX || name == CMDSET_NAME_UKEY) return Kind::Apdu;
    return Kind::Other;
}

}  // namespace

CmdProtocal_CCIDKey::~CmdProtocal_CCIDKey() = default;

COSRet CmdProtocal_CCIDKey::wrapCmd(const CmdCryptParam*, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                                    uint64_t* outLen) {
    if (cmd == nullptr) return COSRET_ARGUMENTBAD;
    switch (kindOf(*cmd)) {
    case Kind::Raw: {
        const auto* raw = static_cast<const CmdSet_BinStream*>(cmd);
        if (outLen == nullptr || (raw->getDataLen() != 0 && raw->getData() == nullptr)) return COSRET_ARGUMENTBAD;
        return raw->layout(out, outLen);
    }
    case Kind::Apdu: {
        if (outLen == nullptr || param == nullptr) return COSRET_ARGUMENTBAD;
        const auto* apdu = static_cast<const CmdSet_APDU*>(cmd);
        uint64_t need = 0;
        // A first pass without a buffer gives the size, so a length query and a short buffer are
        // both settled before a byte is written.
        COSRet rc = apdu->serialize(nullptr, &need);
        if (rc != COSRET_OK) return rc;
        if (out == nullptr) {
            *outLen = need;
            return COSRET_OK;
        }
        if (*outLen < need) return COSRET_BUFFER_TOO_SMALL;
        rc = apdu->serialize(out, &need);
        if (rc == COSRET_OK) *outLen = need;
        return rc;
    }
    case Kind::Other: break;
    }
    return COSRET_CMDSET_NOT_SUPPORT;
}

COSRet CmdProtocal_CCIDKey::unwrapCmd(const CmdCryptParam*, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                                      CmdSet* reply) {
    if (reply == nullptr) return COSRET_ARGUMENTBAD;
    switch (kindOf(*reply)) {
    case Kind::Raw:
        if (in == nullptr && inLen != 0) return COSRET_ARGUMENTBAD;
        return reply->fillInData(in, inLen);
    case Kind::Apdu: {
        if (in == nullptr || param == nullptr) return COSRET_ARGUMENTBAD;
        // Also keeps inLen - 2 from wrapping; an answer of just 90 00 passes with no data.
        if (inLen < 2) return COSRET_RECEIVE_DATA_INVALID;
        auto* apdu = static_cast<CmdSet_APDU*>(reply);
        // The status is stored first, so it is there even if storing the data fails. The answer 01
        // 02 90 00 gives status 0x9000 and data 01 02.
        apdu->setSW(static_cast<uint16_t>(in[inLen - 2] << 8 | in[inLen - 1]));
        return reply->fillInData(in, inLen - 2);
    }
    case Kind::Other: break;
    }
    return COSRET_CMDSET_NOT_SUPPORT;
}
