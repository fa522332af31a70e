// A card behind the emulated smart-card reader (usbsim::CcidReaderModel), written from
// the card's side: command APDUs in, response APDUs (data, SW1 SW2) out, over T=0.
//
// What it is:
// - T=0 response handling: a response of more than 255 bytes is announced with
//   61 xx (xx = the next piece, at most 255 bytes) and fetched with GET RESPONSE
//   (00 C0 00 00 Le); a GET RESPONSE whose Le is not the piece waiting is answered
//   6C xx. A GET DATA (00 CA P1 P2 Le) with an Le other than 0 and other than the
//   object's length is answered 6C and the length.
// - The production-control key: two usage counters (00 B1 counter 00 04, four bytes
//   big-endian; every successful RSA signature counts on counter 0, every symmetric
//   command on counter 1), its own 3DES and AES-256 keys (80 B2 / 80 B3: the data
//   enciphered in ECB without padding; data not a whole number of blocks: 67 00), an
//   RSA-2048 key made at construction: public key (00 B3 key 00: four bytes 00 01 00 01
//   (the exponent) and the first 128 modulus bytes; 80 C2 00 00: the other 128),
//   signing (00 A2 key 00 data: PKCS #1 v1.5 over SHA-256 of the data, first 128
//   bytes; 80 C2: the rest), verification (00 A6 key 00 data, 00 A6 key 01 and 02 the
//   two signature halves, checked at the second: 90 00 or 69 88), data conversion
//   (00 A8: the data enciphered under the AES key, padded) and the private key (00 AA:
//   its DER, through 61xx pieces). Key index other than 0: 6A 88.
// - The chip loader (with `loaderMode` set, instead of the production-control
//   commands): SELECT (00 A4 ...) answers 90 00; every APDU of class 80 is a firmware
//   line, kept in `loaded` and answered 90 00 (`refuseLine`: that line 6A 80).
// - Anything else: 6D 00. `queued` answers come first, whatever the command.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace ccidsim {

using Bytes = std::vector<uint8_t>;

class CcidCardSim {
public:
    CcidCardSim();
    ~CcidCardSim();
    CcidCardSim(const CcidCardSim&) = delete;
    CcidCardSim& operator=(const CcidCardSim&) = delete;

    // One command APDU, its response.
    Bytes apdu(const Bytes& command);

    Bytes answerToReset = {0x3B, 0x68, 0x00, 0x00, 0x54, 0x56, 0x44, 0x52, 0x43, 0x43, 0x49, 0x44};
    uint32_t counters[2] = {0, 0};
    std::map<uint16_t, Bytes> dataObjects;  // GET DATA P1P2 -> value
    std::deque<Bytes> queued;               // scripted answers for the next commands
    std::vector<Bytes> commands;            // every command, in order
    std::vector<Bytes> loaded;              // the loader's accepted lines
    bool loaderMode = false;
    int refuseLine = -1;                    // the line (0 = first) answered 6A 80, not kept

    // The card's keys, for tests that check its answers.
    Bytes modulus() const;      // 256 bytes, big-endian
    Bytes privateKeyDer() const;
    const Bytes& aesKey() const { return m_aesKey; }
    const Bytes& des3Key() const { return m_des3Key; }

private:
    Bytes answerCommand(const Bytes& command);
    Bytes respond(const Bytes& data, uint16_t sw = 0x9000);
    Bytes answerProdCtrl(const Bytes& command, bool* handled);
    Bytes cipher(const char* name, const Bytes& key, const Bytes& data, bool pad);

    struct Rsa;
    std::unique_ptr<Rsa> m_rsa;
    Bytes m_aesKey;
    Bytes m_des3Key;
    Bytes m_pending;       // the rest of a response fetched with GET RESPONSE
    Bytes m_secondHalf;    // what 80 C2 answers next
    Bytes m_verifyData;    // data of an ongoing verification
    Bytes m_verifyFirst;   // first signature half
};

}  // namespace ccidsim
