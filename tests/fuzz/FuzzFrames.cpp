// The frames around module and key replies: the HID report assembler, the tagged
// frame, the cascade assembler and the serial sync hunt. Every assembler writes into
// a heap block of exactly the room it was given.
#include <cstring>
#include <memory>

#include "CascadeFrame.h"
#include "CmdProtocal_SerialFPModule.h"
#include "FuzzTargets.h"
#include "HIDReport.h"
#include "SerialSync.h"
#include "TaggedFrame.h"

namespace {

const uint8_t kPrefix[4] = {'T', 'V', 'D', 'R'};

}  // namespace

// First byte: bit 0 the report id, bit 1 the "TVDR" prefix, bits 2-3 the report size,
// bits 4-5 the room. Then the reports, as TvFuzz_ForEachPiece cuts them.
int TvFuzz_HIDReport(const uint8_t* data, size_t size) {
    TvFuzz_Quiet();
    if (size == 0) return 0;
    static const uint64_t kSizes[] = {64, 16, 7, 65};
    static const uint64_t kRooms[] = {HIDREPORT_MAX_FRAME, 100, 10, 0};
    const uint8_t pick = data[0];
    HIDReportLayout layout{};
    layout.outPrefix = kPrefix;
    layout.outPrefixLen = sizeof kPrefix;
    layout.inPrefix = (pick & 2) ? kPrefix : nullptr;
    layout.inPrefixLen = (pick & 2) ? sizeof kPrefix : 0;
    layout.reportIdPos = layout.inPrefixLen;
    layout.reportIdFlag = pick & 1;
    layout.reportId = 0xC0;
    layout.reportSize = kSizes[(pick >> 2) & 3];
    const uint64_t room = kRooms[(pick >> 4) & 3];
    std::unique_ptr<uint8_t[]> buf(new uint8_t[room]);
    HIDReportAssembler assembler(layout, buf.get(), room);
    bool finished = false;
    uint64_t fed = 0;
    uint64_t announced = 0;
    TvFuzz_ForEachPiece(data + 1, size - 1, [&](const uint8_t* report, size_t len) {
        // The length field of the frame's first report, as the assembler should read it.
        if (assembler.taken() == 0) {
            const uint64_t at = layout.inPrefixLen + layout.reportIdFlag;
            if (len >= at + 2) announced = static_cast<uint64_t>(report[at]) << 8 | report[at + 1];
        }
        bool done = false;
        const COSRet rc = assembler.feed(report, len, &done);
        ++fed;
        TvFuzz_Check(assembler.length() <= room && assembler.taken() <= fed);
        if (finished) {
            // An ended assembly takes nothing more.
            TvFuzz_Check(rc == COSRET_ARGUMENTBAD && !done);
            return false;
        }
        if (done) {
            TvFuzz_Check(rc == COSRET_OK && assembler.length() == announced);
            finished = true;
        } else if (rc != COSRET_OK) {
            finished = true;
        }
        return true;
    });
    return 0;
}

// First byte: the tag's length (0 to 5 bytes of "TVDR" C0). Then the frame.
int TvFuzz_TaggedFrame(const uint8_t* data, size_t size) {
    TvFuzz_Quiet();
    if (size == 0) return 0;
    const uint64_t tagLen = data[0] % (sizeof g_TaggedFrameTag + 1);
    const uint8_t* in = data + 1;
    const uint64_t count = size - 1;
    const uint8_t* body = nullptr;
    uint64_t bodyLen = 0;
    if (TaggedFrame_Parse(g_TaggedFrameTag, tagLen, in, count, &body, &bodyLen) == COSRET_OK) {
        TvFuzz_Check(count >= tagLen + TAGGEDFRAME_LEN_FIELD && std::memcmp(in, g_TaggedFrameTag, tagLen) == 0);
        TvFuzz_Check(body == in + tagLen + TAGGEDFRAME_LEN_FIELD && bodyLen <= count - tagLen - TAGGEDFRAME_LEN_FIELD);
    }
    return 0;
}

// First byte: the room (bits 0-1). Then the pieces, as TvFuzz_ForEachPiece cuts them.
int TvFuzz_CascadeFrame(const uint8_t* data, size_t size) {
    TvFuzz_Quiet();
    if (size == 0) return 0;
    static const uint64_t kRooms[] = {102400, 7, 60, 300};
    const uint64_t room = kRooms[data[0] & 3];
    const CascadeConfig cfg = CascadeConfig_Default();
    std::unique_ptr<uint8_t[]> buf(new uint8_t[room]);
    CascadeAssembler assembler(cfg, buf.get(), room);
    bool finished = false;
    TvFuzz_ForEachPiece(data + 1, size - 1, [&](const uint8_t* piece, size_t len) {
        bool done = false;
        const COSRet rc = assembler.feed(piece, len, &done);
        TvFuzz_Check(assembler.length() <= room);
        if (finished) {
            TvFuzz_Check(rc == COSRET_ARGUMENTBAD && !done);
            return false;
        }
        if (done) {
            // A tagged frame whose length field names the data that follow it.
            const uint8_t* f = assembler.frame();
            const uint64_t n = assembler.length();
            TvFuzz_Check(rc == COSRET_OK && n >= CASCADE_FRAME_HEAD &&
                         std::memcmp(f, cfg.lastHeader, sizeof cfg.lastHeader) == 0);
            TvFuzz_Check((static_cast<uint64_t>(f[5]) << 8 | f[6]) == n - CASCADE_FRAME_HEAD);
        }
        if (done || rc != COSRET_OK) finished = true;
        return true;
    });
    return 0;
}

// First byte: the false starts allowed (1 to 64). Then the byte stream.
int TvFuzz_SerialSync(const uint8_t* data, size_t size) {
    TvFuzz_Quiet();
    if (size == 0) return 0;
    const uint32_t allowed = 1 + data[0] % 64;
    static CmdProtocal_SerialFPModule framing;
    uint64_t syncLen = 0;
    TvFuzz_Check(framing.getSyncByteLen(&syncLen) == COSRET_OK);
    SerialSyncHunter hunter(syncLen, [](uint8_t b, uint64_t pos) { return framing.checkSyncByte(b, pos); }, allowed);
    SerialSyncHunter::Step last = SerialSyncHunter::SYNC_MORE;
    for (size_t i = 1; i < size; ++i) {
        const SerialSyncHunter::Step step = hunter.feed(data[i]);
        TvFuzz_Check(hunter.restarts() <= allowed && hunter.syncLen() == syncLen);
        // Found and given up are for good.
        if (last != SerialSyncHunter::SYNC_MORE) TvFuzz_Check(step == last);
        if (step == SerialSyncHunter::SYNC_FOUND)
            TvFuzz_Check(framing.checkSyncBytes(hunter.syncBytes(), hunter.syncLen()) == COSRET_OK);
        last = step;
    }
    return 0;
}
