// The HID e-wallet as the device sees it, behind usbsim::HidReportModel (channel
// mode). Requests arrive on a channel byte: 0xD0 and 0xC0 carry plain APDUs, the
// channel the wallet assigned carries AES-256-CBC blocks (zero IV; two length bytes,
// the data, N bytes of value N up to a multiple of 16) under the agreed key.
//
// Plain commands: 80 4A (the wallet's RSA modulus), 80 4E (the signature given by the
// test), 80 7A (the key block under the wallet's raw RSA: 00, key length, key, BB ...;
// answers the channel byte plus 0x40), 80 7B (ends the channel). On the enciphered
// channel every request is deciphered, kept, and answered with the next scripted
// answer (default: the request itself), enciphered.
#pragma once
#include <openssl/evp.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "HidReportModel.h"

namespace ewalletsim {

using Bytes = std::vector<uint8_t>;

class EWalletSim {
public:
    // A fresh 1024-bit wallet key.
    EWalletSim();
    ~EWalletSim();
    EWalletSim(const EWalletSim&) = delete;
    EWalletSim& operator=(const EWalletSim&) = delete;

    // The device's answer to one request; for HidReportModel's channel handler.
    std::optional<usbsim::HidReportModel::ChannelFrame> handle(const usbsim::HidReportModel::ChannelFrame& request);

    Bytes modulus() const;  // big-endian, of the key's size
    // Replaces the wallet's key by a fresh one of `bits` bits.
    void newKey(int bits);

    // Set by the test.
    Bytes signature;                 // answered to 80 4E
    uint8_t assignedChannel = 0x51;  // the enciphered channel's byte
    unsigned refuse = 0;             // the next requests answered on channel 0xBF
    std::deque<Bytes> answers;       // answers on the enciphered channel (plain text)
    std::optional<Bytes> plainAnswer;  // answer to an unknown plain command (default 6D 00)
    bool badPad = false;             // the next enciphered answer carries a wrong pad byte

    // Seen by the device.
    struct Request {
        uint8_t channel;
        Bytes frame;  // as received (cipher text on the enciphered channel)
        Bytes plain;  // deciphered, or the frame itself
    };
    std::vector<Request> requests;
    Bytes key;  // the agreed channel key; empty while plain
    bool channelOpen = false;

    // The block cipher of the channel, for tests that check frames on their own.
    static std::optional<Bytes> openBlock(const Bytes& key, const Bytes& cipher);
    static Bytes sealBlock(const Bytes& key, const Bytes& plain, bool badPad = false);

private:
    std::optional<usbsim::HidReportModel::ChannelFrame> answerFrame(
        const usbsim::HidReportModel::ChannelFrame& request);
    Bytes answerPlain(const Bytes& apdu);
    EVP_PKEY* m_key;
};

}  // namespace ewalletsim
