// Opens an SKF key simulator through the function interface, its wire front
// registered as a user device type in place of the built-in transport of its type.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "../../TestBytes.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "COSAPI.h"
#include "COSAPI_Biometric.h"
#include "COSInstance.h"
#include "CmdCryptParam.h"
#include "DeviceIo.h"
#include "DeviceIoTestHook.h"
#include "SkfKeySim.h"

namespace skftest {

using Bytes = std::vector<uint8_t>;

using tvtest::hex;

enum class Wire { Tagged, Uart, Hid, Serial, Lovrix };

struct KeyKind {
    const char* name;
    _DEV_DEVTYPE devType;
    _COSAPI_COSTYPE cosType;
    Wire wire;
    bool trailingReport = false;  // HID: the key sends a closing report after each reply
    bool linkCipher = false;      // serial: the binding and the line share a link key
};

inline void PrintTo(const KeyKind& kind, std::ostream* os) { *os << kind.name; }

inline skfsim::Injection fault(skfsim::Injection::Kind kind, size_t count = 0, Bytes bytes = {}) {
    skfsim::Injection i;
    i.kind = kind;
    i.count = count;
    i.bytes = std::move(bytes);
    return i;
}

inline skfsim::Injection statusWord(uint16_t sw) {
    skfsim::Injection i;
    i.kind = skfsim::Injection::StatusWord;
    i.sw = sw;
    return i;
}

inline std::unique_ptr<skfsim::KeyFront> makeFront(const KeyKind& kind, skfsim::KeyEngine* engine) {
    switch (kind.wire) {
    case Wire::Tagged:
        return std::make_unique<skfsim::TaggedFront>(engine);
    case Wire::Uart:
        return std::make_unique<skfsim::UartFront>(engine);
    case Wire::Hid: {
        skfsim::HidLayout layout;
        layout.trailingReport = kind.trailingReport;
        return std::make_unique<skfsim::HidFront>(engine, layout);
    }
    case Wire::Serial:
        return std::make_unique<skfsim::SerialFront>(engine);
    case Wire::Lovrix:
        return std::make_unique<skfsim::LovrixFront>(engine);
    }
    return nullptr;
}

// The key alone in the transport table, connected as its COS type; `transport`, when given,
// takes the front's place in the table (a line that passes each transfer on to
// skfsim::FuncList(0), say).
class KeyFixture {
public:
    void open(const KeyKind& kind, const _DEV_FUNCLIST* transport = nullptr) {
        DeviceIo_Test_ClearTable();
        front = makeFront(kind, &engine);
        skfsim::Attach(0, front.get(), "skfkey0");
        ASSERT_EQ(DEVIORET_OK, DeviceIo_AddUserDeviceType(kind.devType, transport ? transport : skfsim::FuncList(0)));
        _COSAPI_ENUM_ELEMENT elements[32];
        uint64_t count = 32;
        ASSERT_EQ(COSRET_OK, COSAPI_EnumDevice(&options, elements, &count));
        for (uint64_t i = 0; i < count && i < 32; ++i) {
            if (elements[i].cosType != kind.cosType) continue;
            ASSERT_EQ(COSRET_OK, COSAPI_Connect(&elements[i], &options, &context));
            break;
        }
        ASSERT_NE(nullptr, context) << "COS type " << kind.cosType << " not enumerated";
        if (kind.linkCipher) {
            // As another object on the binding would after agreeing a channel key.
            auto* binding = dynamic_cast<BaseAPIEx_SerialFPModule*>(context->instance->m_baseAPI);
            auto* line = dynamic_cast<skfsim::SerialFront*>(front.get());
            ASSERT_NE(nullptr, binding);
            ASSERT_NE(nullptr, line);
            line->linkKey = kLinkKey;
            line->linkIv = kLinkIv;
            ASSERT_EQ(COSRET_OK, linkCipher.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, kLinkKey.data(),
                                                       kLinkKey.size(), kLinkIv.data(), kLinkIv.size()));
            binding->setActiveCrypt(&linkCipher);
        }
        engine.log.clear();
        front->writes.clear();
    }

    void close() {
        if (context) {
            EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, &options));
        }
        context = nullptr;
        skfsim::Attach(0, nullptr, "");
        DeviceIo_Test_RestoreTable();
    }

    FPAPI* fp() const { return context->instance->m_fpAPI; }
    DevAPI* devapi() const { return context->instance->m_devAPI; }
    void* dev() const { return context->devHandle; }
    Bytes lastApdu() const { return engine.log.empty() ? Bytes{} : engine.log.back(); }

    const Bytes kLinkKey = hex("3C 1A 77 05 E2 90 4B D8 61 0F C4 2E 9B 53 A7 18");
    const Bytes kLinkIv = hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");

    skfsim::KeyEngine engine;
    std::unique_ptr<skfsim::KeyFront> front;
    CmdCryptParam linkCipher;
    _cosDeviceContext options{};
    _COSAPIContext* context = nullptr;
};

}  // namespace skftest
