// The secrets a module carries and the host's key file holds the other half of:
// the SM2 key that opens the communication key, the SM2 key that signs
// challenges, and the two guards of the loader switch and the firmware clear.
// Tests make them from a seed, give the private halves to the simulator and
// write the public halves into a key file for the library.
#pragma once

#include <cstdint>
#include <string>

#include "FpSimWire.h"

namespace tvsim {

// Small deterministic generator (splitmix64): the simulator's only source of
// randomness, so a seed replays a whole run.
class SimRandom {
public:
    explicit SimRandom(uint64_t seed = 1) : state_(seed) {}
    uint64_t next();
    Bytes bytes(size_t n);

private:
    uint64_t state_;
};

struct FpModuleKeys {
    Bytes commPrivate;   // 32: opens the 0xB5 ciphertext
    Bytes commPublic;    // 64: X || Y, for the host
    Bytes authPrivate;   // 32: signs the 0xB4 challenge (device check; image-only genuineness)
    Bytes authPublic;    // 64: X || Y, for the host
    Bytes loaderGuard;   // 4
    Bytes clearGuard;    // 128

    // A full, valid set drawn from `seed`; equal seeds give equal sets.
    static FpModuleKeys fromSeed(uint64_t seed);
    // The key file as the library reads it (lower-case hex values): the public halves
    // and the guards; the image-only modules' key is the signing key's public half.
    std::string keyFileJson() const;
};

// A valid SM2 private scalar and its public X || Y, drawn from `rng`.
void makeSm2Pair(SimRandom& rng, Bytes& priv, Bytes& pubXY);

std::string toHex(const Bytes& b);

}  // namespace tvsim
