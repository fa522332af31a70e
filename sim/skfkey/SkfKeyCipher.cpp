// The key's session keys, block ciphers, digests and MACs, done with OpenSSL: plain
// keys set under a container, SM4 ECB and CBC runs in one step or in parts, the SM4
// MAC, and SM3, SHA-1 and SHA-256 digests. A session key enciphered for a container
// in the RSA form is refused with 6A95 (no key pair) once its layout checks; the ECC
// form is taken in by SkfKeyEcc.cpp.
#include <openssl/evp.h>

#include "SkfKeyFields.h"
#include "SkfKeySim.h"

namespace skfsim {

namespace {

using namespace fields;

const char* cipherName(uint32_t alg) {
    switch (alg) {
    case 0x401: return "SM4-ECB";
    case 0x402: return "SM4-CBC";
    default: return nullptr;
    }
}

bool knownAlg(uint32_t alg) { return cipherName(alg) || alg == 0x410; }

Bytes tail(const Bytes& b, size_t from) {
    return from < b.size() ? Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.end()) : Bytes{};
}

// One cipher step on a running context; false when OpenSSL refuses (a bad final
// block, input that is no whole number of blocks without padding).
bool step(EVP_CIPHER_CTX* ctx, const Bytes& in, bool final, Bytes* out) {
    Bytes buf(in.size() + 32);
    int n = 0;
    if (!in.empty() && EVP_CipherUpdate(ctx, buf.data(), &n, in.data(), static_cast<int>(in.size())) != 1)
        return false;
    int m = 0;
    if (final && EVP_CipherFinal_ex(ctx, buf.data() + n, &m) != 1) return false;
    buf.resize(static_cast<size_t>(n + m));
    *out = std::move(buf);
    return true;
}

}  // namespace

void KeyEngine::registerCiphers() {
    // The container an application id and container id (data bytes 0..3) name.
    auto containerOf = [this](const Command& c) -> uint16_t {
        if (c.data.size() < 4) return 0x6700;
        SkfApp* app = gmt.app(be16(c.data, 0));
        if (!app) return 0x6A8B;
        for (auto& entry : app->containers)
            if (entry.second.id == be16(c.data, 2)) return kOk;
        return 0x6A91;
    };
    // The session key the three ids (data bytes 0..5) name.
    auto sessionOf = [this](const Command& c, SessionKey** out) -> uint16_t {
        if (c.data.size() < 6) return 0x6700;
        auto it = gmt.sessionKeys.find(be16(c.data, 4));
        if (it == gmt.sessionKeys.end() || it->second.app != be16(c.data, 0) ||
            it->second.container != be16(c.data, 2))
            return 0x6A8C;
        *out = &it->second;
        return kOk;
    };

    // Set (8C: no length field) or import (A2: a 32-bit length) a plain key.
    auto plainKey = [this, containerOf](const Command& c, bool withLength) {
        const size_t head = withLength ? 12 : 8;
        if (c.data.size() < head) return sw(0x6700);
        const uint16_t found = containerOf(c);
        if (found != kOk) return sw(found);
        if (withLength && be32(c.data, 8) != c.data.size() - head) return sw(0x6700);
        SessionKey key;
        key.app = be16(c.data, 0);
        key.container = be16(c.data, 2);
        key.alg = be32(c.data, 4);
        key.key = tail(c.data, head);
        if (!knownAlg(key.alg) || key.key.size() != 16) return sw(0x6A99);
        const uint16_t handle = gmt.nextSessionKey++;
        gmt.sessionKeys[handle] = std::move(key);
        return sw(kOk, Bytes{static_cast<uint8_t>(handle >> 8), static_cast<uint8_t>(handle)});
    };
    handle(0x80, 0x8C, [plainKey](const Command& c) { return plainKey(c, false); });
    handle(0x80, 0xA2, [plainKey](const Command& c) { return plainKey(c, true); });

    // A session key enciphered for the container's key pair: the layout is checked,
    // then, as this key makes no RSA key pairs, the container has none to take it in.
    handle(0x80, 0xA0, [containerOf](const Command& c) {
        if (c.data.size() < 12) return sw(0x6700);
        const uint16_t found = containerOf(c);
        if (found != kOk) return sw(found);
        const size_t count = be32(c.data, 8);
        if (count != c.data.size() - 12) return sw(0x6700);
        return sw(0x6A95);
    });

    handle(0x80, 0xC4, [this, sessionOf](const Command& c) {
        SessionKey* key = nullptr;
        if (c.data.size() != 6) return sw(0x6700);
        const uint16_t found = sessionOf(c, &key);
        if (found != kOk) return sw(found);
        gmt.sessionKeys.erase(be16(c.data, 4));
        return sw(kOk);
    });

    // The cipher parameter record: ids, algorithm, IV length (2), IV, padding (4),
    // feedback bit length (4).
    auto init = [sessionOf](const Command& c, SessionKey::Run run) {
        SessionKey* key = nullptr;
        if (c.data.size() < 20) return sw(0x6700);
        const uint16_t found = sessionOf(c, &key);
        if (found != kOk) return sw(found);
        const uint32_t alg = be32(c.data, 6);
        const size_t ivLen = be16(c.data, 10);
        if (c.data.size() != 20 + ivLen) return sw(0x6700);
        const Bytes iv(c.data.begin() + 12, c.data.begin() + 12 + static_cast<std::ptrdiff_t>(ivLen));
        const bool padding = be32(c.data, 12 + ivLen) != 0;
        key->run = SessionKey::None;
        key->cipher.reset();
        key->macInput.clear();
        if (run == SessionKey::Mac) {
            if (alg != 0x410 && alg != 0x402) return sw(0x6A99);
            if (!iv.empty() && iv.size() != 16) return sw(0x6A80);
            key->iv = iv.empty() ? Bytes(16, 0) : iv;
        } else {
            const char* name = cipherName(alg);
            if (!name) return sw(0x6A99);
            if (alg == 0x402 && iv.size() != 16) return sw(0x6A80);
            std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(EVP_CIPHER_fetch(nullptr, name, nullptr),
                                                                           EVP_CIPHER_free);
            std::shared_ptr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
            if (!cipher || !ctx ||
                EVP_CipherInit_ex2(ctx.get(), cipher.get(), key->key.data(), alg == 0x402 ? iv.data() : nullptr,
                                   run == SessionKey::Encrypt ? 1 : 0, nullptr) != 1)
                return sw(0x6F00);
            EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0);
            key->cipher = std::move(ctx);
        }
        key->padding = padding;
        key->run = run;
        return sw(kOk);
    };
    handle(0x80, 0xA4, [init](const Command& c) { return init(c, SessionKey::Encrypt); });
    handle(0x80, 0xAC, [init](const Command& c) { return init(c, SessionKey::Decrypt); });
    handle(0x80, 0xBC, [init](const Command& c) { return init(c, SessionKey::Mac); });

    // A cipher step: the three ids, then the input. The one-shot and final steps end
    // the run.
    auto cipherStep = [sessionOf](const Command& c, SessionKey::Run run, bool final) {
        SessionKey* key = nullptr;
        const uint16_t found = sessionOf(c, &key);
        if (found != kOk) return sw(found);
        if (key->run != run || !key->cipher) return sw(0x6985);
        Bytes out;
        const bool ok = step(key->cipher.get(), tail(c.data, 6), final, &out);
        if (final || !ok) {
            key->run = SessionKey::None;
            key->cipher.reset();
        }
        return ok ? sw(kOk, out) : sw(0x6A80);
    };
    handle(0x80, 0xA6, [cipherStep](const Command& c) { return cipherStep(c, SessionKey::Encrypt, true); });
    handle(0x80, 0xA8, [cipherStep](const Command& c) { return cipherStep(c, SessionKey::Encrypt, false); });
    handle(0x80, 0xAA, [cipherStep](const Command& c) { return cipherStep(c, SessionKey::Encrypt, true); });
    handle(0x80, 0xAE, [cipherStep](const Command& c) { return cipherStep(c, SessionKey::Decrypt, true); });
    handle(0x80, 0xB0, [cipherStep](const Command& c) { return cipherStep(c, SessionKey::Decrypt, false); });
    handle(0x80, 0xB2, [cipherStep](const Command& c) { return cipherStep(c, SessionKey::Decrypt, true); });

    // MAC steps: the input gathers until the one-shot or final step.
    auto macStep = [sessionOf](const Command& c, bool final) {
        SessionKey* key = nullptr;
        const uint16_t found = sessionOf(c, &key);
        if (found != kOk) return sw(found);
        if (key->run != SessionKey::Mac) return sw(0x6985);
        const Bytes in = tail(c.data, 6);
        key->macInput.insert(key->macInput.end(), in.begin(), in.end());
        if (!final) return sw(kOk);
        Bytes input = std::move(key->macInput);
        key->macInput.clear();
        key->run = SessionKey::None;
        if (key->padding) {
            input.push_back(0x80);
            while (input.size() % 16) input.push_back(0);
        }
        if (input.empty() || input.size() % 16) return sw(0x6A80);
        std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(EVP_CIPHER_fetch(nullptr, "SM4-CBC", nullptr),
                                                                       EVP_CIPHER_free);
        std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
        Bytes out;
        if (!cipher || !ctx ||
            EVP_CipherInit_ex2(ctx.get(), cipher.get(), key->key.data(), key->iv.data(), 1, nullptr) != 1)
            return sw(0x6F00);
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
        if (!step(ctx.get(), input, true, &out) || out.size() < 16) return sw(0x6F00);
        return sw(kOk, tail(out, out.size() - 16));
    };
    handle(0x80, 0xBE, [macStep](const Command& c) { return macStep(c, true); });
    handle(0x80, 0xC0, [macStep](const Command& c) { return macStep(c, false); });
    handle(0x80, 0xC2, [macStep](const Command& c) { return macStep(c, true); });

    // Digests: B4 sets the algorithm from P2, B6 hashes its data at once, B8 gathers,
    // BA gathers its data and ends the run.
    handle(0x80, 0xB4, [this](const Command& c) {
        gmt.digest = DigestRun{};
        if (c.p2 < 1 || c.p2 > 3) return sw(0x6A9D);
        if (!c.data.empty()) return sw(0x6A86);
        gmt.digest.alg = c.p2;
        return sw(kOk);
    });
    auto finish = [this](const Bytes& more) {
        static const char* const kNames[] = {"", "SM3", "SHA1", "SHA256"};
        if (!gmt.digest.alg) return sw(0x6985);
        Bytes input = std::move(gmt.digest.prefix);
        input.insert(input.end(), gmt.digest.input.begin(), gmt.digest.input.end());
        input.insert(input.end(), more.begin(), more.end());
        const char* name = kNames[gmt.digest.alg];
        gmt.digest = DigestRun{};
        std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, name, nullptr), EVP_MD_free);
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        if (!md || EVP_Digest(input.data(), input.size(), out, &n, md.get(), nullptr) != 1) return sw(0x6F00);
        return sw(kOk, Bytes(out, out + n));
    };
    handle(0x80, 0xB6, [this, finish](const Command& c) {
        if (!gmt.digest.input.empty()) return sw(0x6985);
        return finish(c.data);
    });
    handle(0x80, 0xB8, [this](const Command& c) {
        if (!gmt.digest.alg) return sw(0x6985);
        gmt.digest.input.insert(gmt.digest.input.end(), c.data.begin(), c.data.end());
        return sw(kOk);
    });
    handle(0x80, 0xBA, [finish](const Command& c) { return finish(c.data); });
}

}  // namespace skfsim
