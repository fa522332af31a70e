// PINs, keys and plain blocks leave nothing behind in the memory the disks' and the TF
// card's bindings give back. This program replaces the global allocation functions:
// while a case watches, every block the C++ runtime frees is searched for the case's
// marker before it goes back to the heap. The device behind the bindings is a
// registered transport that keeps nothing: it only notes whether a write carried the
// marker in the clear.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "AuthAPI_FPDisk.h"
#include "AuthAPI_QXermTF.h"
#include "BaseAPIEx_Disk.h"
#include "BaseAPIEx_QXerm.h"
#include "COSKeyFile.h"
#include "CommSecret.h"
#include "DeviceIo.h"

// ---------------------------------------------------------------- the watch

namespace {

// Every PIN of these cases begins with the marker; a block holding it in the clear is
// a copy that was not wiped.
constexpr char kMarker[] = "WIPE-ME!";
constexpr size_t kMarkerLen = sizeof kMarker - 1;

std::atomic<bool> g_watching{false};
std::atomic<unsigned> g_unwiped{0};

// The requested size sits in front of each block, so exactly the caller's bytes are
// searched (never the allocator's slack).
constexpr size_t kHead = alignof(std::max_align_t);

void* take(size_t n) {
    auto* raw = static_cast<unsigned char*>(std::malloc(kHead + (n ? n : 1)));
    if (!raw) return nullptr;
    std::memcpy(raw, &n, sizeof n);
    return raw + kHead;
}

void give(void* p) {
    if (!p) return;
    auto* raw = static_cast<unsigned char*>(p) - kHead;
    if (g_watching.load()) {
        size_t n = 0;
        std::memcpy(&n, raw, sizeof n);
        if (n >= kMarkerLen && ::memmem(p, n, kMarker, kMarkerLen) != nullptr) ++g_unwiped;
    }
    std::free(raw);
}

}  // namespace

void* operator new(size_t n) {
    if (void* p = take(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return take(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return take(n); }
void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
void operator delete(void* p, size_t) noexcept { give(p); }
void operator delete[](void* p, size_t) noexcept { give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { give(p); }

namespace {

// Unwiped blocks freed while `work` ran.
template <class F>
unsigned unwipedDuring(F work) {
    g_unwiped = 0;
    g_watching = true;
    work();
    g_watching = false;
    return g_unwiped.load();
}

// ---------------------------------------------------------------- the device

constexpr _DEV_DEVTYPE kLineType = 127;
std::atomic<unsigned> g_plainOnWire{0};
// The answer to every read (empty: the read fails).
unsigned char g_answer[16];
size_t g_answerLen = 0;

DeviceIoRet lineEnum(_deviceContext*, char*, uint64_t* length, uint64_t* count) {
    *length = 0;
    *count = 0;
    return DEVIORET_OK;
}
DeviceIoRet lineConnect(const char*, _deviceContext*, void** connection) {
    *connection = &g_plainOnWire;
    return DEVIORET_OK;
}
DeviceIoRet lineDisconnect(void*, _deviceContext*) { return DEVIORET_OK; }
DeviceIoRet lineSend(void*, _deviceContext* o, const uint8_t* data, uint64_t length, uint8_t* reply,
                     uint64_t* replyLength) {
    if (data && length && ::memmem(data, length, kMarker, kMarkerLen)) ++g_plainOnWire;
    if (o && o->mode == DEVCTX_MODE_WRITE_ONLY) return DEVIORET_OK;
    if (!reply || !replyLength || g_answerLen == 0 || *replyLength < g_answerLen) return DEVIORET_COMMUNICATE_FAIL;
    std::memcpy(reply, g_answer, g_answerLen);
    *replyLength = g_answerLen;
    return DEVIORET_OK;
}
DeviceIoRet lineReset(void*, _deviceContext*, uint8_t*, uint64_t*) { return DEVIORET_OK; }
const _DEV_FUNCLIST kLine = {lineEnum, lineConnect, lineDisconnect, lineSend, lineReset};

class SecretWipe : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(DEVIORET_OK, DeviceIo_AddUserDeviceType(kLineType, &kLine));
        _DEV_ENUM_ELEMENT element{};
        element.devType = kLineType;
        std::strcpy(element.devPath, "wipe0");
        ASSERT_EQ(DEVIORET_OK, DeviceIo_Connect_Ex(&element, nullptr, &handle));
        g_plainOnWire = 0;
        g_answerLen = 0;
    }
    void TearDown() override {
        if (handle) DeviceIo_DisConnect_Ex(handle, nullptr);
        DeviceIo_DeleteUserDeviceType(kLineType);
        COSCommon_SetKeyFilePath(nullptr);
        if (!keyFile.empty()) std::remove(keyFile.c_str());
    }

    // A key file with the fingerprint disks' transport key.
    void installTransportKey() {
        const char* dir = std::getenv("TV_TEST_OUTPUT_DIR");
        keyFile = std::string(dir ? dir : "/tmp") + "/secret-wipe-keys.json";
        std::ofstream(keyFile) << "{\"" COSKEY_DISK_TRANSPORT_KEY_RULVTV "\":\"" << std::string(64, '3') << "\"}";
        COSCommon_SetKeyFilePath(keyFile.c_str());
    }

    _DEV_HANDLE* handle = nullptr;
    _cosDeviceContext ctx{};
    std::string keyFile;
};

const uint8_t kOldPin[] = {'W', 'I', 'P', 'E', '-', 'M', 'E', '!', 'o', 'l', 'd', '1'};
const uint8_t kNewPin[] = {'W', 'I', 'P', 'E', '-', 'M', 'E', '!', 'n', 'e', 'w', '2', '3', '4'};

}  // namespace

// The watch sees what a plain buffer leaves behind, and the wiping buffer leaves
// nothing: not when it goes, not when it grows, not when it shrinks to fit.
TEST_F(SecretWipe, TheWatchSeesAPlainBufferAndTheWipingBufferLeavesNothing) {
    volatile uint8_t seen = 0;
    EXPECT_GE(unwipedDuring([&] {
                  std::vector<uint8_t> plain(kOldPin, kOldPin + sizeof kOldPin);
                  seen = plain[3];
              }),
              1u);
    EXPECT_EQ('E', seen);
    EXPECT_EQ(0u, unwipedDuring([] {
                  commutil::SecretBytes secret(kOldPin, kOldPin + sizeof kOldPin);
                  for (int i = 0; i < 100; ++i) secret.push_back(static_cast<uint8_t>(i));
                  secret.resize(sizeof kOldPin);
                  secret.shrink_to_fit();
                  commutil::SecretBytes other;
                  other.swap(secret);
              }));
}

// The disks' PIN services, with the channel (the block is sealed before it goes) and
// without it (the COS 177 disk: the PIN goes in the clear).
TEST_F(SecretWipe, DiskPinServicesLeaveNoPinBehind) {
    installTransportKey();
    for (const bool channel : {true, false}) {
        SCOPED_TRACE(channel ? "on the channel" : "in the clear");
        BaseAPIEx_RulvTV binding;
        AuthAPI_FPDiskBase pins(&binding, channel);
        g_plainOnWire = 0;
        // The device never answers: what matters is what the request left behind.
        const unsigned left = unwipedDuring([&] {
            EXPECT_NE(COSRET_OK, pins.changePIN(handle, &ctx, 1, kOldPin, sizeof kOldPin, kNewPin, sizeof kNewPin));
            EXPECT_NE(COSRET_OK, pins.verifyPIN(handle, &ctx, 1, kNewPin, sizeof kNewPin));
        });
        EXPECT_EQ(0u, left);
        EXPECT_EQ(channel ? 0u : 2u, g_plainOnWire.load()) << "what went on the line in the clear";
    }
}

// The TF card's PIN services: its line is plain, the APDU carries the PINs.
TEST_F(SecretWipe, TFCardPinServicesLeaveNoPinBehind) {
    g_answer[0] = 0x90;
    g_answer[1] = 0x00;
    g_answerLen = 2;
    BaseAPIEx_QXerm binding;
    AuthAPI_QXermTF pins(&binding);
    const unsigned left = unwipedDuring([&] {
        EXPECT_EQ(COSRET_OK, pins.initPIN(handle, &ctx, 1, kOldPin, sizeof kOldPin));
        EXPECT_EQ(COSRET_OK, pins.changePIN(handle, &ctx, 1, kOldPin, sizeof kOldPin, kNewPin, sizeof kNewPin));
        EXPECT_EQ(COSRET_OK, pins.verifyPIN(handle, &ctx, 1, kNewPin, sizeof kNewPin));
    });
    EXPECT_EQ(0u, left);
    EXPECT_EQ(3u, g_plainOnWire.load());
}
