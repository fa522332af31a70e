// Applications, files, containers and certificates through the function interface
// on the key simulator: the data layouts on the wire, the chunked transfers, the
// output rules, and a round trip of everything the key stores.
#include "SKFAPIFixture.h"

using namespace skftest;

namespace {

// Copies n bytes from position from. There is no bounds check, so callers first assert the length
// of what they cut, as the wire tests do with apdu.size().
Bytes slice(const Bytes& b, size_t from, size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// Adds file helpers to the key fixture. The tests drive api() and then look at both ends of the
// exchange: engine.log holds the commands that went out, engine.injections replaces replies, and
// engine.gmt gives direct access to what the simulator has stored.
class SKFStorage : public SKFAPIOnKey {
protected:
    // A file of `size` bytes in a fresh application; the application's id.
    uint16_t appWithFile(const std::string& name, uint32_t size) {
        const uint16_t app = makeApp();
        // Zeroed first, so the bytes after the copied name are zero. The copy itself does not
        // check that the name fits in fileName.
        _COSAPI_SKF_FileAttr attr{};
        std::memcpy(attr.fileName, name.data(), name.size());
        attr.fileSize = size;
        attr.readRights = 0x10;
        attr.writeRights = 0x11;
        // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void and
        // this one returns the id.
        EXPECT_EQ(COSRET_OK, api()->createFile(dev(), &options, app, &attr));
        // Drops the set-up commands, so that a test can count from engine.log[0] and treat an
        // empty log as "nothing was sent".
        engine.log.clear();
        return app;
    }
    // The name goes out with its length and no terminating zero. On entry *len is the room in out;
    // after a successful read it is the number of bytes delivered.
    COSRet read(uint16_t app, uint64_t offset, uint64_t size, const std::string& name, uint8_t* out, uint64_t* len) {
        return api()->readFile(dev(), &options, app, offset, size, reinterpret_cast<const uint8_t*>(name.data()),
                               name.size(), out, len);
    }
    // Sends all of data from offset on; the splitting into pieces happens behind writeFile, so one
    // call here may add several entries to the log.
    COSRet write(uint16_t app, uint64_t offset, const std::string& name, const Bytes& data) {
        return api()->writeFile(dev(), &options, app, offset, reinterpret_cast<const uint8_t*>(name.data()),
                                name.size(), data.data(), data.size());
    }
};

TEST_P(SKFStorage, ApplicationRecordOnTheWire) {
    // Zeroed so that the short names and PINs below are padded with zeros in their fixed-width
    // fields.
    Struct_cosAPPLICATIONINFO info{};
    std::memcpy(info.appName, "WIRE", 4);
    std::memcpy(info.adminPin, "admin", 5);
    std::memcpy(info.userPin, "user", 4);
    info.adminPinRetryCount = 10;
    info.userPinRetryCount = 10;
    info.createFileRights = 0xFF;
    info.appSpare1 = 0x5A;
    info.appSpare2 = 0xA5;
    info.appSpare3 = 0x0102;
    ASSERT_EQ(COSRET_OK, api()->createApplication(dev(), &options, &info));
    // This refers into the log itself, so every check on it comes before the next command is sent
    // at the end of the test.
    const Bytes& apdu = engine.log.back();
    // 7 header bytes and 80 (0x50) bytes of record; no Le follows, since no reply data is
    // expected.
    ASSERT_EQ(87u, apdu.size());
    EXPECT_EQ(hex("80 20 00 00 00 00 50"), slice(apdu, 0, 7));
    // The record by offset: name 0 to 31, administrator PIN 32 to 47, its retry count 48 to 51,
    // user PIN 52 to 67, its retry count 68 to 71, then the rights and the spare fields up to 79.
    const Bytes data = slice(apdu, 7, 80);
    EXPECT_EQ(text("WIRE"), slice(data, 0, 4));
    EXPECT_EQ(text("admin"), slice(data, 32, 5));
    EXPECT_EQ(hex("00 00 00 0A"), slice(data, 48, 4));
    EXPECT_EQ(text("user"), slice(data, 52, 4));
    EXPECT_EQ(hex("00 00 00 0A"), slice(data, 68, 4));
    // Numbers travel high byte first: the rights 0xFF fill four bytes as 00 00 00 FF, and the
    // 16-bit spare 0x0102 goes out as 01 02.
    EXPECT_EQ(hex("00 00 00 FF 5A A5 01 02"), slice(data, 72, 8));
    EXPECT_EQ(COSRET_APP_EXISTS, api()->createApplication(dev(), &options, &info));
}

TEST_P(SKFStorage, ReadFileGoesInChunksOf4096WithTheWholeSizeAsLe) {
    const uint16_t app = appWithFile("big", 10000);
    Bytes content(10000);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
    // Put straight into the simulator's store, so the test does not depend on writeFile and the
    // log stays empty until the read.
    engine.gmt.app(app)->files["big"].data = content;

    Bytes out(10000, 0xEE);
    uint64_t len = out.size();
    ASSERT_EQ(COSRET_OK, read(app, 0, 10000, "big", out.data(), &len));
    EXPECT_EQ(content, out);
    EXPECT_EQ(10000u, len);
    const Bytes name = text("big");
    // 10000 bytes make chunks of 4096, 4096 and 1808.
    ASSERT_EQ(3u, engine.log.size());
    // The 11 (0x0B) data bytes are application id, offset, chunk size and name length, two bytes
    // each, then the three of the name. In the third command the offset is 0x2000 = 8192 and the
    // size 0x0710 = 1808. Le stays 0x2710 = 10000 in all three, whatever the chunk asks for.
    EXPECT_EQ(hex("80 38 00 00 00 00 0B 00 01 00 00 10 00 00 03") + name + hex("27 10"), engine.log[0]);
    EXPECT_EQ(hex("80 38 00 00 00 00 0B 00 01 10 00 10 00 00 03") + name + hex("27 10"), engine.log[1]);
    EXPECT_EQ(hex("80 38 00 00 00 00 0B 00 01 20 00 07 10 00 03") + name + hex("27 10"), engine.log[2]);

    // The second chunk refused: the first stays, no third goes out, the length stays.
    struct Fault {
        const char* what;
        skfsim::Injection injection;
        COSRet rc;
    };
    skfsim::Injection notFound = statusWord(0x6A82);
    // The first chunk is still answered from the stored file; the fault hits the second command.
    notFound.atCommand = 2;
    // The status is still 90 00, so only the comparison of the received length with the requested
    // 4096 can catch this reply.
    skfsim::Injection shortChunk = replyWith(Bytes(4095, 0x33) + hex("90 00"));
    shortChunk.atCommand = 2;
    skfsim::Injection longChunk = replyWith(Bytes(4097, 0x33) + hex("90 00"));
    longChunk.atCommand = 2;
    const Fault faults[] = {{"6A82", notFound, COSRET_FILE_NOT_FOUND},
                            {"a chunk one byte short", shortChunk, COSRET_RECEIVE_DATA_INVALID},
                            {"a chunk one byte long", longChunk, COSRET_RECEIVE_DATA_INVALID}};
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.what);
        engine.log.clear();
        engine.injections.push_back(f.injection);
        // Refilled each round, otherwise bytes from an earlier read could pass for bytes delivered
        // by this one.
        std::fill(out.begin(), out.end(), 0xEE);
        // Large enough for the read, yet different from 10000 and 4096, so any update of the
        // length on failure would show.
        len = 10001;
        EXPECT_EQ(f.rc, read(app, 0, 10000, "big", out.data(), &len));
        EXPECT_EQ(2u, engine.log.size());
        EXPECT_EQ(10001u, len);
        EXPECT_EQ(slice(content, 0, 4096), slice(out, 0, 4096));
        // None of the 0x33 bytes of the bad reply may reach the caller: a chunk is checked before
        // it is copied out.
        EXPECT_EQ(Bytes(10000 - 4096, 0xEE), slice(out, 4096, 10000 - 4096));
    }

    // Size queries and empty reads send nothing.
    engine.log.clear();
    len = 5000;
    // With a null buffer the answer is the requested size, not the size of the file: 4097 comes
    // back although the file has 10000 bytes.
    EXPECT_EQ(COSRET_OK, read(app, 0, 4097, "big", nullptr, &len));
    EXPECT_EQ(4097u, len);
    len = 4096;
    // The buffer really holds 10000 bytes, but the stated room of 4096 counts. It is one short of
    // 4097, and the length is left as it was.
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, read(app, 0, 4097, "big", out.data(), &len));
    EXPECT_EQ(4096u, len);
    EXPECT_EQ(COSRET_OK, read(app, 0, 0, "big", out.data(), &len));
    EXPECT_TRUE(engine.log.empty());
}

TEST_P(SKFStorage, WriteFileGoesInPiecesOf4086LessTheName) {
    const uint16_t app = appWithFile("file5", 20000);
    Bytes content(10000);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 13 + 1);
    ASSERT_EQ(COSRET_OK, write(app, 0, "file5", content));
    ASSERT_EQ(3u, engine.log.size());
    // Each piece may take 4086 - 5 = 4081 bytes with this five-letter name, and 10000 - 2 * 4081 =
    // 1838 remain for the last.
    const uint64_t pieces[] = {4081, 4081, 1838};
    const uint64_t offsets[] = {0, 4081, 8162};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const Bytes& apdu = engine.log[k];
        // Application id, offset, name length, name, data length, data. A full piece gives 13 +
        // 4081 = 4094, the last one 13 + 1838 = 1851.
        const uint64_t field = 2 + 2 + 2 + 5 + 2 + pieces[k];
        ASSERT_EQ(7 + field, apdu.size());  // no Le
        EXPECT_EQ(Bytes({0x80, 0x3A, 0x00, 0x00, 0x00, static_cast<uint8_t>(field >> 8), static_cast<uint8_t>(field)}),
                  slice(apdu, 0, 7));
        EXPECT_EQ(
            Bytes({0x00, 0x01, static_cast<uint8_t>(offsets[k] >> 8), static_cast<uint8_t>(offsets[k]), 0x00, 0x05}),
            slice(apdu, 7, 6));
        EXPECT_EQ(text("file5"), slice(apdu, 13, 5));
        // The data length sits behind the 7 header bytes, the three 16-bit fields and the
        // five-byte name: 7 + 6 + 5 = 18.
        EXPECT_EQ(Bytes({static_cast<uint8_t>(pieces[k] >> 8), static_cast<uint8_t>(pieces[k])}), slice(apdu, 18, 2));
    }
    // A full piece fills the same 4094 bytes for any name length, since a longer name takes its
    // bytes from the data.
    EXPECT_EQ(4094u + 7, engine.log[0].size());
    // Compared with the simulator's store rather than read back, so a matching mistake in readFile
    // could not hide one in writeFile. Only the first 10000 of the file's 20000 bytes were
    // written.
    EXPECT_EQ(content, slice(engine.gmt.app(app)->files["file5"].data, 0, 10000));
}

TEST_P(SKFStorage, TransfersThatCannotBeExpressedAreRefusedBeforeAnythingIsSent) {
    const uint16_t app = appWithFile("f", 100);
    uint8_t out[8192];
    // 8192 bytes of room cover the 4097-byte reads below, so those are refused for their offsets
    // and not for the buffer.
    uint64_t len = sizeof out;
    // A name of 4086 bytes uses up the whole share of a write piece and leaves 4086 - 4086 = 0
    // bytes for data.
    const std::string longName(4086, 'n');
    // Four 16-bit fields and the name make 8 + 65528 = 65536 bytes, one more than a two-byte Lc
    // can state.
    const std::string tooLongToRead(65528, 'n');
    _COSAPI_SKF_AppOpenInfo opened{};
    uint16_t id = 0;
    const std::string name65(65, 'c');
    // Already 65536 bytes before the ids, kind and length are added, so it cannot fit the two-byte
    // Lc. Certificates are sent in one command and not split.
    const Bytes cert(0x10000, 0x30);
    constexpr uint64_t kChunk = 4096;
    struct Case {
        const char* what;
        // Holds the call back until the loop below runs it. The lambdas capture by reference, so
        // they use the buffers and ids declared above.
        std::function<COSRet()> call;
        COSRet rc;
    };
    // The offset field has 16 bits, and each chunk must start within it, not just the first. The
    // read at 61440 puts its second chunk at 61440 + 4096 = 65536. The write at 65535 - 4084 =
    // 61451 has pieces of 4086 - 1 = 4085 bytes, so its second piece also starts at 65536. The
    // wrapping cases start one chunk or piece below 2^64, which brings the second start back to 0.
    const Case cases[] = {
        {"read chunk starting at 65536", [&] { return read(app, 61440, 4097, "f", out, &len); }, COSRET_ARGUMENTBAD},
        {"read at 65536", [&] { return read(app, 65536, 1, "f", out, &len); }, COSRET_ARGUMENTBAD},
        // Offsets whose sums wrap past 2^64 back into the 16-bit field.
        {"read whose second chunk wraps to 0", [&] { return read(app, 0 - kChunk, 4097, "f", out, &len); },
         COSRET_ARGUMENTBAD},
        {"read at 2^64 - 1", [&] { return read(app, ~0ull, 1, "f", out, &len); }, COSRET_ARGUMENTBAD},
        {"read of 2^64 - 1 bytes",
         [&] {
             // The room is stated as 2^64 - 1 too, so the buffer rule has nothing to object to and
             // the offsets must be what stops the read.
             uint64_t all = ~0ull;
             return read(app, 0, ~0ull, "f", out, &all);
         },
         COSRET_ARGUMENTBAD},
        {"read with a name length of 2^64 - 1",
         [&] { return api()->readFile(dev(), &options, app, 0, 1, out, ~0ull, out, &len); }, COSRET_DATA_LEN_ERROR},
        {"read without name", [&] { return read(app, 0, 1, "", out, &len); }, COSRET_ARGUMENTBAD},
        {"read without length", [&] { return read(app, 0, 1, "f", out, nullptr); }, COSRET_ARGUMENTBAD},
        {"read with a name too long for a command", [&] { return read(app, 0, 1, tooLongToRead, out, &len); },
         COSRET_DATA_LEN_ERROR},
        {"write piece starting at 65536", [&] { return write(app, 65535 - 4084, "f", Bytes(4086, 1)); },
         COSRET_ARGUMENTBAD},
        {"write whose second piece wraps to 0", [&] { return write(app, 0 - 4085ull, "f", Bytes(4086, 1)); },
         COSRET_ARGUMENTBAD},
        {"write at 2^64 - 1", [&] { return write(app, ~0ull, "f", Bytes(1, 1)); }, COSRET_ARGUMENTBAD},
        {"write with a name of 4086 bytes", [&] { return write(app, 0, longName, Bytes(1, 1)); }, COSRET_ARGUMENTBAD},
        {"write with a name length of 65536",
         [&] { return api()->writeFile(dev(), &options, app, 0, out, 0x10000, out, 1); }, COSRET_ARGUMENTBAD},
        {"write without data", [&] { return write(app, 0, "f", Bytes{}); }, COSRET_ARGUMENTBAD},
        {"write without name", [&] { return write(app, 0, "", Bytes(1, 1)); }, COSRET_ARGUMENTBAD},
        {"open without name", [&] { return api()->openApplication(dev(), &options, nullptr, 3, &opened); },
         COSRET_ARGUMENTBAD},
        {"open without record", [&] { return api()->openApplication(dev(), &options, out, 3, nullptr); },
         COSRET_ARGUMENTBAD},
        {"container name of 65 bytes",
         [&] {
             return api()->createContainer(dev(), &options, app, reinterpret_cast<const uint8_t*>(name65.data()), 65,
                                           &id);
         },
         COSRET_ARGUMENTBAD},
        {"empty container name", [&] { return api()->deleteContainer(dev(), &options, app, out, 0); },
         COSRET_ARGUMENTBAD},
        {"certificate over one command",
         [&] { return api()->importCertificate(dev(), &options, app, 1, 1, cert.data(), cert.size()); },
         COSRET_DATA_LEN_ERROR},
        {"empty certificate", [&] { return api()->importCertificate(dev(), &options, app, 1, 1, out, 0); },
         COSRET_ARGUMENTBAD},
        {"delete application without name", [&] { return api()->deleteApplication(dev(), &options, out, 0); },
         COSRET_ARGUMENTBAD},
        {"file information without record", [&] { return api()->getFileInfo(dev(), &options, app, out, 1, nullptr); },
         COSRET_ARGUMENTBAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.rc, c.call());
    }
    // One check covers the whole table: appWithFile emptied the log, and a single command from any
    // case would show here.
    EXPECT_TRUE(engine.log.empty());
    // The last piece that can still be expressed starts at 65535.
    EXPECT_EQ(COSRET_FILE_SIZE_OVERFLOW, write(app, 65535, "f", Bytes(1, 1)));
    // This refusal came from the key, whose file has only 100 bytes. The command did go out,
    // unlike those in the table.
    EXPECT_EQ(1u, engine.log.size());
}

TEST_P(SKFStorage, NameLists) {
    // No application, no file: one zero byte.
    struct Lister {
        const char* what;
        std::function<COSRet(uint8_t*, uint64_t*)> call;
    };
    const uint16_t app = makeApp();
    const Lister listers[] = {
        {"applications (one: APP)",
         [&](uint8_t* b, uint64_t* l) { return api()->enumApplication(dev(), &options, b, l); }},
        {"files (none)", [&](uint8_t* b, uint64_t* l) { return api()->enumFiles(dev(), &options, app, b, l); }},
    };
    for (const Lister& lister : listers) {
        SCOPED_TRACE(lister.what);
        // The expectation hangs on the label: only a text containing "none" stands for an empty
        // list, so rewording a label can change what is tested.
        const bool empty = std::string(lister.what).find("none") != std::string::npos;
        const Bytes expected = empty ? hex("00") : text("APP") + hex("00");
        uint64_t len = 0;
        ASSERT_EQ(COSRET_OK, lister.call(nullptr, &len));
        EXPECT_EQ(expected.size(), len);
        uint8_t list[16];
        std::memset(list, 0xEE, sizeof list);
        // One byte short of the list: 3 for "APP" with its zero, 0 for the empty list. The length
        // must come back unchanged.
        len = expected.size() - 1;
        EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, lister.call(list, &len));
        EXPECT_EQ(expected.size() - 1, len);
        len = sizeof list;
        ASSERT_EQ(COSRET_OK, lister.call(list, &len));
        EXPECT_EQ(expected, Bytes(list, list + len));
    }
    // Nothing but the header and a two-byte Le of zero. File listing differs by carrying the
    // application id in the two parameter bytes, 00 01.
    EXPECT_EQ(hex("80 22 00 00 00 00 00"), engine.log[0]);
    EXPECT_EQ(hex("80 34 00 01 00 00 00"), engine.log.back());

    // An empty container list is no list.
    engine.injections.push_back(replyWith(hex("90 00")));
    uint64_t len = 16;
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, api()->enumContainer(dev(), &options, app, nullptr, &len));
    // Here the application id travels as two data bytes after Lc, not in the parameter bytes as in
    // the file listing.
    EXPECT_EQ(hex("80 46 00 00 00 00 02 00 01"), engine.log.back());
    EXPECT_EQ(16u, len);
}

TEST_P(SKFStorage, ReplyLengthsAreChecked) {
    const uint16_t app = makeApp();
    // Filled with sevens so that a rejected reply that still touched the record would be noticed.
    _COSAPI_SKF_AppOpenInfo opened{7, 7, 7, 7, 7};
    // One byte below and one above the ten that the record needs.
    for (size_t n : {9u, 11u}) {
        engine.injections.push_back(replyWith(Bytes(n, 1) + hex("90 00")));
        EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, api()->openApplication(dev(), &options, text("APP").data(), 3, &opened));
        EXPECT_EQ(7u, opened.info1);
    }
    // Ten bytes split as 4 + 1 + 1 + 2 + 2, high byte first: 00 00 01 02 gives 0x102, then 3, 4,
    // 0x0506 and 0x0708. Counting upwards makes a shifted or swapped field visible.
    engine.injections.push_back(replyWith(hex("00 00 01 02 03 04 05 06 07 08 90 00")));
    ASSERT_EQ(COSRET_OK, api()->openApplication(dev(), &options, text("APP").data(), 3, &opened));
    EXPECT_EQ(hex("80 26 00 00 00 00 03 41 50 50 00 0A"), engine.log.back());
    EXPECT_EQ(0x102u, opened.info1);
    EXPECT_EQ(3, opened.info2);
    EXPECT_EQ(4, opened.info3);
    EXPECT_EQ(0x0506, opened.info4);
    EXPECT_EQ(0x0708, opened.info5);

    _COSAPI_SKF_FileInfo file{};
    engine.injections.push_back(replyWith(hex("00 00 10 00 00 00 00 FF 00 00 00 11 90 00")));
    // The id 0x0102 has two different bytes, which shows their order in the command. No such
    // application is needed, as the injected reply answers for it.
    ASSERT_EQ(COSRET_OK, api()->getFileInfo(dev(), &options, 0x0102, text("f").data(), 1, &file));
    EXPECT_EQ(hex("80 36 01 02 00 00 01 66 00 0C"), engine.log.back());
    EXPECT_EQ(4096u, file.fileSize);
    EXPECT_EQ(255u, file.readRights);
    EXPECT_EQ(17u, file.writeRights);

    uint16_t id = 0xBEEF;
    // One byte is too few for a 16-bit id, and the caller's id must not be half overwritten.
    engine.injections.push_back(replyWith(hex("12 90 00")));
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, api()->createContainer(dev(), &options, app, text("c").data(), 1, &id));
    EXPECT_EQ(0xBEEF, id);
    _COSAPI_SKF_ContainerInfo info{};
    // Ten bytes, while the record takes 1 + 4 + 4 + 1 + 1 = 11. The next reply adds the missing
    // last byte and is accepted.
    engine.injections.push_back(replyWith(hex("01 00 00 01 00 00 00 00 00 01 90 00")));
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, api()->getContainerInfo(dev(), &options, app, text("c").data(), 1, &info));
    engine.injections.push_back(replyWith(hex("01 00 00 01 00 00 00 00 00 01 00 90 00")));
    ASSERT_EQ(COSRET_OK, api()->getContainerInfo(dev(), &options, app, text("c").data(), 1, &info));
    EXPECT_EQ(1, info.info1);
    EXPECT_EQ(256u, uint32_t{info.info2});  // packed: read by value
    EXPECT_EQ(0u, uint32_t{info.info3});
    EXPECT_EQ(1, info.info4);
    EXPECT_EQ(0, info.info5);

    uint8_t cert[1024];
    uint64_t certLen = sizeof cert;
    // The leading length says 0x03E8 = 1000 but 600 bytes follow. The buffer of 1024 would hold
    // either, so only the mismatch can cause the error.
    engine.injections.push_back(replyWith(hex("00 00 03 E8") + Bytes(600, 0x30) + hex("90 00")));
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, api()->exportCertificate(dev(), &options, app, 1, 1, cert, &certLen));
    EXPECT_EQ(hex("80 4E 01 00 00 00 04 00 01 00 01 00 00"), engine.log.back());
    // Three bytes do not even complete the four-byte length. A size query has to notice this as
    // well, because its answer comes from that field.
    engine.injections.push_back(replyWith(hex("00 00 03 90 00")));
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, api()->exportCertificate(dev(), &options, app, 1, 1, nullptr, &certLen));
    EXPECT_EQ(1024u, certLen);
}

TEST_P(SKFStorage, RoundTripOfEverythingTheKeyStores) {
    const uint16_t app = appWithFile("notes", 64);
    const Bytes notes = text("a note kept on the key");
    // Offset 8 rather than 0, so that an offset ignored on one side only would show up in the read
    // below.
    ASSERT_EQ(COSRET_OK, write(app, 8, "notes", notes));
    uint8_t out[64];
    uint64_t len = sizeof out;
    ASSERT_EQ(COSRET_OK, read(app, 8, notes.size(), "notes", out, &len));
    EXPECT_EQ(notes, Bytes(out, out + notes.size()));
    _COSAPI_SKF_FileInfo file{};
    ASSERT_EQ(COSRET_OK, api()->getFileInfo(dev(), &options, app, text("notes").data(), 5, &file));
    EXPECT_EQ(64u, file.fileSize);
    EXPECT_EQ(0x10u, file.readRights);
    EXPECT_EQ(0x11u, file.writeRights);

    const Bytes name = text("signing");
    uint16_t created = 0, opened = 0;
    ASSERT_EQ(COSRET_OK, api()->createContainer(dev(), &options, app, name.data(), name.size(), &created));
    // A second create with the same name fails and does not hand out the existing container;
    // openContainer is the way to its id.
    EXPECT_EQ(COSRET_CON_EXISTS, api()->createContainer(dev(), &options, app, name.data(), name.size(), &opened));
    ASSERT_EQ(COSRET_OK, api()->openContainer(dev(), &options, app, name.data(), name.size(), &opened));
    EXPECT_EQ(created, opened);
    Bytes cert(700);
    for (size_t i = 0; i < cert.size(); ++i) cert[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(COSRET_OK, api()->importCertificate(dev(), &options, app, created, 1, cert.data(), cert.size()));
    // 7 header bytes, then 9 for the two ids, the kind and the four-byte length, then the
    // certificate: 716 bytes in one command.
    EXPECT_EQ(7u + 9 + 700, engine.log.back().size());
    uint64_t certLen = 0;
    // The usual pair of calls: a null buffer yields the size, the vector is made to fit, and the
    // second call fills it.
    ASSERT_EQ(COSRET_OK, api()->exportCertificate(dev(), &options, app, created, 1, nullptr, &certLen));
    EXPECT_EQ(700u, certLen);
    Bytes back(certLen);
    ASSERT_EQ(COSRET_OK, api()->exportCertificate(dev(), &options, app, created, 1, back.data(), &certLen));
    EXPECT_EQ(cert, back);
    // The container has a certificate of kind 1 only. Kind 0 is looked up separately and must not
    // fall back to it.
    EXPECT_EQ(COSRET_CERT_NOT_FOUND, api()->exportCertificate(dev(), &options, app, created, 0, nullptr, &certLen));
    _COSAPI_SKF_ContainerInfo info{};
    ASSERT_EQ(COSRET_OK, api()->getContainerInfo(dev(), &options, app, name.data(), name.size(), &info));
    EXPECT_EQ(1, info.info4);  // a signing certificate
    uint8_t list[32];
    len = sizeof list;
    ASSERT_EQ(COSRET_OK, api()->enumContainer(dev(), &options, app, list, &len));
    EXPECT_EQ(name + hex("00"), Bytes(list, list + len));
    EXPECT_EQ(COSRET_OK, api()->closeContainer(dev(), &options, app, created));
    EXPECT_EQ(COSRET_OK, api()->deleteContainer(dev(), &options, app, name.data(), name.size()));
    // Deleting by name removes the container itself, so even the name that worked before can no
    // longer be opened.
    EXPECT_EQ(COSRET_CONT_NOT_FOUND, api()->openContainer(dev(), &options, app, name.data(), name.size(), &opened));

    EXPECT_EQ(COSRET_OK, api()->deleteFile(dev(), &options, app, text("notes").data(), 5));
    EXPECT_EQ(COSRET_FILE_NOT_FOUND, api()->getFileInfo(dev(), &options, app, text("notes").data(), 5, &file));
    EXPECT_EQ(COSRET_OK, api()->clearSecureState(dev(), &options, app));
    EXPECT_EQ(COSRET_OK, api()->closeApplication(dev(), &options, app));
    EXPECT_EQ(hex("80 28 00 00 00 00 02 00 01"), engine.log.back());
    EXPECT_EQ(COSRET_OK, api()->deleteApplication(dev(), &options, text("APP").data(), 3));
    // The repeated delete shows that the first one really removed the application and that a
    // missing name is reported, not ignored.
    EXPECT_EQ(COSRET_APP_NOT_FOUND, api()->deleteApplication(dev(), &options, text("APP").data(), 3));
}

// One APDU per command on every line; the 6958 key's frame holds 8180 bytes of it.
// A certificate that makes the APDU one byte longer is refused there before anything
// is sent, and goes through on every other line.
TEST_P(SKFStorage, CommandsUpToTheLargestFrame) {
    const uint16_t app = makeApp();
    uint16_t container = 0;
    const Bytes name = text("big");
    ASSERT_EQ(COSRET_OK, api()->createContainer(dev(), &options, app, name.data(), name.size(), &container));
    engine.log.clear();
    // 80 4A 00 00 00 Lc Lc, then the ids (2 + 2), the kind and the length (4).
    constexpr size_t kOverhead = 7 + 9;
    // The largest APDU the limited frame takes and the next size up. With 8180 bytes the
    // certificates are 8180 - 16 = 8164 and 8165 bytes long.
    for (size_t apduLen : {size_t{kLovrixMaxApdu}, size_t{kLovrixMaxApdu + 1}}) {
        SCOPED_TRACE(apduLen);
        Bytes cert(apduLen - kOverhead);
        for (size_t i = 0; i < cert.size(); ++i) cert[i] = static_cast<uint8_t>(i * 7);
        const size_t before = engine.log.size();
        const COSRet rc = api()->importCertificate(dev(), &options, app, container, 1, cert.data(), cert.size());
        if (frameLimited(GetParam()) && apduLen > kLovrixMaxApdu) {
            EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, rc);
            // The refusal must come before sending: the log has not grown.
            EXPECT_EQ(before, engine.log.size());
            continue;
        }
        // The second round imports into the same container and kind as the first, so on keys
        // without the limit the longer certificate replaces the stored one.
        ASSERT_EQ(COSRET_OK, rc);
        ASSERT_EQ(before + 1, engine.log.size());
        EXPECT_EQ(apduLen, engine.log.back().size());
        // One byte of spare room, so an export that returned a byte too many would show in the
        // length and fail the comparison.
        Bytes back(cert.size() + 1);
        uint64_t len = back.size();
        ASSERT_EQ(COSRET_OK, api()->exportCertificate(dev(), &options, app, container, 1, back.data(), &len));
        EXPECT_EQ(cert, Bytes(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(len)));
    }
}

// Runs every test above once for each entry of kConformanceKeys. The entry's name becomes part of
// the test name, so GoogleTest needs it to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Conformance, SKFStorage, ::testing::ValuesIn(kConformanceKeys),
                         [](const ::testing::TestParamInfo<KeyKind>& p) { return std::string(p.param.name); });

}  // namespace
