/*
 * Carries out the device management of a fingerprint module over a ModuleLink, with a KindRules
 * record that decides which operations are offered and where some answers come from. Ordinary
 * commands pass through moduleCommand() and exchange(), which picks the channel record and
 * per-command options and maps the module's status; raw commands, the loader switch and the
 * suspend request use the link directly. initModule() has to come before sendChannelKey(): it
 * gives the link the decoded capabilities that the key step consults, and the IV that the key step
 * leaves in place.
 */
#include "DevAPI_WBFMOCFPModulePure.h"

#include <cstring>
#include <memory>
#include <new>

#include "BaseAPIEx.h"
#include "CmdCryptParam.h"
#include "CommTime.h"
#include "COSCommon.h"
#include "COSKeyFile.h"
#include "CmdSet_Kinds.h"
#include "CommCrypto.h"
#include "MgmtCommon.h"

namespace {

constexpr uint8_t CMD_SYSPARAM = 0xA1;
constexpr uint8_t CMD_PRODUCT_ID = 0xA7;
constexpr uint8_t CMD_VERSION = 0xA9;
constexpr uint8_t CMD_PRESS_COUNT = 0xB7;
constexpr uint8_t CMD_DEVICE_ID = 0xFC;
constexpr uint8_t CMD_TO_LOADER = 0xFD;
constexpr uint8_t CMD_CLEAR = 0xFE;
constexpr uint8_t CMD_IMPORT_KEY = 0xB0;
constexpr uint8_t CMD_GET_IV = 0xB1;
constexpr uint8_t CMD_FORMAT = 0xB2;
constexpr uint8_t CMD_SIGN = 0xB4;
constexpr uint8_t CMD_SET_KEY = 0xB5;
constexpr uint8_t CMD_CALIBRATE = 0xA5;
constexpr uint64_t kCalibrationPairs = 100;

// Layout as getDeviceInfo() reads it: device word in bytes 0 to 3, capacity in 4, start id in 5,
// serial number in 6 to 37, so 6 + 32 = 38 bytes.
constexpr uint64_t kSysParamLen = 38;     // _AutoModuleSysParam
constexpr uint64_t kProductIdReplyLen = 64;
constexpr uint64_t kVersionMax = 127;     // szVersion keeps one byte for the terminator
constexpr uint64_t kDeviceIdLen = 32;

constexpr uint64_t kLoaderGuardLen = 4;
constexpr uint64_t kClearGuardLen = 128;
constexpr uint64_t kModulePublicKeyLen = 64;

// Record table of the kinds whose rules fix it: the host keeps their templates.
constexpr uint32_t kFixedCapacity = 1000;
constexpr uint32_t kFixedStartId = 0;

constexpr uint32_t kSysParamItems = COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_DEVWORD |
                                    COSAPI_DEVINFO_CAPACITY | COSAPI_DEVINFO_STARTID;
constexpr uint32_t kPressItems = COSAPI_DEVINFO_PRESSCOUNT | COSAPI_DEVINFO_PRESSCOUNT2;

}  // namespace

// Fields not assigned here keep what the empty initialiser gives them. getDeviceInfo() tests
// requests against supportedInfo, so a bit added to it needs a branch there that fills the item;
// otherwise the call succeeds with the field untouched.
DevAPI_WBFMOCFPModulePure::KindRules DevAPI_WBFMOCFPModulePure::mocKindRules() {
    KindRules rules = {};
    rules.supportedInfo = 0x369818;
    rules.powerSaving = true;
    rules.clearOffered = true;
    rules.loaderOffered = true;
    rules.rawExOffered = true;
    return rules;
}

const DevAPI_WBFMOCFPModulePure::KindRules DevAPI_WBFMOCFPModulePure::kMOCRules = mocKindRules();

// For these kinds the record table and the press counts are fixed on the host, not taken from the
// module's reply. The loader switch is judged by the module's status, so a missing answer is an
// error, and setUSBSelectiveSuspend() falls back to the base class. The supported mask is the one
// above without bit 0x200000.
DevAPI_WBFMOCFPModulePure::KindRules DevAPI_WBFMOCFPModulePure::hostKindRules(uint8_t pressCount,
                                                                             uint8_t pressCount2,
                                                                             bool productIdFromModule,
                                                                             bool rawNullArgumentBad) {
    KindRules rules = {};
    rules.supportedInfo = 0x169818;
    rules.fixedTable = true;
    rules.fixedPressCounts = true;
    rules.pressCount = pressCount;
    rules.pressCount2 = pressCount2;
    rules.productIdFromModule = productIdFromModule;
    rules.loaderStatusMapped = true;
    rules.rawNullArgumentBad = rawNullArgumentBad;
    rules.powerSaving = false;
    rules.clearOffered = true;
    rules.loaderOffered = true;
    rules.loaderWriteOnly = false;
    rules.rawExOffered = true;
    rules.keyWithoutCapability = false;
    rules.ivPauseMs = 0;
    return rules;
}

DevAPI_WBFMOCFPModulePure::DevAPI_WBFMOCFPModulePure(BaseAPIEx_WBFKey* binding)
    : DevAPI_WBFMOCFPModulePure(binding, kMOCRules) {}

DevAPI_WBFMOCFPModulePure::DevAPI_WBFMOCFPModulePure(BaseAPIEx_WBFKey* binding, const KindRules& rules)
    : DevAPI_WBFMOCFPModulePure(ModuleLink_For(binding), rules) {}

// The other constructors end here. The link is owned from now on; the parser and the feature
// record are allocated without throwing, so either can be null, and methods that depend on them
// have to test for it.
DevAPI_WBFMOCFPModulePure::DevAPI_WBFMOCFPModulePure(std::unique_ptr<ModuleLink> link, const KindRules& rules)
    : m_link(std::move(link)),
      m_parser(new (std::nothrow) RecvParser_SModule),
      m_features(new (std::nothrow) COSFeature_FPModule),
      m_rules(rules) {}

DevAPI_WBFMOCFPModulePure::~DevAPI_WBFMOCFPModulePure() {
    delete m_parser;
    delete m_features;
}

// Returns the first entry for the command, or null when the kind has no special handling for it;
// exchange() then passes the caller's context on as it is.
const DevAPI_WBFMOCFPModulePure::CommandStyle* DevAPI_WBFMOCFPModulePure::styleOf(uint8_t command) const {
    for (uint64_t i = 0; i < m_rules.styleCount; ++i) {
        if (m_rules.styles[i].command == command) return &m_rules.styles[i];
    }
    return nullptr;
}

COSRet DevAPI_WBFMOCFPModulePure::exchange(void* dev, void* ctx, bool underChannel, CmdSet_SModule& request,
                                           CmdSet_SModule& reply) {
    // underChannel permits the channel rather than demanding it: with no active record the pointer
    // is null and the command goes out without one. That is how initModule() can ask for the
    // serial number before a key has been set.
    const CmdCryptParam* crypt = underChannel ? m_link->getActiveCrypt() : nullptr;
    COSRet ret = reply.resetInData();
    if (ret != COSRET_OK) return ret;
    const CommandStyle* style = styleOf(request.getCommand());
    if (!style) {
        ret = m_link->exchange(dev, ctx, crypt, &request, &reply);
    } else {
        _cosDeviceContext options;
        // The options live in a local context, so a style's timeout holds for this one exchange
        // and the caller's context is not changed.
        ret = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(ctx), &options);
        if (ret != COSRET_OK) return ret;
        if (style->timeoutMs) {
            options.timeoutGiven = 1;
            options.timeoutMs = style->timeoutMs;
        }
        ret = style->repeating ? m_link->exchangeRepeating(dev, &options, crypt, &request, &reply, m_parser)
                               : m_link->exchange(dev, &options, crypt, &request, &reply);
    }
    if (ret != COSRET_OK) return ret;
    // Reached only when the transport worked: a transport failure keeps its own code, and a
    // refusal by the module is mapped from the reply's status.
    return RecvParser_SModule::receiveData2COSRet(reply.getStatus());
}

COSRet DevAPI_WBFMOCFPModulePure::moduleCommand(void* dev, void* ctx, bool underChannel, uint8_t command,
                                                const uint8_t* data, uint64_t len, CmdSet_SModule& reply) {
    CmdSet_SModule request;
    COSRet ret = request.compose(command, data, len);
    if (ret != COSRET_OK) return ret;
    return exchange(dev, ctx, underChannel, request, reply);
}

COSRet DevAPI_WBFMOCFPModulePure::getSupportedDevInfo(uint32_t* mask) {
    if (!mask) return COSRET_ARGUMENTBAD;
    *mask = m_rules.supportedInfo;
    return COSRET_OK;
}

// Each group of items is a separate step, taken only if the mask asks for it. A failure returns at
// once, so fields filled by earlier groups stay written and `info` is complete only when the
// result is COSRET_OK.
COSRet DevAPI_WBFMOCFPModulePure::getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) {
    // A kind without device information refuses every request, the empty one too.
    if (m_rules.supportedInfo == 0) return COSRET_NOT_SUPPORTED;
    if (!m_link) return COSRET_BASEAPI_INVALID;
    if (!m_parser) return COSRET_RECVPARSER_INVALID;
    if (!info) return COSRET_ARGUMENTBAD;
    uint32_t supported = 0;
    COSRet ret = getSupportedDevInfo(&supported);
    if (ret != COSRET_OK) return ret;
    if (mask & ~supported) return COSRET_NOT_SUPPORTED;

    if (mask & kSysParamItems) {
        CmdSet_SModule reply;
        ret = moduleCommand(dev, ctx, true, CMD_SYSPARAM, nullptr, 0, reply);
        if (ret != COSRET_OK) return ret;
        if (reply.getInDataLen() < kSysParamLen) return COSRET_RECEIVE_DATA_INVALID;
        const uint8_t* p = reply.getInData();
        // Kinds with a fixed table report 1000 and 0 whatever the reply holds; the module's single
        // byte could not express more than 255.
        if (mask & COSAPI_DEVINFO_CAPACITY) info->ulCapacity = m_rules.fixedTable ? kFixedCapacity : p[4];
        if (mask & COSAPI_DEVINFO_STARTID) info->ulStartID = m_rules.fixedTable ? kFixedStartId : p[5];
        if (mask & COSAPI_DEVINFO_DEVWORD) {
            // The bytes keep the module's order in memory; the module reports its COS
            // line one below the number the rest of the system uses.
            uint8_t word[4];
            std::memcpy(word, p, 4);
            // Only the first byte changes, and without a carry: 02 10 00 05 becomes 03 10 00 05,
            // while FF would become 00 and leave the next byte alone.
            word[0] = static_cast<uint8_t>(word[0] + 1);
            std::memcpy(&info->ulDevWord, word, 4);
        }
        if (mask & COSAPI_DEVINFO_SERIALNUMBER) std::memcpy(info->pbSerialNumber, p + 6, 32);
    }

    if ((mask & kPressItems) && m_rules.fixedPressCounts) {
        info->ulPressCount = m_rules.pressCount;
        info->ulPressCount2 = m_rules.pressCount2;
    } else if (mask & kPressItems) {
        CmdSet_SModule reply;
        ret = moduleCommand(dev, ctx, true, CMD_PRESS_COUNT, nullptr, 0, reply);
        if (ret != COSRET_OK) return ret;
        if (reply.getInDataLen() < 1) return COSRET_RECEIVE_DATA_INVALID;
        info->ulPressCount = reply.getInData()[0];
        info->ulPressCount2 = reply.getInData()[0];
    }

    if (mask & COSAPI_DEVINFO_PID) {
        // The module is asked if the kind demands it or the feature record has m_productIdCommand
        // set; otherwise the customer number from that record is used, or 0xFFFF when the record
        // could not be allocated.
        if (m_rules.productIdFromModule || (m_features && m_features->m_productIdCommand)) {
            CmdSet_SModule reply;
            ret = moduleCommand(dev, ctx, true, CMD_PRODUCT_ID, nullptr, 0, reply);
            if (ret != COSRET_OK) return ret;
            if (reply.getInDataLen() < kProductIdReplyLen) return COSRET_RECEIVE_DATA_INVALID;
            // High byte first: the bytes 0x12 and 0x34 give 0x12 * 256 + 0x34 = 0x1234. Only these
            // two bytes of the 64-byte reply are used.
            info->ulPID = static_cast<_COSAPI_PID>(reply.getInData()[0] * 256u + reply.getInData()[1]);
        } else {
            info->ulPID = m_features ? m_features->m_customerNumber : 0xFFFFu;
        }
    }

    if (mask & COSAPI_DEVINFO_VERSION) {
        CmdSet_SModule reply;
        ret = moduleCommand(dev, ctx, true, CMD_VERSION, nullptr, 0, reply);
        if (ret != COSRET_OK) return ret;
        // A module always has a version: an answer with none is another command's.
        uint64_t n = reply.getInDataLen();
        if (n == 0 || n > kVersionMax) return COSRET_RECEIVE_DATA_INVALID;
        std::memcpy(info->szVersion, reply.getInData(), n);
        info->szVersion[n] = '\0';
    }

    if (mask & COSAPI_DEVINFO_DEVICEID) {
        CmdSet_SModule reply;
        ret = moduleCommand(dev, ctx, true, CMD_DEVICE_ID, nullptr, 0, reply);
        if (ret != COSRET_OK) return ret;
        uint64_t n = reply.getInDataLen();
        if (n > kDeviceIdLen) return COSRET_RECEIVE_DATA_INVALID;
        if (n) std::memcpy(info->pbDeviceID, reply.getInData(), n);
        // A shorter id is padded to 32 bytes: 12 bytes of id are followed by 20 of 0xFF, and an
        // empty answer gives 32 of them.
        std::memset(info->pbDeviceID + n, 0xFF, kDeviceIdLen - n);
    }
    return COSRET_OK;
}

COSRet DevAPI_WBFMOCFPModulePure::uninitdevice(void* dev, void* ctx) { return DevAPI::uninitdevice(dev, ctx); }

COSRet DevAPI_WBFMOCFPModulePure::clearCOS(void* dev, void* ctx) {
    if (!m_rules.clearOffered) return DevAPI::clearCOS(dev, ctx);
    return clearUserCOS(dev, ctx);
}

COSRet DevAPI_WBFMOCFPModulePure::clearUserCOS(void* dev, void* ctx) {
    if (!m_link) return COSRET_BASEAPI_INVALID;
    uint8_t guard[kClearGuardLen];
    COSRet ret = FPMgmt_GetKey(m_rules.clearGuardKey ? m_rules.clearGuardKey : COSKEY_CLEAR_GUARD, guard,
                               sizeof(guard));
    if (ret != COSRET_OK) return ret;  // no guard, no clear
    CmdSet_SModule reply;
    ret = moduleCommand(dev, ctx, true, CMD_CLEAR, guard, sizeof(guard), reply);
    std::memset(guard, 0, sizeof(guard));
    return ret;
}

// arg1 and arg2 matter only to the base class, which answers for kinds without a loader switch;
// here the marker alone is checked.
COSRet DevAPI_WBFMOCFPModulePure::toLoader(void* dev, void* ctx, uint64_t arg1, uint64_t arg2, uint32_t marker) {
    if (!m_rules.loaderOffered) return DevAPI::toLoader(dev, ctx, arg1, arg2, marker);
    if (marker != DEVAPI_FPMODULE_MARKER) return COSRET_ARGUMENTBAD;
    return fpModuleToLoader(dev, ctx);
}

COSRet DevAPI_WBFMOCFPModulePure::fpModuleToLoader(void* dev, void* ctx) {
    if (!m_link) return COSRET_BASEAPI_INVALID;
    // A write-only switch reads no reply, so it needs no reply parser.
    if (!m_parser && !m_rules.loaderWriteOnly) return COSRET_RECVPARSER_INVALID;
    uint8_t guard[kLoaderGuardLen];
    COSRet ret = FPMgmt_GetKey(COSKEY_LOADER_SWITCH_GUARD, guard, sizeof(guard));
    if (ret != COSRET_OK) return ret;
    CmdSet_SModule request;
    ret = request.compose(CMD_TO_LOADER, guard, sizeof(guard));
    if (ret != COSRET_OK) return ret;
    // On this path success means only that the frame was written. The channel is used just for
    // kinds that set loaderUnderChannel; the path with a reply below sends without it in every
    // case.
    if (m_rules.loaderWriteOnly) {
        ret = m_link->sendOutput(dev, ctx, m_rules.loaderUnderChannel ? m_link->getActiveCrypt() : nullptr,
                                 &request);
        std::memset(guard, 0, sizeof(guard));
        return ret;
    }
    CmdSet_SModule reply;
    ret = reply.resetInData();
    if (ret != COSRET_OK) return ret;
    ret = m_link->exchange(dev, ctx, nullptr, &request, &reply);
    std::memset(guard, 0, sizeof(guard));
    // With a mapped status, silence is a failure and the module's own refusal is reported. For the
    // other kinds the reply's status is not read at all.
    if (m_rules.loaderStatusMapped) {
        if (ret != COSRET_OK) return ret;
        return RecvParser_SModule::receiveData2COSRet(reply.getStatus());
    }
    // The module leaves for its loader at once and may never answer.
    if (ret == COSRET_COMMUNICATE_FAIL) return COSRET_OK;
    return ret;
}

// The branches differ only in the command set that frames the bytes. Neither uses the channel, a
// command style or the status mapping, so COSRET_OK says that an exchange took place and its reply
// was copied out, not that the module accepted the command.
COSRet DevAPI_WBFMOCFPModulePure::rawCommand(void* dev, void* ctx, bool moduleFrame, const uint8_t* cmd,
                                             uint64_t len, uint8_t* out, uint64_t* outLen) {
    COSRet ret;
    if (moduleFrame) {
        CmdSet_SModuleBin request, reply;
        if ((ret = request.compose(cmd, len)) != COSRET_OK) return ret;
        if ((ret = reply.resetInData()) != COSRET_OK) return ret;
        ret = m_link->exchange(dev, ctx, nullptr, &request, &reply);
        if (ret != COSRET_OK) return ret;
        return DevAPI_CopyOut(reply.getInData(), reply.getInDataLen(), out, outLen);
    }
    CmdSet_BinStream request, reply;
    if ((ret = request.compose(cmd, len)) != COSRET_OK) return ret;
    if ((ret = reply.resetInData()) != COSRET_OK) return ret;
    ret = m_link->exchange(dev, ctx, nullptr, &request, &reply);
    if (ret != COSRET_OK) return ret;
    return DevAPI_CopyOut(reply.getInData(), reply.getInDataLen(), out, outLen);
}

COSRet DevAPI_WBFMOCFPModulePure::sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                                              uint64_t* outLen) {
    if (!m_link) return COSRET_BASEAPI_INVALID;
    if (!outLen || !cmd) return m_rules.rawNullArgumentBad ? COSRET_ARGUMENTBAD : COSRET_BASEAPI_INVALID;
    return rawCommand(dev, ctx, true, cmd, len, out, outLen);
}

COSRet DevAPI_WBFMOCFPModulePure::sendCommandEx(void* dev, void* ctx, _COSAPI_CMDSET_TYPE kind, const uint8_t* cmd,
                                                uint64_t len, uint8_t* out, uint64_t* outLen) {
    if (!m_rules.rawExOffered) return DevAPI::sendCommandEx(dev, ctx, kind, cmd, len, out, outLen);
    if (!m_link || !outLen || !cmd) return COSRET_BASEAPI_INVALID;
    switch (kind) {
    case COSAPI_CMDSET_SMODULEBIN:
        return rawCommand(dev, ctx, true, cmd, len, out, outLen);
    case COSAPI_CMDSET_BINSTREAM:
        return rawCommand(dev, ctx, false, cmd, len, out, outLen);
    default:
        return COSRET_NOT_SUPPORTED;
    }
}

COSRet DevAPI_WBFMOCFPModulePure::setUSBSelectiveSuspend(void* dev, void* ctx, uint64_t idlePeriodMs) {
    if (!m_rules.powerSaving) return DevAPI::setUSBSelectiveSuspend(dev, ctx, idlePeriodMs);
    if (!m_link) return COSRET_BASEAPI_INVALID;
    _cosDeviceContext local;
    COSRet ret = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(ctx), &local);
    if (ret != COSRET_OK) return ret;
    // specialOp is what marks the call as a suspend request; without it the frame composed below
    // would be an ordinary write of CMD_CLEAR. specialParam points at this function's own
    // parameter, so the period has to be read before sendOutput() returns.
    local.specialOp = DEVCTX_SPECIAL_USB_SELECTIVE_SUSPEND;
    local.specialParam = &idlePeriodMs;
    // The transport recognises the request and sends nothing: the frame is only
    // what the write path needs to be called with.
    CmdSet_SModule request;
    ret = request.compose(CMD_CLEAR, nullptr, 0);
    if (ret != COSRET_OK) return ret;
    return m_link->sendOutput(dev, &local, nullptr, &request);
}

// ---------------------------------------------------------------- the full class's operations

COSRet DevAPI_WBFMOCFPModulePure::moduleFormat(void* dev, void* ctx) {
    if (!m_link) return COSRET_BASEAPI_INVALID;
    if (!m_parser) return COSRET_RECVPARSER_INVALID;
    CmdSet_SModule reply;
    return moduleCommand(dev, ctx, true, CMD_FORMAT, nullptr, 0, reply);
}

COSRet DevAPI_WBFMOCFPModulePure::moduleSign(void* dev, void* ctx, const uint8_t* data, uint64_t len, uint8_t* sig,
                                             uint64_t* sigLen) {
    if (!m_link) return COSRET_BASEAPI_INVALID;
    if (!m_parser) return COSRET_RECVPARSER_INVALID;
    // Tested before the command goes out, so the module is not asked for a signature that could
    // not be handed back.
    if (!sigLen) return COSRET_ARGUMENTBAD;
    CmdSet_SModule reply;
    COSRet ret = moduleCommand(dev, ctx, true, CMD_SIGN, data, len, reply);
    if (ret != COSRET_OK) return ret;
    return DevAPI_CopyOut(reply.getInData(), reply.getInDataLen(), sig, sigLen);
}

// The order of the steps matters: the mutex is set up before the first exchange, the serial number
// and device word feed the capability decoding, and the link gets the feature record only once
// that has succeeded. A failure, other than a tolerated calibration one, leaves the remaining
// steps undone.
COSRet DevAPI_WBFMOCFPModulePure::initModule(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen,
                                             _COSAPI_COSTYPE cosType) {
    if (!m_link) return COSRET_BASEAPI_INVALID;
    if (!m_parser) return COSRET_RECVPARSER_INVALID;
    COSRet ret = m_link->initCommunicateMutex(devPath, pathLen);
    if (ret != COSRET_OK) return ret;
    if (m_rules.calibration != CALIBRATION_NONE) {
        bool composed = false;
        // `composed` separates the two failures: false means the pattern never left the host, true
        // that the exchange failed, which only CALIBRATION_FATAL treats as the end.
        ret = calibrate_communication(dev, ctx, &composed);
        // Some modules never answer the pattern and work all the same; a pattern
        // that could not even be composed ends the initialisation on every kind.
        if (ret != COSRET_OK && (!composed || m_rules.calibration == CALIBRATION_FATAL)) return ret;
    }

    _COSAPI_DevInfo scratch;
    std::memset(&scratch, 0, sizeof(scratch));
    // Going through getDeviceInfo() gives the decoder the device word with its first byte already
    // raised by one. A kind whose mask lacks either item ends here with COSRET_NOT_SUPPORTED.
    ret = getDeviceInfo(dev, ctx, COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_DEVWORD, &scratch);
    if (ret != COSRET_OK) return ret;
    if (!m_features) return COSRET_HOST_MEMORY;
    uint8_t word[4];
    std::memcpy(word, &scratch.ulDevWord, sizeof(word));
    // The module id is the second half of the serial number.
    ret = m_features->setFeatures(cosType, word, sizeof(word), scratch.pbSerialNumber + 16, 16);
    if (ret != COSRET_OK) return ret;
    m_link->setFeatures(m_features);
    // Some modules need a moment after the capability exchange before they hand out the IV.
    if (m_rules.ivPauseMs) (void)CommUtil_Sleep(m_rules.ivPauseMs);

    CmdSet_SModule reply;
    // Sent outside the channel, since CBC cannot start without the IV that this command fetches.
    ret = moduleCommand(dev, ctx, false, CMD_GET_IV, nullptr, 0, reply);
    if (ret != COSRET_OK) return ret;
    // Key and channel pointer stay untouched: the channel is off until a key is set.
    // An IV the record cannot take leaves the old one; the exchange decides the result.
    (void)m_link->getCryptParam()->setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, nullptr, 0,
                                                    reply.getInData(), reply.getInDataLen());
    return COSRET_OK;
}

// Sends 200 bytes alternating 0x55 and 0xAA, so that every bit flips from one byte to the next.
// Only the reply's status counts; its data are not compared. `composed` is never cleared here, so
// the caller must start it as false.
COSRet DevAPI_WBFMOCFPModulePure::calibrate_communication(void* dev, void* ctx, bool* composed) {
    uint8_t pattern[2 * kCalibrationPairs];
    for (uint64_t i = 0; i < kCalibrationPairs; ++i) {
        pattern[2 * i] = 0x55;
        pattern[2 * i + 1] = 0xAA;
    }
    CmdSet_SModule request, reply;
    COSRet ret = request.compose(CMD_CALIBRATE, pattern, sizeof(pattern));
    if (ret != COSRET_OK) return ret;
    *composed = true;
    return exchange(dev, ctx, true, request, reply);
}

// Hands the module a new channel key and, once it has been accepted, switches the host to the same
// key. COSRET_OK does not prove that the channel is on: it is also the answer after switching off
// and for a module without the capability.
COSRet DevAPI_WBFMOCFPModulePure::sendChannelKey(void* dev, void* ctx, const uint8_t* key, uint64_t len) {
    if (!m_link) return COSRET_BASEAPI_INVALID;
    if (!m_parser) return COSRET_RECVPARSER_INVALID;
    if (!key || len == 0) {
        // No key means channel off, on the host side alone: no command is sent, and the key and IV
        // in the record are not touched.
        m_link->setActiveCrypt(nullptr);
        return COSRET_OK;
    }
    const COSFeature_FPModule* features = m_link->getFeatures();
    if (!m_rules.keyWithoutCapability && (!features || !features->m_secureChannel)) return COSRET_OK;
    // The channel record holds at most 128 bytes: a longer key would leave the host
    // enciphering under another key than the module took, so it is never sent.
    if (len > CMDCRYPT_BUFFER_SIZE) return COSRET_ARGUMENTBAD;

    // The module opens the key with its private half; the public half is a secret
    // of the installation, read from the key file. Without it nothing is sent.
    uint8_t publicKey[kModulePublicKeyLen];
    COSRet ret = FPMgmt_GetKey(COSKEY_MODULE_PUBLIC_KEY, publicKey, sizeof(publicKey));
    if (ret != COSRET_OK) return ret;

    uint64_t cipherLen = 0;
    // The first call has no output buffer and only yields the size; the second fills the buffer
    // and updates cipherLen to the length that is sent.
    CommUtilRet cret = CommUtil_sm2_encrypt(publicKey, sizeof(publicKey), key, len, nullptr, &cipherLen);
    if (cret != COMMUTIL_OK) return COSCommon_CommUtilRetConvert(cret);
    std::unique_ptr<uint8_t[]> cipher(new (std::nothrow) uint8_t[cipherLen]);
    if (!cipher) return COSRET_HOST_MEMORY;
    cret = CommUtil_sm2_encrypt(publicKey, sizeof(publicKey), key, len, cipher.get(), &cipherLen);
    if (cret != COMMUTIL_OK) return COSCommon_CommUtilRetConvert(cret);

    CmdSet_SModule reply;
    // The key is already enciphered for the module, so it goes outside the channel; a key change
    // therefore does not depend on the key in use before.
    ret = moduleCommand(dev, ctx, false, CMD_SET_KEY, cipher.get(), cipherLen, reply);
    if (ret != COSRET_OK) return ret;
    CmdCryptParam* channel = m_link->getCryptParam();
    // Comes after the module's acceptance: had the host switched earlier, a refusal would leave it
    // enciphering under a key the module does not hold. On a failure before this point the
    // previous channel state stays.
    m_link->setActiveCrypt(channel);
    // The IV from initialisation stays; a key the record cannot take leaves the old one.
    (void)channel->setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key, len, nullptr, 0);
    return COSRET_OK;
}

// Forwards the bytes unchanged and outside the channel, so they must already be in the form the
// module expects. The host's own channel record is left alone.
COSRet DevAPI_WBFMOCFPModulePure::importModuleKey(void* dev, void* ctx, const uint8_t* key, uint64_t len) {
    if (!m_link) return COSRET_BASEAPI_INVALID;
    if (!m_parser) return COSRET_RECVPARSER_INVALID;
    CmdSet_SModule reply;
    return moduleCommand(dev, ctx, false, CMD_IMPORT_KEY, key, len, reply);
}
