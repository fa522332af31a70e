// Smart-key replies: every operation of the smart-key interface that reads reply data,
// on one key opened for the whole run (the key simulator behind vendor-class USB,
// attached as a user device type), each handed the input as the key's reply.
//
// The reply is the input as data field and 90 00; when the input's first byte has
// its two high bits set, one more status word (picked by the byte's low bits) follows,
// so that 90 00 becomes the last two data bytes and the key's answer is that word.
// Every output lies in a heap block of exactly its stated size. The promises checked:
// an output never claims more bytes than the reply carried; a reply shorter than an
// operation's fixed part gives RECEIVE_DATA_INVALID; a failure leaves the outputs as
// they were (but for the bit lengths that eccSignData and exportPublicKey store before
// they look at the rest).
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "COSAPI.h"
#include "COSInstance.h"
#include "DeviceIo.h"
#include "DeviceIoTestHook.h"
#include "FuzzTargets.h"
#include "SKFAPI.h"
#include "SkfKeySim.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kUntouched = 0xA5;
constexpr uint32_t kEccBits = 256;
constexpr uint64_t kPoint = kEccBits / 4;
constexpr uint16_t kRsaBits = 1024;

// The vendor-class USB key, and its smart-key interface once connected.
struct Key {
    skfsim::KeyEngine engine;
    skfsim::TaggedFront front{&engine};
    _cosDeviceContext options{};
    _COSAPIContext* context = nullptr;

    Key() {
        DeviceIo_Test_ClearTable();
        skfsim::Attach(0, &front, "skfkey0");
        if (DeviceIo_AddUserDeviceType(static_cast<_DEV_DEVTYPE>(105), skfsim::FuncList(0)) != DEVIORET_OK) return;
        _COSAPI_ENUM_ELEMENT elements[32];
        uint64_t count = 32;
        if (COSAPI_EnumDevice(&options, elements, &count) != COSRET_OK) return;
        for (uint64_t i = 0; i < count && i < 32; ++i)
            if (elements[i].cosType == static_cast<_COSAPI_COSTYPE>(169)) {
                if (COSAPI_Connect(&elements[i], &options, &context) != COSRET_OK) context = nullptr;
                break;
            }
        // From now on every reply is injected: the key's own handlers answer 90 00 at
        // once (a real key pair or RSA generation per input would make the run crawl).
        std::lock_guard<std::mutex> lock(engine.mutex());
        for (unsigned ins = 0; ins <= 0xFF; ++ins)
            engine.handle(0x80, static_cast<uint8_t>(ins), [](const skfsim::Command&) { return Bytes{0x90, 0x00}; });
    }
    SKFAPI* api() const { return context->instance->m_skfAPI; }
    void* dev() const { return context->devHandle; }
};

// The reply of one input, and what the key's answer carries.
struct Reply {
    Bytes bytes;      // data field and status word(s), as the key sends them
    uint64_t data;    // data bytes the host receives
    bool accepted;    // the status word is 90 00
};

Reply replyOf(const uint8_t* input, size_t size) {
    static const uint16_t kWords[] = {0x9000, 0x6A80, 0x6985, 0x63C2, 0x6982, 0x6D00, 0x6F00, 0x6A82};
    Reply r;
    r.bytes.assign(input, input + size);
    r.bytes.push_back(0x90);
    r.bytes.push_back(0x00);
    r.data = size;
    r.accepted = true;
    if (size && (input[0] & 0xC0) == 0xC0) {
        const uint16_t sw = kWords[input[0] & 7];
        r.bytes.push_back(static_cast<uint8_t>(sw >> 8));
        r.bytes.push_back(static_cast<uint8_t>(sw));
        r.data = size + 2;
        r.accepted = sw == 0x9000;
    }
    return r;
}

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

    // Queues the reply for the next command (and nothing else).
    void inject() {
        std::lock_guard<std::mutex> lock(m_key.engine.mutex());
        m_key.engine.injections.clear();
        skfsim::Injection i;
        i.kind = skfsim::Injection::Reply;
        i.bytes = m_reply.bytes;
        m_key.engine.injections.push_back(i);
    }
    void settle() {
        std::lock_guard<std::mutex> lock(m_key.engine.mutex());
        m_key.engine.injections.clear();
        m_key.engine.log.clear();
    }

    // The rules every operation keeps: a refused status word fails it; a reply of
    // 90 00 shorter than `fixed` (or, when exact, of any other size) gives
    // RECEIVE_DATA_INVALID; a failure leaves the outputs as they were.
    void judge(COSRet rc, uint64_t fixed, bool exact, bool outputsUntouched) {
        settle();
        if (!m_reply.accepted) TvFuzz_Check(rc != COSRET_OK);
        if (m_reply.accepted && (m_reply.data < fixed || (exact && m_reply.data != fixed)))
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
        if (rc == COSRET_OK) TvFuzz_Check(out.len + header <= (m_reply.data > room ? m_reply.data : room));
        TvFuzz_Check(rc != COSRET_BUFFER_TOO_SMALL);
    }

    uint64_t data() const { return m_reply.data; }
    uint64_t whole() const { return m_reply.bytes.size(); }
    SKFAPI* api() const { return m_key.api(); }
    void* dev() const { return m_key.dev(); }
    void* ctx() const { return &m_key.options; }

private:
    Key& m_key;
    Reply m_reply;
};

const uint8_t kName[] = {'F', 'U', 'Z', 'Z'};
const uint8_t kBlob[160] = {};  // keys, identifiers and cipher blocks the commands carry

void accessAndStorage(Run& r) {
    SKFAPI* a = r.api();
    {
        Fixed<_COSAPI_SKF_DevInfo> info;
        r.inject();
        const COSRet rc = a->getDevInfo(r.dev(), r.ctx(), &info.value);
        r.judge(rc, COSAPI_SKF_DEVINFO_WIRE_SIZE, false, info.untouched());
    }
    for (uint64_t want : {r.data(), r.data() + 1, uint64_t{8}}) {
        Out out(want);
        r.inject();
        const COSRet rc = a->genRandom(r.dev(), r.ctx(), out.p(), want);
        r.judge(rc, want, false, out.untouched());
    }
    {
        // The challenge of a secure-messaging command.
        const uint8_t apdu[] = {0x80, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01};
        Out mac(4);
        r.inject();
        const COSRet rc = a->doCmdMAC(r.dev(), r.ctx(), 0x401, kBlob, 16, apdu, sizeof apdu, mac.p(), &mac.len);
        r.judge(rc, 8, false, mac.untouched());
    }
    {
        Fixed<_COSAPI_SKF_PinInfo> info;
        r.inject();
        const COSRet rc = a->getPinInfo(r.dev(), r.ctx(), 1, 1, &info.value);
        r.judge(rc, 3, true, info.untouched());
    }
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
    {
        Fixed<_COSAPI_SKF_AppOpenInfo> info;
        r.inject();
        const COSRet rc = a->openApplication(r.dev(), r.ctx(), kName, sizeof kName, &info.value);
        r.judge(rc, 10, true, info.untouched());
    }
    {
        Fixed<_COSAPI_SKF_FileInfo> info;
        r.inject();
        const COSRet rc = a->getFileInfo(r.dev(), r.ctx(), 1, kName, sizeof kName, &info.value);
        r.judge(rc, 12, true, info.untouched());
    }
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
}

void containers(Run& r) {
    SKFAPI* a = r.api();
    for (int open = 0; open < 2; ++open) {
        Fixed<uint16_t> id;
        r.inject();
        const COSRet rc = open ? a->openContainer(r.dev(), r.ctx(), 1, kName, sizeof kName, &id.value)
                               : a->createContainer(r.dev(), r.ctx(), 1, kName, sizeof kName, &id.value);
        r.judge(rc, 2, false, id.untouched());
    }
    {
        Fixed<_COSAPI_SKF_ContainerInfo> info;
        r.inject();
        const COSRet rc = a->getContainerInfo(r.dev(), r.ctx(), 1, kName, sizeof kName, &info.value);
        r.judge(rc, 11, false, info.untouched());
    }
    {
        Out out(r.data());
        r.inject();
        const COSRet rc = a->exportCertificate(r.dev(), r.ctx(), 1, 1, 1, out.p(), &out.len);
        r.judgeBytes(rc, out, 4, false, true, 4);
    }
}

void ecc(Run& r) {
    SKFAPI* a = r.api();
    {
        Out out(r.data());
        r.inject();
        const COSRet rc = a->genECCKeyPair(r.dev(), r.ctx(), 1, 1, kEccBits, out.p(), &out.len);
        r.judgeBytes(rc, out, kPoint, true, true, 0);
    }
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
    {
        Out out(r.data());
        Fixed<uint32_t> bits;
        r.inject();
        const COSRet rc = a->eccSignData(r.dev(), r.ctx(), 1, 1, 1, kBlob, 16, kBlob, 32, &bits.value, out.p(),
                                         &out.len);
        r.judgeBytes(rc, out, 4, false, true, 4);
    }
    {
        Out out(r.data());
        Fixed<uint32_t> bits;
        Fixed<uint16_t> handle;
        r.inject();
        const COSRet rc = a->eccExportSessionKey(r.dev(), r.ctx(), 1, 1, 0x401, kBlob, kPoint, kEccBits, &bits.value,
                                                 out.p(), &out.len, &handle.value);
        r.judgeBytes(rc, out, 4 + 32 + 4 + 2, false, bits.untouched() && handle.untouched(), 4 + 4 + 2);
    }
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
    {
        Out out(r.data());
        r.inject();
        const COSRet rc = a->extECCDecrypt(r.dev(), r.ctx(), kEccBits, kBlob, 32, kBlob, kPoint + 32 + 16, out.p(),
                                           &out.len);
        r.judgeBytes(rc, out, 4, false, true, 4);
    }
    {
        Out out(r.data());
        r.inject();
        const COSRet rc = a->extECCSign(r.dev(), r.ctx(), kEccBits, kBlob, 32, kBlob, 32, out.p(), &out.len);
        r.judgeBytes(rc, out, kPoint, false, true, 0);
    }
    {
        Out out(r.data());
        Fixed<uint32_t> bits;
        Fixed<uint32_t> handle;
        r.inject();
        const COSRet rc = a->generateAgreementDataWithECC(r.dev(), r.ctx(), 1, 1, 0x401, kBlob, 16, &bits.value,
                                                          out.p(), &out.len, &handle.value);
        r.judgeBytes(rc, out, 8, false, bits.untouched() && handle.untouched(), 8);
    }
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
    {
        Fixed<uint16_t> key;
        r.inject();
        const COSRet rc = a->generateKeyWithECC(r.dev(), r.ctx(), 1, 1, 0x00010001, kEccBits, kBlob, kPoint, kEccBits,
                                                kBlob, kPoint, kBlob, 16, &key.value);
        r.judge(rc, 4, false, key.untouched());
    }
}

void rsa(Run& r) {
    SKFAPI* a = r.api();
    {
        Fixed<_COSAPI_SKF_RSAPRIVATEKEYBLOB> key;
        r.inject();
        const COSRet rc = a->genExtRSAKey(r.dev(), r.ctx(), kRsaBits, &key.value);
        // Modulus and private exponent, the public exponent, five CRT values.
        r.judge(rc, 2 * (kRsaBits / 8) + 4 + 5 * (kRsaBits / 16), false, key.untouched());
    }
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
    {
        Out out(r.data());
        Fixed<uint16_t> handle;
        r.inject();
        const COSRet rc = a->RSAExportSessionKey(r.dev(), r.ctx(), 1, 1, 0x401, kRsaBits, kBlob, 132, out.p(),
                                                 &out.len, &handle.value);
        r.judgeBytes(rc, out, 2, false, handle.untouched(), 2);
    }
}

void ciphers(Run& r) {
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
}

}  // namespace

int TvFuzz_SmartKeyReply(const uint8_t* data, size_t size) {
    TvFuzz_Quiet();
    static Key key;
    TvFuzz_Check(key.context != nullptr && key.api() != nullptr);
    Run run(key, data, size);
    accessAndStorage(run);
    containers(run);
    ecc(run);
    rsa(run);
    ciphers(run);
    return 0;
}
