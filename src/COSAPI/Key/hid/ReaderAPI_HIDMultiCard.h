// The HID multi-card reader's card slots: power a slot's card on and off and carry
// APDUs to it, as reader frames over the HID binding with the plain record:
//
//   power on   80 20 slot 00 00           answer: the card's answer to reset
//   power off  80 24 slot 00 00           answer: none
//   APDU       80 22 slot 00 Lc apdu      answer: the card's response
//
// The reply's last two bytes are the reader's status word; the bytes before them are
// the answer, handed back by the library's output rule (DevAPI_CopyOut). The slot is
// the low byte of the slot argument. An APDU over 255 bytes cannot be framed:
// DATA_LEN_ERROR, unsent.
#pragma once
#include <cstdint>

#include "HIDKeyLink.h"
#include "ReaderAPI.h"
#include "RecvParser.h"

class BaseAPIEx_HIDKey;

class ReaderAPI_HIDMultiCard : public ReaderAPI {
public:
    explicit ReaderAPI_HIDMultiCard(BaseAPIEx_HIDKey* binding);
    ~ReaderAPI_HIDMultiCard() override;

    COSRet powerOn(void* dev, void* ctx, uint64_t slot, uint8_t* atr, uint64_t* len) override;
    COSRet powerOff(void* dev, void* ctx, uint64_t slot) override;
    COSRet sendAPDU(void* dev, void* ctx, uint64_t slot, const uint8_t* apdu, uint64_t len, uint8_t* out,
                    uint64_t* outLen) override;
    // The reader has no resets of its own: NOT_SUPPORTED.
    COSRet warmReset(void* dev, void* ctx, uint64_t slot, uint8_t* atr, uint64_t* len) override;
    COSRet coldReset(void* dev, void* ctx, uint64_t slot, uint8_t* atr, uint64_t* len) override;

private:
    COSRet check() const;
    COSRet exchange(void* dev, void* ctx, uint8_t ins, uint64_t slot, const uint8_t* data, uint64_t len, uint8_t* out,
                    uint64_t* outLen);

    [[maybe_unused]] bool m_littleEndian;  // recorded at construction, not used further
    HIDKeyLink m_link;
    RecvParser_SKF* m_parser;
};
