// The Bluetooth device types answer that the call is not supported; the enciphered
// link routines (not called by the transport) keep their format.
#include <gtest/gtest.h>

#include <vector>

#include "BtEWallet.h"
#include "DeviceIo.h"
#include "alg_enc.h"
#include "../../../TestBytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the link routines against CommUtil_aes256_cbc called directly with the same key and IV,
// so a mistake made alike in sending and receiving would still show. Sent data is opened by the
// raw cipher and then by the receive routine, while the receive tests encipher hand-built plain
// texts, malformed ones included. The key and IV are constants and each test makes its own
// buffers, so the tests depend on no order.
const Bytes kKey = tvtest::seq(32, 0xA0);
const Bytes kIv(16, 0x11);

// The final argument 0 deciphers. Padding stays in the result, which lets a test compare the whole
// plain text. n goes in as the room available and comes back as the length written.
Bytes plainOf(const Bytes& cipher) {
    Bytes plain(cipher.size() + 16);
    uint64_t n = plain.size();
    EXPECT_EQ(COMMUTIL_OK, CommUtil_aes256_cbc(kKey.data(), kIv.data(), cipher.data(), cipher.size(), plain.data(), &n,
                                               0, 0));
    plain.resize(n);
    return plain;
}

// The final argument 1 enciphers. The texts passed in are already whole 16-byte blocks, with their
// length field and trailer written by hand.
Bytes cipherOf(const Bytes& plain) {
    Bytes cipher(plain.size() + 16);
    uint64_t n = cipher.size();
    EXPECT_EQ(COMMUTIL_OK,
              CommUtil_aes256_cbc(kKey.data(), kIv.data(), plain.data(), plain.size(), cipher.data(), &n, 0, 1));
    cipher.resize(n);
    return cipher;
}

// The 64 spare bytes leave room for the two-byte length and the padding. When a refusal is
// expected the result is empty, whatever n holds.
Bytes encrypt(const Bytes& data, DeviceIoRet expect = DEVIORET_OK) {
    Bytes out(data.size() + 64);
    uint64_t n = out.size();
    EXPECT_EQ(expect, BtEWallet_Inner_SendData_Encrypt(kKey.data(), kKey.size(), kIv.data(), nullptr, data.data(),
                                                       data.size(), out.data(), &n));
    out.resize(expect == DEVIORET_OK ? n : 0);
    return out;
}

TEST(BtEWallet, EveryEntryIsNotSupported) {
    for (const _DEV_FUNCLIST* list : {&g_BluetoothCommon_FuncList, &g_BluetoothKeyboard_FuncList,
                                      &g_BluetoothPrinter_FuncList}) {
        uint8_t buffer[16];
        char names[16];
        uint64_t length = sizeof buffer, count = 0;
        void* connection = nullptr;
        uint8_t byte = 0;
        EXPECT_EQ(DEVIORET_CALL_NOT_SUPPORTED, list->enumDevice(nullptr, names, &length, &count));
        EXPECT_EQ(DEVIORET_CALL_NOT_SUPPORTED, list->connect("bt", nullptr, &connection));
        // A refused connect must leave the caller's handle null.
        EXPECT_EQ(nullptr, connection);
        EXPECT_EQ(DEVIORET_CALL_NOT_SUPPORTED, list->disConnect(nullptr, nullptr));
        EXPECT_EQ(DEVIORET_CALL_NOT_SUPPORTED, list->sendCmd(nullptr, nullptr, &byte, 1, buffer, &length));
        EXPECT_EQ(DEVIORET_CALL_NOT_SUPPORTED, list->reset(nullptr, nullptr, buffer, &length));
    }
}

TEST(BtEWalletLink, PaddingFillsTheLastBlock) {
    struct Case {
        size_t dataLength;
        size_t blocks;
        uint8_t pad;
    };
    // The plain text is two length bytes, the data, then padding up to a multiple of 16, each pad
    // byte holding the pad count. 14 + 2 fills one block, so no padding is added, unlike PKCS#7;
    // 15 + 2 = 17 grows to 32 with fifteen bytes of 15.
    for (const Case& c : {Case{14, 1, 0}, Case{15, 2, 15}, Case{1, 1, 13}, Case{30, 2, 0}, Case{31, 3, 15}}) {
        Bytes data(c.dataLength);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
        const Bytes cipher = encrypt(data);
        ASSERT_EQ(c.blocks * 16, cipher.size()) << c.dataLength;
        const Bytes plain = plainOf(cipher);
        // The length goes high byte first: 31 becomes 00 1F.
        Bytes expected{static_cast<uint8_t>(c.dataLength >> 8), static_cast<uint8_t>(c.dataLength)};
        expected.insert(expected.end(), data.begin(), data.end());
        // The subtraction is unsigned, so a case's blocks must hold at least its data plus two
        // bytes, or the count wraps.
        expected.insert(expected.end(), c.blocks * 16 - expected.size(), c.pad);
        EXPECT_EQ(expected, plain) << c.dataLength;

        // Room for the data alone is enough, although the deciphered text also carries the length
        // and padding.
        Bytes back(c.dataLength);
        uint64_t n = back.size();
        EXPECT_EQ(DEVIORET_OK, BtEWallet_Inner_ReceiveData_Decrypt(kKey.data(), kKey.size(), kIv.data(), nullptr,
                                                                   cipher.data(), cipher.size(), back.data(), &n));
        EXPECT_EQ(c.dataLength, n);
        EXPECT_EQ(data, back);
    }
}

TEST(BtEWalletLink, ReceiveRefusesBadTexts) {
    struct Case {
        const char* what;
        Bytes plain;
        DeviceIoRet expect;
    };
    Bytes badPad{0x00, 0x0E};
    badPad.insert(badPad.end(), 14, 0x42);
    badPad.insert(badPad.end(), 16, 0x0F);  // 16 trailing bytes must each be 16
    Bytes longer{0x00, 0x20};
    longer.insert(longer.end(), 14, 0x42);  // says 32 data bytes, holds 14
    Bytes exact{0x00, 0x0E};
    exact.insert(exact.end(), 14, 0x42);
    // Receiving accepts a length of zero, whereas sending refuses an empty message.
    Bytes modulo{0x00, 0x00};
    modulo.insert(modulo.end(), 14, 0x0E);  // 14 trailing bytes of 14: an empty message
    const Case cases[] = {
        {"bad trailer", badPad, DEVIORET_RECEIVE_DATA_INVALID},
        {"length beyond the text", longer, DEVIORET_RECEIVE_DATA_INVALID},
        {"exact", exact, DEVIORET_OK},
        {"empty message", modulo, DEVIORET_OK},
    };
    for (const Case& c : cases) {
        const Bytes cipher = cipherOf(c.plain);
        uint64_t n = 0;
        // With no output buffer the text is still checked in full, so a bad trailer is reported
        // even to a caller asking only for the length.
        EXPECT_EQ(c.expect, BtEWallet_Inner_ReceiveData_Decrypt(kKey.data(), kKey.size(), kIv.data(), nullptr,
                                                                cipher.data(), cipher.size(), nullptr, &n))
            << c.what;
    }
    const Bytes cipher = cipherOf(exact);
    // One byte short of the 14 that the message carries.
    uint8_t small[13];
    uint64_t n = sizeof small;
    EXPECT_EQ(DEVIORET_BUFFER_TOO_SMALL, BtEWallet_Inner_ReceiveData_Decrypt(kKey.data(), kKey.size(), kIv.data(),
                                                                             nullptr, cipher.data(), cipher.size(),
                                                                             small, &n));
}

TEST(BtEWalletLink, ArgumentsAreChecked) {
    const Bytes data(4, 1);
    Bytes out(64);
    uint64_t n = out.size();
    EXPECT_EQ(DEVIORET_ARGUMENTBAD, BtEWallet_Inner_SendData_Encrypt(kKey.data(), 31, kIv.data(), nullptr, data.data(),
                                                                     data.size(), out.data(), &n));
    EXPECT_EQ(DEVIORET_ARGUMENTBAD, BtEWallet_Inner_SendData_Encrypt(nullptr, 32, kIv.data(), nullptr, data.data(),
                                                                     data.size(), out.data(), &n));
    EXPECT_EQ(DEVIORET_ARGUMENTBAD, BtEWallet_Inner_SendData_Encrypt(kKey.data(), 32, kIv.data(), nullptr, data.data(),
                                                                     0, out.data(), &n));
    EXPECT_EQ(DEVIORET_ARGUMENTBAD, BtEWallet_Inner_SendData_Encrypt(kKey.data(), 32, kIv.data(), nullptr, data.data(),
                                                                     data.size(), out.data(), nullptr));
    // 65536 is one more than two bytes can express. The output is too small as well, so the
    // expected code shows that the length limit is checked first.
    const Bytes huge(0x10000, 0);
    EXPECT_EQ(DEVIORET_ARGUMENTBAD, BtEWallet_Inner_SendData_Encrypt(kKey.data(), 32, kIv.data(), nullptr, huge.data(),
                                                                     huge.size(), out.data(), &n))
        << "the length field holds 16 bits";
    // 4 data bytes and 2 length bytes would fit in 8, but the cipher text takes a whole block. The
    // refusal writes the needed size, 16, back.
    uint64_t small = 8;
    EXPECT_EQ(DEVIORET_BUFFER_TOO_SMALL, BtEWallet_Inner_SendData_Encrypt(kKey.data(), 32, kIv.data(), nullptr,
                                                                          data.data(), data.size(), out.data(), &small));
    EXPECT_EQ(16u, small);
    EXPECT_EQ(DEVIORET_ARGUMENTBAD, BtEWallet_Inner_ReceiveData_Decrypt(kKey.data(), 32, kIv.data(), nullptr,
                                                                        out.data(), 0, nullptr, &n));
    // 16 bytes is a valid AES key length in general, but this link takes only 32.
    EXPECT_EQ(DEVIORET_ARGUMENTBAD, BtEWallet_Inner_ReceiveData_Decrypt(kKey.data(), 16, kIv.data(), nullptr,
                                                                        out.data(), 16, nullptr, &n));
}

}  // namespace
