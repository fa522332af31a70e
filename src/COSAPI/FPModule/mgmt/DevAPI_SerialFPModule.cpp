/*
 * Drives the fingerprint modules on a serial line mostly by choosing rules. Each constructor
 * passes a rule set up to the inherited command path, which then decides time-outs, calibration,
 * loader switch and clearing by it. The full classes wrap a plain class in DevAPI_WBFModuleFull
 * and add the COS type. The only commands issued directly here are the speed switch and the
 * serial-number write, written once as protected helpers in the common plain class and published
 * by the full classes that offer them.
 */
#include "DevAPI_SerialFPModule.h"

#include <iterator>

#include "BaseAPIEx_SerialFPModule.h"
#include "COSKeyFile.h"
#include "CmdSet_Kinds.h"
#include "ModuleLink.h"

namespace {

constexpr uint8_t CMD_SWITCH_SPEED = 0xA0;
constexpr uint8_t CMD_WRITE_SN = 0xA2;

}  // namespace

// Matches the speed exactly and does not round: 115200 gives 4, while 14400 gives -1.
int DevAPI_SerialSpeedCode(uint32_t baud) {
    switch (baud) {
    case 9600: return 0;
    case 19200: return 1;
    case 38400: return 2;
    case 57600: return 3;
    case 115200: return 4;
    default: return -1;
    }
}

// ---------------------------------------------------------------- rules

// Match on chip: time-outs of its own; the product id and the version text go
// through the plain exchange, everything else through the repeating one.
// 0xFD is only written, so it needs no entry.
const DevAPI_WBFMOCFPModulePure::CommandStyle DevAPI_SerialMOCFPModulePure::kMOCStyles[13] = {
    {0xA1, 300, true},  {0xB7, 300, true},  {0xA7, 300, false}, {0xA9, 300, false},
    {0xB2, 1000, true}, {0xB4, 800, true},  {0xA5, 300, true},  {0xB1, 300, true},
    {0xB5, 800, true},  {0xB0, 800, true},  {0xFE, 0, true},    {0xA2, 0, true},
    {0xA0, 0, true},
};

// Match on host: the caller's time-outs except for the calibration.
const DevAPI_WBFMOCFPModulePure::CommandStyle DevAPI_SerialMOCFPModulePure::kMOHStyles[10] = {
    {0xA1, 0, true}, {0xA7, 0, false}, {0xA9, 0, false}, {0xB4, 0, true}, {0xA5, 800, true},
    {0xB1, 0, true}, {0xB5, 0, true},  {0xFE, 0, true},  {0xA2, 0, true}, {0xA0, 0, true},
};

DevAPI_WBFMOCFPModulePure::KindRules DevAPI_SerialMOCFPModulePure::plainRules() {
    // Fields not named keep their default or zero, so these rules switch on nothing but the raw
    // extended commands.
    KindRules r{};
    r.supportedInfo = 0;
    r.rawExOffered = true;
    return r;
}

DevAPI_WBFMOCFPModulePure::KindRules DevAPI_SerialMOCFPModulePure::mocRules() {
    KindRules r{};
    r.supportedInfo = 0x169818;
    r.clearOffered = true;
    r.loaderOffered = true;
    // The switch is written without reading a reply, so there is no status to map; that is why
    // loaderStatusMapped is not set here and 0xFD is missing from the style table.
    r.loaderWriteOnly = true;
    r.loaderUnderChannel = true;
    r.rawExOffered = true;
    r.styles = kMOCStyles;
    // The count follows the array by itself, but adding an entry also means raising the array
    // bound in the header.
    r.styleCount = std::size(kMOCStyles);
    r.calibration = CALIBRATION_IGNORED;
    return r;
}

DevAPI_WBFMOCFPModulePure::KindRules DevAPI_SerialMOCFPModulePure::mohRules() {
    // Starting from the match-on-chip rules carries over the mask, the clear and the loader
    // settings. A change in mocRules therefore reaches this kind too, unless the field is
    // overwritten below.
    KindRules r = mocRules();
    r.fixedTable = true;
    r.fixedPressCounts = true;
    r.pressCount = 16;
    r.pressCount2 = 15;
    // Table and count have to be replaced together: with the inherited count of 13, the rules
    // would claim three entries more than the 10 this table has.
    r.styles = kMOHStyles;
    r.styleCount = std::size(kMOHStyles);
    r.calibration = CALIBRATION_FATAL;
    return r;
}

DevAPI_WBFMOCFPModulePure::KindRules DevAPI_SerialMOCFPModulePure::moh80Rules() {
    // Built from blank rules, not from mocRules, so no style table and no calibration setting is
    // carried over. The loader switch is not marked write-only either, which leaves a reply whose
    // status can be mapped.
    KindRules r{};
    r.supportedInfo = 0x169818;
    r.fixedTable = true;
    r.fixedPressCounts = true;
    r.pressCount = 16;
    r.pressCount2 = 16;
    r.clearOffered = true;
    r.loaderOffered = true;
    r.loaderStatusMapped = true;
    r.rawExOffered = true;
    // This is the one rule set here that names its own guard key; the others leave the field
    // alone.
    r.clearGuardKey = COSKEY_SERIAL_MOH80_CLEAR_GUARD;
    return r;
}

const DevAPI_WBFMOCFPModulePure::KindRules DevAPI_SerialMOCFPModulePure::kSerialPlainRules = plainRules();
const DevAPI_WBFMOCFPModulePure::KindRules DevAPI_SerialMOCFPModulePure::kSerialMOCRules = mocRules();
const DevAPI_WBFMOCFPModulePure::KindRules DevAPI_SerialMOCFPModulePure::kSerialMOHRules = mohRules();
const DevAPI_WBFMOCFPModulePure::KindRules DevAPI_SerialMOCFPModulePure::kSerialMOH80Rules = moh80Rules();

// ---------------------------------------------------------------- plain classes

DevAPI_SerialMOCFPModulePure::DevAPI_SerialMOCFPModulePure(BaseAPIEx_SerialFPModule* binding)
    : DevAPI_SerialMOCFPModulePure(binding, kSerialPlainRules) {}
DevAPI_SerialMOCFPModulePure::DevAPI_SerialMOCFPModulePure(BaseAPIEx_SerialFPModule* binding,
                                                           const KindRules& rules)
    : DevAPI_WBFMOCFPModulePure(ModuleLink_For(binding), rules) {}
DevAPI_SerialMOCFPModulePure::~DevAPI_SerialMOCFPModulePure() = default;

COSRet DevAPI_SerialMOCFPModulePure::moduleSwitchSpeed(void* dev, void* ctx, uint32_t baud) {
    if (!m_link) return COSRET_BASEAPI_INVALID;
    // The code has to be tested while it is still an int, because -1 cast to a byte would become
    // 0xFF and go out as a speed. A baud of 57600 passes the test and is sent as the single byte
    // 3.
    int code = DevAPI_SerialSpeedCode(baud);
    if (code < 0) return COSRET_ARGUMENTBAD;
    uint8_t byte = static_cast<uint8_t>(code);
    CmdSet_SModule reply;
    // The reply content is dropped and only the status is returned. After a success the caller's
    // options must carry the new speed for the next exchange, since nothing here changes the host
    // port.
    return moduleCommand(dev, ctx, true, CMD_SWITCH_SPEED, &byte, 1, reply);
}

COSRet DevAPI_SerialMOCFPModulePure::moduleWriteSN(void* dev, void* ctx, const uint8_t* sn, uint64_t len) {
    if (!m_link) return COSRET_BASEAPI_INVALID;
    if (!m_parser) return COSRET_RECVPARSER_INVALID;
    // Only a null pointer is refused; a non-null one with length 0 goes on to moduleCommand.
    if (!sn) return COSRET_ARGUMENTBAD;
    CmdSet_SModule reply;
    // The false keeps this command out of the channel, whereas the speed switch passes true.
    return moduleCommand(dev, ctx, false, CMD_WRITE_SN, sn, len, reply);
}

// Used on its own, this class has the same plain rules as the match-on-chip one; the match-on-host
// rules come in only when DevAPI_SerialMOHFPModule hands them to the protected constructor.
DevAPI_SerialMOHFPModulePure::DevAPI_SerialMOHFPModulePure(BaseAPIEx_SerialFPModule* binding)
    : DevAPI_SerialMOCFPModulePure(binding, kSerialPlainRules) {}
DevAPI_SerialMOHFPModulePure::DevAPI_SerialMOHFPModulePure(BaseAPIEx_SerialFPModule* binding,
                                                           const KindRules& rules)
    : DevAPI_SerialMOCFPModulePure(binding, rules) {}
DevAPI_SerialMOHFPModulePure::~DevAPI_SerialMOHFPModulePure() = default;

// Unlike the other two plain classes, this one passes its kind's complete rules even when used
// without the full class.
DevAPI_SerialMOH80FPModulePure::DevAPI_SerialMOH80FPModulePure(BaseAPIEx_SerialFPModule* binding)
    : DevAPI_SerialMOCFPModulePure(binding, kSerialMOH80Rules) {}
DevAPI_SerialMOH80FPModulePure::DevAPI_SerialMOH80FPModulePure(BaseAPIEx_SerialFPModule* binding,
                                                               const KindRules& rules)
    : DevAPI_SerialMOCFPModulePure(binding, rules) {}
DevAPI_SerialMOH80FPModulePure::~DevAPI_SerialMOH80FPModulePure() = default;

// ---------------------------------------------------------------- full classes

DevAPI_SerialMOCFPModule::DevAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule* binding, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFModuleFull<DevAPI_SerialMOCFPModulePure>(binding, kSerialMOCRules, cosType) {}
DevAPI_SerialMOCFPModule::~DevAPI_SerialMOCFPModule() = default;

COSRet DevAPI_SerialMOCFPModule::formatDevice(void* dev, void* ctx, uint8_t mode, const uint8_t* data,
                                              uint64_t len) {
    (void)mode;
    (void)data;
    (void)len;
    return moduleFormat(dev, ctx);
}

COSRet DevAPI_SerialMOCFPModule::writeSN(void* dev, void* ctx, const uint8_t* sn, uint64_t len) {
    // The helper is protected in the plain class, so this override is what lets callers reach it.
    return moduleWriteSN(dev, ctx, sn, len);
}

COSRet DevAPI_SerialMOCFPModule::switchSerialParameter(void* dev, void* ctx, uint32_t baud, uint8_t, uint8_t,
                                                       uint8_t, uint8_t) {
    return moduleSwitchSpeed(dev, ctx, baud);
}

DevAPI_SerialMOHFPModule::DevAPI_SerialMOHFPModule(BaseAPIEx_SerialFPModule* binding, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFModuleFull<DevAPI_SerialMOHFPModulePure>(binding, kSerialMOHRules, cosType) {}
DevAPI_SerialMOHFPModule::~DevAPI_SerialMOHFPModule() = default;

COSRet DevAPI_SerialMOHFPModule::importCommCryptKey(void* dev, void* ctx, const uint8_t* key, uint64_t len) {
    // The qualified name goes straight to DevAPI's own answer and past any override in between. An
    // unqualified call would come back to this method and recurse without end.
    return DevAPI::importCommCryptKey(dev, ctx, key, len);
}

COSRet DevAPI_SerialMOHFPModule::writeSN(void* dev, void* ctx, const uint8_t* sn, uint64_t len) {
    return moduleWriteSN(dev, ctx, sn, len);
}

COSRet DevAPI_SerialMOHFPModule::switchSerialParameter(void* dev, void* ctx, uint32_t baud, uint8_t, uint8_t,
                                                       uint8_t, uint8_t) {
    return moduleSwitchSpeed(dev, ctx, baud);
}

// The speed and serial-number helpers are inherited here as well, but no override publishes them,
// so they stay out of a caller's reach.
DevAPI_SerialMOH80FPModule::DevAPI_SerialMOH80FPModule(BaseAPIEx_SerialFPModule* binding, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFModuleFull<DevAPI_SerialMOH80FPModulePure>(binding, kSerialMOH80Rules, cosType) {}
DevAPI_SerialMOH80FPModule::~DevAPI_SerialMOH80FPModule() = default;
