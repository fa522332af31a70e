// A simulator and a host that talks to it frame by frame.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "FpModuleSim.h"
#include "FpSimTestHost.h"

// Sends commands to one simulator and hands back parsed answers. The simulator is built on the
// first exchange, so a test sets cfg before that. Until openChannel has succeeded, cmd sends plain
// requests; afterwards it enciphers each request and reads enciphered replies with the same key
// and IV, keeping the reply's bytes in raw. Loader commands sent through apdu use neither the key
// nor raw.
class FpSimTest : public ::testing::Test {
protected:
    using Bytes = fphost::Bytes;

    tvsim::FpModuleSim& dev() {
        if (!sim) sim = std::make_unique<tvsim::FpModuleSim>(cfg);
        return *sim;
    }
    // One module command, enciphered once the test opened the channel.
    fphost::Answer cmd(uint8_t code, const Bytes& data = {}) {
        raw = dev().exchange(channel ? fphost::request(code, data, &key, &iv) : fphost::request(code, data));
        return fphost::parse(raw, channel ? &key : nullptr, channel ? &iv : nullptr);
    }
    uint8_t status(uint8_t code, const Bytes& data = {}) {
        fphost::Answer a = cmd(code, data);
        EXPECT_TRUE(a.wellFormed) << "command " << int(code);
        return a.status;
    }
    void openChannel() {
        fphost::Answer a = cmd(tvsim::fpcmd::kGetIv);
        ASSERT_TRUE(a.wellFormed);
        iv = a.data;
        key = fphost::hx("2b7e151628aed2a6abf7158809cf4f3c");
        ASSERT_EQ(0x00, status(tvsim::fpcmd::kSetKey, fphost::sm2EncryptRaw(cfg.keys.commPublic, key)));
        // Set last, because cmd picks its mode from this flag: the IV and key commands above must
        // go out plain.
        channel = true;
    }
    fphost::ApduAnswer apdu(uint8_t ins, uint8_t p1, const Bytes& data = {}) {
        return fphost::parseApdu(dev().exchange(fphost::apdu(ins, p1, data)));
    }

    tvsim::FpModuleConfig cfg;
    std::unique_ptr<tvsim::FpModuleSim> sim;
    Bytes raw;
    Bytes key, iv;
    bool channel = false;
};
