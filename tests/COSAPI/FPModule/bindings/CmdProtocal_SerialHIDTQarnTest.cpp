// The framings that carry the module frame without the vendor-USB tag: serial line,
// HID logical frames and the mass-storage command blocks.
#include <gtest/gtest.h>

#include "CmdProtocal_HIDKey.h"
#include "CmdProtocal_SerialFPModule.h"
#include "CmdProtocal_TQarnModule.h"
#include "CmdProtocal_WBFKey.h"
#include "FramingTestUtil.h"

namespace {

// 00 | 00 07 01 F4 and 01 02 90 00 under the test key and IV.
const Bytes kSealedVerifyReply = {0xDF, 0x30, 0x20, 0x1D, 0x8E, 0x02, 0xE4, 0x7F,
                                  0xCB, 0xCB, 0xD7, 0x92, 0x74, 0x32, 0x02, 0x42};
// Both replies fill exactly one 16-byte block: the 5 plain bytes of the verify reply and the 4 of
// the APDU reply are padded before they are enciphered. Key and IV are fixed, so the ciphertext
// can be compared byte for byte.
const Bytes kSealedApduReply = {0x6A, 0xDD, 0xE4, 0xA1, 0xA5, 0xE8, 0x7C, 0xBC,
                                0x9C, 0x04, 0x21, 0x76, 0x3E, 0xE5, 0x30, 0xDC};
// The 9-byte SELECT 00 A4 04 00 00 00 02 A0 00 under the same key and IV, padded to 16 bytes.
const Bytes kSealedSelect = {0xC6, 0x09, 0x96, 0xC8, 0xFA, 0x45, 0x46, 0x22,
                             0x18, 0x06, 0x1E, 0xAD, 0xCC, 0x98, 0xED, 0x4E};
// A frame is EF 01 FF FF, a 00, the enciphered flag, the payload length n high byte first, the
// payload, then the CRC of the payload. Here n is 5 and the CRC travels as 24 76, which gives 15
// bytes. In general a frame is n + 10 bytes long, and the sizes expected below follow from that.
const Bytes kVerifyReply = ModFrame(0, {0x00, 0x00, 0x07, 0x01, 0xF4}, 0x2476);
// The 17 bytes that stand in front of the module frame in the write step. The read block differs
// from them only in its third byte, 02 instead of 01.
const Bytes kCdbWrite = {0x10, 0xEF, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const Bytes kCdbRead = {0x10, 0xEF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// One reply and what unwrapping it must give. Status and data are compared only when rc is
// COSRET_OK, so the refused cases carry 0 and {} as mere fillers.
struct SModuleCase {
    const char* what;
    Bytes in;
    bool withChannel;
    COSRet rc;
    uint8_t status;
    Bytes data;
};

// Runs the cases through whichever framing is passed in. The param goes to the framing unchanged
// and may be null for one that needs no record, as the serial test does.
void checkSModuleReplies(CmdProtocal& framing, ProtocalParam* param, const std::vector<SModuleCase>& cases) {
    TestChannel channel;
    for (const SModuleCase& c : cases) {
        // A new reply object for each case keeps a status or data left by one case from satisfying
        // the next. resetInData has to come first, because it readies the receive buffer that the
        // data comparison reads.
        CmdSet_SModule reply;
        ASSERT_EQ(COSRET_OK, reply.resetInData());
        EXPECT_EQ(c.rc, UnwrapExact(framing, c.withChannel ? &channel.crypt : nullptr, param, c.in, &reply)) << c.what;
        if (c.rc == COSRET_OK) {
            EXPECT_EQ(c.status, reply.getStatus()) << c.what;
            EXPECT_EQ(c.data, InData(reply)) << c.what;
        }
    }
}

// Module-frame replies every untagged framing takes alike.
std::vector<SModuleCase> commonSModuleCases() {
    // The CRC of the single byte E0 is E7 0E on the wire. The wrong-CRC case sends 0E E7, so it
    // also pins the byte order. In the case of n past the bytes the header declares 0x0100, that
    // is 256 bytes, while one payload byte and a CRC follow, so n must be checked against the
    // received size before it is used to find anything.
    return {
        {"status and data", kVerifyReply, false, COSRET_OK, 0x00, {0x00, 0x07, 0x01, 0xF4}},
        {"11 bytes: status, no data", ModFrame(0, {0xE0}, 0xE70E), false, COSRET_OK, 0xE0, {}},
        {"enciphered", ModFrame(1, kSealedVerifyReply, 0x46CA), true, COSRET_OK, 0x00, {0x00, 0x07, 0x01, 0xF4}},
        {"enciphered without a channel", ModFrame(1, kSealedVerifyReply, 0x46CA), false, COSRET_ARGUMENTBAD, 0, {}},
        // Under the channel a plain frame is only a module that could not take the request.
        {"plain reply with a channel", ModFrame(0, {0xE0}, 0xE70E), true, COSRET_RECEIVE_DATA_INVALID, 0, {}},
        {"plain CRC-error status with a channel", ModFrame(0, {0xFF}, CmdProtocal_WBFKey::crc16_calc(Bytes{0xFF}.data(), 1)),
         true, COSRET_OK, 0xFF, {}},
        {"10 bytes, empty payload", ModFrame(0, {}, 0x0000), false, COSRET_RECEIVE_DATA_INVALID, 0, {}},
        {"wrong CRC", ModFrame(0, {0xE0}, 0x0EE7), false, COSRET_RECEIVE_DATA_INVALID, 0, {}},
        {"n past the bytes", cat({{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00, 0xE0}, {0xE7, 0x0E}}), false,
         COSRET_RECEIVE_DATA_INVALID, 0, {}},
        {"enciphered payload that is empty after deciphering is refused too",
         ModFrame(1, Bytes(15, 0x11), 0x0000), true, COSRET_RECEIVE_DATA_INVALID, 0, {}},
    };
}

}  // namespace

// ---- serial ------------------------------------------------------------------

TEST(SerialFraming, SyncQueries) {
    // The sync queries let a reader find the start of a frame in a stream, either byte by byte or
    // on a block of four.
    CmdProtocal_SerialFPModule f;
    uint64_t len = 0;
    ASSERT_EQ(COSRET_OK, f.getSyncByteLen(&len));
    EXPECT_EQ(4u, len);
    EXPECT_EQ(COSRET_ARGUMENTBAD, f.getSyncByteLen(nullptr));
    const uint8_t sync[4] = {0xEF, 0x01, 0xFF, 0xFF};
    // Tries all 256 values at each of the four positions, so a check that ignores the position
    // would fail: 01 is right at position 1 and wrong at position 0.
    for (uint64_t pos = 0; pos < 4; ++pos) {
        for (int b = 0; b < 256; ++b)
            EXPECT_EQ(b == sync[pos] ? COSRET_OK : COSRET_RECEIVE_DATA_INVALID,
                      f.checkSyncByte(static_cast<uint8_t>(b), pos));
    }
    EXPECT_EQ(COSRET_OK, f.checkSyncBytes(sync, 4));
    // The length must be exactly 4. Three correct bytes are refused and not taken as a partial
    // match.
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, f.checkSyncBytes(sync, 3));
    const uint8_t other[4] = {0xEF, 0x01, 0xFF, 0xFE};
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, f.checkSyncBytes(other, 4));
    EXPECT_EQ(COSRET_ARGUMENTBAD, f.checkSyncBytes(nullptr, 4));
    // The usual nine-digit check string tells the two CRC routines apart: 2189 is the check value
    // of CRC-16/KERMIT and BB3D that of CRC-16/ARC. The module frames use the first, as E7 0E for
    // the byte E0 shows, so swapping the two would break each frame.
    EXPECT_EQ(0x2189, CmdProtocal_SerialFPModule::crc16_calc(reinterpret_cast<const uint8_t*>("123456789"), 9));
    EXPECT_EQ(0xBB3D, CmdProtocal_SerialFPModule::crc16_ibm(reinterpret_cast<const uint8_t*>("123456789"), 9));
}

// Compares whole frames byte for byte for each command kind the serial framing takes, then goes
// through the kinds it refuses. The channel enciphers module commands and APDUs alike, but leaves
// byte streams and ready-made packets as they are.
TEST(SerialFraming, GoldenRequests) {
    CmdProtocal_SerialFPModule f;
    ProtocalParam_SerialFPModule param;
    TestChannel channel;
    const uint8_t selectData[2] = {0xA0, 0x00};
    // The APDU that select.compose must build from the same fields: four header bytes, a 00
    // marker, the length 00 02 and the two data bytes. Composed and prebuilt APDUs must therefore
    // give the same ciphertext, 4FB1 as CRC included.
    const Bytes selectApdu = {0x00, 0xA4, 0x04, 0x00, 0x00, 0x00, 0x02, 0xA0, 0x00};
    CmdSet_SModule plain;
    ASSERT_EQ(COSRET_OK, plain.compose(0x1F, nullptr, 0));
    CmdSet_UKeyEx select;
    ASSERT_EQ(COSRET_OK, select.compose(0x00, 0xA4, 0x04, 0x00, selectData, sizeof selectData));
    CmdSet_UKeyBin selectBin;
    ASSERT_EQ(COSRET_OK, selectBin.compose(selectApdu.data(), selectApdu.size()));
    CmdSet_BinStream stream, emptyStream;
    ASSERT_EQ(COSRET_OK, stream.compose(selectData, 2));
    // A packet is a module frame without its CRC. The framing appends only E8 76, the CRC of the
    // payload byte 1F, so the result equals the frame of the plain command 1F.
    const Bytes packet = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x1F};
    CmdSet_SModuleBin bin;
    ASSERT_EQ(COSRET_OK, bin.compose(packet.data(), packet.size()));
    struct Case {
        const char* what;
        const CmdSet* cmd;
        bool enciphered;
        Bytes frame;
    } cases[] = {
        {"module command: 11 bytes, no tag", &plain, false, ModFrame(0, {0x1F}, 0xE876)},
        {"APDU in a module frame", &select, false, ModFrame(0, selectApdu, 0x1EFD)},
        {"APDU enciphered like a module command", &select, true, ModFrame(1, kSealedSelect, 0x4FB1)},
        {"prebuilt APDU enciphered", &selectBin, true, ModFrame(1, kSealedSelect, 0x4FB1)},
        {"byte stream unchanged", &stream, true, {0xA0, 0x00}},
        {"empty byte stream", &emptyStream, false, {}},
        {"packet and CRC", &bin, true, cat({packet, {0xE8, 0x76}})},
    };
    for (const Case& c : cases) {
        COSRet rc;
        EXPECT_EQ(c.frame, WrapWith(f, c.enciphered ? &channel.crypt : nullptr, &param, c.cmd, &rc)) << c.what;
        EXPECT_EQ(COSRET_OK, rc) << c.what;
    }
    // Only ukey is composed. The other three are refused by their kind alone, before their content
    // matters, and already in the size query with a null output buffer.
    CmdSet_UKey ukey;
    ASSERT_EQ(COSRET_OK, ukey.compose(0, 0x84, 0, 0, 8));
    CmdSet_UKeyEx2 ukey2;
    CmdSet_UartUKeyEx uart;
    CmdSet_PureBinStream pure;
    for (const CmdSet* refused : std::vector<const CmdSet*>{&ukey, &ukey2, &uart, &pure}) {
        uint64_t len = 0;
        EXPECT_EQ(COSRET_CMDSET_NOT_SUPPORT, f.wrapCmd(nullptr, &param, refused, nullptr, &len)) << refused->getName();
    }
    // The framing reads nothing from its record: none is needed.
    uint64_t len = 0;
    EXPECT_EQ(COSRET_OK, f.wrapCmd(nullptr, nullptr, &plain, nullptr, &len));
}

// Passes a null record throughout, since this framing does not read one for replies either.
TEST(SerialFraming, ModuleReplies) {
    CmdProtocal_SerialFPModule f;
    std::vector<SModuleCase> cases = commonSModuleCases();
    // The CRC is taken from the last two bytes received: a stray byte behind the
    // frame makes it another CRC.
    cases.push_back({"stray byte behind the frame", cat({kVerifyReply, {0x00}}), false, COSRET_RECEIVE_DATA_INVALID,
                     0, {}});
    // In the stray-byte case the input ends in 24 76 00, so the last two bytes read as 76 00 and
    // no longer match the CRC of the payload.
    checkSModuleReplies(f, nullptr, cases);
}

// The same frame gives a different result for each reply kind: data and status word apart, the
// whole payload, the packet without its CRC, or every byte received.
TEST(SerialFraming, ApduPacketAndStreamReplies) {
    CmdProtocal_SerialFPModule f;
    TestChannel channel;
    const Bytes apduReply = ModFrame(0, {0x01, 0x02, 0x90, 0x00}, 0xB05E);

    CmdSet_UKeyEx ex;
    ASSERT_EQ(COSRET_OK, ex.resetInData());
    ASSERT_EQ(COSRET_OK, UnwrapExact(f, nullptr, nullptr, apduReply, &ex));
    EXPECT_EQ(Bytes({0x01, 0x02}), InData(ex));
    EXPECT_EQ(0x9000, ex.getSW());
    // The receive length is the room offered before a call and the length received after it, so a
    // reply object is reset before it is used again. Otherwise a short reply would leave too
    // little room for a longer one.
    ASSERT_EQ(COSRET_OK, ex.resetInData());
    ASSERT_EQ(COSRET_OK, UnwrapExact(f, &channel.crypt, nullptr, ModFrame(1, kSealedApduReply, 0x267C), &ex));
    EXPECT_EQ(Bytes({0x01, 0x02}), InData(ex));

    // The same reply as a prebuilt APDU: the whole payload, status word included.
    CmdSet_UKeyBin bin;
    ASSERT_EQ(COSRET_OK, bin.resetInData());
    ASSERT_EQ(COSRET_OK, UnwrapExact(f, nullptr, nullptr, apduReply, &bin));
    EXPECT_EQ(Bytes({0x01, 0x02, 0x90, 0x00}), InData(bin));

    ASSERT_EQ(COSRET_OK, ex.resetInData());
    // 12 bytes, a status word alone, is the least an APDU reply takes.
    ASSERT_EQ(COSRET_OK, UnwrapExact(f, nullptr, nullptr, ModFrame(0, {0x6A, 0x82}, 0x3F3F), &ex));
    EXPECT_EQ(0x6A82, ex.getSW());
    EXPECT_EQ(0u, ex.getInDataLen());
    // Eleven bytes with a valid CRC, but one payload byte cannot hold a two-byte status word.
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, UnwrapExact(f, nullptr, nullptr, ModFrame(0, {0x90}, 0x195D), &ex));
    // The CRC sits right behind the declared payload, not at the end of the bytes.
    ASSERT_EQ(COSRET_OK, ex.resetInData());
    // Two extra bytes are tolerated here, while a module reply with one stray byte is refused. The
    // APDU kind finds the CRC through n: with n = 4 it lies at offset 12, whatever follows it.
    ASSERT_EQ(COSRET_OK, UnwrapExact(f, nullptr, nullptr, cat({apduReply, {0x00, 0x00}}), &ex));
    EXPECT_EQ(0x9000, ex.getSW());

    CmdSet_SModuleBin packet;
    ASSERT_EQ(COSRET_OK, packet.resetInData());
    ASSERT_EQ(COSRET_OK, UnwrapExact(f, nullptr, nullptr, ModFrame(0, {0xE0}, 0xE70E), &packet));
    // 11 bytes received less the 2 of the CRC. The header stays in the data.
    EXPECT_EQ(9u, packet.getInDataLen());
    // An empty payload is COSRET_ARGUMENTBAD for the packet kind, but COSRET_RECEIVE_DATA_INVALID
    // for a module reply. Callers that tell the two codes apart depend on this.
    EXPECT_EQ(COSRET_ARGUMENTBAD, UnwrapExact(f, nullptr, nullptr, ModFrame(0, {}, 0), &packet));

    CmdSet_BinStream stream;
    ASSERT_EQ(COSRET_OK, stream.resetInData());
    ASSERT_EQ(COSRET_OK, UnwrapExact(f, nullptr, nullptr, kVerifyReply, &stream));
    EXPECT_EQ(kVerifyReply, InData(stream)) << "byte for byte, sync and CRC included";
}

// ---- HID ---------------------------------------------------------------------

TEST(HIDFraming, RecordDefaults) {
    // Building the prefixes from pointer and length checks both at once. The report ID position 4
    // lies right behind the four prefix bytes, so a record left at its defaults describes the
    // bytes T V D R C0.
    ProtocalParam_HIDKey p;
    EXPECT_EQ(Bytes({'T', 'V', 'D', 'R'}), Bytes(p.m_outPrefix, p.m_outPrefix + p.m_outPrefixLen));
    EXPECT_EQ(Bytes({'T', 'V', 'D', 'R'}), Bytes(p.m_inPrefix, p.m_inPrefix + p.m_inPrefixLen));
    EXPECT_EQ(4u, p.m_reportIdPos);
    EXPECT_EQ(1, p.m_reportIdFlag);
    EXPECT_EQ(0xC0, p.m_reportId);
    EXPECT_EQ(0u, p.m_reportTimeout);
    EXPECT_EQ(64u, p.m_reportSize);
    EXPECT_EQ(1, p.m_trailingReport);
}

// The expected frames hold neither prefix nor report ID: wrapCmd yields the logical frame only.
// Reader commands and APDUs go out bare, without module frame or CRC, and module commands keep the
// full frame.
TEST(HIDFraming, GoldenRequests) {
    CmdProtocal_HIDKey f;
    ProtocalParam_HIDKey param;
    TestChannel channel;
    CmdSet_Reader select;
    // compose takes no class byte for this kind; the 80 at the head of the frame comes from the
    // command itself. Without data the length byte is still sent, as 00.
    ASSERT_EQ(COSRET_OK, select.compose(0xA4, 0x04, 0x00, nullptr, 0));
    const uint8_t data[3] = {1, 2, 3};
    CmdSet_Reader withData;
    ASSERT_EQ(COSRET_OK, withData.compose(0xB0, 0x01, 0x02, data, 3));
    CmdSet_UKey challenge;
    ASSERT_EQ(COSRET_OK, challenge.compose(0x00, 0x84, 0x00, 0x00, 8));
    // The length follows the 00 marker low byte first, so 3 data bytes give 00 03 00 where the
    // other extended APDUs would have 00 00 03.
    CmdSet_UKeyEx_LittleEndian le;
    ASSERT_EQ(COSRET_OK, le.compose(0x00, 0xD6, 0x00, 0x00, data, 3));
    CmdSet_SModule plain, sealed;
    ASSERT_EQ(COSRET_OK, plain.compose(0x1F, nullptr, 0));
    ASSERT_EQ(COSRET_OK, sealed.compose(0x00, nullptr, 0));
    struct Case {
        const char* what;
        const CmdSet* cmd;
        bool enciphered;
        Bytes frame;
    } cases[] = {
        {"reader command without data", &select, false, {0x80, 0xA4, 0x04, 0x00, 0x00}},
        {"reader command with data", &withData, false, {0x80, 0xB0, 0x01, 0x02, 0x03, 1, 2, 3}},
        {"short APDU", &challenge, true, {0x00, 0x84, 0x00, 0x00, 0x08}},
        {"little-endian lengths", &le, false, {0x00, 0xD6, 0x00, 0x00, 0x00, 0x03, 0x00, 1, 2, 3}},
        {"module command", &plain, false, ModFrame(0, {0x1F}, 0xE876)},
    };
    for (const Case& c : cases) {
        COSRet rc;
        EXPECT_EQ(c.frame, WrapWith(f, c.enciphered ? &channel.crypt : nullptr, &param, c.cmd, &rc)) << c.what;
        EXPECT_EQ(COSRET_OK, rc) << c.what;
    }
    COSRet rc;
    const Bytes frame = WrapWith(f, &channel.crypt, &param, &sealed, &rc);
    ASSERT_EQ(COSRET_OK, rc);
    // One plain byte is padded to a 16-byte block, and 16 + 10 makes 26. Byte 5 is the flag that
    // marks the payload as enciphered. Only size and flag are checked here, not the ciphertext.
    EXPECT_EQ(26u, frame.size());
    EXPECT_EQ(0x01, frame[5]);

    CmdSet_UKeyEx2 ukey2;
    CmdSet_UartUKeyEx uart;
    CmdSet_UKeyBin ukeyBin;
    CmdSet_PureBinStream pure;
    // The prebuilt APDU is refused here although the serial framing takes it. Both directions are
    // tried, so a kind cannot be accepted for replies only. The cast is legal because the objects
    // themselves are not const.
    for (const CmdSet* refused : std::vector<const CmdSet*>{&ukey2, &uart, &ukeyBin, &pure}) {
        uint64_t len = 0;
        EXPECT_EQ(COSRET_CMDSET_NOT_SUPPORT, f.wrapCmd(nullptr, &param, refused, nullptr, &len)) << refused->getName();
        EXPECT_EQ(COSRET_CMDSET_NOT_SUPPORT, f.unwrapCmd(nullptr, &param, data, 3, const_cast<CmdSet*>(refused)))
            << refused->getName();
    }
}

// Module replies follow the common cases. APDU and reader replies come bare, so their last two
// bytes are the status word and whatever precedes them is data.
TEST(HIDFraming, Replies) {
    CmdProtocal_HIDKey f;
    ProtocalParam_HIDKey param;
    checkSModuleReplies(f, &param, commonSModuleCases());

    CmdSet_UKey ukey;
    ASSERT_EQ(COSRET_OK, ukey.resetInData());
    ASSERT_EQ(COSRET_OK, UnwrapExact(f, nullptr, &param, {0x90, 0x00}, &ukey));
    EXPECT_EQ(0x9000, ukey.getSW());
    EXPECT_EQ(0u, ukey.getInDataLen());
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, UnwrapExact(f, nullptr, &param, {0x90}, &ukey));

    CmdSet_Reader reader;
    ASSERT_EQ(COSRET_OK, reader.resetInData());
    ASSERT_EQ(COSRET_OK, UnwrapExact(f, nullptr, &param, {0xAB, 0xCD, 0x63, 0xC1}, &reader));
    EXPECT_EQ(Bytes({0xAB, 0xCD}), InData(reader));
    EXPECT_EQ(0x63C1, reader.getSW());

    // Status word stored before the capacity test.
    CmdSet_UKeyEx small;
    ASSERT_EQ(COSRET_OK, small.resetInData());
    // Leaves room for one byte while the reply brings two, AB CD. The caller still learns the
    // status word 90 00 along with the error.
    small.setInDataLen(1);
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, UnwrapExact(f, nullptr, &param, {0xAB, 0xCD, 0x90, 0x00}, &small));
    EXPECT_EQ(0x9000, small.getSW());

    CmdSet_SModuleBin bin;
    ASSERT_EQ(COSRET_OK, bin.resetInData());
    ASSERT_EQ(COSRET_OK, UnwrapExact(f, nullptr, &param, kVerifyReply, &bin));
    EXPECT_EQ(Bytes(kVerifyReply.begin(), kVerifyReply.end() - 2), InData(bin));
    EXPECT_EQ(COSRET_ARGUMENTBAD, UnwrapExact(f, nullptr, &param, ModFrame(0, {}, 0), &bin));
}

// ---- mass storage ------------------------------------------------------------

TEST(TQarnFraming, GoldenSteps) {
    // One exchange takes two wrapCmd calls with the same command: the write step sends the command
    // block and the frame, the read step only the block that asks for the reply. The parameter
    // record chooses the step.
    CmdProtocal_TQarnModule f;
    TestChannel channel;
    CmdSet_SModule plain;
    ASSERT_EQ(COSRET_OK, plain.compose(0x1F, nullptr, 0));
    const Bytes packet = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x1F};
    CmdSet_SModuleBin bin;
    ASSERT_EQ(COSRET_OK, bin.compose(packet.data(), packet.size()));
    ProtocalParam_TQarnModule write, read;
    // Selects the write step. The other record keeps its default, which gives the read step.
    write.m_frameFlag = 1;
    struct Case {
        const char* what;
        ProtocalParam_TQarnModule* param;
        const CmdSet* cmd;
        bool enciphered;
        Bytes out;
    } cases[] = {
        {"write step of a module command: 28 bytes", &write, &plain, false, cat({kCdbWrite, ModFrame(0, {0x1F}, 0xE876)})},
        {"read step: the command block alone", &read, &plain, false, kCdbRead},
        {"read step with a channel", &read, &plain, true, kCdbRead},
        {"write step of a packet", &write, &bin, false, cat({kCdbWrite, packet, {0xE8, 0x76}})},
        {"read step of a packet", &read, &bin, false, kCdbRead},
    };
    for (const Case& c : cases) {
        COSRet rc;
        EXPECT_EQ(c.out, WrapWith(f, c.enciphered ? &channel.crypt : nullptr, c.param, c.cmd, &rc)) << c.what;
        EXPECT_EQ(COSRET_OK, rc) << c.what;
    }
    COSRet rc;
    const Bytes sealed = WrapWith(f, &channel.crypt, &write, &plain, &rc);
    ASSERT_EQ(COSRET_OK, rc);
    // 17 bytes of command block and a 26-byte frame, so the enciphered flag moves to offset 22.
    EXPECT_EQ(17u + 26u, sealed.size());
    EXPECT_EQ(0x01, sealed[17 + 5]);

    uint64_t len = 0;
    // The record is required here, unlike in the serial framing, because without it the step is
    // unknown.
    EXPECT_EQ(COSRET_ARGUMENTBAD, f.wrapCmd(nullptr, nullptr, &plain, nullptr, &len));
    // Eight bytes are a header without payload; a packet needs at least nine. The write step has
    // to refuse it, while the read step does not look at the packet and succeeds.
    const Bytes shortPacket(8, 0xEF);
    CmdSet_SModuleBin shortBin;
    ASSERT_EQ(COSRET_OK, shortBin.compose(shortPacket.data(), shortPacket.size()));
    EXPECT_EQ(COSRET_ARGUMENTBAD, f.wrapCmd(nullptr, &write, &shortBin, nullptr, &len));
    EXPECT_EQ(COSRET_OK, f.wrapCmd(nullptr, &read, &shortBin, nullptr, &len)) << "the read step frames nothing";
    CmdSet_BinStream stream;
    EXPECT_EQ(COSRET_CMDSET_NOT_SUPPORT, f.wrapCmd(nullptr, &write, &stream, nullptr, &len));
}

// The read has a fixed size, so the received length says nothing about where the frame ends. A
// module reply must be delimited by n alone.
TEST(TQarnFraming, RepliesOfAFixedLengthRead) {
    CmdProtocal_TQarnModule f;
    ProtocalParam_TQarnModule read;
    // A 1000-byte read: the frame, then whatever the device left in the buffer.
    const Bytes read1000 = cat({ModFrame(0, {0xE0}, 0xE70E), Bytes(989, 0xA5)});
    std::vector<SModuleCase> cases = commonSModuleCases();
    cases.push_back({"1000-byte read, frame first", read1000, false, COSRET_OK, 0xE0, {}});
    checkSModuleReplies(f, &read, cases);

    CmdSet_SModuleBin bin;
    ASSERT_EQ(COSRET_OK, bin.resetInData());
    ASSERT_EQ(COSRET_OK, UnwrapExact(f, nullptr, &read, read1000, &bin));
    // The packet kind does not cut at the end of the frame: it hands back everything received less
    // two bytes, 1000 - 2 = 998. The caller has to use n to separate the packet from the filler.
    EXPECT_EQ(998u, bin.getInDataLen());
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, UnwrapExact(f, nullptr, &read, ModFrame(0, {}, 0), &bin));
}
