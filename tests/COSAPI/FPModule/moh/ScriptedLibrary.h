// A scripted algorithm library for the host-matching classes (installed through
// MOHAlgorithm_SetForTest): press results, final templates, extraction results,
// scores and image measures come from the script, and every call is logged.
//
// A frame is known by its first byte (the press id). The probe extracted from a frame
// is 'P', id; a stored template's first byte names its finger, and the score of a
// probe against a template comes from `scores` (finger, id) (0 when absent). With
// `learn` set, every match appends the byte 'L' to the candidate's template.
#pragma once
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "MOHAlgorithm.h"
#include "drovan.h"
#include "image_intensity.h"

namespace mohtest {

struct LibraryScript {
    std::deque<int> pressResults;            // kest_enroll_update, default 1
    std::deque<int> finalResults;            // kest_enroll_final, default 0
    std::vector<uint8_t> finalTemplate = {'F', 1, 2, 3};
    int initResult = 0;
    int enrollInitResult = 0;
    int extractResult = 0;
    std::map<std::pair<int, int>, int> scores;  // (template finger, probe id) -> score
    bool learn = false;
    int learnedLength = -1;                  // >= 0: kest_match reports this length instead

    // Image measures; when `measuresFromImage` is set the measures are taken from
    // image bytes 1..4 (corner, amplitude / 10, wp, bp) and image byte 6 is the mean,
    // so a scripted frame carries its own verdict. The ridge test answers `ridge`.
    bool measuresFromImage = false;
    P_ImageQty measures{4, 2000, 5, 1, 256, 120};
    int ridge = 1;
    bool convertIsIdentity = true;

    // What happened.
    std::vector<std::string> log;
    std::vector<int> pressIds;               // frames fed to the enroll
    std::vector<std::vector<uint8_t>> judged; // images the measures were taken of
    int handlesMade = 0, handlesFreed = 0, handlesFinished = 0;
    std::vector<const unsigned char*> backgrounds;
    std::vector<int> gains;
    std::vector<DrovanContext> contexts;     // one per init, kept alive
};

inline LibraryScript& Script() {
    static LibraryScript s;
    return s;
}

namespace scriptedlib {

inline int areaWidth(int area) { return area == 13728 ? 144 : area == 25600 ? 160 : 96; }
inline int areaHeight(int area) { return area == 13728 ? 64 : area == 25600 ? 160 : 112; }

inline DrovanContext* contextFor(int area) {
    static DrovanContext contexts[3];
    DrovanContext* d = &contexts[area == 13728 ? 0 : area == 25600 ? 1 : 2];
    *d = DrovanContext{};
    d->raw_width = areaWidth(area);
    d->raw_height = areaHeight(area);
    d->image_type = area;
    return d;
}

struct Handle {
    int id;
    bool live;
};

inline int init(int area, int maxCount, int minCount, void** ctx) {
    Script().log.push_back("init " + std::to_string(area) + " " + std::to_string(maxCount) + " " +
                           std::to_string(minCount));
    if (Script().initResult) return Script().initResult;
    *ctx = contextFor(area);
    return 0;
}
inline int enrollInit(void*, int bound, void** etx) {
    Script().log.push_back("enroll_init " + std::to_string(bound));
    if (Script().enrollInitResult) return Script().enrollInitResult;
    *etx = new Handle{++Script().handlesMade, true};
    return 0;
}
inline int enrollUpdate(void* etx, unsigned char* image) {
    (void)etx;
    Script().pressIds.push_back(image[0]);
    Script().log.push_back("update " + std::to_string(image[0]));
    if (Script().pressResults.empty()) return 1;
    const int r = Script().pressResults.front();
    Script().pressResults.pop_front();
    return r;
}
inline int enrollFinal(void* etx, unsigned char* feature, int* len) {
    int r = 0;
    if (!Script().finalResults.empty()) {
        r = Script().finalResults.front();
        Script().finalResults.pop_front();
    }
    Script().log.push_back("final " + std::to_string(r));
    if (r != 0) return r;
    std::memcpy(feature, Script().finalTemplate.data(), Script().finalTemplate.size());
    *len = static_cast<int>(Script().finalTemplate.size());
    ++Script().handlesFinished;
    delete static_cast<Handle*>(etx);
    return 0;
}
inline int enrollFree(void* etx) {
    Script().log.push_back("enroll_free");
    if (etx) {
        ++Script().handlesFreed;
        delete static_cast<Handle*>(etx);
    }
    return 0;
}
inline int extract(void*, unsigned char* image, unsigned char* feature, int* len, int* quality) {
    Script().log.push_back("extract " + std::to_string(image[0]));
    *quality = 100;
    if (Script().extractResult) return Script().extractResult;
    feature[0] = 'P';
    feature[1] = image[0];
    *len = 2;
    return 0;
}
inline int match(void*, unsigned char* probe, unsigned char* feature, int* len) {
    const int finger = feature[0];
    auto it = Script().scores.find({finger, probe[1]});
    const int score = it == Script().scores.end() ? 0 : it->second;
    Script().log.push_back("match " + std::to_string(finger) + " " + std::to_string(score));
    if (score > 0 && Script().learn) feature[(*len)++] = 'L';
    if (score > 0 && Script().learnedLength >= 0) *len = Script().learnedLength;
    return score;
}
inline int begin(void*) {
    Script().log.push_back("begin");
    return 0;
}
inline int end(void*) {
    Script().log.push_back("end");
    return 0;
}
inline void convert(unsigned char* raw, unsigned char* bkg, int gain) {
    Script().backgrounds.push_back(bkg);
    Script().gains.push_back(gain);
    if (!Script().convertIsIdentity) MOHAlgorithm_Library().intensityToImage(raw, bkg, gain);
}
inline int32_t average(uint8_t* image, int32_t, int32_t, int32_t, int32_t) {
    return Script().measuresFromImage ? image[6] : Script().measures.avg;
}
inline int32_t isFP(uint8_t* image, int32_t w, int32_t h, int32_t* bp, int32_t* wp, int32_t* amplitude, int32_t*,
                    int32_t*, int32_t* corner) {
    Script().judged.emplace_back(image, image + w * h);
    P_ImageQty q = Script().measures;
    if (Script().measuresFromImage) {
        q.corner = image[1];
        q.amplitude = image[2] * 10;
        q.wp = image[3];
        q.bp = image[4];
    }
    *bp = q.bp;
    *wp = q.wp;
    *amplitude = q.amplitude;
    *corner = q.corner;
    return q.score;
}
inline int ridgeTest(unsigned char* crop, int, int) {
    (void)crop;
    return Script().ridge;
}

inline const MOHAlgorithm& Table() {
    static const MOHAlgorithm table = {init,  enrollInit, enrollUpdate, enrollFinal, enrollFree, extract, match,
                                       begin, end,        convert,      average,     isFP,       ridgeTest};
    return table;
}

}  // namespace scriptedlib

inline void InstallScriptedLibrary() {
    Script() = LibraryScript{};
    MOHAlgorithm_SetForTest(&scriptedlib::Table());
}

// A frame of w x h bytes known by `id`, carrying its own measures (see above).
inline std::vector<uint8_t> ScriptedFrame(uint8_t id, int w = 144, int h = 64, uint8_t corner = 4,
                                          uint8_t amplitude10 = 200, uint8_t wp = 5, uint8_t bp = 1,
                                          uint8_t mean = 120) {
    std::vector<uint8_t> f(static_cast<size_t>(w * h), 128);
    f[0] = id;
    f[1] = corner;
    f[2] = amplitude10;
    f[3] = wp;
    f[4] = bp;
    f[6] = mean;
    return f;
}

}  // namespace mohtest
