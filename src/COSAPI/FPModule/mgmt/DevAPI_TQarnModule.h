// Device management of the match-on-chip fingerprint module behind a USB disk
// interface (binding BaseAPIEx_TQarnModule: each module command is a vendor SCSI
// write of the frame and a vendor SCSI read of the reply). Both classes run
// DevAPI_WBFMOCFPModulePure's command path over a disk-interface link:
//
// - DevAPI_TQarnModulePure offers no device information (mask 0, every request
//   NOT_SUPPORTED) and only the raw module frame (sendCommand: every byte read but
//   the last two, 998 with the default read of 1000 bytes, once the frame's CRC has
//   been checked); everything else is the base answer.
// - DevAPI_TQarnModule adds mask 0x161818 (no firmware version, no device id), the
//   initialisation (capability decoding, the IV; there is no exchange lock to make),
//   key import, signing, formatting and the loader switch, which only writes 0xFD
//   (the module leaves at once and answers nothing). Its channel key is sent
//   whatever the capability record says, and the channel is on after it.
//   Firmware clear and sendCommandEx are the base answers.
#pragma once
#include <cstdint>

#include "COSAPI_Types.h"
#include "DevAPI_WBFMOCFPModulePure.h"
#include "DevAPI_WBFModuleFull.h"

class BaseAPIEx_TQarnModule;

class DevAPI_TQarnModulePure : public DevAPI_WBFMOCFPModulePure {
public:
    explicit DevAPI_TQarnModulePure(BaseAPIEx_TQarnModule* binding);
    ~DevAPI_TQarnModulePure() override;

protected:
    DevAPI_TQarnModulePure(BaseAPIEx_TQarnModule* binding, const KindRules& rules);
    static KindRules plainRules();
    static KindRules fullRules();
    static const KindRules kPlainRules;
    static const KindRules kFullRules;
};

class DevAPI_TQarnModule : public DevAPI_WBFModuleFull<DevAPI_TQarnModulePure> {
public:
    // The COS type only selects how the capability record is decoded.
    DevAPI_TQarnModule(BaseAPIEx_TQarnModule* binding, _COSAPI_COSTYPE cosType);
    ~DevAPI_TQarnModule() override;

    // Sends 0xB2 under the channel; the arguments are not used.
    COSRet formatDevice(void* dev, void* ctx, uint8_t mode, const uint8_t* data, uint64_t len) override;
};
