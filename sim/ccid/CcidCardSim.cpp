/*
 * Acts as a smart card that takes command APDUs and returns response bytes ending in a status
 * word. Each command goes from apdu to answerCommand, which logs it, prefers a scripted answer,
 * then handles GET RESPONSE and GET DATA, and at last turns to the loader or to answerProdCtrl.
 * Two leftovers link one command to the next: m_pending holds the rest of a long response,
 * m_secondHalf the other half of a modulus or signature. Both are dropped when other commands come
 * in between, so the fetching command has to follow its source closely.
 */
#include "CcidCardSim.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <stdexcept>

namespace ccidsim {

namespace {

// 255 still fits the single byte that announces it after 61 or 6C.
constexpr size_t kPiece = 255;  // longest response piece over T=0

Bytes sw(uint16_t word) { return {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)}; }

Bytes randomBytes(size_t n) {
    Bytes out(n);
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) throw std::runtime_error("RAND_bytes");
    return out;
}

// Case 3 command: header, Lc, exactly Lc data bytes.
bool commandData(const Bytes& command, Bytes* data) {
    // Lc must match the real size: Lc 3 needs 5 + 3 = 8 bytes in total. A five-byte command passes
    // only with a zero fifth byte, and then gives empty data.
    if (command.size() < 5 || command.size() != 5u + command[4]) return false;
    data->assign(command.begin() + 5, command.end());
    return true;
}

}  // namespace

// Owns the key, so it is also freed when the constructor throws after a failed key generation.
struct CcidCardSim::Rsa {
    EVP_PKEY* key = nullptr;
    ~Rsa() { EVP_PKEY_free(key); }
};

CcidCardSim::CcidCardSim() : m_rsa(new Rsa), m_aesKey(randomBytes(32)), m_des3Key(randomBytes(24)) {
    // The key size is read as a variadic argument, so it has to be passed as a size_t; a plain int
    // would be read wrongly.
    m_rsa->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
    if (m_rsa->key == nullptr) throw std::runtime_error("RSA key generation");
}

// Defined here because the unique_ptr needs the complete Rsa type to delete it.
CcidCardSim::~CcidCardSim() = default;

Bytes CcidCardSim::modulus() const {
    BIGNUM* n = nullptr;
    // With n null, OpenSSL allocates the number, and it has to be freed here.
    if (EVP_PKEY_get_bn_param(m_rsa->key, OSSL_PKEY_PARAM_RSA_N, &n) != 1) throw std::runtime_error("modulus");
    Bytes out(256);
    BN_bn2binpad(n, out.data(), 256);
    BN_free(n);
    return out;
}

Bytes CcidCardSim::privateKeyDer() const {
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the buffer; it is copied and then released with
    // OPENSSL_free.
    const int n = i2d_PrivateKey(m_rsa->key, &der);
    if (n <= 0) throw std::runtime_error("private key");
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

Bytes CcidCardSim::cipher(const char* name, const Bytes& key, const Bytes& data, bool pad) {
    EVP_CIPHER* algorithm = EVP_CIPHER_fetch(nullptr, name, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The spare 32 bytes leave room for the block that padding can add.
    Bytes out(data.size() + 32);
    int n1 = 0, n2 = 0;
    // The chain stops at the first failing step. Both contexts are freed before the throw, and the
    // free functions accept null.
    bool ok = algorithm && ctx && EVP_EncryptInit_ex2(ctx, algorithm, key.data(), nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0) == 1 &&
              EVP_EncryptUpdate(ctx, out.data(), &n1, data.data(), static_cast<int>(data.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(algorithm);
    if (!ok) throw std::runtime_error(name);
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

// Short responses go out at once; longer ones wait for GET RESPONSE.
Bytes CcidCardSim::respond(const Bytes& data, uint16_t word) {
    if (data.size() <= kPiece) {
        Bytes out = data;
        const Bytes status = sw(word);
        out.insert(out.end(), status.begin(), status.end());
        return out;
    }
    // The given status word is not kept: GET RESPONSE ends the last piece with 90 00. 600 bytes go
    // out as 61 FF, then 255 bytes with 61 FF, 255 with 61 5A and the last 90 with 90 00.
    m_pending = data;
    return {0x61, static_cast<uint8_t>(kPiece)};
}

Bytes CcidCardSim::apdu(const Bytes& command) {
    Bytes answer = answerCommand(command);
    // The reader model calls in on the emulation's worker thread, which ends without
    // OpenSSL's thread clean-up (the RSA blinding leaves a per-thread random generator
    // there): let go of this thread's OpenSSL state after every command.
    OPENSSL_thread_stop();
    return answer;
}

Bytes CcidCardSim::answerCommand(const Bytes& command) {
    commands.push_back(command);
    // A scripted answer leaves the card's state alone, so a waiting response can still be fetched
    // afterwards.
    if (!queued.empty()) {
        Bytes answer = queued.front();
        queued.pop_front();
        return answer;
    }
    if (command.size() < 4) return sw(0x6700);
    const uint8_t cla = command[0], ins = command[1], p1 = command[2], p2 = command[3];

    if (cla == 0x00 && ins == 0xC0) {  // GET RESPONSE
        if (m_pending.empty()) return sw(0x6985);
        const size_t piece = std::min(kPiece, m_pending.size());
        // A missing or zero Le means 256, which no piece reaches, so it is answered 6C with the
        // right length. The pending data stays for the repeated command.
        const size_t wanted = command.size() >= 5 ? (command[4] ? command[4] : 256) : 256;
        if (wanted != piece) return {0x6C, static_cast<uint8_t>(piece)};
        Bytes out(m_pending.begin(), m_pending.begin() + static_cast<long>(piece));
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(piece));
        if (m_pending.empty()) {
            out.push_back(0x90);
            out.push_back(0x00);
        } else {
            out.push_back(0x61);
            out.push_back(static_cast<uint8_t>(std::min(kPiece, m_pending.size())));
        }
        return out;
    }
    // A command other than GET RESPONSE gives up the rest of an unfetched response.
    m_pending.clear();

    if (cla == 0x00 && ins == 0xCA) {  // GET DATA
        // The tag is P1 then P2: 01 and 02 look up object 0x0102. This comes before the loader
        // branch, so data objects can be read in both modes.
        auto found = dataObjects.find(static_cast<uint16_t>(p1 << 8 | p2));
        if (found == dataObjects.end()) return sw(0x6A88);
        const Bytes& value = found->second;
        if (command.size() == 5 && command[4] != 0 && command[4] != value.size())
            return {0x6C, static_cast<uint8_t>(value.size())};
        return respond(value);
    }

    if (loaderMode) {
        if (cla == 0x00 && ins == 0xA4) return sw(0x9000);
        if (cla == 0x80) {
            // A refused line is not stored, so the count stands still and the next line is refused
            // too. With refuseLine 2, two lines are kept and every later one gets 6A 80; -1 never
            // matches.
            if (static_cast<int>(loaded.size()) == refuseLine) return sw(0x6A80);
            loaded.push_back(command);
            return sw(0x9000);
        }
        return sw(0x6D00);
    }

    bool handled = false;
    Bytes answer = answerProdCtrl(command, &handled);
    return handled ? answer : sw(0x6D00);
}

// Errors count as handled too; only a command that matches no branch clears the flag and lets the
// caller answer 6D 00.
Bytes CcidCardSim::answerProdCtrl(const Bytes& command, bool* handled) {
    *handled = true;
    const uint8_t cla = command[0], ins = command[1], p1 = command[2], p2 = command[3];
    Bytes data;
    const bool hasData = commandData(command, &data);
    const bool hasLe = command.size() == 5;

    if (cla == 0x00 && ins == 0xB1) {  // usage counter
        if (!hasLe || p2 != 0) return sw(0x6700);
        if (p1 > 1) return sw(0x6A86);
        const uint32_t v = counters[p1];
        return respond({static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v)});
    }
    if (cla == 0x80 && (ins == 0xB2 || ins == 0xB3)) {  // 3DES / AES-256, ECB
        if (!hasData) return sw(0x6700);
        // Empty data needs its own test because 0 is a multiple of any block size. 24 bytes pass
        // for 3DES (3 blocks) but not for AES (24 % 16 = 8).
        if (data.empty() || data.size() % (ins == 0xB2 ? 8 : 16) != 0) return sw(0x6700);
        ++counters[1];
        return respond(ins == 0xB2 ? cipher("DES-EDE3-ECB", m_des3Key, data, false)
                                   : cipher("AES-256-ECB", m_aesKey, data, false));
    }
    if (cla == 0x80 && ins == 0xC2) {  // second half of a key or signature
        if (m_secondHalf.empty()) return sw(0x6985);
        Bytes half;
        // The swap empties the member, so each half can be fetched once.
        half.swap(m_secondHalf);
        return respond(half);
    }
    // Commands that get this far discard an unfetched half. The counter and symmetric commands
    // above return earlier and leave it in place.
    m_secondHalf.clear();
    if (cla == 0x00 && (ins == 0xB3 || ins == 0xA2 || ins == 0xA6) && p1 != 0) return sw(0x6A88);
    if (cla == 0x00 && ins == 0xB3) {  // public key
        const Bytes n = modulus();
        Bytes first = {0x00, 0x01, 0x00, 0x01};
        first.insert(first.end(), n.begin(), n.begin() + 128);
        m_secondHalf.assign(n.begin() + 128, n.end());
        return respond(first);
    }
    if (cla == 0x00 && ins == 0xA2) {  // sign
        if (!hasData) return sw(0x6700);
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        Bytes signature(256);
        size_t n = signature.size();
        const bool ok = md && EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, m_rsa->key) == 1 &&
                        EVP_DigestSign(md, signature.data(), &n, data.data(), data.size()) == 1 && n == 256;
        EVP_MD_CTX_free(md);
        if (!ok) return sw(0x6F00);
        // Counted only after the signature has been made, so a failed attempt leaves the counter
        // alone.
        ++counters[0];
        m_secondHalf.assign(signature.begin() + 128, signature.end());
        return respond(Bytes(signature.begin(), signature.begin() + 128));
    }
    if (cla == 0x00 && ins == 0xA6) {  // verify, in three steps
        if (!hasData) return sw(0x6700);
        if (p2 == 0) {
            // New data starts a verification afresh and drops a signature half left from before.
            m_verifyData = data;
            m_verifyFirst.clear();
            return sw(0x9000);
        }
        if (p2 == 1) {
            m_verifyFirst = data;
            return sw(0x9000);
        }
        if (p2 != 2) return sw(0x6A86);
        // Joins the stored half with this one. The stored half is then cleared, so a further check
        // needs step 1 again, while the data from step 0 stays.
        Bytes signature = m_verifyFirst;
        signature.insert(signature.end(), data.begin(), data.end());
        m_verifyFirst.clear();
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        const bool ok = md && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, m_rsa->key) == 1 &&
                        EVP_DigestVerify(md, signature.data(), signature.size(), m_verifyData.data(),
                                         m_verifyData.size()) == 1;
        EVP_MD_CTX_free(md);
        return sw(ok ? 0x9000 : 0x6988);
    }
    if (cla == 0x00 && ins == 0xA8) {  // data conversion
        if (!hasData) return sw(0x6700);
        // Padding lets the data have any length and always adds bytes: 16 bytes become 32.
        return respond(cipher("AES-256-ECB", m_aesKey, data, true));
    }
    if (cla == 0x00 && ins == 0xAA) {  // private key
        if (!hasLe) return sw(0x6700);
        // The DER of a 2048-bit key is longer than 255 bytes, so the answer is 61 FF and the key
        // follows through GET RESPONSE.
        return respond(privateKeyDer());
    }
    *handled = false;
    return {};
}

}  // namespace ccidsim
