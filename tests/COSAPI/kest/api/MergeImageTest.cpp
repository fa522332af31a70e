// The merge enroll's helpers beside its press logic: the matching context a press leaves
// without a returned orientation image, CreateM, and the placement of an aligned image
// into a mosaic (FPMergeImage and the mosaic it darkens).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FPMatchLib.h"
#include "ScriptedAlgorithm.h"
#include "VFContext.h"
#include "mem.h"

namespace {

using scripted::Press;

class MergeEnrollContext : public ::testing::Test {
protected:
    void SetUp() override {
        scripted::Reset();
        ASSERT_EQ(kest_init(13728, 16, 15, &ctx_), 0);
        ASSERT_EQ(kest_enroll_init(ctx_, 0, &etx_), 0);
        d_ = static_cast<DrovanContext*>(ctx_);
    }
    void TearDown() override { kest_enroll_free(etx_); }
    TEnrollContext* E() { return static_cast<P_EnrollContext*>(etx_)->enroll_ctx; }
    int Feed(const Press& p) {
        std::vector<uint8_t> f = scripted::Frame(p, d_->width, d_->height);
        return kest_enroll_update(etx_, f.data());
    }
    void* ctx_ = nullptr;
    void* etx_ = nullptr;
    DrovanContext* d_ = nullptr;
};

TEST_F(MergeEnrollContext, EveryPressClearsTheReturnedOrientImage) {
    EXPECT_EQ(E()->VFctx, GetVFContext());
    std::unique_ptr<VFContext, int32_t (*)(VFContext*)> own(VFCreateContext(), VFFreeContext);
    E()->VFctx = own.get();
    uint8_t orient[4];
    // A refused press, a kept one, a redundant one: each ends with the pointer cleared.
    for (const Press& p : {Press{0x10, 109, 0, 0}, Press{0x10, 120, 0, 0}, Press{0x20, 120, 0, 40}}) {
        own->ExtractionParams.ReturnOrientImage = orient;
        Feed(p);
        EXPECT_EQ(own->ExtractionParams.ReturnOrientImage, nullptr) << int(p.id) << "," << int(p.quality);
    }
}

TEST_F(MergeEnrollContext, CreateMAnswersFalseAndChangesNothing) {
    EXPECT_FALSE(CreateM(nullptr));
    EXPECT_FALSE(CreateM(E()));   // nothing selected yet
    for (const Press& p : {Press{0x10, 120, 0, 0}, Press{0x11, 120, 0, 40}, Press{0x12, 120, 0, 80}}) Feed(p);
    ASSERT_EQ(E()->m_SelectCount, 3);
    const std::vector<uint8_t> merged(E()->MergeTemplate, E()->MergeTemplate + E()->m_EnrollTemplateSize);
    std::vector<std::vector<uint8_t>> selected;
    for (int i = 0; i < 3; ++i)
        selected.emplace_back(E()->Select[i]->m_feat, E()->Select[i]->m_feat + E()->Select[i]->m_feat_size);
    EXPECT_FALSE(CreateM(E()));
    EXPECT_EQ(std::vector<uint8_t>(E()->MergeTemplate, E()->MergeTemplate + E()->m_EnrollTemplateSize), merged);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(std::vector<uint8_t>(E()->Select[i]->m_feat, E()->Select[i]->m_feat + E()->Select[i]->m_feat_size),
                  selected[size_t(i)]);
}

// A 40 x 30 grey image, white with a dark 10 x 10 square at columns 10..19, rows 10..19,
// aligned at its centre (20, 15): the canvas is 41 pixels square (20 to the left edge)
// and the square lands on canvas rows 15..24, columns 10..19.
struct Placement {
    TFPData_Lite verify{};
    TFPData_Lite map{};
    TMatchDetail md{};
    std::vector<uint8_t> img = std::vector<uint8_t>(40 * 30, 255);
    Placement() {
        verify.m_width = 40;
        verify.m_height = 30;
        for (int y = 10; y < 20; ++y)
            for (int x = 10; x < 20; ++x) img[size_t(y) * 40 + x] = 40;
        md.cx = 20;
        md.cy = 15;
        map.m_dx = 0;
        map.m_width = 255;
    }
    // Mosaic rows of 255, 200, 100 and 10 in turn; what the placement darkened, as a mask.
    std::vector<uint8_t> Place(int ratio, int height, std::vector<uint8_t>* mosaicOut = nullptr) {
        std::vector<uint8_t> mosaic(size_t(256) * height);
        const uint8_t levels[4] = {255, 200, 100, 10};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 256; ++x) mosaic[size_t(y) * 256 + x] = levels[y % 4];
        EXPECT_TRUE(FPMergeImageInto(&verify, img.data(), &md, &map, ratio, mosaic.data(), height));
        std::vector<uint8_t> changed(mosaic.size());
        for (size_t i = 0; i < mosaic.size(); ++i) changed[i] = mosaic[i] != levels[(i / 256) % 4];
        if (mosaicOut) *mosaicOut = mosaic;
        return changed;
    }
};

bool Box(int y, int x, int y0, int y1, int x0, int x1) { return y >= y0 && y <= y1 && x >= x0 && x <= x1; }

TEST(MergeImage, CanvasSideFromTheFarthestEdge) {
    Placement p;
    EXPECT_EQ(FPMergeImageCanvasSide(&p.verify, &p.md), 41);
    p.md.cx = 0;
    p.md.cy = 29;
    EXPECT_EQ(FPMergeImageCanvasSide(&p.verify, &p.md), 79);
    EXPECT_EQ(FPMergeImageCanvasSide(nullptr, &p.md), 0);
    EXPECT_EQ(FPMergeImageCanvasSide(&p.verify, nullptr), 0);
}

TEST(MergeImage, DarkensTheMosaicUnderThePlacedRidges) {
    Placement p;
    std::vector<uint8_t> mosaic;
    const std::vector<uint8_t> changed = p.Place(1024, 41, &mosaic);
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 256; ++x) {
            const uint8_t v = mosaic[size_t(y) * 256 + x];
            if (!Box(y, x, 15, 24, 10, 19)) {
                ASSERT_FALSE(changed[size_t(y) * 256 + x]) << y << "," << x;
                continue;
            }
            switch (y % 4) {
            case 0: EXPECT_EQ(v, 128); break;   // above 220: 128
            case 1: EXPECT_EQ(v, 200); break;   // 129..220: kept
            case 2: EXPECT_EQ(v, 84); break;    // 16..128: 16 darker
            default: EXPECT_EQ(v, 10); break;   // below 16: kept
            }
        }
}

TEST(MergeImage, ShiftColumnsTurnAndScale) {
    struct Row {
        const char* name;
        int rotation, dx, dy, mapDx, mapWidth, ratio;
        int y0, y1, x0, x1;   // the darkened box
    } rows[] = {
        {"shifted", 0, 3, -2, 0, 255, 1024, 13, 22, 13, 22},
        {"map columns", 0, 0, 0, 12, 4, 1024, 15, 24, 12, 15},
        {"half turn", 120, 0, 0, 0, 255, 1024, 16, 25, 21, 30},
        {"mosaic edge", 0, 240, 0, 0, 256, 1024, 15, 24, 250, 255},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Placement p;
        p.md.Rotation = r.rotation;
        p.md.dx = r.dx;
        p.md.dy = r.dy;
        p.map.m_dx = int16_t(r.mapDx);
        p.map.m_width = uint8_t(r.mapWidth > 255 ? 255 : r.mapWidth);
        if (r.mapWidth > 255) p.map.m_dx = 1;
        const std::vector<uint8_t> changed = p.Place(r.ratio, 41);
        int wrong = 0;
        for (int y = 0; y < 41; ++y)
            for (int x = 0; x < 256; ++x)   // rows of 200 and 10 never change
                wrong += changed[size_t(y) * 256 + x] != (y % 2 == 0 && Box(y, x, r.y0, r.y1, r.x0, r.x1));
        EXPECT_EQ(wrong, 0);
    }
    // Halved: the square is about half as wide, inside the first half of the canvas.
    Placement p;
    const std::vector<uint8_t> changed = p.Place(512, 41);
    int n = 0;
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 256; ++x)
            if (changed[size_t(y) * 256 + x]) {
                ++n;
                EXPECT_TRUE(Box(y, x, 6, 13, 4, 10)) << y << "," << x;
            }
    EXPECT_GE(n, 8);
    // A mosaic lower than the canvas is written only inside; the own-buffer form writes
    // nothing the caller sees.
    p.Place(1024, 18);
    FPMergeImage(&p.verify, p.img.data(), &p.md, &p.map, 512);
    FPMergeImage(nullptr, p.img.data(), &p.md, &p.map, 512);
}

}  // namespace
