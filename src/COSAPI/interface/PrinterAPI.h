// Printer configuration; both operations answer NOT_SUPPORTED unless overridden.
#pragma once
#include <cstdint>

#include "COSRet.h"

class PrinterAPI {
public:
    PrinterAPI() = default;
    virtual ~PrinterAPI();
    PrinterAPI(const PrinterAPI&) = delete;
    PrinterAPI& operator=(const PrinterAPI&) = delete;

    virtual COSRet setPrinterConfig(void* dev, void* ctx, const char* config);
    // `size` comes by value, so unlike the in/out lengths elsewhere it cannot return how many
    // bytes were written or needed.
    virtual COSRet getPrinterConfig(void* dev, void* ctx, char* out, uint64_t size);
};
