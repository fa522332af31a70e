// The smart-key interface of a key opened through the function interface, the key
// simulator behind the front of its wire (vendor USB, UART bridge, HID, serial line
// in the clear or under a link key, 6958 frames). The tests' own SM4 and
// SHA-1 come from OpenSSL, so they check the library against an independent cipher.
#pragma once
#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <string>

#include "../Key/SKFKeyFixture.h"
#include "FpSimWire.h"
#include "SKFAPI.h"

namespace skftest {

const KeyKind kUsbKeys[] = {
    {"VendorUsb169", 105, 169, Wire::Tagged},
    {"UartBridge193", 115, 193, Wire::Uart},
};

// Every key line that carries the smart-key interface, each behind its own wire:
// the same calls must give the same APDUs, results and outputs on all of them.
const KeyKind kConformanceKeys[] = {
    {"VendorUsb169", 105, 169, Wire::Tagged},
    {"UartBridge193", 115, 193, Wire::Uart},
    {"Hid9", 21, 9, Wire::Hid},
    {"Hid140", 21, 140, Wire::Hid, true},
    {"Serial195", 20, 195, Wire::Serial},
    {"SerialCipher195", 20, 195, Wire::Serial, false, true},
    {"Lovrix188", 114, 188, Wire::Lovrix},
};

// The 6958 key's frame holds at most 8180 bytes of APDU: a larger command is refused
// by its binding before anything is sent.
inline bool frameLimited(const KeyKind& kind) { return kind.wire == Wire::Lovrix; }
constexpr uint64_t kLovrixMaxApdu = 8180;

using tvtest::text;

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// SM4 with padding off, or an empty result.
inline Bytes sm4(const char* mode, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
    std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(EVP_CIPHER_fetch(nullptr, mode, nullptr),
                                                                   EVP_CIPHER_free);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!cipher || !ctx) return {};
    if (EVP_CipherInit_ex2(ctx.get(), cipher.get(), key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0,
                           nullptr) != 1)
        return {};
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    Bytes out(in.size() + 16);
    int n = 0, tail = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1) return {};
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1) return {};
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

inline skfsim::Injection replyWith(Bytes bytes) {
    skfsim::Injection i;
    i.kind = skfsim::Injection::Reply;
    i.bytes = std::move(bytes);
    return i;
}

class SKFAPIOnKey : public ::testing::TestWithParam<KeyKind>, public KeyFixture {
protected:
    void SetUp() override {
        open(GetParam());
        ASSERT_NE(nullptr, context);
        ASSERT_NE(nullptr, api());
    }
    void TearDown() override { close(); }

    SKFAPI* api() const { return context->instance->m_skfAPI; }

    // An application "APP": administrator PIN "admin123" (6 tries), user PIN
    // "123456" (5 tries); its id.
    uint16_t makeApp(const std::string& name = "APP") {
        Struct_cosAPPLICATIONINFO info{};
        std::memcpy(info.appName, name.data(), name.size());
        std::memcpy(info.adminPin, "admin123", 8);
        std::memcpy(info.userPin, "123456", 6);
        info.adminPinRetryCount = 6;
        info.userPinRetryCount = 5;
        info.createFileRights = 0xFF;
        EXPECT_EQ(COSRET_OK, api()->createApplication(dev(), &options, &info));
        _COSAPI_SKF_AppOpenInfo opened{};
        EXPECT_EQ(COSRET_OK, api()->openApplication(dev(), &options, reinterpret_cast<const uint8_t*>(name.data()),
                                                    name.size(), &opened));
        engine.log.clear();
        return static_cast<uint16_t>(opened.info1);
    }

    // Raw commands travel as the caller's bytes. The serial key reads nothing but
    // module frames: there the caller frames the APDU itself (in the clear, whatever
    // the link) and receives the reply frame whole.
    Bytes raw(const Bytes& apdu) const {
        return GetParam().wire == Wire::Serial ? tvsim::buildModuleFrame(apdu, false) : apdu;
    }

    COSRet verify(uint8_t type, uint16_t app, const std::string& pin) {
        return api()->verifyPin(dev(), &options, type, app, reinterpret_cast<const uint8_t*>(pin.data()), pin.size());
    }
};

}  // namespace skftest
