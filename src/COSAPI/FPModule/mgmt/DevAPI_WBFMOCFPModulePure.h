// Device management of the match-on-chip fingerprint module on the vendor-class USB
// transport, plain command path: device information, loader switch, firmware clear,
// raw commands and USB power saving. DevAPI_WBFMOCFPModule adds initialisation, the
// secure channel, signing and formatting.
//
// The object keeps its binding without owning it. Module commands go out as
// CmdSet_SModule in the "TVDR"-tagged module frame; the ones marked "under the
// channel" are handed the binding's active channel record and so travel SM4-CBC
// enciphered once a communication key is set, the others always go out plain.
//
// The other vendor-USB module kinds (host matching, image only) run the same command
// path with a few rules of their own (KindRules); they derive from this class and
// reach the full class's operations through the protected members below, which
// DevAPI_WBFMOCFPModule forwards to as well. The path does not depend on the vendor-USB
// binding: it reaches the module through a ModuleLink, so the same command set over
// HID (DevAPI_HIDMOCFPModulePure) and over the USB disk interface
// (DevAPI_TQarnModulePure) runs this code with a link to their own binding.
#pragma once
#include <cstdint>
#include <memory>

#include "COSAPI_Types.h"
#include "COSFeature_FPModule.h"
#include "DevAPI.h"
#include "ModuleLink.h"
#include "RecvParser.h"

class BaseAPIEx_WBFKey;
class CmdSet_SModule;

class DevAPI_WBFMOCFPModulePure : public DevAPI {
public:
    explicit DevAPI_WBFMOCFPModulePure(BaseAPIEx_WBFKey* binding);
    ~DevAPI_WBFMOCFPModulePure() override;

    // The kind's mask (0: the kind offers no device information at all, and
    // getDeviceInfo answers NOT_SUPPORTED to every request); for this module 0x369818: serial number, device word,
    // capacity, start index, version, press counts, product id, device id.
    COSRet getSupportedDevInfo(uint32_t* mask) override;
    // The version text (0xA9) is never empty: an answer without one is another
    // command's, RECEIVE_DATA_INVALID.
    COSRet getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
    COSRet uninitdevice(void* dev, void* ctx) override;
    COSRet clearCOS(void* dev, void* ctx) override;
    COSRet toLoader(void* dev, void* ctx, uint64_t arg1, uint64_t arg2, uint32_t marker) override;
    // A module frame the caller built (header and payload, no CRC); the reply frame
    // comes back without its CRC, neither deciphered nor checked for status.
    COSRet sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                       uint64_t* outLen) override;
    // Kind 1: as sendCommand; kind 2: a raw byte stream behind the tag.
    COSRet sendCommandEx(void* dev, void* ctx, _COSAPI_CMDSET_TYPE kind, const uint8_t* cmd, uint64_t len,
                         uint8_t* out, uint64_t* outLen) override;
    // Asks the transport to start its power-saving monitor; nothing reaches the module.
    // Kinds without power saving answer NOT_SUPPORTED.
    COSRet setUSBSelectiveSuspend(void* dev, void* ctx, uint64_t idlePeriodMs) override;

    // Sends 0xFD with the loader-switch guard. This module may restart before it
    // answers, so a failed transfer counts as success; kinds whose rules say so map
    // the reply status and count every failure, or only write the command and read
    // nothing (the write's result is the answer).
    COSRet fpModuleToLoader(void* dev, void* ctx);
    // Sends 0xFE with the clear guard under the channel; the module's status is the result.
    COSRet clearUserCOS(void* dev, void* ctx);

protected:
    // How one command goes out on kinds whose commands differ in time-out and exchange.
    struct CommandStyle {
        uint8_t command;
        uint32_t timeoutMs;   // 0: the caller's options record unchanged
        bool repeating;       // the link's repeating exchange (else the plain one)
    };
    enum LineCalibration : uint8_t { CALIBRATION_NONE, CALIBRATION_IGNORED, CALIBRATION_FATAL };

    // What a module kind does differently on this command path.
    struct KindRules {
        uint32_t supportedInfo;      // the getSupportedDevInfo mask
        bool fixedTable;             // capacity 1000 and first index 0, whatever 0xA1 says
        bool fixedPressCounts;       // no 0xB7: the two counts below
        uint8_t pressCount;
        uint8_t pressCount2;
        bool productIdFromModule;    // 0xA7 whatever the capability record says
        bool loaderStatusMapped;     // fpModuleToLoader: status mapped, COMMUNICATE_FAIL is a failure
        bool rawNullArgumentBad;     // sendCommand: a null packet or length is ARGUMENTBAD
        bool powerSaving;            // setUSBSelectiveSuspend starts the transport's monitor
        bool clearOffered;           // clearCOS sends 0xFE (else the base answer)
        bool loaderOffered;          // toLoader switches to the loader (else the base answer)
        bool loaderWriteOnly;        // fpModuleToLoader writes 0xFD and reads nothing
        bool rawExOffered;           // sendCommandEx (else the base answer)
        bool keyWithoutCapability;   // the channel key goes out whatever the capability record says
        uint32_t ivPauseMs;          // initialisation: pause between lending the capability record and 0xB1
        // Kinds on a serial line (zero elsewhere):
        const CommandStyle* styles;  // per-command time-out and exchange; null or unlisted: caller's, plain
        uint64_t styleCount;
        LineCalibration calibration; // initialisation sends the 0xA5 pattern first, and what a failure means
        bool loaderUnderChannel;     // a write-only 0xFD goes under the active channel
        const char* clearGuardKey;   // key-file name of the 0xFE guard; null: the shared clear guard
    };
    // The vendor-USB match-on-chip module's own rules: mask 0x369818, power saving,
    // firmware clear, loader switch and sendCommandEx.
    static KindRules mocKindRules();
    static const KindRules kMOCRules;
    // The rules every host-matching and image-only kind shares: mask 0x169818 (no
    // device id), a fixed record table, fixed press counts, the loader switch's
    // status mapped, no power saving.
    static KindRules hostKindRules(uint8_t pressCount, uint8_t pressCount2, bool productIdFromModule,
                                   bool rawNullArgumentBad);

    DevAPI_WBFMOCFPModulePure(BaseAPIEx_WBFKey* binding, const KindRules& rules);
    // The same command path over another binding.
    DevAPI_WBFMOCFPModulePure(std::unique_ptr<ModuleLink> link, const KindRules& rules);

    // The full class's operations, shared by every kind that offers them.
    //
    // Initialisation: reads device word and serial number (through the object's own
    // getDeviceInfo), decodes the capability record for `cosType` and lends it to the
    // binding, and keeps the module's IV (0xB1) in the binding's channel record. The
    // channel stays off.
    COSRet initModule(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen, _COSAPI_COSTYPE cosType);
    // A key: sent SM2-enciphered under the module public key of the key file with
    // 0xB5, after which every command under the channel is enciphered with it. No
    // key: the channel is switched off. Modules without a secure channel, or before
    // initialisation: nothing is sent and the channel stays as it is.
    COSRet sendChannelKey(void* dev, void* ctx, const uint8_t* key, uint64_t len);
    // Passes the bytes to the module with 0xB0; the channel does not change.
    COSRet importModuleKey(void* dev, void* ctx, const uint8_t* key, uint64_t len);
    // The module's signature over `data` (0xB4 under the channel). A null `sig` asks
    // for the length.
    COSRet moduleSign(void* dev, void* ctx, const uint8_t* data, uint64_t len, uint8_t* sig, uint64_t* sigLen);
    // 0xB2 under the channel.
    COSRet moduleFormat(void* dev, void* ctx);

    // One module command: sent under the binding's active channel or plain, then the
    // reply's status byte mapped. The reply's data stay in `reply`.
    COSRet exchange(void* dev, void* ctx, bool underChannel, CmdSet_SModule& request, CmdSet_SModule& reply);
    // The options record and exchange `command` goes out with on this kind.
    const CommandStyle* styleOf(uint8_t command) const;
    // Compose, exchange and map in one call; `reply` receives the data.
    COSRet moduleCommand(void* dev, void* ctx, bool underChannel, uint8_t command, const uint8_t* data,
                         uint64_t len, CmdSet_SModule& reply);

    std::unique_ptr<ModuleLink> m_link;  // null without a binding
    RecvParser_SModule* m_parser;       // alive marker; the status map itself is static
    COSFeature_FPModule* m_features;    // filled by the full class's initdevice only
    const KindRules m_rules;

private:
    // The line calibration: 0xA5 with 0x55 0xAA a hundred times. *composed tells
    // whether the command was made at all.
    COSRet calibrate_communication(void* dev, void* ctx, bool* composed);
    COSRet rawCommand(void* dev, void* ctx, bool moduleFrame, const uint8_t* cmd, uint64_t len, uint8_t* out,
                      uint64_t* outLen);
};
