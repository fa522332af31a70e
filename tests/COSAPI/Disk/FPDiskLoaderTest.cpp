// The fingerprint disk's boot loader (COS 23) through the function interface and on
// its object, against the loader simulator behind an emulated bulk-only USB disk: the
// handshake, the serial item, clearing, block writes, the firmware update with its
// erases, progress and switch, the three-image download, reading an image file, and
// the road from a disk (on an emulated SCSI node) sent to its loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "BulkOnlyModel.h"
#include "COSAPI.h"
#include "COSInstance.h"
#include "CommTime.h"
#include "DevAPI_FPDiskLoader.h"
#include "DiskSim.h"
#include "DiskSimLoader.h"
#include "DiskTestUtil.h"
#include "MassStorage_libusb.h"
#include "ScsiSim.h"
#include "UsbSim.h"

using namespace disktest;

namespace {

// Plays the host side of the boot loader's USB protocol against a simulator and compares the
// command blocks byte by byte. LoaderTest builds an emulated bulk-only disk whose model passes
// commands to DiskLoaderSim; open connects through COSAPI, and api fetches the loader object
// behind the open context for direct calls. Results are read in two places, the commands the model
// recorded and the flash and counters of the simulator. A test calls forget after open when the
// handshake should not count. The last test covers readFileData on plain streams, without a
// device.
Bytes cdb(const std::string& head) {
    Bytes c = hex(head);
    c.resize(16, 0);
    return c;
}

// The shift term makes neighbouring 256-byte pages differ; without it the pattern would repeat
// after 256 bytes. A byte 0x8000 further on is higher by 128, so a second 32 KiB block filled from
// the first does not compare equal.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
    return b;
}

// gtest builds a fresh testbed, simulator and device for each test. SetUp does not connect, so a
// test can prepare the simulator first.
class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fatal assertion ends SetUp, and gtest then leaves out the test body.
        ASSERT_TRUE(usbsim::UsbTestbed::available()) << "needs the umockdev preload library";
        CommUtil_SetTimeScale(20);  // the transport settles 100 ms at connect
        // The endpoint pair, 0x81 in and 0x02 out, must match the interface described below, or
        // the transport would address endpoints the model does not serve.
        model = std::make_shared<usbsim::BulkOnlyModel>(0x81, 0x02, loader.bulkOnlyTarget());
        usbsim::UsbDeviceConfig config;
        config.device.vendorId = TV_USB_VID_WOQ_LOADER;
        config.device.productId = 0x807A;
        config.device.interfaces = {usbsim::massStorageInterface(0, 0x81, 0x02)};
        disk = &bed.add(config, model);
        ctx.timeoutGiven = 1;
        ctx.timeoutMs = 5000;
    }

    // Runs after a failed body too, so it closes a context only if one was opened. The time scale
    // is not part of the fixture and goes back to 1 for the tests that follow.
    void TearDown() override {
        if (context) {
            EXPECT_EQ(COSAPI_DisConnect(context, &ctx), COSRET_OK);
        }
        CommUtil_SetTimeScale(1);
    }

    // Keeps the context in the fixture, where TearDown closes it; a refused connect leaves it
    // null.
    COSRet open() {
        _COSAPI_ENUM_ELEMENT element{};
        element.cosType = 23;
        const std::string path = disk->path(0);
        std::strncpy(element.devName, path.c_str(), sizeof element.devName - 1);
        return COSAPI_Connect(&element, &ctx, &context);
    }

    // The loader object of the open context, the commands it sent since the handshake.
    DevAPI_FPDiskLoader* api() { return dynamic_cast<DevAPI_FPDiskLoader*>(context->instance->m_devAPI); }
    void forget() {
        auto g = disk->lock();
        model->commands.clear();
    }
    // Returns a copy, so a test can examine the list after the lock is released and without later
    // commands changing it.
    std::vector<usbsim::BulkOnlyCommand> sent() {
        auto g = disk->lock();
        return model->commands;
    }
    // The caller must keep address plus n within the simulated flash.
    Bytes flash(uint32_t address, size_t n) {
        auto g = loader.lock();
        return Bytes(loader.flash.begin() + address, loader.flash.begin() + address + n);
    }

    usbsim::UsbTestbed bed;
    disksim::DiskLoaderSim loader;
    std::shared_ptr<usbsim::BulkOnlyModel> model;
    usbsim::UsbSimDevice* disk = nullptr;
    _cosDeviceContext ctx{};
    _COSAPIContext* context = nullptr;
};

// ---------------------------------------------------------------- connect and information

TEST_F(LoaderTest, ConnectsAfterTheHandshakeAndReadsTheSerialItem) {
    ASSERT_EQ(open(), COSRET_OK);
    ASSERT_NE(api(), nullptr);
    EXPECT_NE(dynamic_cast<BaseAPIEx_SimpleDisk*>(context->instance->m_baseAPI), nullptr);
    EXPECT_EQ(context->instance->m_fpAPI, nullptr);
    EXPECT_EQ(context->instance->m_authAPI, nullptr);
    auto c = sent();
    // The whole connect sends one command, the handshake, which asks for four bytes of answer.
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].commandBlock, cdb("FC C0 04 00 57 4F 51 00"));
    EXPECT_TRUE(c[0].toHost);
    EXPECT_EQ(c[0].dataLength, 4u);

    {
        auto g = loader.lock();
        loader.setSerial("WQ-2026-00042");
    }
    forget();
    _COSAPI_DevInfo info{};
    // 0x8, the serial, needs a read; 0x2, the COS type, is filled without one, hence the single
    // command.
    ASSERT_EQ(COSAPI_GetDeviceInfo(context, &ctx, 0x8 | 0x2, &info), COSRET_OK);
    EXPECT_STREQ(reinterpret_cast<const char*>(info.pbSerialNumber), "WQ-2026-00042");
    EXPECT_EQ(info.ucCOSType, 23);
    c = sent();
    ASSERT_EQ(c.size(), 1u);
    // Bytes 2 and 3 are the length and bytes 4 to 7 the address, lowest byte first, as in the
    // block writes: 0x20 bytes at 0x79000.
    EXPECT_EQ(c[0].commandBlock, cdb("FC C4 20 00 00 90 07 00"));
    EXPECT_EQ(c[0].dataLength, 32u);

    forget();
    // One item the loader lacks refuses the whole request, so not even the serial is read. An
    // empty mask succeeds and sends nothing.
    EXPECT_EQ(COSAPI_GetDeviceInfo(context, &ctx, 0x8 | 0x10, &info), COSRET_NOT_SUPPORTED);
    EXPECT_EQ(api()->getDeviceInfo(context->devHandle, &ctx, 0x10, &info), COSRET_NOT_SUPPORTED);
    EXPECT_EQ(api()->getDeviceInfo(context->devHandle, &ctx, 0, &info), COSRET_OK);
    EXPECT_TRUE(sent().empty());
}

// A closing zero must fit after the serial, so 31 bytes pass and 32 are refused. Length 0 is a
// valid, empty serial.
TEST_F(LoaderTest, SerialLengthByteDecidesWhatIsCopied) {
    ASSERT_EQ(open(), COSRET_OK);
    const struct {
        size_t length;
        COSRet expected;
    } rows[] = {{0, COSRET_OK}, {31, COSRET_OK}, {32, COSRET_BUFFER_TOO_SMALL}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.length);
        const std::string serial(row.length, 'S');
        {
            auto g = loader.lock();
            loader.setSerial(serial);
        }
        _COSAPI_DevInfo info{};
        // Makes the closing zero visible: with length 0, byte 0 has to change from 0x77 to 0.
        std::memset(info.pbSerialNumber, 0x77, sizeof info.pbSerialNumber);
        ASSERT_EQ(api()->getDeviceInfo(context->devHandle, &ctx, 0x8, &info), row.expected);
        if (row.expected == COSRET_OK) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.pbSerialNumber)), serial);
            EXPECT_EQ(info.pbSerialNumber[row.length], 0);
        }
    }
}

// The bulk-only transport fills a short answer with zeros to the four bytes asked for:
// the model text has no zero at its end, so a three-byte answer still differs.
TEST_F(LoaderTest, AHandshakeAnswerOtherThanTheModelTextRefusesTheConnection) {
    ASSERT_EQ(loader.model.size(), 4u);
    ASSERT_NE(loader.model[3], 0) << "the simulated model text must not end in a zero";
    const Bytes right = loader.model;
    // The second row flips the lowest bit of the last byte, so a comparison that stopped after
    // three bytes would let it through.
    const struct {
        const char* name;
        Bytes answer;
    } rows[] = {
        {"three bytes", Bytes(right.begin(), right.begin() + 3)},
        {"another model", {right[0], right[1], right[2], static_cast<uint8_t>(right[3] ^ 1)}},
        {"nothing", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        {
            auto g = loader.lock();
            loader.model = row.answer;
        }
        EXPECT_EQ(open(), COSRET_DEV_AUTH_FAIL);
        // A null context also means that the next round can connect again and TearDown has nothing
        // to close.
        EXPECT_EQ(context, nullptr);
    }
    {
        auto g = loader.lock();
        loader.model = right;
    }
    EXPECT_EQ(open(), COSRET_OK) << "each refused connection was closed again";
}

// The disk's clear sends it to its loader ("BOOTROM"); the loader is then opened as COS 23.
TEST_F(LoaderTest, ADiskSentToItsLoaderIsOpenedThere) {
    // The SCSI node joins the testbed the USB disk already uses, so both devices are present
    // together.
    scsisim::ScsiTestbed scsi(bed.umockdevTestbed());
    disksim::DiskSim fpdisk;
    scsisim::ScsiDeviceConfig config;
    config.model = "FP DISK";
    scsisim::ScsiSimDevice& node = scsi.add(config, fpdisk.scsiTarget());
    _COSAPI_ENUM_ELEMENT element{};
    element.cosType = 177;  // the plain disk: no channel key needed
    std::strncpy(element.devName, node.node().c_str(), sizeof element.devName - 1);
    _COSAPIContext* diskContext = nullptr;
    ASSERT_EQ(COSAPI_Connect(&element, &ctx, &diskContext), COSRET_OK);
    // The same function has two effects: on the disk it requests the boot loader, on the loader
    // further down it erases. The disk's context must still close normally afterwards.
    EXPECT_EQ(COSAPI_FPModule_ClearCOS(diskContext, &ctx), COSRET_OK);
    {
        auto g = fpdisk.lock();
        EXPECT_TRUE(fpdisk.inBootRom);
    }
    EXPECT_EQ(COSAPI_DisConnect(diskContext, &ctx), COSRET_OK);

    ASSERT_EQ(open(), COSRET_OK);
    ASSERT_EQ(COSAPI_FPModule_ClearCOS(context, &ctx), COSRET_OK);
    auto g = loader.lock();
    EXPECT_EQ(loader.clears, 1u);
}

// ---------------------------------------------------------------- clearing and blocks

TEST_F(LoaderTest, ClearThroughTheFunctionInterfaceIsOneEraseCommandWithoutData) {
    ASSERT_EQ(open(), COSRET_OK);
    {
        auto g = loader.lock();
        // Programmed bytes, so the 0xFF found at 0x2FFF afterwards comes from the erase.
        std::fill(loader.flash.begin(), loader.flash.begin() + 0x3000, 0x00);
    }
    forget();
    ASSERT_EQ(COSAPI_FPModule_ClearCOS(context, &ctx), COSRET_OK);
    auto c = sent();
    ASSERT_EQ(c.size(), 1u);
    // This clear has 02 in byte 8, where the erases of an update have 00.
    EXPECT_EQ(c[0].commandBlock, cdb("FC C3 00 00 00 00 00 00 02 00"));
    EXPECT_FALSE(c[0].toHost);
    EXPECT_EQ(c[0].dataLength, 0u);
    auto g = loader.lock();
    EXPECT_EQ(loader.clears, 1u);
    EXPECT_EQ(loader.flash[0x2FFF], 0xFF);
}

// One image and the blocks it must be cut into; an empty list means that nothing may be sent.
struct BlockCase {
    const char* name;
    uint64_t length;
    uint64_t address;
    std::vector<std::string> heads;  // the CDB of each block, zero-filled to 16
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class LoaderBlockTest : public LoaderTest, public ::testing::WithParamInterface<BlockCase> {};

// The image is cut at 0x8000 bytes and the address advances with it: 0x8001 bytes at 0x1000 become
// 0x8000 bytes at 0x1000 and 1 byte at 0x9000.
TEST_P(LoaderBlockTest, AnImageGoesOutInBlocksOfAtMost32KiB) {
    const BlockCase& c = GetParam();
    ASSERT_EQ(open(), COSRET_OK);
    forget();
    // The empty case still makes one byte, so the pointer is valid and the length of zero alone
    // decides.
    const Bytes image = pattern(c.length ? c.length : 1, 0x21);
    ASSERT_EQ(api()->downloadCOSFile(context->devHandle, &ctx, image.data(), c.length, c.address), COSRET_OK);
    auto sentNow = sent();
    ASSERT_EQ(sentNow.size(), c.heads.size());
    uint64_t offset = 0;
    for (size_t i = 0; i < sentNow.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sentNow[i].commandBlock, cdb(c.heads[i]));
        EXPECT_FALSE(sentNow[i].toHost);
        const uint64_t n = sentNow[i].dataOut.size();
        // Walks the image by the sizes really sent, so a gap, an overlap or a wrong order shows at
        // the block where it starts.
        EXPECT_EQ(sentNow[i].dataOut, Bytes(image.begin() + static_cast<long>(offset),
                                            image.begin() + static_cast<long>(offset + n)));
        offset += n;
    }
    EXPECT_EQ(offset, c.length);
    if (c.length) {
        EXPECT_EQ(flash(static_cast<uint32_t>(c.address), c.length),
                  Bytes(image.begin(), image.begin() + static_cast<long>(c.length)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, LoaderBlockTest,
    ::testing::Values(BlockCase{"TenBytes", 10, 0x12345, {"FC C5 0A 00 45 23 01 00"}},
                      BlockCase{"OneFullBlock", 0x8000, 0x1000, {"FC C5 00 80 00 10 00 00"}},
                      BlockCase{"OneByteMore", 0x8001, 0x1000, {"FC C5 00 80 00 10 00 00", "FC C5 01 00 00 90 00 00"}},
                      BlockCase{"Empty", 0, 0x1000, {}}),
    [](const ::testing::TestParamInfo<BlockCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- update and download

TEST_F(LoaderTest, UpdateErasesThenWritesBothImagesAndSwitchesWithProgressEndingAt100) {
    ASSERT_EQ(open(), COSRET_OK);
    // One full block and a rest of 0x123 bytes, while the second image fits in one block; that
    // makes the 2 + 1 writes counted below.
    const Bytes first = pattern(0x8000 + 0x123, 0x11);
    const Bytes second = pattern(0x2345, 0x5A);
    const uint32_t firstAt = 0x0, secondAt = 0x18000;
    {
        // Programmed flash: only an erase lets the images read back as written.
        auto g = loader.lock();
        // 0x21000 is 33 steps of 0x1000, the range the loop of erases below covers. The second
        // image ends at 0x1A345, inside it.
        std::fill(loader.flash.begin(), loader.flash.begin() + 0x21000, 0x00);
    }
    forget();
    std::vector<uint64_t> progress;
    auto record = [](void* p, uint64_t percent) { static_cast<std::vector<uint64_t>*>(p)->push_back(percent); };
    ASSERT_EQ(api()->updateCOS(context->devHandle, &ctx, {first.data(), first.size(), firstAt},
                               {second.data(), second.size(), secondAt}, record, &progress, 2),
              COSRET_OK);

    const auto c = sent();
    ASSERT_EQ(c.size(), 34u + 2 + 1 + 1);
    // The first erase goes to 0x7F000, outside the range of the images; the 33 from address 0
    // upwards follow.
    EXPECT_EQ(c[0].commandBlock, cdb("FC C3 00 00 00 F0 07 00 00 00"));
    for (uint32_t i = 0; i < 33; ++i) {
        Bytes expected = cdb("FC C3 00 00");
        // The low address byte is 0 and i is split over the next two. For i = 17 the address is
        // 0x11000, giving 0x10 in byte 5 and 0x01 in byte 6; for the last, 32, it is 0x20000,
        // giving 0x00 and 0x02.
        expected[5] = static_cast<uint8_t>(i << 4 & 0xF0);  // i * 0x1000, low byte first
        expected[6] = static_cast<uint8_t>(i >> 4);
        EXPECT_EQ(c[1 + i].commandBlock, expected) << i;
    }
    EXPECT_EQ(c[34].commandBlock, cdb("FC C5 00 80 00 00 00 00"));
    EXPECT_EQ(c[35].commandBlock, cdb("FC C5 23 01 00 80 00 00"));
    EXPECT_EQ(c[36].commandBlock, cdb("FC C5 45 23 00 80 01 00"));
    EXPECT_EQ(c[37].commandBlock, cdb("FC C1 00 00 00 00"));

    EXPECT_EQ(flash(firstAt, first.size()), first);
    EXPECT_EQ(flash(secondAt, second.size()), second);
    {
        auto g = loader.lock();
        EXPECT_EQ(loader.switches, 1u);
        EXPECT_EQ(loader.overprogrammed, 0u);
    }
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(), 0u);
    EXPECT_EQ(progress.back(), 100u);
    // Repeated values are allowed, a step back is not.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_LT(progress[progress.size() - 2], 100u) << "100 only once the switch has gone";
}

// The function interface carries one image where updateCOS wants two and downloadCOS three. The
// last argument of updateCOS must be 2, and an empty image is refused. The check has to come
// before the first erase, so that a refused call leaves the flash as it was.
TEST_F(LoaderTest, UpdatesTheLoaderCannotTakeSendNothing) {
    ASSERT_EQ(open(), COSRET_OK);
    forget();
    const Bytes image = pattern(64, 1);
    const FPDiskLoaderImage some{image.data(), image.size(), 0}, none{nullptr, 0, 0};
    EXPECT_EQ(COSAPI_FPModule_UpdateCOS(context, &ctx, image.data(), image.size(), nullptr, nullptr),
              COSRET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_FPModule_DownloadCOS(context, &ctx, image.data(), image.size(), nullptr, nullptr),
              COSRET_ARGUMENTBAD);
    EXPECT_EQ(api()->updateCOS(context->devHandle, &ctx, some, some, nullptr, nullptr, 1), COSRET_ARGUMENTBAD);
    EXPECT_EQ(api()->updateCOS(context->devHandle, &ctx, some, none, nullptr, nullptr, 2), COSRET_ARGUMENTBAD);
    EXPECT_EQ(api()->downloadCOS(context->devHandle, &ctx, some, some, none), COSRET_ARGUMENTBAD);
    EXPECT_TRUE(sent().empty());
}

TEST_F(LoaderTest, AFailingEraseEndsTheUpdateWithoutBlocksOrSwitch) {
    ASSERT_EQ(open(), COSRET_OK);
    forget();
    {
        // The fifth command's status says it failed.
        auto g = disk->lock();
        auto count = std::make_shared<int>(0);
        // The counter is shared so that copies of the callback go on counting together. It is
        // installed after open, so the handshake is not counted. Byte 12 of the bulk-only status
        // wrapper is the status, and 1 means the command failed.
        model->editStatus = [count](std::vector<uint8_t>& csw) {
            if (++*count == 5) csw[12] = 1;
        };
    }
    const Bytes image = pattern(100, 3);
    EXPECT_NE(api()->updateCOS(context->devHandle, &ctx, {image.data(), image.size(), 0},
                               {image.data(), image.size(), 0x1000}, nullptr, nullptr, 2),
              COSRET_OK);
    const auto c = sent();
    // The failed erase is the last command: it is not repeated and nothing follows it.
    ASSERT_EQ(c.size(), 5u);
    for (const auto& x : c) EXPECT_EQ(x.commandBlock[1], 0xC3);
    auto g = loader.lock();
    EXPECT_EQ(loader.switches, 0u);
}

// The images go out in argument order, not by address, so 0x40000 comes before 0. Three blocks and
// the switch make four commands.
TEST_F(LoaderTest, DownloadWritesThreeImagesInOrderWithoutErasingThenSwitches) {
    ASSERT_EQ(open(), COSRET_OK);
    forget();
    const Bytes a = pattern(0x10, 1), b = pattern(0x8000, 2), d = pattern(0x20, 3);
    ASSERT_EQ(api()->downloadCOS(context->devHandle, &ctx, {a.data(), a.size(), 0x40000}, {b.data(), b.size(), 0x0},
                                 {d.data(), d.size(), 0x60000}),
              COSRET_OK);
    const auto c = sent();
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0].commandBlock, cdb("FC C5 10 00 00 00 04 00"));
    EXPECT_EQ(c[1].commandBlock, cdb("FC C5 00 80 00 00 00 00"));
    EXPECT_EQ(c[2].commandBlock, cdb("FC C5 20 00 00 00 06 00"));
    EXPECT_EQ(c[3].commandBlock, cdb("FC C1 00 00 00 00"));
    EXPECT_EQ(flash(0x40000, a.size()), a);
    EXPECT_EQ(flash(0x0, b.size()), b);
    EXPECT_EQ(flash(0x60000, d.size()), d);
}

// ---------------------------------------------------------------- image files

// A stream that says it is `size` bytes long but ends after `yields`.
struct ShortFile {
    long size;
    long yields;
    long at = 0;
};

// Wraps the struct in a stream with glibc's fopencookie. No close callback is set, so fclose
// leaves the struct alone; it belongs to the caller and must outlive the stream.
FILE* shortFile(ShortFile* f) {
    cookie_io_functions_t io{};
    io.read = [](void* c, char* buf, size_t n) -> ssize_t {
        auto* s = static_cast<ShortFile*>(c);
        // Negative after a seek to the end: with size 100 and 10 readable bytes it is -90, and the
        // read returns 0, the end of the file.
        const long left = s->yields - s->at;
        const size_t k = left > 0 ? std::min(n, static_cast<size_t>(left)) : 0;
        std::memset(buf, 'x', k);
        s->at += static_cast<long>(k);
        return static_cast<ssize_t>(k);
    };
    io.seek = [](void* c, off64_t* offset, int whence) -> int {
        auto* s = static_cast<ShortFile*>(c);
        // SEEK_END counts from the claimed size, so measuring the stream gives 100. The new
        // position must also go back through offset, as fopencookie requires.
        s->at = whence == SEEK_END ? s->size + *offset : whence == SEEK_SET ? *offset : s->at + *offset;
        *offset = s->at;
        return 0;
    };
    return fopencookie(f, "r", io);
}

// The length works both ways: with a null buffer it returns the file size, with too little room it
// returns the size needed along with the refusal, and otherwise it states the room for the read.
TEST(FPDiskLoaderFile, ReadsAWholeFileAndRefusesShortRoomAndShortFiles) {
    const Bytes content = pattern(3000, 9);
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), file), content.size());
    uint64_t length = 0;
    EXPECT_EQ(DevAPI_FPDiskLoader::readFileData(file, nullptr, &length), COSRET_OK);
    EXPECT_EQ(length, content.size());
    Bytes buffer(content.size(), 0);
    length = content.size() - 1;
    EXPECT_EQ(DevAPI_FPDiskLoader::readFileData(file, buffer.data(), &length), COSRET_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, content.size());
    length = buffer.size();
    // The stream stood at its end after fwrite and has been measured since, so a full read depends
    // on readFileData going back to the start itself.
    EXPECT_EQ(DevAPI_FPDiskLoader::readFileData(file, buffer.data(), &length), COSRET_OK);
    EXPECT_EQ(buffer, content);
    EXPECT_EQ(DevAPI_FPDiskLoader::readFileData(nullptr, buffer.data(), &length), COSRET_ARGUMENTBAD);
    EXPECT_EQ(DevAPI_FPDiskLoader::readFileData(file, buffer.data(), nullptr), COSRET_ARGUMENTBAD);
    std::fclose(file);

    ShortFile cookie{100, 10};
    FILE* shorter = shortFile(&cookie);
    ASSERT_NE(shorter, nullptr);
    Bytes room(100);
    length = room.size();
    // 100 bytes announced and 10 delivered: a short read is an error, not a shorter success.
    EXPECT_EQ(DevAPI_FPDiskLoader::readFileData(shorter, room.data(), &length), COSRET_IN_DATA_INVALID);
    std::fclose(shorter);
}

}  // namespace
