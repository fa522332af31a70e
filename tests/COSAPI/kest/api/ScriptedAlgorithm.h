// A scripted algorithm core for the library interface and the merge enroll: a press is
// a frame whose first bytes name it, its template is 4 bytes ('T', press id, x, y), and
// the score of two presses comes from a table (default: same finger, id / 16, scores
// 60; other fingers 0). A merged template is a 7-byte head followed by 4-byte elements;
// matching it reports the best element as MatchIndex. Every comparison is logged, so a
// test can check which buffers the enroll compared.
#ifndef TESTS_KEST_SCRIPTED_ALGORITHM_H
#define TESTS_KEST_SCRIPTED_ALGORITHM_H

#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "drovan.h"
#include "fp_base.h"

namespace scripted {

struct Press {
    uint8_t id;
    uint8_t quality;
    uint8_t x, y;
};

struct State {
    std::map<std::pair<int, int>, int> score;   // symmetric overrides
    std::vector<std::pair<int, int>> log;        // (enrolled id or -1 for a merged template, probe id)
    bool failMerge = false;
    int connects = 0;
    const DrovanContext* lastConnected = nullptr;
    int minutiae = 20;
    uint8_t placeMark = 0;   // when set, placing a candidate writes it over the y byte
};

inline State& S() {
    static State s;
    return s;
}

inline int PairScore(int a, int b) {
    auto it = S().score.find({a, b});
    if (it == S().score.end()) it = S().score.find({b, a});
    if (it != S().score.end()) return it->second;
    return a / 16 == b / 16 ? 60 : 0;
}

inline int32_t Connect(DrovanContext* d) {
    S().connects++;
    S().lastConnected = d;
    g_ConfidentScore = d->image_type == 3 ? 90 : 80;
    return 0;
}
inline bool Resample(uint8_t*, int32_t, int32_t, int32_t, int32_t) { return true; }
inline int32_t ExtractInto(const uint8_t* img, uint8_t* feat, int32_t* len) {
    feat[0] = 'T';
    feat[1] = img[0];
    feat[2] = img[2];
    feat[3] = img[3];
    *len = 4;
    return img[1];
}
inline int32_t Extract(int32_t, int32_t, uint8_t* img, uint8_t* feat, int32_t* len) {
    return ExtractInto(img, feat, len);
}
inline int32_t Extract2(int32_t, int32_t, uint8_t* img, uint8_t* feat, int32_t, int32_t* size) {
    return ExtractInto(img, feat, size);
}
inline int32_t Minutiae(const uint8_t*, int32_t) { return S().minutiae; }
inline int32_t Match(const uint8_t* e, int32_t elen, const uint8_t* p, int32_t, TEnrollMatch* m) {
    TEnrollMatch r{};
    r.MatchIndex = -1;
    if (e[0] == 'T') {
        S().log.push_back({e[1], p[1]});
        r.score = PairScore(e[1], p[1]);
        r.dx = p[2] - e[2];
        r.dy = p[3] - e[3];
    } else {
        S().log.push_back({-1, p[1]});
        for (int32_t off = 7, i = 0; off + 4 <= elen; off += 4, ++i) {
            const int s = PairScore(e[off + 1], p[1]);
            if (s > r.score) {
                r.score = s;
                r.MatchIndex = i;
                r.dx = p[2] - e[off + 2];
                r.dy = p[3] - e[off + 3];
            }
        }
    }
    r.MCount = r.score > 0 ? 10 : 0;
    if (m) *m = r;
    return r.score;
}
inline bool Append(uint8_t* feat, int32_t length, int32_t cap, const uint8_t* nf, int32_t nl, int32_t* size) {
    if (length == 0) length = 7;
    if (length + nl > cap) return false;
    std::memcpy(feat + length, nf, static_cast<size_t>(nl));
    *size = length + nl;
    return true;
}
inline bool EasyEnroll(uint8_t**, const int32_t*, int32_t count, uint8_t* out, int32_t* size) {
    if (S().failMerge || count < 2) return false;
    const uint8_t head[7] = {'S', static_cast<uint8_t>(count), 0, 0, 0, 0, 0};
    std::memcpy(out, head, 7);
    *size = 7;
    return true;
}
inline void NoMap(uint8_t*, int32_t) {}
inline void Place(const TEnrollMatch*, const TFPData_Lite*, TFPData_Lite* cand) {
    if (S().placeMark) cand->m_feat[3] = S().placeMark;
}
inline int32_t MapDir(const uint8_t*, int32_t) { return 255; }
inline void Skeleton(int32_t) {}

inline const KestAlgorithm* Algorithm() {
    static const KestAlgorithm a{Connect, Resample, Extract2,
                                 {Extract, Minutiae, Match, Append, EasyEnroll, NoMap, Place, MapDir, Skeleton}};
    return &a;
}

inline void Reset() {
    S() = State{};
    KestSetAlgorithm(Algorithm());
}

// A frame of w x h bytes that the scripted extraction reads as press `p`.
inline std::vector<uint8_t> Frame(const Press& p, int w, int h) {
    std::vector<uint8_t> f(static_cast<size_t>(w * h), 128);
    f[0] = p.id;
    f[1] = p.quality;
    f[2] = p.x;
    f[3] = p.y;
    return f;
}

}  // namespace scripted

#endif
