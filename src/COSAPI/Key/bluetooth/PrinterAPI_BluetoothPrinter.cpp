/*
 * Sends a configuration text to the printer as one module command and turns the status byte of the
 * reply into the caller's result. Nothing is kept between calls.
 */
#include "PrinterAPI_BluetoothPrinter.h"

#include <cstring>
#include <new>

#include "CmdSet_Kinds.h"

namespace {
constexpr uint8_t kSetConfig = 0x50;
}

PrinterAPI_BluetoothPrinter::PrinterAPI_BluetoothPrinter(BaseAPIEx_Bluetooth* base)
    : m_base(base), m_parser(new (std::nothrow) RecvParser_SModule()) {}

PrinterAPI_BluetoothPrinter::~PrinterAPI_BluetoothPrinter() {
    delete m_parser;
}

COSRet PrinterAPI_BluetoothPrinter::setPrinterConfig(void* dev, void* ctx, const char* config) {
    if (m_base == nullptr) return COSRET_BASEAPI_INVALID;
    if (m_parser == nullptr) return COSRET_RECVPARSER_INVALID;
    if (config == nullptr) return COSRET_ARGUMENTBAD;
    const uint64_t len = strlen(config);
    CmdSet_SModule request;
    // An empty text still goes out, as a command without data: null pointer and length 0.
    COSRet rc = request.compose(kSetConfig, len ? reinterpret_cast<const uint8_t*>(config) : nullptr, len);
    if (rc != COSRET_OK) return rc;
    CmdSet_SModule reply;
    // The reply is made ready to receive before the exchange; a failure here means that nothing
    // was sent.
    rc = reply.resetInData();
    if (rc != COSRET_OK) return rc;
    rc = m_base->sendCommand(dev, ctx, m_base->getActiveCrypt(), nullptr, nullptr, &request, &reply);
    if (rc != COSRET_OK) return rc;
    // A successful exchange only says that a reply came; the printer's own verdict is in its
    // status byte.
    return RecvParser_SModule::receiveData2COSRet(reply.getStatus());
}

COSRet PrinterAPI_BluetoothPrinter::getPrinterConfig(void*, void*, char*, uint64_t) { return COSRET_NOT_SUPPORTED; }
