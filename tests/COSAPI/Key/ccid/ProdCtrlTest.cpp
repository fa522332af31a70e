// The production-control key (COS types 49 and 28) against the card simulator in the
// emulated reader: the APDUs on the wire, the two-part RSA results, the status and
// size checks, and what the R176 variant leaves out.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <vector>

#include "CCIDKeyFixture.h"
#include "ProdCtrlAPI_CCID.h"
#include "RecvParser.h"

namespace {

using namespace ccidtest;

// Each test gets its key through this fixture, which opens the simulated card on first use and
// keeps that context afterwards.
class ProdCtrl : public CardFixture {
protected:
    // The COS type matters only on the first call in a test, since an existing context is reused
    // whatever type is passed. Clearing the log drops the traffic of opening the card, so
    // commands() later holds just what the test itself sent. The result is null when no context
    // could be opened, which is why tests assert on it before going further.
    ProdCtrlAPI* key(_COSAPI_COSTYPE cosType = 49) {
        if (!context) open(cosType);
        clearCommands();
        return context ? context->instance->m_prodCtrlAPI : nullptr;
    }
    // Reads the context without a check, so call it only after key() has returned a non-null
    // pointer.
    void* dev() { return context->devHandle; }
};

// Software AES-256 used to check the card's result independently. The key must hold 32 bytes and
// the data a whole number of 16-byte blocks, because padding is switched off.
Bytes aesEcb(const Bytes& key, const Bytes& data, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(data.size() + 16);
    int n1 = 0, n2 = 0;
    EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0);
    // Must follow the init call, which sets up the context. With padding left on, decryption would
    // take the last block for padding and try to strip it, although the card adds none.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n1, data.data(), static_cast<int>(data.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    // The buffer was allocated one block larger than the input, so it is cut to what was written:
    // 32 bytes in give 32 + 0 out.
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

TEST_F(ProdCtrl, UsageCountersAreReadBigEndian) {
    ProdCtrlAPI* api = key();
    ASSERT_NE(nullptr, api);
    uint64_t count = 0;
    // A queued reply takes the place of the simulator's own answer. 00 00 01 02 read big-endian is
    // 1 * 256 + 2 = 258, and the closing 90 00 is the success status, not data.
    queue({hex("00 00 01 02 90 00")});
    ASSERT_EQ(COSRET_OK, api->getUsageCount(dev(), &options, 1, &count));
    EXPECT_EQ(258u, count);
    // The counter number travels in the third byte (P1), and the last byte asks for exactly four
    // bytes back.
    EXPECT_EQ(std::vector<Bytes>{hex("00 B1 01 00 04")}, commands());

    // The card counts its signatures on counter 0.
    const Bytes data = {1, 2, 3};
    Bytes signature(256);
    uint64_t length = signature.size();
    // Nothing is queued here, so the simulator really signs and its own counter moves to 1.
    ASSERT_EQ(COSRET_OK, api->rsaPrvSign(dev(), &options, 0, data.data(), data.size(), signature.data(), &length));
    ASSERT_EQ(COSRET_OK, api->getUsageCount(dev(), &options, 0, &count));
    EXPECT_EQ(1u, count);

    struct Row {
        const char* name;
        uint64_t counter;
        std::vector<Bytes> answers;
        COSRet expected;
        // Number of commands expected on the wire: 0 means the call was refused before reaching
        // the card, 1 means the reply was rejected.
        size_t sent;
    };
    const std::vector<Row> table = {
        {"counter 2 does not exist", 2, {}, COSRET_ARGUMENTBAD, 0},
        {"three data bytes", 0, {hex("00 01 02 90 00")}, COSRET_RECEIVE_DATA_INVALID, 1},
        {"a refusing status", 0, {hex("6A 86")}, RecvParser_SKF::receiveData2COSRet(0x6A86), 1},
    };
    for (const Row& row : table) {
        clearCommands();
        queue(row.answers);
        // 77 is a marker: finding it again after the call proves that a failed read leaves the
        // caller's variable alone.
        count = 77;
        EXPECT_EQ(row.expected, api->getUsageCount(dev(), &options, row.counter, &count)) << row.name;
        EXPECT_EQ(77u, count) << row.name;
        EXPECT_EQ(row.sent, commands().size()) << row.name;
    }
    EXPECT_EQ(COSRET_ARGUMENTBAD, api->getUsageCount(dev(), &options, 0, nullptr));
    // The binding is checked before the arguments.
    ProdCtrlAPI_Common orphan(nullptr);
    ProdCtrlAPI_R176 orphanR176(nullptr);
    // Counter 7 and the null output are both bad arguments, yet the missing binding is what gets
    // reported, which fixes the order of the checks.
    EXPECT_EQ(COSRET_BASEAPI_INVALID, orphan.getUsageCount(dev(), &options, 7, nullptr));
    EXPECT_EQ(COSRET_BASEAPI_INVALID, orphanR176.getUsageCount(dev(), &options, 7, nullptr));
}

TEST_F(ProdCtrl, PublicKeyComesInTwoRepliesOfFixedSize) {
    ProdCtrlAPI* api = key();
    ASSERT_NE(nullptr, api);
    Bytes out(300, 0xEE);
    uint64_t length = out.size();
    ASSERT_EQ(COSRET_OK, api->rsaGetPubKey(dev(), &options, 0, out.data(), &length));
    ASSERT_EQ(256u, length);
    EXPECT_EQ(card.modulus(), Bytes(out.begin(), out.begin() + 256));
    // The first command names the key and brings the first part; the second fetches the remaining
    // 128 bytes.
    EXPECT_EQ((std::vector<Bytes>{hex("00 B3 00 00 00"), hex("80 C2 00 00 00")}), commands());

    clearCommands();
    // With a null output the length of 0 is not treated as a buffer that is too small; it is
    // simply overwritten with 256.
    length = 0;
    ASSERT_EQ(COSRET_OK, api->rsaGetPubKey(dev(), &options, 0, nullptr, &length));
    EXPECT_EQ(256u, length) << "the length alone, both commands sent";
    EXPECT_EQ(2u, commands().size());

    // The first reply is 4 + 128 = 132 bytes, and only the 128 belong to the modulus. The
    // different fill values would expose a leaked prefix or swapped halves.
    const Bytes first = cat(hex("01 02 03 04"), Bytes(128, 0x11)), second(128, 0x22);
    struct Row {
        const char* name;
        std::vector<Bytes> answers;
        uint64_t room;
        COSRet expected;
        size_t sent;
    };
    // The sent column shows where each call stops. A bad first reply ends it after one command,
    // while a lack of room is reported only after both replies have arrived.
    const std::vector<Row> table = {
        {"132 and 128 bytes", {cat(first, hex("90 00")), cat(second, hex("90 00"))}, 256, COSRET_OK, 2},
        {"a first reply of 128 bytes", {cat(second, hex("90 00"))}, 256, COSRET_RECEIVE_DATA_INVALID, 1},
        {"a second reply of 127 bytes", {cat(first, hex("90 00")), cat(Bytes(127, 0x22), hex("90 00"))}, 256,
         COSRET_RECEIVE_DATA_INVALID, 2},
        {"room for 255 bytes", {cat(first, hex("90 00")), cat(second, hex("90 00"))}, 255, COSRET_BUFFER_TOO_SMALL, 2},
        {"key 1 refused by the card", {hex("6A 88")}, 256, RecvParser_SKF::receiveData2COSRet(0x6A88), 1},
    };
    for (const Row& row : table) {
        clearCommands();
        queue(row.answers);
        // Refilled for each row, so bytes copied by an earlier success cannot hide or fake a write
        // in a later one.
        out.assign(300, 0xEE);
        length = row.room;
        EXPECT_EQ(row.expected, api->rsaGetPubKey(dev(), &options, 0, out.data(), &length)) << row.name;
        EXPECT_EQ(row.sent, commands().size()) << row.name;
        if (row.expected == COSRET_OK) {
            EXPECT_EQ(cat(Bytes(128, 0x11), second), Bytes(out.begin(), out.begin() + 256)) << row.name;
        } else {
            EXPECT_EQ(row.room, length) << row.name << ": length unchanged";
            EXPECT_EQ(Bytes(300, 0xEE), out) << row.name << ": nothing copied";
        }
    }
}

TEST_F(ProdCtrl, SignatureIsMadeAndCheckedByTheCardInHalves) {
    ProdCtrlAPI* api = key();
    ASSERT_NE(nullptr, api);
    const Bytes data = {0x10, 0x20, 0x30, 0x40, 0x50};
    Bytes signature(256);
    uint64_t length = signature.size();
    ASSERT_EQ(COSRET_OK, api->rsaPrvSign(dev(), &options, 0, data.data(), data.size(), signature.data(), &length));
    ASSERT_EQ(256u, length);
    // The data goes out with its length, 05, and the reply carries the first half of the
    // signature; the second command collects the other half.
    EXPECT_EQ((std::vector<Bytes>{cat(hex("00 A2 00 00 05"), data), hex("80 C2 00 00 00")}), commands());

    clearCommands();
    ASSERT_EQ(COSRET_OK, api->rsaPubVerify(dev(), &options, 0, data.data(), data.size(), signature.data(), 256));
    // P2 numbers the steps: 0 for the data, 1 and 2 for the signature halves of 0x80 = 128 bytes.
    // The card needs all three before it can judge the signature.
    EXPECT_EQ((std::vector<Bytes>{cat(hex("00 A6 00 00 05"), data),
                                  cat(hex("00 A6 00 01 80"), Bytes(signature.begin(), signature.begin() + 128)),
                                  cat(hex("00 A6 00 02 80"), Bytes(signature.begin() + 128, signature.end()))}),
              commands());

    Bytes forged = signature;
    // Byte 200 lies in the second half, at offset 200 - 128 = 72, so the first half still matches
    // and the refusal depends on the last part being sent correctly.
    forged[200] ^= 1;
    EXPECT_EQ(RecvParser_SKF::receiveData2COSRet(0x6988),
              api->rsaPubVerify(dev(), &options, 0, data.data(), data.size(), forged.data(), 256));

    clearCommands();
    EXPECT_EQ(COSRET_ARGUMENTBAD, api->rsaPubVerify(dev(), &options, 0, data.data(), data.size(), signature.data(), 255))
        << "an odd length cannot be split in equal halves";
    EXPECT_EQ(COSRET_ARGUMENTBAD, api->rsaPubVerify(dev(), &options, 0, nullptr, 0, signature.data(), 256));
    EXPECT_EQ(COSRET_ARGUMENTBAD, api->rsaPrvSign(dev(), &options, 0, data.data(), data.size(), signature.data(), nullptr));
    // The three refused calls above must fail before any command goes out.
    EXPECT_TRUE(commands().empty());

    // 100 bytes with a success status: the size check, not the status, has to stop the signing.
    queue({cat(Bytes(100, 1), hex("90 00"))});
    length = 256;
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID,
              api->rsaPrvSign(dev(), &options, 0, data.data(), data.size(), signature.data(), &length));
    EXPECT_EQ(1u, commands().size()) << "no second command after a short first reply";
}

TEST_F(ProdCtrl, CipherAndConversionCommandsMoveTheDataOnly) {
    ProdCtrlAPI* api = key();
    ASSERT_NE(nullptr, api);
    const Bytes data(32, 0x3C);
    Bytes out(64);
    uint64_t length = out.size();
    // The two 9s must not show up in the command, whose P1 and P2 stay 00 in the check below.
    ASSERT_EQ(COSRET_OK, api->aes256(dev(), &options, 9, 9, data.data(), data.size(), out.data(), &length));
    out.resize(length);
    // Deciphering in software with the simulator's key must give back the input, which also proves
    // that no padding was added.
    EXPECT_EQ(data, aesEcb(card.aesKey(), out, false)) << "the card's own key enciphered it";
    EXPECT_EQ(std::vector<Bytes>{cat(hex("80 B3 00 00 20"), data)}, commands());

    clearCommands();
    length = 64;
    out.assign(64, 0);
    ASSERT_EQ(COSRET_OK, api->des3(dev(), &options, 0, 0, data.data(), data.size(), out.data(), &length));
    EXPECT_EQ(32u, length);
    EXPECT_EQ(std::vector<Bytes>{cat(hex("80 B2 00 00 20"), data)}, commands());

    clearCommands();
    length = 0;
    // A length query still sends the data, since the output size, 48 for 32 bytes here, comes from
    // the card's answer.
    ASSERT_EQ(COSRET_OK, api->secureDataConvert(dev(), &options, data.data(), data.size(), nullptr, &length));
    EXPECT_EQ(48u, length);
    EXPECT_EQ(std::vector<Bytes>{cat(hex("00 A8 00 00 20"), data)}, commands());
    // One byte less than the 48 needed, to test the exact limit; the caller's length must stay at
    // 47.
    length = 47;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, api->secureDataConvert(dev(), &options, data.data(), data.size(), out.data(),
                                                              &length));
    EXPECT_EQ(47u, length);

    EXPECT_EQ(COSRET_ARGUMENTBAD, api->aes256(dev(), &options, 0, 0, nullptr, 0, out.data(), &length));
    EXPECT_EQ(COSRET_ARGUMENTBAD, api->des3(dev(), &options, 0, 0, data.data(), data.size(), out.data(), nullptr));
    // Five bytes are not a whole AES block, and the expected result is the card's own status 67 00
    // translated, not a local argument error.
    queue({hex("67 00")});
    length = 64;
    EXPECT_EQ(RecvParser_SKF::receiveData2COSRet(0x6700),
              api->aes256(dev(), &options, 0, 0, data.data(), 5, out.data(), &length));
}

TEST_F(ProdCtrl, PrivateKeyComesBackThroughGetResponse) {
    ProdCtrlAPI* api = key();
    ASSERT_NE(nullptr, api);
    const Bytes der = card.privateKeyDer();
    // A key of 255 bytes or less could arrive in a single fetch, so this makes sure that the reply
    // has to be assembled from several.
    ASSERT_GT(der.size(), 255u);
    Bytes out(4096);
    uint64_t length = out.size();
    ASSERT_EQ(COSRET_OK, api->secureGetPrvKey(dev(), &options, out.data(), &length));
    EXPECT_EQ(der, Bytes(out.begin(), out.begin() + static_cast<long>(length)));
    const std::vector<Bytes> sent = commands();
    // Guards the two index reads below. The exact number of fetches is left open because it
    // depends on the length of the encoded key.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(hex("00 AA 00 00 00"), sent[0]);
    // The follow-up asks for 0xFF = 255 bytes at a time.
    EXPECT_EQ(hex("00 C0 00 00 FF"), sent[1]);
    EXPECT_EQ(COSRET_ARGUMENTBAD, api->secureGetPrvKey(dev(), &options, out.data(), nullptr));
}

TEST_F(ProdCtrl, R176OffersCounterZeroAndAesOnly) {
    ProdCtrlAPI* r176 = key(28);
    ASSERT_NE(nullptr, r176);
    uint64_t count = 5;
    // Counter 1 is valid on COS type 49, but this variant refuses it without sending anything.
    EXPECT_EQ(COSRET_ARGUMENTBAD, r176->getUsageCount(dev(), &options, 1, &count));
    EXPECT_TRUE(commands().empty());
    // No signature has been made on this card, so the count is 0; the starting value of 5 shows
    // that it was really written.
    ASSERT_EQ(COSRET_OK, r176->getUsageCount(dev(), &options, 0, &count));
    EXPECT_EQ(0u, count);

    const Bytes data(16, 0x5A);
    Bytes out(16);
    uint64_t length = out.size();
    clearCommands();
    ASSERT_EQ(COSRET_OK, r176->aes256(dev(), &options, 0, 0, data.data(), data.size(), out.data(), &length));
    const std::vector<Bytes> r176Sent = commands();
    EXPECT_EQ(std::vector<Bytes>{cat(hex("80 B3 00 00 10"), data)}, r176Sent) << "the same bytes as COS type 49";

    uint8_t buffer[256];
    uint64_t size = sizeof buffer;
    // From here on the arguments are well formed, with a 256-byte buffer and non-empty data, so
    // the result reflects the missing operation rather than a bad parameter.
    EXPECT_EQ(COSRET_NOT_SUPPORTED, r176->des3(dev(), &options, 0, 0, data.data(), data.size(), buffer, &size));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, r176->rsaGetPubKey(dev(), &options, 0, buffer, &size));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, r176->rsaPrvSign(dev(), &options, 0, data.data(), 16, buffer, &size));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, r176->rsaPubVerify(dev(), &options, 0, data.data(), 16, buffer, 256));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, r176->secureDataConvert(dev(), &options, data.data(), 16, buffer, &size));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, r176->secureGetPrvKey(dev(), &options, buffer, &size));
}

}  // namespace
