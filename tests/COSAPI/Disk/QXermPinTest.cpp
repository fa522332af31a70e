// The TF card's PIN commands on the wire and the card's replies back, through the
// function interface.
#include <functional>

#include "QXermFixture.h"

namespace qxtest {
namespace {

// 32 different bytes, the longest PIN accepted here. As none repeats, a lost or swapped byte shows
// up in the comparison with the wire.
const Bytes kPin32 = hex(
    "30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 55 56");

// One row of the table: a call, the answers scripted for the card, and what must come of both.
struct PinCase {
    const char* name;
    std::function<COSRet(_COSAPIContext*, _cosDeviceContext*, uint64_t*)> call;
    std::vector<Bytes> replies;  // the card's answers; none: nothing may be sent
    // Left empty for calls refused locally; the test then requires an empty log.
    Bytes sent;                  // the one APDU expected on the wire
    COSRet result;
    // Zero turns the comparison off, so a row cannot use it to expect a reading of 0. A value of
    // 0x55 states that the output was left untouched.
    uint64_t value;              // the count or state read back, when the call reads one
};

const PinCase kCases[] = {
    {"verify 32-byte PIN",
     [](_COSAPIContext* c, _cosDeviceContext* o, uint64_t*) {
         // The extended length 00 00 20 in the expected APDU is the 32 bytes of the PIN, which
         // follow without padding.
         return COSAPI_VerifyPIN(c, o, 1, kPin32.data(), kPin32.size());
     },
     {hex("90 00")}, cat(hex("80 20 00 00 00 00 20"), kPin32), COSRET_OK, 0},
    {"verify 33-byte PIN refused",
     [](_COSAPIContext* c, _cosDeviceContext* o, uint64_t*) {
         Bytes pin = cat(kPin32, {0x31});
         return COSAPI_VerifyPIN(c, o, 1, pin.data(), pin.size());
     },
     {}, {}, COSRET_RECVPARSER_INVALID, 0},
    {"verify empty PIN refused",
     [](_COSAPIContext* c, _cosDeviceContext* o, uint64_t*) { return COSAPI_VerifyPIN(c, o, 1, kPin32.data(), 0); },
     {}, {}, COSRET_RECVPARSER_INVALID, 0},
    {"change with a 33-byte new PIN refused",
     [](_COSAPIContext* c, _cosDeviceContext* o, uint64_t*) {
         // The old PIN is cut to a valid 4 bytes, which leaves the 33-byte new PIN as the reason
         // for the refusal.
         Bytes pin = cat(kPin32, {0x31});
         return COSAPI_ChangePIN(c, o, 1, kPin32.data(), 4, pin.data(), pin.size());
     },
     {}, {}, COSRET_RECVPARSER_INVALID, 0},
    {"init PIN 1234",
     [](_COSAPIContext* c, _cosDeviceContext* o, uint64_t*) {
         // The command data is 0A, the PIN length 04 and the four digits, 6 bytes in total.
         Bytes pin = text("1234");
         return COSAPI_InitPIN(c, o, 1, pin.data(), pin.size());
     },
     {hex("90 00")}, hex("80 8A 00 00 00 00 06 0A 04 31 32 33 34"), COSRET_OK, 0},
    {"change 4-byte PIN to 6 bytes",
     [](_COSAPIContext* c, _cosDeviceContext* o, uint64_t*) {
         // Each PIN follows its own length byte, with 0A ahead of the new one: 1 + 4 + 1 + 1 + 6 =
         // 13, the 0D in the header.
         Bytes oldPin = text("1234"), newPin = text("567890");
         return COSAPI_ChangePIN(c, o, 1, oldPin.data(), oldPin.size(), newPin.data(), newPin.size());
     },
     {hex("90 00")}, hex("80 8A 01 00 00 00 0D 04 31 32 33 34 0A 06 35 36 37 38 39 30"), COSRET_OK, 0},
    {"retry count 10",
     [](_COSAPIContext* c, _cosDeviceContext* o, uint64_t* v) { return COSAPI_GetRetryCount(c, o, 1, v); },
     {hex("0A 90 00")}, hex("80 20 00 00 00 00 00"), COSRET_OK, 10},
    {"retry count without data",
     [](_COSAPIContext* c, _cosDeviceContext* o, uint64_t* v) { return COSAPI_GetRetryCount(c, o, 1, v); },
     {hex("90 00")}, hex("80 20 00 00 00 00 00"), COSRET_IN_DATA_INVALID, 0x55},
    {"retry count with two data bytes",
     [](_COSAPIContext* c, _cosDeviceContext* o, uint64_t* v) { return COSAPI_GetRetryCount(c, o, 1, v); },
     {hex("0A 0B 90 00")}, hex("80 20 00 00 00 00 00"), COSRET_IN_DATA_INVALID, 0x55},
    {"one-byte reply",
     [](_COSAPIContext* c, _cosDeviceContext* o, uint64_t* v) { return COSAPI_GetRetryCount(c, o, 1, v); },
     {hex("90")}, hex("80 20 00 00 00 00 00"), COSRET_RECEIVE_DATA_INVALID, 0x55},
    {"wrong PIN status word",
     [](_COSAPIContext* c, _cosDeviceContext* o, uint64_t*) {
         // The transfer itself succeeds; the status word 63 C9 is what becomes the PIN failure.
         Bytes pin = text("0000");
         return COSAPI_VerifyPIN(c, o, 1, pin.data(), pin.size());
     },
     {hex("63 C9")}, hex("80 20 00 00 00 00 04 30 30 30 30"), COSRET_DEV_PIN_VERIFY_FAIL, 0},
    {"init state",
     [](_COSAPIContext* c, _cosDeviceContext* o, uint64_t* v) {
         // The function writes a single byte, so the state is read into a local and then widened
         // into the 64-bit value the test compares.
         uint8_t state = 0x55;
         COSRet rc = COSAPI_GetPINInitState(c, o, 1, &state);
         *v = state;
         return rc;
     },
     {hex("01 90 00")}, hex("80 8C 00 00 00 00 00"), COSRET_OK, 1},
    {"clear state",
     [](_COSAPIContext* c, _cosDeviceContext* o, uint64_t*) { return COSAPI_ClearPINState(c, o, 1); },
     {hex("90 00")}, hex("80 8E 00 00 00 00 00"), COSRET_OK, 0},
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the
// struct's raw bytes.
void PrintTo(const PinCase& c, std::ostream* os) { *os << c.name; }

class QXermPin : public TFCardFixture, public ::testing::WithParamInterface<PinCase> {};

TEST_P(QXermPin, SendsAndReads) {
    const PinCase& c = GetParam();
    // The answers must be queued before the call, since the card replies while it runs.
    for (const Bytes& r : c.replies) card.scripted.push_back(r);
    uint64_t value = 0x55;
    EXPECT_EQ(c.result, c.call(context, &options, &value));
    if (c.sent.empty()) {
        // The fixture cleared the log after connecting, so any entry would come from this call.
        EXPECT_TRUE(card.log.empty()) << "nothing may be sent";
    } else {
        // Fatal on purpose, because the next line indexes the first entry.
        ASSERT_EQ(1u, card.log.size());
        EXPECT_EQ(c.sent, card.log[0]);
    }
    if (c.value) {
        EXPECT_EQ(c.value, value);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QXermPin, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PinCase>& p) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must be unique. "verify 32-byte PIN" becomes
                             // "verify_32_byte_PIN", so two names that differ only in punctuation
                             // would collide.
                             std::string n = p.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// The raw pass-through returns the whole response, status word included.
TEST_F(TFCardFixture, RawCommandReturnsTheWholeResponse) {
    // The status 6A 82 is not a success, but the raw call still returns OK and leaves its
    // interpretation to the caller.
    card.scripted.push_back(hex("01 02 6A 82"));
    Bytes cmd = hex("80 42 01 00 00 00 00");
    uint8_t out[8];
    uint64_t len = sizeof out;
    ASSERT_EQ(COSRET_OK, COSAPI_SendCommand(context, &options, cmd.data(), cmd.size(), out, &len));
    EXPECT_EQ(hex("01 02 6A 82"), Bytes(out, out + len));
    EXPECT_EQ(cmd, card.log.at(0));
    card.scripted.push_back(hex("01 02 6A 82"));
    // One byte short of the 4-byte response. The length stays at 3 after the failure, so a caller
    // does not learn the needed size from it.
    len = 3;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, COSAPI_SendCommand(context, &options, cmd.data(), cmd.size(), out, &len));
    EXPECT_EQ(3u, len);
}

}  // namespace
}  // namespace qxtest
