// The disk framings against the bytes of the wire: command, stream and reply blocks,
// the busy reply, the cipher stage and the loader's command blocks.
#include <gtest/gtest.h>

#include <cstring>

#include "CmdProtocal_Disk.h"
#include "DiskTestUtil.h"

using namespace disktest;

namespace {

// The write CDB serves the read and reply tests too. The framing carries its 16 bytes through
// unchanged and puts a length byte of 0x10 in front, so a wrapped write begins with 17 bytes
// before the block.
const Bytes kCdb(g_DiskCdbWriteBuffer, g_DiskCdbWriteBuffer + 16);

// A cipher parameter under which the framings' output equals aes256ecb with the same 32-byte key.
// The key is a member next to crypt, so the pointer handed to setSymmKey stays valid as long as
// the object lives. The constructor body runs after both members exist, so their declaration order
// does not matter here.
struct Keyed {
    CmdCryptParam crypt;
    Bytes key = testKey(0x21);
    Keyed() { crypt.setSymmKey(static_cast<_CmdCryptAlgID>(2), static_cast<_CmdCryptMode>(1), key.data(), 32, nullptr, 0); }
};

// Wraps through the generic entry of a block framing; returns the bytes (empty on failure).
template <class Framing, class Param>
COSRet wrap(const CmdSet& cmd, Bytes* out, bool dataOut = true, const CmdCryptParam* crypt = nullptr,
            bool raw = false) {
    Framing f;
    Param p;
    p.cdb = kCdb.data();
    p.cdbLength = kCdb.size();
    p.dataOut = dataOut ? 1 : 0;
    p.rawMode = raw ? 1 : 0;
    // The buffer starts as 0xEE rather than zero, so padding that a framing forgets to write shows
    // up as a wrong byte instead of passing for zero fill.
    out->assign(2048, 0xEE);
    // The length goes in as the room available and comes back as the bytes produced, which is why
    // the buffer can be cut to it afterwards.
    uint64_t len = out->size();
    COSRet rc = f.wrapCmd(crypt, &p, &cmd, out->data(), &len);
    // On failure the bytes are dropped whatever the framing wrote, so a caller can test for an
    // empty result and must not index into it.
    out->resize(rc == COSRET_OK ? len : 0);
    return rc;
}

template <class Framing, class Param>
COSRet unwrap(const Bytes& in, CmdSet* reply, const CmdCryptParam* crypt = nullptr, bool raw = false) {
    // The reply direction leaves dataOut at its default. Only the CDB and the raw flag are set,
    // and the outcome is read from the return code and the reply object.
    Framing f;
    Param p;
    p.cdb = kCdb.data();
    p.cdbLength = kCdb.size();
    p.rawMode = raw ? 1 : 0;
    return f.unwrapCmd(crypt, &p, in.data(), in.size(), reply);
}

// The data-out part of framed bytes: after the length byte and the 16-byte CDB.
Bytes block(const Bytes& framed) { return Bytes(framed.begin() + 17, framed.end()); }

}  // namespace

// ---------------------------------------------------------------- command blocks

TEST(DiskFraming, EmptyDiskCommandIsTheGoldenBlock) {
    CmdSet_Kelvaq cmd;
    ASSERT_EQ(cmd.compose(0x05, nullptr, 0), COSRET_OK);
    Bytes framed;
    ASSERT_EQ((wrap<CmdProtocal_Rulv, ProtocalParam_Rulv>(cmd, &framed)), COSRET_OK);
    // 529 bytes in total: one length byte, the 16-byte CDB and a block of fixed size, even though
    // the command carries no data.
    ASSERT_EQ(framed.size(), 1u + 16 + 512);
    EXPECT_EQ(framed[0], 0x10);
    EXPECT_EQ(Bytes(framed.begin() + 1, framed.begin() + 17), kCdb);
    // Starting from zeros pins the padding as well: with no data, bytes 12 to 507 have to be zero
    // between the CRC and the trailer. The leading 000A is the data length plus 10, which counts
    // the eight bytes from 55 AA on and the two CRC bytes, but not the length field itself.
    Bytes expected(512, 0);
    const Bytes head = hex("000A 55AA 0005 0000 0000 8375");  // CRC-16/KERMIT of 55 AA 00 05 00 00 00 00
    std::copy(head.begin(), head.end(), expected.begin());
    const Bytes trailer = hex("F62855AA");
    std::copy(trailer.begin(), trailer.end(), expected.begin() + 508);
    EXPECT_EQ(block(framed), expected);
}

TEST(DiskFraming, CrcIsKermitThroughEachFramingsOwnEntry) {
    const char* digits = "123456789";
    const auto* d = reinterpret_cast<const uint8_t*>(digits);
    // 0x2189 is the published check value of CRC-16/KERMIT for the digits 1 to 9. Both classes
    // have an entry of their own, so both are checked; the empty input gives 0 because this CRC
    // starts from 0.
    EXPECT_EQ(CmdProtocal_Rulv::crc16_calc(d, 9), 0x2189);
    EXPECT_EQ(CmdProtocal_RoruRudu::crc16_calc(d, 9), 0x2189);
    EXPECT_EQ(CmdProtocal_Rulv::crc16_calc(d, 0), 0);
}

// The limit follows from the layout: data starts at offset 10 and the CRC takes two bytes after
// it, so 496 bytes put the CRC at 506 and 507, just before the trailer at 508. One byte more would
// push the CRC into the trailer. 70000 also exceeds what the two-byte length fields can hold.
TEST(DiskFraming, DataUpTo496BytesFitTheBlockAnd497DoNot) {
    struct Case {
        size_t n;
        COSRet rc;
    } cases[] = {{1, COSRET_OK}, {495, COSRET_OK}, {496, COSRET_OK}, {497, COSRET_DATA_LEN_ERROR}, {70000, COSRET_DATA_LEN_ERROR}};
    for (const Case& c : cases) {
        Bytes data(c.n);
        for (size_t i = 0; i < c.n; ++i) data[i] = static_cast<uint8_t>(i * 3 + 1);
        CmdSet_Kelvaq cmd;
        // The command object accepts all of these lengths, 70000 included. The refusal comes from
        // the framing, so a successful compose says nothing about whether the command fits a
        // block.
        ASSERT_EQ(cmd.compose(0x42, data.data(), data.size()), COSRET_OK);
        Bytes framed;
        EXPECT_EQ((wrap<CmdProtocal_RoruRudu, ProtocalParam_RoruRudu>(cmd, &framed)), c.rc) << c.n;
        if (c.rc != COSRET_OK) {
            EXPECT_TRUE(framed.empty());
            continue;
        }
        const Bytes b = block(framed);
        ASSERT_EQ(b.size(), 512u);
        // The multi-byte fields are stored high byte first. For 496 bytes of data the first field
        // is 506, or 01 FA, and the field at offset 8 is 496, or 01 F0.
        EXPECT_EQ((b[0] << 8 | b[1]), static_cast<int>(c.n + 10));
        EXPECT_EQ((b[8] << 8 | b[9]), static_cast<int>(c.n));
        EXPECT_TRUE(std::equal(data.begin(), data.end(), b.begin() + 10));
        // The CRC starts at offset 2, leaving out the length field, and covers eight header bytes
        // plus the data. For 496 bytes that is 504 bytes of input.
        const uint16_t want = crc(b.data() + 2, 8 + c.n);
        EXPECT_EQ((b[10 + c.n] << 8 | b[11 + c.n]), want) << c.n;
        if (c.n == 496) {
            EXPECT_EQ(11 + c.n, 507u) << "the CRC ends right before the trailer";
        }
        EXPECT_EQ(Bytes(b.begin() + 508, b.end()), hex("F62855AA"));
        // Whatever lies between the CRC and the trailer must be zero. For 495 bytes of data that
        // is the single byte 507, and for 496 the loop has nothing to check.
        for (size_t i = 12 + c.n; i < 508; ++i) ASSERT_EQ(b[i], 0) << i;
    }
}

TEST(DiskFraming, ApduKindsTravelAsCommandZeroBlocks) {
    CmdSet_UKey ukey;
    ASSERT_EQ(ukey.compose(0x80, 0xCA, 0x00, 0x00, 0x10), COSRET_OK);  // 80 CA 00 00 10
    Bytes framed;
    ASSERT_EQ((wrap<CmdProtocal_Rulv, ProtocalParam_Rulv>(ukey, &framed)), COSRET_OK);
    // The 17 bytes compared are the used part of the block: ten of header, the five APDU bytes and
    // two of CRC. The length field is 5 + 10 = 0x0F, the command field stays zero and the data
    // length is 5.
    EXPECT_EQ(Bytes(framed.begin() + 17, framed.begin() + 17 + 17), hex("000F 55AA 0000 0000 0005 80CA000010 CE9B"));

    // The bare APDU kind has to go through the RoruRudu framing, because the Rulv one refuses it.
    // The comparison therefore also shows that both framings produce the same bytes for the same
    // APDU.
    CmdSet_UKeyBin bin;
    const Bytes apdu = hex("80CA000010");
    ASSERT_EQ(bin.compose(apdu.data(), apdu.size()), COSRET_OK);
    Bytes viaBin;
    ASSERT_EQ((wrap<CmdProtocal_RoruRudu, ProtocalParam_RoruRudu>(bin, &viaBin)), COSRET_OK);
    EXPECT_EQ(viaBin, framed) << "a bare APDU frames as the composed one";

    // Raw mode is a disk-command matter only.
    Bytes rawFlag;
    ASSERT_EQ((wrap<CmdProtocal_Rulv, ProtocalParam_Rulv>(ukey, &rawFlag, true, nullptr, true)), COSRET_OK);
    EXPECT_EQ(rawFlag, framed);
}

// A stream block has only a two-byte length before the data, with no marker, command or second
// length. That leaves 508 - 2 - 2 = 504 bytes for data. An empty stream composes without complaint
// but is refused when a write block is built from it.
TEST(DiskFraming, StreamBlocksHoldUpTo504Bytes) {
    struct Case {
        size_t n;
        COSRet rc;
    } cases[] = {{0, COSRET_ARGUMENTBAD}, {1, COSRET_OK}, {504, COSRET_OK}, {505, COSRET_DATA_LEN_ERROR}};
    for (const Case& c : cases) {
        Bytes data(c.n, 0x5A);
        CmdSet_BinStream cmd;
        ASSERT_EQ(cmd.compose(c.n ? data.data() : nullptr, c.n), COSRET_OK);
        Bytes framed;
        EXPECT_EQ((wrap<CmdProtocal_Rulv, ProtocalParam_Rulv>(cmd, &framed)), c.rc) << c.n;
        if (c.rc != COSRET_OK) continue;
        const Bytes b = block(framed);
        // The length field counts the data and its CRC but not itself, so 504 bytes of data give
        // 506.
        EXPECT_EQ((b[0] << 8 | b[1]), static_cast<int>(c.n + 2));
        EXPECT_EQ((b[2 + c.n] << 8 | b[3 + c.n]), crc(data.data(), c.n)) << "CRC over the data alone";
        EXPECT_EQ(Bytes(b.begin() + 508, b.end()), hex("F62855AA"));
    }
}

TEST(DiskFraming, AReadEmitsTheLengthByteAndTheCdbOnly) {
    CmdSet_Kelvaq kelvaq;
    ASSERT_EQ(kelvaq.compose(0x05, nullptr, 0), COSRET_OK);
    CmdSet_UKeyEx ukeyex;
    ASSERT_EQ(ukeyex.compose(0x80, 0x01, 0, 0), COSRET_OK);
    CmdSet_BinStream stream;  // empty: no data needed for a read
    // For a read nothing of the command is framed, whichever kind it is. That is why the empty
    // stream passes here, although the same object would be refused with COSRET_ARGUMENTBAD as a
    // write.
    const CmdSet* kinds[] = {&kelvaq, &ukeyex, &stream};
    for (const CmdSet* k : kinds) {
        Bytes framed;
        ASSERT_EQ((wrap<CmdProtocal_Rulv, ProtocalParam_Rulv>(*k, &framed, false)), COSRET_OK) << k->getName();
        ASSERT_EQ(framed.size(), 17u) << k->getName();
        EXPECT_EQ(framed[0], 0x10);
    }
}

TEST(DiskFraming, OutputStageReportsTheLengthAndRefusesAShortBuffer) {
    CmdSet_Kelvaq cmd;
    ASSERT_EQ(cmd.compose(0x07, nullptr, 0), COSRET_OK);
    CmdProtocal_Rulv f;
    ProtocalParam_Rulv p;
    p.cdb = kCdb.data();
    p.cdbLength = 16;
    p.dataOut = 1;
    // A null output asks for the size only: the call succeeds and reports the 529 bytes a write
    // needs, whatever length was passed in.
    uint64_t len = 0;
    ASSERT_EQ(f.wrapCmd(nullptr, &p, &cmd, nullptr, &len), COSRET_OK);
    EXPECT_EQ(len, 529u);
    Bytes out(528);
    len = out.size();
    EXPECT_EQ(f.wrapCmd(nullptr, &p, &cmd, out.data(), &len), COSRET_BUFFER_TOO_SMALL);
    // A refused buffer leaves the caller's length as it was instead of reporting the size needed.
    // A caller that wants the size has to ask with a null buffer.
    EXPECT_EQ(len, 528u);
}

TEST(DiskFraming, ArgumentsAndKindsEachLineRefuses) {
    CmdSet_Kelvaq cmd;
    ASSERT_EQ(cmd.compose(0x05, nullptr, 0), COSRET_OK);
    CmdSet_UKeyBin bin;
    CmdSet_Reader reader;
    CmdProtocal_Rulv rulv;
    CmdProtocal_RoruRudu roru;
    ProtocalParam_Rulv p;
    p.cdb = kCdb.data();
    p.cdbLength = 16;
    ProtocalParam_Rulv noCdb;
    // This parameter has its CDB set but belongs to the other framing, and the Rulv framing turns
    // it down as a bad argument rather than reading it as its own type.
    ProtocalParam_RoruRudu otherLine;
    otherLine.cdb = kCdb.data();
    uint64_t len = 0;
    const Bytes r = reply(0, 0);
    EXPECT_EQ(rulv.wrapCmd(nullptr, &p, nullptr, nullptr, &len), COSRET_ARGUMENTBAD);
    EXPECT_EQ(rulv.wrapCmd(nullptr, nullptr, &cmd, nullptr, &len), COSRET_ARGUMENTBAD);
    EXPECT_EQ(rulv.wrapCmd(nullptr, &noCdb, &cmd, nullptr, &len), COSRET_ARGUMENTBAD);
    EXPECT_EQ(rulv.wrapCmd(nullptr, &otherLine, &cmd, nullptr, &len), COSRET_ARGUMENTBAD);
    EXPECT_EQ(rulv.wrapCmd(nullptr, &p, &cmd, nullptr, nullptr), COSRET_ARGUMENTBAD);
    // The bare APDU kind is refused by the Rulv framing in both directions, while reader commands
    // are refused by both framings.
    EXPECT_EQ(rulv.wrapCmd(nullptr, &p, &bin, nullptr, &len), COSRET_CMDSET_NOT_SUPPORT);
    EXPECT_EQ(rulv.unwrapCmd(nullptr, &p, r.data(), r.size(), &bin), COSRET_CMDSET_NOT_SUPPORT);
    EXPECT_EQ(rulv.wrapCmd(nullptr, &p, &reader, nullptr, &len), COSRET_CMDSET_NOT_SUPPORT);
    // The RoruRudu framing is handed the Rulv parameter here and still answers with the error for
    // the unsupported command kind, not the one for a bad argument.
    EXPECT_EQ(roru.wrapCmd(nullptr, &p, &reader, nullptr, &len), COSRET_CMDSET_NOT_SUPPORT);
    EXPECT_EQ(rulv.unwrapCmd(nullptr, &p, nullptr, 0, &cmd), COSRET_ARGUMENTBAD);
    EXPECT_EQ(rulv.unwrapCmd(nullptr, nullptr, r.data(), r.size(), &cmd), COSRET_ARGUMENTBAD);
    EXPECT_EQ(rulv.unwrapCmd(nullptr, &p, r.data(), r.size(), nullptr), COSRET_ARGUMENTBAD);
}

// ---------------------------------------------------------------- replies

TEST(DiskFraming, RepliesFillEachKind) {
    CmdSet_Kelvaq kelvaq;
    kelvaq.resetInData();
    ASSERT_EQ((unwrap<CmdProtocal_Rulv, ProtocalParam_Rulv>(reply(0x05, 0x00, hex("0307")), &kelvaq)), COSRET_OK);
    EXPECT_EQ(kelvaq.getCommand(), 0x05);
    EXPECT_EQ(kelvaq.getStatus(), 0x00);
    EXPECT_EQ(Bytes(kelvaq.getInData(), kelvaq.getInData() + kelvaq.getInDataLen()), hex("0307"));

    CmdSet_UKey ukey;
    ukey.resetInData();
    // For APDU kinds the last two data bytes become the status word, high byte first, and are
    // taken off the data. AA BB 90 00 gives status 0x9000 and two bytes of data; 6A 82 alone gives
    // a status and no data.
    ASSERT_EQ((unwrap<CmdProtocal_Rulv, ProtocalParam_Rulv>(reply(0, 0, hex("AABB9000")), &ukey)), COSRET_OK);
    EXPECT_EQ(ukey.getSW(), 0x9000);
    EXPECT_EQ(Bytes(ukey.getInData(), ukey.getInData() + ukey.getInDataLen()), hex("AABB"));

    CmdSet_UKeyEx onlySw;
    onlySw.resetInData();
    ASSERT_EQ((unwrap<CmdProtocal_Rulv, ProtocalParam_Rulv>(reply(0, 0, hex("6A82")), &onlySw)), COSRET_OK);
    EXPECT_EQ(onlySw.getSW(), 0x6A82);
    EXPECT_EQ(onlySw.getInDataLen(), 0u);

    CmdSet_UKeyBin bin;
    bin.resetInData();
    // The bare APDU kind keeps the status word inside its data, so all five bytes come back and
    // the caller has to split them.
    ASSERT_EQ((unwrap<CmdProtocal_RoruRudu, ProtocalParam_RoruRudu>(reply(0, 0, hex("0102039000")), &bin)), COSRET_OK);
    EXPECT_EQ(Bytes(bin.getInData(), bin.getInData() + bin.getInDataLen()), hex("0102039000"));

    CmdSet_BinStream stream;
    stream.resetInData();
    // A stream gets the reply from its first byte, header included: eight header bytes and CA FE
    // make the ten bytes expected.
    const Bytes r = reply(0x11, 0x00, hex("CAFE"));
    ASSERT_EQ((unwrap<CmdProtocal_Rulv, ProtocalParam_Rulv>(r, &stream)), COSRET_OK);
    EXPECT_EQ(Bytes(stream.getInData(), stream.getInData() + stream.getInDataLen()), Bytes(r.begin(), r.begin() + 10))
        << "header, length and data, without the CRC";

    CmdSet_Kelvaq noBuffer;  // never given a receive buffer: the length only
    ASSERT_EQ((unwrap<CmdProtocal_Rulv, ProtocalParam_Rulv>(reply(0x05, 0x00, hex("010203")), &noBuffer)), COSRET_OK);
    EXPECT_EQ(noBuffer.getInDataLen(), 3u);
}

TEST(DiskFraming, MalformedRepliesLeaveTheReplyAsItWas) {
    Bytes badCrc = reply(0x05, 0x00, hex("01"));
    // With one data byte after the eight-byte header, index 9 is the first CRC byte. Flipping one
    // bit there leaves the lengths intact, so only the CRC check can refuse the reply.
    badCrc[9] ^= 0x01;
    Bytes beyond = reply(0x05, 0x00, hex("0102"), 12);  // exactly 8 + 2 + 2
    beyond[7] = 0x03;                                  // announces one byte more than came
    const Bytes shortest = hex("123456050000");       // not even the header and a CRC
    // The last two cases have a sound header and CRC. They fail on a rule of the APDU kinds alone:
    // fewer than two data bytes cannot hold a status word.
    const struct Case {
        const char* what;
        Bytes in;
        bool apdu;
    } cases[] = {
        {"CRC", badCrc, false},
        {"length beyond what came", beyond, false},
        {"too short", shortest, false},
        {"APDU reply without a status word", reply(0, 0, hex("90")), true},
        {"APDU reply without data", reply(0, 0), true},
    };
    for (const Case& c : cases) {
        // Both objects are preset with recognisable values, so a partial update before the refusal
        // would show. An unwrap therefore has to check everything before it writes a command,
        // status, status word or length to the reply.
        CmdSet_Kelvaq k;
        k.resetInData();
        k.setCommand(0x77);
        k.setStatus(0x66);
        k.setInDataLen(5);
        CmdSet_UKey u;
        u.resetInData();
        u.setSW(0x1234);
        u.setInDataLen(5);
        CmdSet* target = c.apdu ? static_cast<CmdSet*>(&u) : &k;
        EXPECT_EQ((unwrap<CmdProtocal_Rulv, ProtocalParam_Rulv>(c.in, target)), COSRET_RECEIVE_DATA_INVALID) << c.what;
        EXPECT_EQ(target->getInDataLen(), 5u) << c.what;
        EXPECT_EQ(k.getCommand(), 0x77);
        EXPECT_EQ(k.getStatus(), 0x66);
        EXPECT_EQ(u.getSW(), 0x1234);
    }
}

TEST(DiskFraming, BusyMarkerOnlyOnFourOrMoreDecipheredBytesAndNeverInRawMode) {
    CmdSet_Kelvaq k;
    k.resetInData();
    // Four bytes are enough for the busy answer, with no length or CRC behind them. Three bytes
    // are not, and fall through to the ordinary check, which finds the reply too short.
    Bytes busy = hex("00D00001");
    busy.resize(512, 0x99);  // the rest is not looked at, CRC or not
    EXPECT_EQ((unwrap<CmdProtocal_Rulv, ProtocalParam_Rulv>(busy, &k)), COSRET_DEV_RETURN_IDLE);
    EXPECT_EQ((unwrap<CmdProtocal_RoruRudu, ProtocalParam_RoruRudu>(hex("00D00001"), &k)), COSRET_DEV_RETURN_IDLE);
    EXPECT_EQ((unwrap<CmdProtocal_Rulv, ProtocalParam_Rulv>(hex("00D000"), &k)), COSRET_RECEIVE_DATA_INVALID);

    // Raw mode: whole, marker or not.
    ASSERT_EQ((unwrap<CmdProtocal_Rulv, ProtocalParam_Rulv>(busy, &k, nullptr, true)), COSRET_OK);
    EXPECT_EQ(Bytes(k.getInData(), k.getInData() + k.getInDataLen()), busy);

    // With a key the marker is looked for after deciphering: plain marker bytes in an
    // enciphered reply decipher to something else, and an enciphered marker is busy.
    Keyed keyed;
    // Only the busy result is ruled out here. Which other error the deciphered bytes lead to is
    // left open, since it depends on what they decipher to.
    EXPECT_NE((unwrap<CmdProtocal_Rulv, ProtocalParam_Rulv>(busy, &k, &keyed.crypt)), COSRET_DEV_RETURN_IDLE);
    EXPECT_EQ((unwrap<CmdProtocal_Rulv, ProtocalParam_Rulv>(aes256ecb(keyed.key, busy, true), &k, &keyed.crypt)),
              COSRET_DEV_RETURN_IDLE);
}

// ---------------------------------------------------------------- cipher

TEST(DiskFraming, EncipheredBlocksAreAes256EcbOfThePlainOnes) {
    Keyed keyed;
    const Bytes data = hex("0102030405060708090A");
    CmdSet_Kelvaq cmd;
    ASSERT_EQ(cmd.compose(0x57, data.data(), data.size()), COSRET_OK);
    Bytes plain, sealed;
    ASSERT_EQ((wrap<CmdProtocal_Rulv, ProtocalParam_Rulv>(cmd, &plain)), COSRET_OK);
    ASSERT_EQ((wrap<CmdProtocal_Rulv, ProtocalParam_Rulv>(cmd, &sealed, true, &keyed.crypt)), COSRET_OK);
    // The length byte and CDB stay readable and only the 512-byte block is enciphered. As 512 is a
    // multiple of 16, ECB needs no padding and the block keeps its size.
    EXPECT_EQ(Bytes(sealed.begin(), sealed.begin() + 17), Bytes(plain.begin(), plain.begin() + 17)) << "CDB stays plain";
    EXPECT_EQ(block(sealed), aes256ecb(keyed.key, block(plain), true));

    CmdSet_Kelvaq back;
    back.resetInData();
    const Bytes r = reply(0x57, 0x00, hex("55"));
    ASSERT_EQ((unwrap<CmdProtocal_Rulv, ProtocalParam_Rulv>(aes256ecb(keyed.key, r, true), &back, &keyed.crypt)),
              COSRET_OK);
    EXPECT_EQ(back.getCommand(), 0x57);
    EXPECT_EQ(back.getInDataLen(), 1u);
}

TEST(DiskFraming, RawModeTravelsByteForByteAndTheCipherJudgesItsLength) {
    Keyed keyed;
    // Sixteen bytes are one whole AES block and five are not. Raw mode adds no padding, so the
    // five bytes travel as they are in plain but fail with COSRET_CRYPTO_FAIL once a key is given.
    const Bytes sixteen(16, 0x3C), odd(5, 0x3C);
    struct Case {
        const Bytes* data;
        const CmdCryptParam* crypt;
        COSRet rc;
    } cases[] = {
        {&odd, nullptr, COSRET_OK},
        {&sixteen, &keyed.crypt, COSRET_OK},
        {&odd, &keyed.crypt, COSRET_CRYPTO_FAIL},
        {nullptr, &keyed.crypt, COSRET_ARGUMENTBAD},  // nothing to encipher
    };
    for (const Case& c : cases) {
        CmdSet_Kelvaq cmd;
        // The command code 0x99 appears nowhere in the expected bytes: raw mode sends the data
        // alone, without header, CRC, padding or trailer.
        ASSERT_EQ(cmd.compose(0x99, c.data ? c.data->data() : nullptr, c.data ? c.data->size() : 0), COSRET_OK);
        Bytes framed;
        ASSERT_EQ((wrap<CmdProtocal_RoruRudu, ProtocalParam_RoruRudu>(cmd, &framed, true, c.crypt, true)), c.rc);
        if (c.rc != COSRET_OK) continue;
        const Bytes want = c.crypt ? aes256ecb(keyed.key, *c.data, true) : *c.data;
        EXPECT_EQ(block(framed), want);
    }
}

// ---------------------------------------------------------------- loader

TEST(DiskFraming, LoaderCommandsSitInAVendorCdbOfTheirOwn) {
    // The loader's CDB is FC, the command code and the header bytes, so 14 header bytes fill its
    // 16 bytes exactly. The parameter needs no CDB from the caller, unlike the block framings.
    const Bytes h14(14, 0xA5), h15(15, 0xA5), body = hex("DEADBEEF");
    CmdProtocal_SimpleDisk f;
    ProtocalParam_SimpleDisk p;

    CmdSet_WOQ full;
    ASSERT_EQ(full.compose(0xC1, h14.data(), h14.size(), body.data(), body.size()), COSRET_OK);
    Bytes out(64);
    uint64_t len = out.size();
    ASSERT_EQ(f.wrapCmd(nullptr, &p, &full, out.data(), &len), COSRET_OK);
    out.resize(len);
    EXPECT_EQ(out, hex("10 FCC1 A5A5A5A5A5A5A5A5A5A5A5A5A5A5 DEADBEEF"));

    CmdSet_WOQ bare;
    ASSERT_EQ(bare.compose(0xC0, nullptr, 0, nullptr, 0), COSRET_OK);
    // The buffer was cut to the previous result and len holds that result's size, so both have to
    // be set again before the next call.
    out.assign(64, 0);
    len = out.size();
    ASSERT_EQ(f.wrapCmd(nullptr, &p, &bare, out.data(), &len), COSRET_OK);
    out.resize(len);
    // The length byte counts the CDB bytes really present, here two. A short loader CDB is not
    // filled up to 16.
    EXPECT_EQ(out, hex("02 FCC0"));

    CmdSet_WOQ lengthOnly;  // a length without header bytes is no header
    ASSERT_EQ(lengthOnly.compose(0xC2, nullptr, 6, nullptr, 0), COSRET_OK);
    len = 0;
    ASSERT_EQ(f.wrapCmd(nullptr, &p, &lengthOnly, nullptr, &len), COSRET_OK);
    EXPECT_EQ(len, 3u);

    CmdSet_WOQ tooLong;  // 15 header bytes do not fit the 16-byte block
    // The limit is enforced when the command is composed, earlier than in the block framings,
    // where the wrap refuses data that is too long.
    EXPECT_EQ(tooLong.compose(0xC1, h15.data(), h15.size(), nullptr, 0), COSRET_DATA_LEN_ERROR);

    CmdSet_Kelvaq other;
    EXPECT_EQ(f.wrapCmd(nullptr, &p, &other, nullptr, &len), COSRET_CMDSET_NOT_SUPPORT);

    CmdSet_WOQ reply;
    reply.resetInData();
    // Loader replies have no header or CRC to check: the bytes received become the data as they
    // are. Only an absent reply is refused.
    const Bytes in = hex("0102030405");
    ASSERT_EQ(f.unwrapCmd(nullptr, &p, in.data(), in.size(), &reply), COSRET_OK);
    EXPECT_EQ(Bytes(reply.getInData(), reply.getInData() + reply.getInDataLen()), in);
    EXPECT_EQ(f.unwrapCmd(nullptr, &p, nullptr, 0, &reply), COSRET_ARGUMENTBAD);
}
