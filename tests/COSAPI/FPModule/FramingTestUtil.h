// Helpers of the framing tests: byte strings, exact-size copies and the test channel.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "CmdCryptParam.h"
#include "CmdProtocal.h"
#include "../../TestBytes.h"
#include "TestSm4.h"

typedef std::vector<uint8_t> Bytes;

using tvtest::cat;

inline Bytes Tvdr(uint8_t last = 0xC0) {
    return {'T', 'V', 'D', 'R', last};
}

// A module frame from its parts; the CRC is given, not computed.
inline Bytes ModFrame(uint8_t flag, const Bytes& payload, uint16_t crc) {
    return cat({{0xEF, 0x01, 0xFF, 0xFF, 0x00, flag, static_cast<uint8_t>(payload.size() >> 8),
                 static_cast<uint8_t>(payload.size())},
                payload,
                {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)}});
}

// An exactly sized heap copy, so that a read past the end is an ASan error.
struct ExactBytes {
    explicit ExactBytes(const Bytes& b) : p(new uint8_t[b.size() ? b.size() : 1]), n(b.size()) {
        if (n)
            std::memcpy(p.get(), b.data(), n);
    }
    std::unique_ptr<uint8_t[]> p;
    uint64_t n;
};

// The channel record with the test key and IV.
struct TestChannel {
    TestChannel() { crypt.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, kTestKey, 16, kTestIv, 16); }
    CmdCryptParam crypt;
};

// wrapCmd with a size query first; the frame, or empty with *rc set on failure.
inline Bytes WrapWith(CmdProtocal& framing, const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd,
                      COSRet* rc = nullptr) {
    uint64_t len = 0;
    COSRet r = framing.wrapCmd(crypt, param, cmd, nullptr, &len);
    Bytes out;
    if (r == COSRET_OK) {
        out.resize(len);
        r = framing.wrapCmd(crypt, param, cmd, out.data(), &len);
        if (r == COSRET_OK) {
            EXPECT_EQ(out.size(), len) << "the size query and the frame agree";
        }
    }
    if (rc)
        *rc = r;
    return r == COSRET_OK ? out : Bytes();
}

inline COSRet UnwrapExact(CmdProtocal& framing, const CmdCryptParam* crypt, ProtocalParam* param, const Bytes& in,
                          CmdSet* reply) {
    ExactBytes e(in);
    return framing.unwrapCmd(crypt, param, e.p.get(), e.n, reply);
}

inline Bytes InData(CmdSet& reply) {
    return Bytes(reply.getInData(), reply.getInData() + reply.getInDataLen());
}
