// The tagged frame of the vendor-class USB transport: a tag ("TVDR" and 0xC0 by
// default), the body length L as 2 bytes high byte first, and L body bytes.
#pragma once
#include <cstdint>

#include "COSRet.h"

constexpr uint64_t TAGGEDFRAME_LEN_FIELD = 2;
constexpr uint64_t TAGGEDFRAME_MAX_BODY = 0xFFFF;

// The default tag of both directions.
extern const uint8_t g_TaggedFrameTag[5];

// Writes tag and length at out (tagLen + 2 bytes); the caller has checked the room.
// A body the length field cannot hold gives ARGUMENTBAD and writes nothing.
COSRet TaggedFrame_PutHeader(const uint8_t* tag, uint64_t tagLen, uint64_t bodyLen, uint8_t* out);

// Checks the tag and the declared length of a received frame of count bytes and
// hands out the body. Shorter than tag and length, another tag, or a body that
// reaches past the received bytes: RECEIVE_DATA_INVALID.
COSRet TaggedFrame_Parse(const uint8_t* tag, uint64_t tagLen, const uint8_t* in, uint64_t count,
                         const uint8_t** body, uint64_t* bodyLen);
