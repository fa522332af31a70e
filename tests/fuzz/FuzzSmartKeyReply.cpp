// Smart-key replies: every operation of the smart-key interface that reads reply data,
// handed the input as the key's reply by an exchange that sends nothing (the
// operations' parsing, without a transport or a key behind it).
//
// The first byte picks the operation, the second the status word (bit 7 set: one of
// kWords by its low bits; else 90 00), the rest is the reply's data. The operation's
// first command gets that reply; any later command of the same operation gets 90 00
// without data. Every output lies in a heap block of exactly its stated size. The
// promises checked: an output never claims more bytes than the reply carried; a reply
// shorter than an operation's fixed part gives RECEIVE_DATA_INVALID; a failure leaves
// the outputs as they were (but for the bit lengths that eccSignData and
// exportPublicKey store before they look at the rest).
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "BaseAPIEx.h"
#include "CmdSet_Kinds.h"
#include "CmdSet_UKey.h"
#include "FuzzTargets.h"
#include "SKFAPI_Common.h"
#include "SKFExchange.h"

namespace {

constexpr uint8_t kUntouched = 0xA5;
constexpr uint32_t kEccBits = 256;
constexpr uint64_t kPoint = kEccBits / 4;
constexpr uint16_t kRsaBits = 1024;

// The reply of one input, and what the key's answer carries.
struct Reply {
    const uint8_t* data = nullptr;  // data bytes the host receives
    uint64_t len = 0;
    uint16_t sw = 0x9000;
    bool accepted() const { return sw == 0x9000; }
};

Reply replyOf(const uint8_t* input, size_t size) {
    static const uint16_t kWords[] = {0x9000, 0x6A80, 0x6985, 0x63C2, 0x6982, 0x6D00, 0x6F00, 0x6A82};
    Reply r;
    r.data = input + 2;
    r.len = size - 2;
    if (input[1] & 0x80) r.sw = kWords[input[1] & 7];
    return r;
}

// The exchange of the target: no binding behind it, no bytes sent. While armed, the
// next command is answered with the input's reply; every other command with 90 00.
class InputExchange : public SKFExchange {
public:
    BaseAPIEx* binding() const override { return &m_binding; }
    std::unique_ptr<CmdSet_APDU> newApdu() const override { return std::unique_ptr<CmdSet_APDU>(new CmdSet_UKeyEx); }
    COSRet transmit(void*, void*, const CmdSet_APDU* request, CmdSet_APDU* reply) override {
        TvFuzz_Check(request != nullptr && reply != nullptr);
        const bool armed = m_armed;
        m_armed = false;
        reply->setSW(armed ? m_reply.sw : 0x9000);
        return reply->fillInData(armed ? m_reply.data : nullptr, armed ? m_reply.len : 0);
    }
    std::unique_ptr<CmdSet> newRaw() const override { return std::unique_ptr<CmdSet>(new CmdSet_BinStream); }
    COSRet composeRaw(CmdSet* raw, const uint8_t* bytes, uint64_t len) const override {
        return static_cast<CmdSet_BinStream*>(raw)->compose(bytes, len);
    }
    // The whole reply, data and status word.
    COSRet transmitRaw(void*, void*, const CmdSet* request, CmdSet* reply) override {
        TvFuzz_Check(request != nullptr && reply != nullptr);
        std::vector<uint8_t> whole(m_reply.data, m_reply.data + (m_armed ? m_reply.len : 0));
        whole.push_back(static_cast<uint8_t>((m_armed ? m_reply.sw : 0x9000) >> 8));
        whole.push_back(static_cast<uint8_t>(m_armed ? m_reply.sw : 0x9000));
        m_armed = false;
        return reply->fillInData(whole.data(), whole.size());
    }

    void arm(const Reply& reply) {
        m_reply = reply;
        m_armed = true;
    }
    void disarm() { m_armed = false; }

private:
    mutable BaseAPIEx m_binding;
    Reply m_reply;
    bool m_armed = false;
};

// The one implementation of the interface over that exchange.
class InputKey : public SKFAPI_Common {
public:
    explicit InputKey(InputExchange* exchange, BaseAPIEx* binding)
        : SKFAPI_Common(binding, std::unique_ptr<SKFExchange>(exchange)) {}
};

// The key of the whole run: the interface owns the exchange.
struct Key {
    InputExchange* exchange = new InputExchange;
    InputKey api{exchange, exchange->binding()};
    _cosDeviceContext options{};
    int device = 0;
};

// An output buffer of exactly n bytes, filled with a mark, its length word set to n.
class Out {
public:
    explicit Out(uint64_t n) : len(n), m_bytes(new uint8_t[n ? n : 1]), m_size(n) {
        std::memset(m_bytes.get(), kUntouched, n ? n : 1);
    }
    uint8_t* p() { return m_bytes.get(); }
    bool untouched() const {
        if (len != m_size) return false;
        for (uint64_t i = 0; i < m_size; ++i)
            if (m_bytes[i] != kUntouched) return false;
        return true;
    }
    uint64_t len;

private:
    std::unique_ptr<uint8_t[]> m_bytes;
    uint64_t m_size;
};

// A fixed record or number output, marked the same way.
template <class T>
struct Fixed {
    Fixed() { std::memset(&value, kUntouched, sizeof value); }
    bool untouched() const {
        const auto* b = reinterpret_cast<const uint8_t*>(&value);
        for (size_t i = 0; i < sizeof value; ++i)
            if (b[i] != kUntouched) return false;
        return true;
    }
    T value;
};

class Run {
public:
    Run(Key& key, const uint8_t* input, size_t size) : m_key(key), m_reply(replyOf(input, size)) {}

    // Answers the next command with the input's reply (and nothing else).
    void inject() { m_key.exchange->arm(m_reply); }
    void settle() { m_key.exchange->disarm(); }

    // The rules every operation keeps: a refused status word fails it; a reply of
    // 90 00 shorter than `fixed` (or, when exact, of any other size) gives
    // RECEIVE_DATA_INVALID; a failure leaves the outputs as they were.
    void judge(COSRet rc, uint64_t fixed, bool exact, bool outputsUntouched) {
        settle();
        if (!m_reply.accepted()) TvFuzz_Check(rc != COSRET_OK);
        if (m_reply.accepted() && (m_reply.len < fixed || (exact && m_reply.len != fixed)))
            TvFuzz_Check(rc == COSRET_RECEIVE_DATA_INVALID);
        if (rc != COSRET_OK) TvFuzz_Check(outputsUntouched);
    }

    // An operation that hands out bytes of the reply into an exact-size buffer: it
    // never claims more than the reply carried beside its `header` (the fields that
    // frame the bytes handed out; `room` allows the one zero byte of an empty name
    // list), and so an exact-size buffer is never too small.
    void judgeBytes(COSRet rc, const Out& out, uint64_t fixed, bool exact, bool scalarsUntouched, uint64_t header,
                    uint64_t room = 0) {
        judge(rc, fixed, exact, out.untouched() && scalarsUntouched);
        if (rc == COSRET_OK) TvFuzz_Check(out.len + header <= (m_reply.len > room ? m_reply.len : room));
        TvFuzz_Check(rc != COSRET_BUFFER_TOO_SMALL);
    }

    uint64_t data() const { return m_reply.len; }
    uint64_t whole() const { return m_reply.len + 2; }
    SKFAPI* api() const { return &m_key.api; }
    void* dev() const { return &m_key.device; }
    void* ctx() const { return &m_key.options; }

private:
    Key& m_key;
    Reply m_reply;
};

const uint8_t kName[] = {'F', 'U', 'Z', 'Z'};
const uint8_t kBlob[160] = {};  // keys, identifiers and cipher blocks the commands carry


// The operations, one per value of the input's first byte.
const std::vector<std::function<void(Run&)>> kOperations = {
    [](Run& r) {
        SKFAPI* a = r.api();
        {
            Fixed<_COSAPI_SKF_DevInfo> info;
            r.inject();
            const COSRet rc = a->getDevInfo(r.dev(), r.ctx(), &info.value);
            r.judge(rc, COSAPI_SKF_DEVINFO_WIRE_SIZE, false, info.untouched());
        }
    },
    [](Run& r) {
        SKFAPI* a = r.api();
        for (uint64_t want : {r.data(), r.data() + 1, uint64_t{8}}) {
            Out out(want);
            r.inject();
            const COSRet rc = a->genRandom(r.dev(), r.ctx(), out.p(), want);
            r.judge(rc, want, false, out.untouched());
        }
    },
    [](Run& r) {
        SKFAPI* a = r.api();
        {
            // The challenge of a secure-messaging command.
            const uint8_t apdu[] = {0x80, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01};
            Out mac(4);
            r.inject();
            const COSRet rc = a->doCmdMAC(r.dev(), r.ctx(), 0x401, kBlob, 16, apdu, sizeof apdu, mac.p(), &mac.len);
            r.judge(rc, 8, false, mac.untouched());
        }
    },
    [](Run& r) {
        SKFAPI* a = r.api();
        {
            Fixed<_COSAPI_SKF_PinInfo> info;
            r.inject();
            const COSRet rc = a->getPinInfo(r.dev(), r.ctx(), 1, 1, &info.value);
            r.judge(rc, 3, true, info.untouched());
        }
    },
    [](Run& r) {
        SKFAPI* a = r.api();
        for (int lists = 0; lists < 3; ++lists) {
            Out out(r.data() ? r.data() : 1);
            r.inject();
            COSRet rc;
            if (lists == 0) rc = a->enumApplication(r.dev(), r.ctx(), out.p(), &out.len);
            else if (lists == 1) rc = a->enumFiles(r.dev(), r.ctx(), 1, out.p(), &out.len);
            else rc = a->enumContainer(r.dev(), r.ctx(), 1, out.p(), &out.len);
            // An empty container list is no list; an empty application or file list is
            // one zero byte.
            r.judgeBytes(rc, out, lists == 2 ? 1 : 0, false, true, 0, 1);
        }
    },
    [](Run& r) {
        SKFAPI* a = r.api();
        {
            Fixed<_COSAPI_SKF_AppOpenInfo> info;
            r.inject();
            const COSRet rc = a->openApplication(r.dev(), r.ctx(), kName, sizeof kName, &info.value);
            r.judge(rc, 10, true, info.untouched());
        }
    },
    [](Run& r) {
        SKFAPI* a = r.api();
        {
            Fixed<_COSAPI_SKF_FileInfo> info;
            r.inject();
            const COSRet rc = a->getFileInfo(r.dev(), r.ctx(), 1, kName, sizeof kName, &info.value);
            r.judge(rc, 12, true, info.untouched());
        }
    },
    [](Run& r) {
        SKFAPI* a = r.api();
        for (uint64_t want : {r.data(), r.data() + 1}) {
            if (want == 0 || want > 4096) continue;  // one chunk: one reply
            Out out(want);
            r.inject();
            const COSRet rc = a->readFile(r.dev(), r.ctx(), 1, 0, want, kName, sizeof kName, out.p(), &out.len);
            // A failing chunk copies nothing (earlier chunks would stay; here there are
            // none); a read leaves the length argument as it was.
            r.judge(rc, want, true, out.untouched());
            if (rc == COSRET_OK) TvFuzz_Check(out.len == want && want == r.data());
        }
    },
    [](Run& r) {
        SKFAPI* a = r.api();
        {
            Out out(r.whole());
            r.inject();
            const uint8_t cmd[] = {0x80, 0x04, 0x00, 0x00, 0x00};
            const COSRet rc = a->sendCommand(r.dev(), r.ctx(), cmd, sizeof cmd, out.p(), &out.len);
            r.settle();
            // The whole reply, status word included, and no more.
            if (rc == COSRET_OK) TvFuzz_Check(out.len <= r.whole());
            else TvFuzz_Check(out.untouched());
        }
    },
    [](Run& r) {
        SKFAPI* a = r.api();
        for (int open = 0; open < 2; ++open) {
            Fixed<uint16_t> id;
            r.inject();
            const COSRet rc = open ? a->openContainer(r.dev(), r.ctx(), 1, kName, sizeof kName, &id.value)
                                   : a->createContainer(r.dev(), r.ctx(), 1, kName, sizeof kName, &id.value);
            r.judge(rc, 2, false, id.untouched());
        }
    },
    [](Run& r) {
        SKFAPI* a = r.api();
        {
            Fixed<_COSAPI_SKF_ContainerInfo> info;
            r.inject();
            const COSRet rc = a->getContainerInfo(r.dev(), r.ctx(), 1, kName, sizeof kName, &info.value);
            r.judge(rc, 11, false, info.untouched());
        }
    },
    [](Run& r) {
        SKFAPI* a = r.api();
        {
            Out out(r.data());
            r.inject();
            const COSRet rc = a->exportCertificate(r.dev(), r.ctx(), 1, 1, 1, out.p(), &out.len);
            r.judgeBytes(rc, out, 4, false, true, 4);
        }
    },
    [](Run& r) {
        SKFAPI* a = r.api();
        {
            Out out(r.data());
            r.inject();
            const COSRet rc = a->genECCKeyPair(r.dev(), r.ctx(), 1, 1, kEccBits, out.p(), &out.len);
            r.judgeBytes(rc, out, kPoint, true, true, 0);
        }
    },
    [](Run& r) {
        SKFAPI* a = r.api();
        {
            Out out(r.data());
            Fixed<uint8_t> kind;
            Fixed<uint32_t> bits;
            r.inject();
            const COSRet rc =
                a->exportPublicKey(r.dev(), r.ctx(), 1, 1, 1, &kind.value, &bits.value, out.p(), &out.len);
            r.judgeBytes(rc, out, 4, false, kind.untouched(), 4);
            if (rc == COSRET_OK) TvFuzz_Check(out.len == r.data() - 4);
        }
    },
    [](Run& r) {
        SKFAPI* a = r.api();
        {
            Out out(r.data());
            Fixed<uint32_t> bits;
            r.inject();
            const COSRet rc = a->eccSignData(r.dev(), r.ctx(), 1, 1, 1, kBlob, 16, kBlob, 32, &bits.value, out.p(),
                                             &out.len);
            r.judgeBytes(rc, out, 4, false, true, 4);
        }
    },
    [](Run& r) {
        SKFAPI* a = r.api();
        {
            Out out(r.data());
            Fixed<uint32_t> bits;
            Fixed<uint16_t> handle;
            r.inject();
            const COSRet rc = a->eccExportSessionKey(r.dev(), r.ctx(), 1, 1, 0x401, kBlob, kPoint, kEccBits, &bits.value,
                                                     out.p(), &out.len, &handle.value);
            r.judgeBytes(rc, out, 4 + 32 + 4 + 2, false, bits.untouched() && handle.untouched(), 4 + 4 + 2);
        }
    },
    [](Run& r) {
        SKFAPI* a = r.api();
        for (int op = 0; op < 2; ++op) {
            Out out(r.data());
            Fixed<uint32_t> bits;
            r.inject();
            const COSRet rc = op ? a->extECCEncrypt(r.dev(), r.ctx(), kEccBits, kBlob, kPoint, kBlob, 16, &bits.value,
                                                    out.p(), &out.len)
                                 : a->eccExportSessionKeyEx(r.dev(), r.ctx(), 1, 1, 0x0101, kEccBits, kBlob, kPoint,
                                                            &bits.value, out.p(), &out.len);
            r.judgeBytes(rc, out, 4 + 32 + 4, false, bits.untouched(), 4 + 4);
        }
    },
    [](Run& r) {
        SKFAPI* a = r.api();
        {
            Out out(r.data());
            r.inject();
            const COSRet rc = a->extECCDecrypt(r.dev(), r.ctx(), kEccBits, kBlob, 32, kBlob, kPoint + 32 + 16, out.p(),
                                               &out.len);
            r.judgeBytes(rc, out, 4, false, true, 4);
        }
    },
    [](Run& r) {
        SKFAPI* a = r.api();
        {
            Out out(r.data());
            r.inject();
            const COSRet rc = a->extECCSign(r.dev(), r.ctx(), kEccBits, kBlob, 32, kBlob, 32, out.p(), &out.len);
            r.judgeBytes(rc, out, kPoint, false, true, 0);
        }
    },
    [](Run& r) {
        SKFAPI* a = r.api();
        {
            Out out(r.data());
            Fixed<uint32_t> bits;
            Fixed<uint32_t> handle;
            r.inject();
            const COSRet rc = a->generateAgreementDataWithECC(r.dev(), r.ctx(), 1, 1, 0x401, kBlob, 16, &bits.value,
                                                              out.p(), &out.len, &handle.value);
            r.judgeBytes(rc, out, 8, false, bits.untouched() && handle.untouched(), 8);
        }
    },
    [](Run& r) {
        SKFAPI* a = r.api();
        {
            Out out(r.data());
            Fixed<uint32_t> bits;
            Fixed<uint16_t> key;
            r.inject();
            const COSRet rc = a->generateAgreementDataAndKeyWithECC(
                r.dev(), r.ctx(), 1, 1, 0x401, kEccBits, kBlob, kPoint, kEccBits, kBlob, kPoint, kBlob, 16, kBlob, 16,
                &bits.value, out.p(), &out.len, &key.value);
            r.judgeBytes(rc, out, 8, false, bits.untouched() && key.untouched(), 8);
        }
    },
    [](Run& r) {
        SKFAPI* a = r.api();
        {
            Fixed<uint16_t> key;
            r.inject();
            const COSRet rc = a->generateKeyWithECC(r.dev(), r.ctx(), 1, 1, 0x00010001, kEccBits, kBlob, kPoint, kEccBits,
                                                    kBlob, kPoint, kBlob, 16, &key.value);
            r.judge(rc, 4, false, key.untouched());
        }
    },
    [](Run& r) {
        SKFAPI* a = r.api();
        {
            Fixed<_COSAPI_SKF_RSAPRIVATEKEYBLOB> key;
            r.inject();
            const COSRet rc = a->genExtRSAKey(r.dev(), r.ctx(), kRsaBits, &key.value);
            // Modulus and private exponent, the public exponent, five CRT values.
            r.judge(rc, 2 * (kRsaBits / 8) + 4 + 5 * (kRsaBits / 16), false, key.untouched());
        }
    },
    [](Run& r) {
        SKFAPI* a = r.api();
        for (int op = 0; op < 5; ++op) {
            Out out(r.data());
            r.inject();
            COSRet rc = COSRET_OK;
            if (op == 0) rc = a->genRSAKeyPair(r.dev(), r.ctx(), 1, 1, kRsaBits, out.p(), &out.len);
            if (op == 1) rc = a->RSASignData(r.dev(), r.ctx(), 1, 1, 0, 1, kBlob, 32, out.p(), &out.len);
            if (op == 2)
                rc = a->RSAExportSessionKeyEx(r.dev(), r.ctx(), 1, 1, 0x0101, kRsaBits, kBlob, 132, out.p(), &out.len);
            if (op == 3)
                rc = a->extRSAPubKeyOperation(r.dev(), r.ctx(), kRsaBits, kBlob, 132, kBlob, 128, out.p(), &out.len);
            if (op == 4) {
                _COSAPI_SKF_RSAPRIVATEKEYBLOB key{};
                key.algID = 0x10000;
                key.bitLen = kRsaBits;
                rc = a->extRSAPriKeyOperation(r.dev(), r.ctx(), &key, kBlob, 128, out.p(), &out.len);
            }
            r.judgeBytes(rc, out, 0, false, true, 0);
        }
    },
    [](Run& r) {
        SKFAPI* a = r.api();
        {
            Out out(r.data());
            Fixed<uint16_t> handle;
            r.inject();
            const COSRet rc = a->RSAExportSessionKey(r.dev(), r.ctx(), 1, 1, 0x401, kRsaBits, kBlob, 132, out.p(),
                                                     &out.len, &handle.value);
            r.judgeBytes(rc, out, 2, false, handle.untouched(), 2);
        }
    },
    [](Run& r) {
        SKFAPI* a = r.api();
        for (int op = 0; op < 3; ++op) {
            Fixed<uint16_t> handle;
            r.inject();
            COSRet rc;
            if (op == 0) rc = a->importSymmKey(r.dev(), r.ctx(), 1, 1, 0x401, kBlob, 16, &handle.value);
            else if (op == 1) rc = a->setSymmKey(r.dev(), r.ctx(), 1, 1, 0x401, kBlob, 16, &handle.value);
            else rc = a->importSessionKey(r.dev(), r.ctx(), 1, 1, 0x401, 0, 0, kBlob, 128, &handle.value);
            r.judge(rc, 2, false, handle.untouched());
        }
    },
    [](Run& r) {
        SKFAPI* a = r.api();
        for (int op = 0; op < 10; ++op) {
            Out out(r.data());
            r.inject();
            COSRet rc = COSRET_OK;
            void* d = r.dev();
            void* c = r.ctx();
            switch (op) {
            case 0: rc = a->encrypt(d, c, 1, 1, 0x0101, kBlob, 16, out.p(), &out.len); break;
            case 1: rc = a->encryptUpdate(d, c, 1, 1, 0x0101, kBlob, 16, out.p(), &out.len); break;
            case 2: rc = a->encryptFinal(d, c, 1, 1, 0x0101, nullptr, 0, out.p(), &out.len); break;
            case 3: rc = a->decrypt(d, c, 1, 1, 0x0101, kBlob, 16, out.p(), &out.len); break;
            case 4: rc = a->decryptUpdate(d, c, 1, 1, 0x0101, kBlob, 16, out.p(), &out.len); break;
            case 5: rc = a->decryptFinal(d, c, 1, 1, 0x0101, kBlob, 16, out.p(), &out.len); break;
            case 6: rc = a->mac(d, c, 1, 1, 0x0101, kBlob, 16, out.p(), &out.len); break;
            case 7: rc = a->macFinal(d, c, 1, 1, 0x0101, nullptr, 0, out.p(), &out.len); break;
            case 8: rc = a->digest(d, c, 1, kBlob, 16, out.p(), &out.len); break;
            default: rc = a->digestFinal(d, c, 1, kBlob, 16, out.p(), &out.len); break;
            }
            r.judgeBytes(rc, out, 0, false, true, 0);
        }
    },
};

}  // namespace

size_t TvFuzz_SmartKeyOperations() { return kOperations.size(); }

int TvFuzz_SmartKeyReply(const uint8_t* data, size_t size) {
    TvFuzz_Quiet();
    if (size < 2) return 0;
    static Key key;
    Run run(key, data, size);
    kOperations[data[0] % kOperations.size()](run);
    return 0;
}
