// A QXerm TF card seen from the card's side: extended APDUs of class 0x80 in
// (CLA INS P1 P2 00 Lc-hi Lc-lo data), response APDUs out (data, SW1, SW2). It keeps
// a PIN with a retry counter, three key slots, imported work keys, a bulk cipher, a
// certificate store and its free space. It shares no code with the library.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "DeviceIo.h"

namespace tfsim {

using Bytes = std::vector<uint8_t>;

class TFCard {
public:
    TFCard();

    // One command APDU in, the response APDU out.
    Bytes exchange(const Bytes& apdu);

    // Every command received, in order.
    std::vector<Bytes> log;
    // Canned responses, answered (in order) instead of the card's own.
    std::deque<Bytes> scripted;

    // Observable state.
    bool pinSet = false;
    Bytes pin;
    uint8_t retries = kRetryMax;
    bool verified = false;
    uint32_t capacity = 0x20000;  // certificate room in bytes

    static constexpr uint8_t kRetryMax = 10;

private:
    struct Slot {
        uint8_t kind = 0;
        Bytes publicKey;
    };
    struct Transfer {  // a chunked operation under way
        uint8_t ins = 0;
        Bytes keyId;
        uint32_t total = 0;
        uint32_t certId = 0;
        Bytes collected;
        uint32_t readOffset = 0;
    };

    Bytes answer(uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data);
    Bytes pinCommand(uint8_t ins, uint8_t p1, const Bytes& data);
    Bytes cipher(uint8_t ins, uint8_t p1, const Bytes& data);
    Bytes certificate(uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data);
    uint32_t used() const;

    Slot m_slots[4];
    std::map<Bytes, Bytes> m_workKeys;   // key identifier -> key
    std::map<uint32_t, Bytes> m_certs;
    Transfer m_transfer;
};

// The simulator as a user device type: one device at path "tfcard0".
void Attach(TFCard* card);
const _DEV_FUNCLIST* FuncList();

}  // namespace tfsim
