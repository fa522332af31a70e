/*
 * Acts as the wallet end of a channel protocol: handle passes each request to answerFrame, which
 * picks one of three paths. Pending refusals come first; then, while a channel is open and the
 * channel byte matches, openBlock and sealBlock carry scripted answers; other requests go to
 * answerPlain. There 7A takes the channel key from an RSA block and opens the channel, and 7B
 * forgets it, so key and channelOpen change together. Each path records its request before
 * answering.
 */
#include "EWalletSim.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include <cstring>
#include <stdexcept>

namespace ewalletsim {

namespace {

constexpr uint8_t kRefused = 0xBF;
const Bytes kOk = {0x90, 0x00};

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::optional<Bytes> aes(const Bytes& key, const Bytes& in, bool encipher) {
    if (key.size() != 32 || in.empty() || in.size() % 16 != 0) return std::nullopt;
    const uint8_t iv[16] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // EVP_CipherUpdate may write up to one block more than it is given, hence the 16 spare bytes;
    // the resize below cuts them off.
    Bytes out(in.size() + 16);
    int n = 0, m = 0;
    bool ok = ctx && EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv, encipher ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
              EVP_CipherFinal_ex(ctx, out.data() + n, &m) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    out.resize(static_cast<size_t>(n + m));
    return out;
}

}  // namespace

EWalletSim::EWalletSim() : m_key(EVP_RSA_gen(1024)) {
    if (m_key == nullptr) throw std::runtime_error("no RSA key");
}

EWalletSim::~EWalletSim() { EVP_PKEY_free(m_key); }

void EWalletSim::newKey(int bits) {
    // Made before the old key is freed, so a throw leaves the wallet with its old key. A channel
    // already open keeps its own key.
    EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(bits));
    if (key == nullptr) throw std::runtime_error("no RSA key");
    EVP_PKEY_free(m_key);
    m_key = key;
}

Bytes EWalletSim::modulus() const {
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(m_key, OSSL_PKEY_PARAM_RSA_N, &n);
    Bytes out(static_cast<size_t>(EVP_PKEY_get_size(m_key)));
    // Pads with leading zeros to the key size, so a 1024-bit key gives 128 bytes.
    BN_bn2binpad(n, out.data(), static_cast<int>(out.size()));
    BN_free(n);
    return out;
}

std::optional<Bytes> EWalletSim::openBlock(const Bytes& key, const Bytes& cipher) {
    std::optional<Bytes> plain = aes(key, cipher, false);
    if (!plain || plain->size() < 2) return std::nullopt;
    const size_t n = size_t((*plain)[0]) << 8 | (*plain)[1];
    // Must precede the subtraction: size_t would wrap when the claimed length runs past the block.
    // With n = 5 in a 16-byte block, pad is 9 and bytes 7 to 15 must each be 09.
    if (plain->size() < n + 2) return std::nullopt;
    const size_t pad = plain->size() - n - 2;
    for (size_t i = n + 2; i < plain->size(); ++i)
        if ((*plain)[i] != pad) return std::nullopt;
    return Bytes(plain->begin() + 2, plain->begin() + 2 + static_cast<long>(n));
}

Bytes EWalletSim::sealBlock(const Bytes& key, const Bytes& plain, bool badPad) {
    // Two length bytes plus data, rounded up: 5 bytes make one block with 9 pad bytes, 14 fill it
    // exactly with none.
    const size_t block = (plain.size() + 2 + 15) / 16 * 16;
    const size_t pad = block - plain.size() - 2;
    Bytes b = {static_cast<uint8_t>(plain.size() >> 8), static_cast<uint8_t>(plain.size())};
    b = cat(b, plain);
    b.resize(block, static_cast<uint8_t>(pad));
    // Without pad bytes there is nothing to spoil: a 14-byte answer goes out correct even with
    // badPad set.
    if (badPad && pad > 0) b.back() ^= 0x01;
    return aes(key, b, true).value_or(Bytes());
}

Bytes EWalletSim::answerPlain(const Bytes& apdu) {
    if (apdu.size() < 4 || apdu[0] != 0x80) return plainAnswer.value_or(Bytes{0x6D, 0x00});
    switch (apdu[1]) {
    case 0x4A: return cat(modulus(), kOk);
    case 0x4E: return cat(signature, kOk);
    case 0x7B:
        // From here frames on the assigned channel byte are read as plain APDUs until the next 7A.
        channelOpen = false;
        key.clear();
        return kOk;
    case 0x7A: {
        // Lc must cover the rest exactly, so no Le byte may follow: a 128-byte block makes 133
        // bytes.
        if (apdu.size() < 5 || apdu.size() != size_t(5) + apdu[4]) return {0x67, 0x00};
        Bytes block(static_cast<size_t>(EVP_PKEY_get_size(m_key)));
        size_t len = block.size();
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, m_key, nullptr);
        const bool ok = ctx && EVP_PKEY_decrypt_init(ctx) == 1 &&
                        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
                        EVP_PKEY_decrypt(ctx, block.data(), &len, apdu.data() + 5, apdu[4]) == 1;
        EVP_PKEY_CTX_free(ctx);
        // Raw RSA strips nothing, so the layout is checked by hand. block[1] is the key length:
        // for 32 the key is bytes 2 to 33 and BB must fill the rest.
        if (!ok || len != block.size() || block[0] != 0x00 || block[1] + size_t(2) > len) return {0x6A, 0x80};
        for (size_t i = 2 + block[1]; i < len; ++i)
            if (block[i] != 0xBB) return {0x6A, 0x80};
        key.assign(block.begin() + 2, block.begin() + 2 + block[1]);
        channelOpen = true;
        return {static_cast<uint8_t>(assignedChannel + 0x40), 0x90, 0x00};
    }
    default: return plainAnswer.value_or(Bytes{0x6D, 0x00});
    }
}

std::optional<usbsim::HidReportModel::ChannelFrame> EWalletSim::handle(
    const usbsim::HidReportModel::ChannelFrame& request) {
    auto answer = answerFrame(request);
    // The device thread lets go of OpenSSL's per-thread state after each request.
    OPENSSL_thread_stop();
    return answer;
}

std::optional<usbsim::HidReportModel::ChannelFrame> EWalletSim::answerFrame(
    const usbsim::HidReportModel::ChannelFrame& request) {
    if (refuse > 0) {
        // This path returns before the channel logic, so scripted answers and badPad wait for a
        // later request.
        --refuse;
        requests.push_back({request.channel, request.frame, request.frame});
        // A refusal is one report: the host stops reading at its channel byte.
        return usbsim::HidReportModel::ChannelFrame{kRefused, {0x6F, 0x00}, false};
    }
    if (channelOpen && request.channel == assignedChannel) {
        std::optional<Bytes> plain = openBlock(key, request.frame);
        requests.push_back({request.channel, request.frame, plain.value_or(Bytes())});
        // An unreadable frame gets a plain error and leaves the queue of answers untouched.
        if (!plain) return usbsim::HidReportModel::ChannelFrame{request.channel, {0x69, 0x88}};
        Bytes answer = *plain;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        const bool bad = badPad;
        badPad = false;
        return usbsim::HidReportModel::ChannelFrame{request.channel, sealBlock(key, answer, bad)};
    }
    requests.push_back({request.channel, request.frame, request.frame});
    return usbsim::HidReportModel::ChannelFrame{request.channel, answerPlain(request.frame)};
}

}  // namespace ewalletsim
