// The Bluetooth printer's configuration: module command 0x50 with the configuration
// text; the printer's status byte is mapped as a module's.
#pragma once
#include <cstdint>

#include "BaseAPIEx_Bluetooth.h"
#include "PrinterAPI.h"
#include "RecvParser.h"

class PrinterAPI_BluetoothPrinter : public PrinterAPI {
public:
    explicit PrinterAPI_BluetoothPrinter(BaseAPIEx_Bluetooth* base);
    ~PrinterAPI_BluetoothPrinter() override;

    // The text without its terminating NUL. No binding BASEAPI_INVALID, no parser
    // RECVPARSER_INVALID, no text ARGUMENTBAD.
    COSRet setPrinterConfig(void* dev, void* ctx, const char* config) override;
    // NOT_SUPPORTED: the printer does not report its configuration.
    COSRet getPrinterConfig(void* dev, void* ctx, char* out, uint64_t size) override;

private:
    BaseAPIEx_Bluetooth* m_base;
    RecvParser_SModule* m_parser;
};
