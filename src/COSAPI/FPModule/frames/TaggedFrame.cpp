/*
 * Writes and checks the tag and length in front of a body. Nothing is allocated: the parser hands
 * out a pointer into the received bytes, valid as long as they are.
 */
#include "TaggedFrame.h"

#include <cstring>

const uint8_t g_TaggedFrameTag[5] = {'T', 'V', 'D', 'R', 0xC0};

COSRet TaggedFrame_PutHeader(const uint8_t* tag, uint64_t tagLen, uint64_t bodyLen, uint8_t* out) {
    if (!tag || !out)
        return COSRET_ARGUMENTBAD;
    if (bodyLen > TAGGEDFRAME_MAX_BODY)
        return COSRET_ARGUMENTBAD;
    std::memcpy(out, tag, tagLen);
    // A body of 300 bytes (0x012C) is announced as 01 2C.
    out[tagLen] = static_cast<uint8_t>(bodyLen >> 8);
    out[tagLen + 1] = static_cast<uint8_t>(bodyLen);
    return COSRET_OK;
}

COSRet TaggedFrame_Parse(const uint8_t* tag, uint64_t tagLen, const uint8_t* in, uint64_t count,
                         const uint8_t** body, uint64_t* bodyLen) {
    if (!tag || !in || !body || !bodyLen)
        return COSRET_ARGUMENTBAD;
    if (count < tagLen + TAGGEDFRAME_LEN_FIELD)
        return COSRET_RECEIVE_DATA_INVALID;
    if (std::memcmp(in, tag, tagLen) != 0)
        return COSRET_RECEIVE_DATA_INVALID;
    const uint64_t len = (static_cast<uint64_t>(in[tagLen]) << 8) | in[tagLen + 1];
    // The count check above keeps this subtraction from wrapping. Bytes behind the body are
    // tolerated: with a 5-byte tag, 64 received bytes and a length of 10, the body starts at
    // offset 7 and the last 47 bytes are ignored.
    if (len > count - tagLen - TAGGEDFRAME_LEN_FIELD)
        return COSRET_RECEIVE_DATA_INVALID;
    *body = in + tagLen + TAGGEDFRAME_LEN_FIELD;
    *bodyLen = len;
    return COSRET_OK;
}
