// Service interface of the 6958 key: the index-table download and the usage counter.
#pragma once
#include <cstdint>

#include "BaseAPIEx_6958Lovrix.h"
#include "RecvParser.h"
#include "TestAPI.h"

// Bytes of one index-table entry, and how they are split over the three frames.
constexpr uint64_t LOVRIX_INDEX_ENTRY_LEN = 8194;

class TestAPI_6958Lovrix : public TestAPI {
public:
    explicit TestAPI_6958Lovrix(BaseAPIEx_6958Lovrix* base);
    ~TestAPI_6958Lovrix() override;

    // Sends `count` entries of 8194 bytes from `entries`, entry i under the table
    // index block * count + i (16-bit), each as three raw frames under one command
    // id for the whole call. Block 0x80 and above, or no entries: ARGUMENTBAD; count
    // 0 sends nothing. The first failing frame ends the call.
    COSRet writeIndexFile(void* dev, void* ctx, uint8_t block, uint16_t count, uint8_t* entries) override;
    // APDU 80 EB 00 00 with the selector byte; the count from reply bytes 1 to 3
    // (bits 23 to 0) and byte 7 (bits 31 to 24). Fewer than 8 bytes:
    // RECEIVE_DATA_INVALID.
    COSRet getQuantumKeyUsage(void* dev, void* ctx, uint8_t selector, uint32_t* usage) override;

private:
    BaseAPIEx_6958Lovrix* m_base;
    RecvParser_SKF* m_parser;
};
