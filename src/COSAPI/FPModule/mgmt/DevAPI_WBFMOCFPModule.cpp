#include "DevAPI_WBFMOCFPModule.h"

#include <cstring>
#include <memory>
#include <new>

#include "BaseAPIEx_WBFKey.h"
#include "COSCommon.h"
#include "COSKeyFile.h"
#include "CmdSet_Kinds.h"
#include "CommCrypto.h"
#include "MgmtCommon.h"

namespace {

constexpr uint8_t CMD_IMPORT_KEY = 0xB0;
constexpr uint8_t CMD_GET_IV = 0xB1;
constexpr uint8_t CMD_FORMAT = 0xB2;
constexpr uint8_t CMD_SIGN = 0xB4;
constexpr uint8_t CMD_SET_KEY = 0xB5;

constexpr uint64_t kModulePublicKeyLen = 64;

}  // namespace

DevAPI_WBFMOCFPModule::DevAPI_WBFMOCFPModule(BaseAPIEx_WBFKey* binding, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFMOCFPModulePure(binding), m_cosType(cosType) {}

DevAPI_WBFMOCFPModule::~DevAPI_WBFMOCFPModule() = default;

COSRet DevAPI_WBFMOCFPModule::formatDevice(void* dev, void* ctx, uint8_t mode, const uint8_t* data, uint64_t len) {
    (void)mode;
    (void)data;
    (void)len;
    if (!m_binding) return COSRET_BASEAPI_INVALID;
    if (!m_parser) return COSRET_RECVPARSER_INVALID;
    CmdSet_SModule reply;
    return moduleCommand(dev, ctx, true, CMD_FORMAT, nullptr, 0, reply);
}

COSRet DevAPI_WBFMOCFPModule::signWithSM2(void* dev, void* ctx, const uint8_t* data, uint64_t len, uint8_t* sig,
                                          uint64_t* sigLen) {
    if (!m_binding) return COSRET_BASEAPI_INVALID;
    if (!m_parser) return COSRET_RECVPARSER_INVALID;
    if (!sigLen) return COSRET_ARGUMENTBAD;
    CmdSet_SModule reply;
    COSRet ret = moduleCommand(dev, ctx, true, CMD_SIGN, data, len, reply);
    if (ret != COSRET_OK) return ret;
    return FPMgmt_CopyOut(reply.getInData(), reply.getInDataLen(), sig, sigLen);
}

COSRet DevAPI_WBFMOCFPModule::initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) {
    if (!m_binding) return COSRET_BASEAPI_INVALID;
    if (!m_parser) return COSRET_RECVPARSER_INVALID;
    COSRet ret = m_binding->initCommunicateMutex(devPath, pathLen);
    if (ret != COSRET_OK) return ret;

    _COSAPI_DevInfo scratch;
    std::memset(&scratch, 0, sizeof(scratch));
    ret = getDeviceInfo(dev, ctx, COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_DEVWORD, &scratch);
    if (ret != COSRET_OK) return ret;
    if (!m_features) return COSRET_HOST_MEMORY;
    uint8_t word[4];
    std::memcpy(word, &scratch.ulDevWord, sizeof(word));
    // The module id is the second half of the serial number.
    ret = m_features->setFeatures(m_cosType, word, sizeof(word), scratch.pbSerialNumber + 16, 16);
    if (ret != COSRET_OK) return ret;
    m_binding->setFeatures(m_features);

    CmdSet_SModule reply;
    ret = moduleCommand(dev, ctx, false, CMD_GET_IV, nullptr, 0, reply);
    if (ret != COSRET_OK) return ret;
    // Key and channel pointer stay untouched: the channel is off until a key is set.
    // An IV the record cannot take leaves the old one; the exchange decides the result.
    (void)m_binding->getCryptParam()->setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, nullptr, 0,
                                                    reply.getInData(), reply.getInDataLen());
    return COSRET_OK;
}

COSRet DevAPI_WBFMOCFPModule::uninitdevice(void* dev, void* ctx) { return DevAPI::uninitdevice(dev, ctx); }

COSRet DevAPI_WBFMOCFPModule::setCommCryptKey(void* dev, void* ctx, const uint8_t* key, uint64_t len) {
    if (!m_binding) return COSRET_BASEAPI_INVALID;
    if (!m_parser) return COSRET_RECVPARSER_INVALID;
    if (!key || len == 0) {
        m_binding->setActiveCrypt(nullptr);
        return COSRET_OK;
    }
    const COSFeature_FPModule* features = m_binding->getFeatures();
    if (!features || !features->m_secureChannel) return COSRET_OK;
    // The channel record holds at most 128 bytes: a longer key would leave the host
    // enciphering under another key than the module took, so it is never sent.
    if (len > CMDCRYPT_BUFFER_SIZE) return COSRET_ARGUMENTBAD;

    // The module opens the key with its private half; the public half is a secret
    // of the installation, read from the key file. Without it nothing is sent.
    uint8_t publicKey[kModulePublicKeyLen];
    COSRet ret = FPMgmt_GetKey(COSKEY_MODULE_PUBLIC_KEY, publicKey, sizeof(publicKey));
    if (ret != COSRET_OK) return ret;

    uint64_t cipherLen = 0;
    CommUtilRet cret = CommUtil_sm2_encrypt(publicKey, sizeof(publicKey), key, len, nullptr, &cipherLen);
    if (cret != COMMUTIL_OK) return COSCommon_CommUtilRetConvert(cret);
    std::unique_ptr<uint8_t[]> cipher(new (std::nothrow) uint8_t[cipherLen]);
    if (!cipher) return COSRET_HOST_MEMORY;
    cret = CommUtil_sm2_encrypt(publicKey, sizeof(publicKey), key, len, cipher.get(), &cipherLen);
    if (cret != COMMUTIL_OK) return COSCommon_CommUtilRetConvert(cret);

    CmdSet_SModule reply;
    ret = moduleCommand(dev, ctx, false, CMD_SET_KEY, cipher.get(), cipherLen, reply);
    if (ret != COSRET_OK) return ret;
    CmdCryptParam* channel = m_binding->getCryptParam();
    m_binding->setActiveCrypt(channel);
    // The IV from initdevice stays; a key the record cannot take leaves the old one.
    (void)channel->setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key, len, nullptr, 0);
    return COSRET_OK;
}

COSRet DevAPI_WBFMOCFPModule::importCommCryptKey(void* dev, void* ctx, const uint8_t* key, uint64_t len) {
    if (!m_binding) return COSRET_BASEAPI_INVALID;
    if (!m_parser) return COSRET_RECVPARSER_INVALID;
    CmdSet_SModule reply;
    return moduleCommand(dev, ctx, false, CMD_IMPORT_KEY, key, len, reply);
}
