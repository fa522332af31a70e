/*
 * Draws a module's keys and guards from one seeded generator and prints the host's share as JSON.
 * Scalars come straight from the generator and are kept once Sm2KeyPair accepts them.
 */
#include "FpSimKeys.h"

#include "FpSimCrypto.h"

namespace tvsim {

uint64_t SimRandom::next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

Bytes SimRandom::bytes(size_t n) {
    Bytes out;
    out.reserve(n);
    while (out.size() < n) {
        uint64_t v = next();
        // Each draw is used low byte first, and what is left of the last one is dropped: bytes(4)
        // uses one draw and discards its upper four bytes.
        for (int i = 0; i < 8 && out.size() < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    return out;
}

void makeSm2Pair(SimRandom& rng, Bytes& priv, Bytes& pubXY) {
    for (;;) {  // a scalar outside [1, n-2] is drawn again (practically never)
        Bytes d = rng.bytes(32);
        auto k = Sm2KeyPair::fromPrivate(d);
        if (k) {
            priv = d;
            pubXY = k->publicXY();
            return;
        }
    }
}

FpModuleKeys FpModuleKeys::fromSeed(uint64_t seed) {
    SimRandom rng(seed ^ 0x6B6579736B657973ull);
    FpModuleKeys k;
    // All values share one generator, so the order of these draws is part of the result: moving,
    // adding or resizing one changes what follows it for the same seed.
    makeSm2Pair(rng, k.commPrivate, k.commPublic);
    makeSm2Pair(rng, k.authPrivate, k.authPublic);
    k.loaderGuard = rng.bytes(4);
    k.clearGuard = rng.bytes(128);
    return k;
}

std::string toHex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(b.size() * 2);
    for (uint8_t v : b) {
        s.push_back(digits[v >> 4]);
        s.push_back(digits[v & 15]);
    }
    return s;
}

std::string FpModuleKeys::keyFileJson() const {
    // The image-only modules prove themselves genuine with the same signing key.
    return "{\n  \"module_public_key\": \"" + toHex(commPublic) + "\",\n  \"device_auth_public_key\": \"" +
           toHex(authPublic) + "\",\n  \"image_module_public_key\": \"" + toHex(authPublic) +
           "\",\n  \"loader_switch_guard\": \"" + toHex(loaderGuard) +
           "\",\n  \"clear_guard\": \"" + toHex(clearGuard) + "\"\n}\n";
}

}  // namespace tvsim
