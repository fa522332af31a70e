// The verdict on one converted sensor image of a host-matching module: whether it
// holds a finger, a usable part of one, or a bad press. The measures come from the
// algorithm library (IsFPImage and, on the serial modules, a ridge test on the
// central crop); the rules below turn them into a verdict. Plain functions over
// plain values, so every threshold can be tried without an image.
//
// Verdicts: 0 a full finger; DEV_FP_NO_FINGER; DEV_FP_NOT_FULL_FINGER;
// DEV_FP_NOT_FULL_FINGER_ACCEPT (a partial finger good enough to match with);
// DEV_FP_BAD_IMAGE.
#pragma once
#include <cstdint>

#include "COSRet.h"
#include "image_intensity.h"

// Highest mean grey level a converted image may have and still hold a finger.
constexpr int32_t MOHJUDGE_EMPTY_LIMIT = 245;

// The image is empty: no coherent corner at all, or more than half of it white.
bool MOHJudge_LooksEmpty(const P_ImageQty& q);

// The vendor-USB modules' rules on the measures of an image whose mean passed the
// empty limit (the empty test above included).
COSRet MOHJudge_Verdict(const P_ImageQty& q);

// The serial modules' rules: the same measures and the ridge test's answer on the
// central crop (1 ridges found, 0 none, negative when it could not run). The empty
// test above is included.
COSRet MOHJudge_SerialVerdict(const P_ImageQty& q, int ridge);

// Cuts the central part of a width x height image into `target` (which needs room for
// width x height bytes). Landscape and square images keep columns 10 .. width - 11
// and the (width - 20) / 2 middle rows; portrait images keep rows 10 .. height - 11
// and the (height - 20) / 2 middle columns, turned a quarter turn counter-clockwise so
// the crop is landscape too. The crop's size goes to *cropWidth and *cropHeight when
// given. ARGUMENTBAD for a missing image and for a size whose crop would not lie
// inside it (a side under 20 pixels, or a crop taller or wider than the image).
COSRet MOHJudge_Crop(const unsigned char* source, unsigned char* target, unsigned long width, unsigned long height,
                     unsigned long* cropWidth, unsigned long* cropHeight);
