// The key and certificate store's command series on the wire: chunking, opening
// commands, reply-size checks.
#include <functional>

#include "QXermFixture.h"

namespace qxtest {
namespace {

// Checks, command by command, what the key and certificate store sends to the card and how it
// takes the answers. Each StoreCase joins one store call with scripted card replies, the expected
// commands, the return code and, where given, the output; cases() builds the table and the Series
// test plays each entry against a fresh fixture. A command starts with four bytes, 80 first, and a
// three-byte length, so 7 bytes come before its data. Long transfers open with third byte 00, go
// on with 01 and end with 02, at most 4000 bytes at a time.
const Bytes kKeyId = hex("4B 31 32 33 34 35 36 37 38 39 41 42 43");

// The bytes run 5, 18, 31 and so on, repeating only after 256, so data taken from a wrong offset
// shows where a case compares it in full.
Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + 5);
    return b;
}

// The status 90 00 follows the data, so replyOf(4000) is 4002 bytes long and the store must hand
// on only the first 4000.
Bytes replyOf(size_t n) { return cat(Bytes(n, 0xAB), hex("90 00")); }

// One row of the table. Empty `replies` and `sent` together mean that the call must be refused
// before anything goes to the card.
struct StoreCase {
    const char* name;
    std::function<COSRet(KWTNAPI*, void*, _cosDeviceContext*, Bytes*)> call;
    std::vector<Bytes> replies;  // the card's answers, in order
    // Expected commands: each is a prefix of the command sent, with its total length.
    std::vector<std::pair<Bytes, size_t>> sent;
    COSRet result;
    Bytes out;  // expected output when the case reads one (empty: not checked)
};

std::vector<StoreCase> cases() {
    std::vector<StoreCase> v;
    // Returns the call for a given size. The inner lambda holds n by value, because it is run long
    // after this outer call has returned.
    auto encrypt = [](size_t n) {
        return [n](KWTNAPI* s, void* d, _cosDeviceContext* o, Bytes* out) {
            Bytes data = pattern(n);
            out->resize(n);
            uint32_t len = static_cast<uint32_t>(out->size());
            COSRet rc = s->encryptWithWorkKey(d, o, data.data(), static_cast<uint32_t>(n), kKeyId.data(),
                                              out->data(), &len);
            // The output is cut to the length the store reported, or emptied on failure, so that
            // the comparison in Series sees only bytes the call vouched for.
            out->resize(rc == COSRET_OK ? len : 0);
            return rc;
        };
    };
    // The opening carries the 13-byte key id and the total 10000 = 0x2710, so 15 = 0x0F bytes of
    // data and 22 in all. Then come 4000, 4000 and 2000 bytes (0x0FA0 and 0x07D0), each after a
    // 7-byte head, and the last is marked 02.
    v.push_back({"encipher 10000 bytes",
                 encrypt(10000),
                 {hex("90 00"), replyOf(4000), replyOf(4000), replyOf(2000)},
                 {{cat(cat(hex("80 50 00 00 00 00 0F"), kKeyId), hex("27 10")), 22},
                  {hex("80 50 01 00 00 0F A0"), 4007},
                  {hex("80 50 01 00 00 0F A0"), 4007},
                  {hex("80 50 02 00 00 07 D0"), 2007}},
                 COSRET_OK,
                 Bytes(10000, 0xAB)});
    // A total that is an exact multiple of the chunk size sends its one chunk as the last; no
    // empty closing command follows.
    v.push_back({"encipher exactly 4000 bytes",
                 encrypt(4000),
                 {hex("90 00"), replyOf(4000)},
                 {{hex("80 50 00 00 00 00 0F"), 22}, {hex("80 50 02 00 00 0F A0"), 4007}},
                 COSRET_OK,
                 {}});
    // One byte over the chunk size: the first chunk is marked 01 and the single byte left goes in
    // a final command of 7 + 1 = 8 bytes.
    v.push_back({"encipher 4001 bytes",
                 encrypt(4001),
                 {hex("90 00"), replyOf(4000), replyOf(1)},
                 {{hex("80 50 00 00 00 00 0F"), 22}, {hex("80 50 01 00 00 0F A0"), 4007}, {hex("80 50 02 00 00 00 01"), 8}},
                 COSRET_OK,
                 {}});
    // 69 85 to the first chunk stops the loop, so the remaining 6000 bytes are never sent and the
    // status comes back as the result.
    v.push_back({"a refused chunk ends the series",
                 encrypt(10000),
                 {hex("90 00"), hex("69 85")},
                 {{hex("80 50 00 00"), 22}, {hex("80 50 01 00"), 4007}},
                 COSRET_DEV_STATE_INVALID,
                 {}});
    // The opening has only two bytes for the total, so 70000 cannot be expressed and is refused
    // before the first command.
    v.push_back({"encipher over 65535 bytes",
                 encrypt(70000),
                 {},
                 {},
                 COSRET_DATA_LEN_ERROR,
                 {}});
    // The opening holds the length 300 = 0x012C in two bytes and the certificate number in four, 6
    // bytes in all. The one chunk is compared to its end: 7 + 300 = 307.
    v.push_back({"write certificate 7 of 300 bytes",
                 [](KWTNAPI* s, void* d, _cosDeviceContext* o, Bytes*) {
                     Bytes cert = pattern(300);
                     return s->writeCert(d, o, 7, cert.data(), 300);
                 },
                 {hex("90 00"), hex("90 00")},
                 {{hex("80 82 00 07 00 00 06 01 2C 00 00 00 07"), 13}, {cat(hex("80 82 02 00 00 01 2C"), pattern(300)), 307}},
                 COSRET_OK,
                 {}});
    auto readCert = [](KWTNAPI* s, void* d, _cosDeviceContext* o, Bytes* out) {
        out->resize(10000);
        uint32_t len = static_cast<uint32_t>(out->size());
        COSRet rc = s->readCert(d, o, 9, out->data(), &len);
        out->resize(rc == COSRET_OK ? len : 0);
        return rc;
    };
    // The opening reply gives the total, 0x2328 = 9000. Each later command then asks for a size in
    // two bytes, 4000, 4000 and 1000 = 0x03E8, and the answers are joined in order.
    v.push_back({"read certificate of 9000 bytes",
                 readCert,
                 {hex("23 28 90 00"), replyOf(4000), replyOf(4000), replyOf(1000)},
                 {{hex("80 84 00 00 00 00 04 00 00 00 09"), 11},
                  {hex("80 84 01 00 00 00 02 0F A0"), 9},
                  {hex("80 84 01 00 00 00 02 0F A0"), 9},
                  {hex("80 84 02 00 00 00 02 03 E8"), 9}},
                 COSRET_OK,
                 Bytes(9000, 0xAB)});
    // A total of zero is a success, and no read command follows the opening.
    v.push_back({"read an empty certificate",
                 readCert,
                 {hex("00 00 90 00")},
                 {{hex("80 84 00 00 00 00 04 00 00 00 09"), 11}},
                 COSRET_OK,
                 {}});
    // The total must be exactly two bytes. Three are refused, although the first two alone would
    // read as a length of 1, and no read is sent.
    v.push_back({"a 3-byte opening reply of a read",
                 readCert,
                 {hex("00 01 00 90 00")},
                 {{hex("80 84 00 00"), 11}},
                 COSRET_IN_DATA_INVALID,
                 {}});
    // The bit count does not travel as a number; the data of this command is a single byte.
    v.push_back({"generate 1152-bit key pair in slot 1",
                 [](KWTNAPI* s, void* d, _cosDeviceContext* o, Bytes*) { return s->genKeyPair(d, o, 1, 0, 1152); },
                 {hex("90 00")},
                 {{hex("80 48 01 01 00 00 01 01"), 8}},
                 COSRET_OK,
                 {}});
    v.push_back({"generate in slot 0 refused",
                 [](KWTNAPI* s, void* d, _cosDeviceContext* o, Bytes*) { return s->genKeyPair(d, o, 0, 0, 1152); },
                 {},
                 {},
                 COSRET_ARGUMENTBAD,
                 {}});
    // The limit belongs to the pair and not to the size alone: the card session generates 2048
    // bits with algorithm 0.
    v.push_back({"algorithm 1 with 2048 bits refused",
                 [](KWTNAPI* s, void* d, _cosDeviceContext* o, Bytes*) { return s->genKeyPair(d, o, 1, 1, 2048); },
                 {},
                 {},
                 COSRET_ARGUMENTBAD,
                 {}});
    auto exportKey = [](KWTNAPI* s, void* d, _cosDeviceContext* o, Bytes* out) {
        out->resize(300);
        uint32_t len = static_cast<uint32_t>(out->size());
        COSRet rc = s->exportPubKey(d, o, 2, out->data(), &len);
        out->resize(rc == COSRET_OK ? len : 0);
        return rc;
    };
    // The first reply byte tells the kind and is taken off, so 65 bytes of reply data become 64
    // bytes of output.
    v.push_back({"export a kind-2 key", exportKey, {cat(cat({0x02}, Bytes(64, 0x11)), hex("90 00"))},
                 {{hex("80 4A 02 00 00 00 00"), 7}}, COSRET_OK, Bytes(64, 0x11)});
    // The 130 bytes include the kind byte. The 129 left do not fit a kind-1 key, so the reply is
    // refused instead of being cut.
    v.push_back({"export a kind-1 key of 130 bytes", exportKey, {cat(cat({0x01}, Bytes(129, 0x11)), hex("90 00"))},
                 {{hex("80 4A 02 00"), 7}}, COSRET_IN_DATA_INVALID, {}});
    // Without even a kind byte the reply gets a different code from the one for a key of the wrong
    // size.
    v.push_back({"export with an empty reply", exportKey, {hex("90 00")}, {{hex("80 4A 02 00"), 7}},
                 COSRET_RECEIVE_DATA_INVALID, {}});
    v.push_back({"free space 65536",
                 [](KWTNAPI* s, void* d, _cosDeviceContext* o, Bytes* out) {
                     // The card answers in three bytes, high byte first: 01 00 00 is 65536. The
                     // number is spread over four bytes here only so that the table can compare it
                     // as output.
                     uint32_t size = 0;
                     COSRet rc = s->getFreeSpaceSize(d, o, &size);
                     *out = {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                             static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
                     return rc;
                 },
                 {hex("01 00 00 90 00")},
                 {{hex("80 88 00 00 00 00 00"), 7}},
                 COSRET_OK,
                 hex("00 01 00 00")});
    // The missing output is noticed before the command is sent, so no answer is scripted.
    v.push_back({"free space without an output",
                 [](KWTNAPI* s, void* d, _cosDeviceContext* o, Bytes*) { return s->getFreeSpaceSize(d, o, nullptr); },
                 {}, {}, COSRET_RECVPARSER_INVALID, {}});
    auto who = [](KWTNAPI* s, void* d, _cosDeviceContext* o, Bytes* out) {
        out->resize(64);
        uint32_t len = static_cast<uint32_t>(out->size());
        COSRet rc = s->whoAmI(d, o, out->data(), &len);
        out->resize(rc == COSRET_OK ? len : 0);
        return rc;
    };
    v.push_back({"whoAmI of 12 bytes", who, {replyOf(12)}, {{hex("80 56 00 00 00 00 00"), 7}},
                 COSRET_RECEIVE_DATA_INVALID, {}});
    // Counting from 0, bytes 9 to 12 are raised by 0x30 and wrap within a byte: 01 gives 31, 02
    // gives 32, D0 gives 00 and FF gives 2F. Bytes 0 to 8 and byte 13 pass unchanged.
    v.push_back({"whoAmI raises bytes 9 to 12", who, {hex("00 01 02 03 04 05 06 07 08 01 02 D0 FF 0D 90 00")},
                 {{hex("80 56 00 00"), 7}}, COSRET_OK, hex("00 01 02 03 04 05 06 07 08 31 32 00 2F 0D")});
    // Two flags are needed. With only one in the reply neither is written, and both keep their
    // 0x55.
    v.push_back({"key loaded with a one-byte reply",
                 [](KWTNAPI* s, void* d, _cosDeviceContext* o, Bytes* out) {
                     uint8_t loaded[2] = {0x55, 0x55};
                     COSRet rc = s->keyLoaded(d, o, 3, loaded);
                     *out = {loaded[0], loaded[1]};
                     return rc;
                 },
                 {hex("01 90 00")}, {{hex("80 46 03 00 00 00 00"), 7}}, COSRET_IN_DATA_INVALID, hex("55 55")});
    v.push_back({"key id of slot 4 refused",
                 [](KWTNAPI* s, void* d, _cosDeviceContext* o, Bytes*) {
                     uint8_t id[16];
                     uint32_t len = sizeof id;
                     return s->getKeyID(d, o, 4, id, &len);
                 },
                 {}, {}, COSRET_ARGUMENTBAD, {}});
    v.push_back({"delete certificate 0x01020304",
                 [](KWTNAPI* s, void* d, _cosDeviceContext* o, Bytes*) { return s->deleteCert(d, o, 0x01020304); },
                 {hex("90 00")}, {{hex("80 86 01 00 00 00 04 01 02 03 04"), 11}}, COSRET_OK, {}});
    // Only the third byte and the missing number tell this from deleting one certificate: 00 with
    // no data clears them all, 01 with four bytes names one.
    v.push_back({"delete all certificates",
                 [](KWTNAPI* s, void* d, _cosDeviceContext* o, Bytes*) { return s->deleteAllCerts(d, o); },
                 {hex("90 00")}, {{hex("80 86 00 00 00 00 00"), 7}}, COSRET_OK, {}});
    // Each of the four commands goes out even when the one before was refused, and the refusals do
    // not reach the result, so COSRET_OK does not show that a key was there.
    v.push_back({"destroy sends all four, refusals or not",
                 [](KWTNAPI* s, void* d, _cosDeviceContext* o, Bytes*) { return s->destroySEKey(d, o); },
                 {hex("6A 82"), hex("6A 82"), hex("6A 82"), hex("6A 82")},
                 {{hex("80 54 00 00 00 00 00"), 7}, {hex("80 54 01 00 00 00 00"), 7},
                  {hex("80 54 02 00 00 00 00"), 7}, {hex("80 54 03 00 00 00 00"), 7}},
                 COSRET_OK, {}});
    return v;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in StoreCase's namespace;
// without it a failing case would be printed as raw bytes.
void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

class QXermStore : public TFCardFixture, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(QXermStore, Series) {
    const StoreCase& c = GetParam();
    for (const Bytes& r : c.replies) card.scripted.push_back(r);
    Bytes out;
    EXPECT_EQ(c.result, c.call(store(), dev(), &options, &out));
    // The count is exact, so a surplus command fails as well as a lacking one. It must be an
    // ASSERT, because the loop below indexes the log by the expected commands.
    ASSERT_EQ(c.sent.size(), card.log.size());
    for (size_t i = 0; i < c.sent.size(); ++i) {
        const Bytes& got = card.log[i];
        const Bytes& prefix = c.sent[i].first;
        ASSERT_GE(got.size(), prefix.size()) << "command " << i;
        EXPECT_EQ(prefix, Bytes(got.begin(), got.begin() + static_cast<long>(prefix.size()))) << "command " << i;
        // Most prefixes stop at the head of the command, so the total length is what checks that
        // the right amount of data followed.
        EXPECT_EQ(c.sent[i].second, got.size()) << "command " << i;
    }
    if (!c.out.empty()) {
        EXPECT_EQ(c.out, out);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QXermStore, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<StoreCase>& p) {
                             // GoogleTest allows only letters, digits and underscores here and
                             // wants distinct names, so two case names may not differ in
                             // punctuation alone.
                             std::string n = p.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// Output rule: a short buffer leaves the length alone; no buffer asks the length.
TEST_F(TFCardFixture, FlashIdFollowsTheOutputRule) {
    // The length goes in as 0: without a buffer it is not taken as room, only filled with the 8
    // bytes the id needs.
    uint32_t len = 0;
    ASSERT_EQ(COSRET_OK, store()->getFlashID(dev(), &options, nullptr, &len));
    EXPECT_EQ(8u, len);
    uint8_t small[4];
    len = sizeof small;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, store()->getFlashID(dev(), &options, small, &len));
    // After a refusal the length still holds the caller's 4 and not the needed 8, so the size has
    // to be asked for without a buffer.
    EXPECT_EQ(4u, len);
}

}  // namespace
}  // namespace qxtest
