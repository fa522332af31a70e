// Device management of the vendor-USB module that matches on the host with
// the 144 x 64 sensor: the match-on-chip module's command path with the host-matching rules.
// The host keeps the templates, so the record table is fixed (capacity 1000 from
// index 0) and the press counts are the host enroll's own (16 and 15); the
// device id is not offered (NOT_SUPPORTED, nothing sent); item 0x40000 as the match-on-chip module (0xA7 when the capability record says so, else its customer number). The switch to
// the loader maps the module's status and counts a failed transfer as a failure;
// there is no USB power saving and no formatting.
#pragma once
#include "COSAPI_Types.h"
#include "DevAPI_WBFMOCFPModulePure.h"
#include "DevAPI_WBFModuleFull.h"

// Plain command path: device information, loader switch, firmware clear, raw commands.
class DevAPI_WBFMOHFPModulePure : public DevAPI_WBFMOCFPModulePure {
public:
    explicit DevAPI_WBFMOHFPModulePure(BaseAPIEx_WBFKey* binding);
    ~DevAPI_WBFMOHFPModulePure() override;
};

// Full class: adds initialisation, the secure channel, the key import and signing.
class DevAPI_WBFMOHFPModule : public DevAPI_WBFModuleFull<DevAPI_WBFMOHFPModulePure> {
public:
    DevAPI_WBFMOHFPModule(BaseAPIEx_WBFKey* binding, _COSAPI_COSTYPE cosType);
    ~DevAPI_WBFMOHFPModule() override;
};
