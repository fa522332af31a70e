// Image classifiers (see image_classify.h).
#include "image_classify.h"

#include "image_checks.h"
#include "image_raw.h"

#include <cstdlib>
#include <cstring>

// Sorts a finger image into a class from eight measures, either by fixed rules or by a linear
// support-vector vote. The identifiers copy the image, stretch its contrast, measure it with
// IsFPImage, load the measures into an SVMModel and let SVMPredict vote; with six classes
// ImageTypeIdentifierFilter then corrects the vote by thresholds. The order of the eight features
// is shared by the shift table here, the weight rows and the filter, so they can only change
// together. ImageTypeDifferByRules stands apart from that path and takes the same measures as
// plain arguments.
const int32_t kest_svm_feature_offset[KEST_SVM_FEATURES] = {2, 3, 3, -5, 3, 2, 8, 2};

namespace {

// The rules were tuned on 32-bit products; keep their wrap-around without
// relying on signed overflow.
inline int32_t Mul32(int64_t a, int64_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(a * b)));
}

// Scales the score up to the area that is not white: score 150 at 25 percent white gives 15000 /
// 75 = 200. A fully white image keeps its score, which also avoids a division by zero.
inline int32_t ScoreByCover(int32_t score, int32_t white) {
  return white >= 100 ? score : score * 100 / (100 - white);
}

inline int32_t Shift(int32_t v, int32_t offset) {
  if (offset > 0) return static_cast<int32_t>(static_cast<uint32_t>(v) << offset);
  if (offset < 0) return v >> -offset;
  return v;
}

}  // namespace

int32_t ImageTypeDifferByRules(int32_t score, int32_t black, int32_t white, int32_t amp, int32_t bo,
                               int32_t ca, int32_t corners, uint8_t intensity) {
  const int32_t s2 = ScoreByCover(score, white);
  const int32_t P = Mul32(score, amp);
  const int32_t AC = Mul32(amp, ca);
  const int32_t Q3 = Mul32(score, ca);
  const int32_t Q4 = Mul32(P, ca);

  // One product at its limit is enough for 3; 0 needs all four below. Score 200 and amp 12000 give
  // P = 2400000, over 2000000, so r starts at 3.
  int32_t r = (P < 2000001 && AC < 1000001 && Q3 < 30001 && Q4 < 112500001) ? 0 : 3;

  if (intensity > 200 && Q3 <= 9999) r = 1;
  if (score < 100 && ca < 150 && white > 50 && intensity > 200) r = 1;

  if (r == 0 && (black > 20 || bo == 201 || bo == 203)) r = 2;
  if (P <= 1499999 && score < 200 && white < 40) r = 2;

  // Only 0 to 3 have been assigned so far, so r > 2 means exactly 3 here.
  if (r > 2 && score < 200 && bo > 200 && Q4 <= 74999999 &&
      ((white < 40 && (P <= 1499999 || Q3 < 30000)) || (bo == 203 && Q4 <= 28124999)))
    r = 2;

  if (r != 3 && ca > 130 && black + white > 60 && bo != 203 && s2 > 200) r = 3;

  // These rules run in order and a later match overwrites an earlier one. White 60 with two
  // corners sets 4, then 5, and s2 below 200 with Q4 up to 291599999 pulls that back to 0 or 2.
  if (r == 3) {
    if (white > 15 && corners > 0) r = 4;
    if (white > 50 && corners > 1) r = 5;
    if (white > 75 && ca < 180) r = 1;
    if ((s2 < 200 || corners == 0) && Q4 <= 291599999) r = black <= 30 ? 0 : 2;
    if (bo > 200 && intensity > 205 && Q4 <= 291599999) r = 0;
    if (P > 2000000 && ca < 130) r = 0;
    if (black + white > 80 && (score > 200 || ca > 130) && black < white && amp > 3000 &&
        corners > 1)
      r = 5;
  }
  // Each rule sees the result so far: a finger the rules above turned into 0..2 is looked at again.
  if (r <= 2) {
    if (ca > 136 && s2 > 220 && corners > 0) {
      if (white > 50 && corners > 1)
        r = 5;
      else if (white > 25)
        r = 4;
    }
    // These two tests come after the lift to 4 or 5 and can still undo it.
    if (Q3 < 2500 && amp > 5000) r = 0;
    if (s2 < 200 && amp > 8500) r = 0;
  }

  // Has to stay last, as it reads the settled r: 0 and 2 become 1 on a mostly white or very bright
  // image, while 3 to 5 are kept.
  if ((r == 0 || r == 2) && (white > 75 || intensity > 220)) r = 1;
  return r;
}

// Allocates the model with its own buffers zeroed. sv_table and rho_table stay null, and
// SVMPredict answers -1 until the caller sets them. Six classes give 15 pair decisions, two
// classes give 1.
SVMModel* SVMModelInit(int32_t n_feature, int32_t n_class) {
  if (n_feature < 1 || n_class < 2) return nullptr;
  SVMModel* m = static_cast<SVMModel*>(std::calloc(1, sizeof(SVMModel)));
  if (!m) return nullptr;
  m->n_feature = n_feature;
  m->n_class = n_class;
  m->decision_size = n_class * (n_class - 1) / 2;
  m->out_decision_score =
      static_cast<int32_t*>(std::calloc(static_cast<size_t>(m->decision_size), sizeof(int32_t)));
  m->feature = static_cast<int32_t*>(std::calloc(static_cast<size_t>(n_feature), sizeof(int32_t)));
  m->feature_offset =
      static_cast<int32_t*>(std::calloc(static_cast<size_t>(n_feature), sizeof(int32_t)));
  // A partly built model can go to SVMModelFree, because calloc left the missing buffers null and
  // free accepts null.
  if (!m->out_decision_score || !m->feature || !m->feature_offset) {
    SVMModelFree(m);
    return nullptr;
  }
  return m;
}

// Releases the three owned buffers and the model, but not sv_table and rho_table, which belong to
// the caller.
void SVMModelFree(SVMModel* svm) {
  if (!svm) return;
  std::free(svm->out_decision_score);
  std::free(svm->feature);
  std::free(svm->feature_offset);
  std::free(svm);
}

// Sums in 64 bits and returns the low 32, so a large result wraps.
int32_t DotInt(int32_t* x, int32_t* y, int32_t feature) {
  int64_t s = 0;
  for (int32_t i = 0; i < feature; ++i) s += static_cast<int64_t>(x[i]) * y[i];
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(s)));
}

// One-against-one voting: each class pair has a weight row and an offset, and the sign of the
// decision gives one vote. The shifted features go to a separate buffer, so svm->feature keeps the
// raw measures that the filter reads afterwards.
int32_t SVMPredict(SVMModel* svm) {
  if (!svm || !svm->sv_table || !svm->rho_table || svm->n_class < 2 || svm->n_feature < 1) return -1;
  const int32_t nf = svm->n_feature;
  int32_t shifted[64];
  int32_t* x = nf <= 64 ? shifted : static_cast<int32_t*>(std::malloc(sizeof(int32_t) * nf));
  if (!x) return -1;
  for (int32_t i = 0; i < nf; ++i) x[i] = Shift(svm->feature[i], svm->feature_offset[i]);
  int32_t votes[64] = {};
  const int32_t nc = svm->n_class > 64 ? 64 : svm->n_class;
  int32_t k = 0;
  for (int32_t i = 0; i < nc; ++i)
    for (int32_t j = i + 1; j < nc; ++j, ++k) {
      const int64_t d =
          static_cast<int64_t>(DotInt(svm->sv_table + static_cast<size_t>(k) * nf, x, nf)) -
          svm->rho_table[k];
      svm->out_decision_score[k] = static_cast<int32_t>(d);
      // k runs through the pairs (0,1), (0,2) and so on, which fixes the row order of both tables.
      // A decision of 0 votes for the second class, j.
      ++votes[d >= 1 ? i : j];
    }
  if (x != shifted) std::free(x);
  int32_t best = 0;
  // The strict comparison gives a tie to the lower class number.
  for (int32_t c = 1; c < nc; ++c)
    if (votes[c] > votes[best]) best = c;
  return best;
}

// Corrects a six-class vote by thresholds on the raw features. Results 1, 3 and 5 and negative
// codes pass unchanged.
int32_t ImageTypeIdentifierFilter(int32_t result, SVMModel* svm) {
  if (!svm || svm->n_class != 6 || svm->n_feature != 8 || result < 0) return result;
  const int32_t* f = svm->feature;
  const int32_t score = f[0], black = f[1], white = f[2], amp = f[3], bo = f[4], ca = f[5],
                corners = f[6], intensity = f[7];
  const int32_t sb = ScoreByCover(score, white);
  int32_t av = 0;
  // Black and white together below 100 keep the divisor positive; otherwise av stays 0. Score 200,
  // amp 12800, intensity 128, black 10 and white 40 give 128 * 200 * 100 / 65536 = 39, then 3900 /
  // 50 = 78.
  if (black + white < 100) {
    int64_t t = static_cast<int64_t>(256 - intensity) * score;
    t = t * (amp / 128);
    t = t / 65536;
    t = t * 100;
    av = static_cast<int32_t>(t / (100 - white - black));
  }
  int32_t r = result;
  if (result == 2) {
    if (score > 232 && black >= 50 && amp > 8300 && ca > 138 && corners > 2)
      r = 3;
    else if (score > 220 && amp > 15000 && ca > 150 && corners > 1)
      r = 3;
    if ((sb >= 162 && white >= 28 && amp >= 6901 && ca >= 108 && corners == 2 && intensity >= 144) ||
        (score > 172 && white >= 30 && amp > 10000 && intensity > 154) ||
        (score > 148 && white > 54 && amp > 9100 && ca > 125 && intensity > 208) ||
        (score > 180 && white > 15 && amp > 13000 && ca > 200 && corners <= 2) ||
        (score > 200 && white > 16 && ca >= 170 && corners == 2) ||
        (score >= 160 && white >= 30 && ca > 150 && corners == 2))
      r = 4;
    if (intensity == 254) {
      int32_t t = score == white;
      t = t == black;
      t = t == amp;
      t = t == ca;
      t = t == corners;
      if (t != bo) r = 1;
    }
  } else if (result == 4) {
    if ((score > 240 && amp > 15000 && white < 15) || (score >= 250 && amp > 15000 && corners == 4))
      r = 3;
  } else if (result == 0) {
    // Several of these tests may match and the last one wins, in the order 3, 4, 5, 2.
    if ((score >= 224 && amp > 15900 && ca > 135 && corners > 1) ||
        (score > 200 && amp > 11800 && ca > 171 && corners == 2) || (av > 16 && amp > 12000) ||
        (score > 220 && amp > 9000 && black > 20 && ca >= 120 && intensity < 120) ||
        (score > 250 && white > 50 && amp > 11500 && ca > 150))
      r = 3;
    if ((score > 204 && white > 14 && amp > 11500 && bo > 80 && ca > 153) ||
        (score >= 126 && white >= 28 && amp >= 10301 && bo <= 36 && corners <= 2) ||
        (amp > 9000 && bo == 100 && ca >= 120 && intensity < 160) ||
        (score > 170 && amp > 8200 && white > 25 && ca >= 130 && corners == 2))
      r = 4;
    if (score > 100 && white > 50 && amp > 7000 && ca > 135 && corners == 2) r = 5;
    if (av > 27 && av <= 46 && score < 140 && intensity < 130) r = 2;
  }
  return r;
}

int32_t ImageTypeDiffer(SVMModel* ctx) { return ImageTypeIdentifierFilter(SVMPredict(ctx), ctx); }

int32_t RawImageDiffer(SVMModel* ctx) { return SVMPredict(ctx); }

namespace {

int32_t Identify(uint8_t* in_img, int32_t w, int32_t h, int32_t n_class, int32_t* sv_table,
                 int32_t* rh_table, int32_t* out_amp, int32_t* out_score) {
  // The trained default tables are not shipped; without caller tables there
  // is nothing to classify with.
  if (!sv_table || !rh_table) return KEST_CLASSIFIER_NOT_AVAILABLE;
  if (!in_img || w < 1 || h < 1) return -2;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(n));
  if (!copy) return -1;
  std::memcpy(copy, in_img, n);
  // Stretches the copy, so the caller's image stays as it was. The intensity and all IsFPImage
  // measures below therefore describe the stretched image.
  if (AutoGapByOtsu_w(copy, w, h, 150, 70) <= 0) {
    std::free(copy);
    return -2;
  }
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += copy[i];
  const int32_t intensity = static_cast<int32_t>(sum / n);
  int32_t black = 0, white = 0, amp = 0, bo = 0, ca = 0, corner = 0;
  const int32_t score = IsFPImage(copy, w, h, &black, &white, &amp, &bo, &ca, &corner);
  std::free(copy);

  SVMModel* m = SVMModelInit(KEST_SVM_FEATURES, n_class);
  if (!m) return -1;
  const int32_t feats[KEST_SVM_FEATURES] = {score, black, white, amp, bo, ca, corner, intensity};
  std::memcpy(m->feature, feats, sizeof(feats));
  std::memcpy(m->feature_offset, kest_svm_feature_offset, sizeof(kest_svm_feature_offset));
  m->sv_table = sv_table;
  m->rho_table = rh_table;
  int32_t result;
  if (n_class == 6) {
    result = ImageTypeDiffer(m);
    if (out_amp) *out_amp = amp;
    if (out_score) *out_score = score;
  } else {
    result = RawImageDiffer(m);
  }
  SVMModelFree(m);
  return result;
}

}  // namespace

// sv_table must hold 15 rows of 8 weights and rh_table 15 offsets. The two outputs are written
// only once the model has run; earlier error returns leave them untouched.
int32_t ImageTypeIdentifier(uint8_t* in_img, int32_t w, int32_t h, int32_t* out_amp,
                            int32_t* out_score, int32_t* sv_table, int32_t* rh_table) {
  return Identify(in_img, w, h, 6, sv_table, rh_table, out_amp, out_score);
}

// Two classes need a single row of 8 weights and one offset, and the vote is returned without the
// threshold filter.
int32_t VDMFingerIdentifier(uint8_t* in_img, int32_t w, int32_t h, int32_t* sv_table,
                            int32_t* rh_table) {
  return Identify(in_img, w, h, 2, sv_table, rh_table, nullptr, nullptr);
}
