// The tax disk from the device's side: a fingerprint disk (DiskSim, KQVE kind) whose
// command byte 00 carries an ISO 7816 short APDU of class 80 for its security
// application; the reply data end with the status word. The application keeps:
//
//   a challenge        84: Le random bytes (Le 00: 256), the last one remembered
//   a 64-byte key      A0 (Lc 64); halves K1 (bytes 0..31) and K2 (32..63)
//   a protect key      A2: the 64 bytes of protectPubKey
//   exported keys      A4, P1 0..3: key bytes 16*P1 .. 16*P1+15, after external auth 0
//   internal auth      A6: AES-256-ECB under K1 of the data, zero-filled to 16-byte blocks
//   external auth      AE (state 0, K1) / AF (state 1, K2): the data must be AES-256-ECB
//                      of the last challenge's first 16 bytes (zero-filled); the
//                      challenge is used up either way; 6300 when they differ
//   opening the disk   A8 online / AC offline, after external auth 3: state 2 becomes
//                      1 / 2, the reply AES-256-ECB under K2 of the data
//   three auth states  B0 (all three bytes), B6 clears them
//   a work mode        B8 (Lc 1) sets it, BA reads it
//
// Status words: 9000; 6700 wrong length; 6A86 P1 or P2 not allowed; 6985 no key or no
// challenge yet; 6982 the authentication a command needs is missing; 6D00 unknown INS;
// 6E00 another class. Knobs override the status word or the data of the next replies
// to one INS. Every APDU that reached the application is recorded.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "DiskSim.h"

namespace disksim {

class TaxDiskSim : public DiskSim {
public:
    TaxDiskSim();
    ~TaxDiskSim() override;

    // ---- knobs (under lock())
    Bytes protectPubKey;                    // what A2 answers
    std::map<uint8_t, uint16_t> forcedSW;   // INS -> status word answered instead
    std::map<uint8_t, Bytes> forcedData;    // INS -> reply data answered instead

    // ---- state and records (under lock())
    Bytes key;                              // empty until A0
    Bytes challenge;                        // the last challenge, empty once used
    std::array<uint8_t, 3> authStates{};
    uint8_t workMode = 0;
    std::vector<Bytes> apdus;

protected:
    void dispatch(const Command& c) override;

private:
    // The reply data and status word of one APDU.
    uint16_t apdu(const Bytes& a, Bytes& out);
};

}  // namespace disksim
