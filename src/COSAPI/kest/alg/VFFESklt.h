// Thinning of the binary ridge image to a one-pixel skeleton, line and branch tracing,
// minutiae (endings and bifurcations) with direction and curvature, rejection of
// doubtful minutiae, and the skeleton repair between thinning and minutiae: joining
// collinear ridge ends, opening small loops at bifurcations, replacing triangles of
// junctions by a star and removing short bridges between ridges.
//
// Skeletons hold ridges as 0 and background as 255, rows back to back. Neighbours are
// taken clockwise from the top: N, NE, E, SE, S, SW, W, NW. The transition count of a
// pixel is the number of background-to-ridge steps around it: 1 at a line end, 2 on a
// line, 3 or more at a bifurcation, 0 for an isolated pixel.
#ifndef KEST_VFFESKLT_H
#define KEST_VFFESKLT_H

#include <cstdint>

#include "VFinger.h"

// 1 where a ridge pixel with that neighbour pattern (bit 0 N .. bit 7 NW) may go.
extern const uint8_t vfSkelet[256];

void VFSkeletonizeImage(int32_t width, int32_t height, uint8_t** image, int32_t maxIterations);
// Shortens a ridge run lying along a border line l1 (inner parallel line l2) to its last
// pixel in the walking direction; `step` is the stride between positions.
void EraseLine(uint8_t* l1, uint8_t* l2, int32_t length, int32_t step);

// Fills p[0..8] (p[8] = p[0]) with the neighbours of an inner pixel; returns the
// transition count.
int32_t VFGetPixelEnvironment(uint8_t** image, int32_t i, int32_t j, uint8_t* p);
// -1 for a background pixel, else the transition count.
int32_t VFGetTransitionCount(uint8_t** image, int32_t i, int32_t j);
// Moves to the first ridge neighbour in the order N, E, S, W, NE, SE, SW, NW; false when
// there is none.
bool VFMoveToNextPixel(uint8_t** image, int32_t* i, int32_t* j);
// A traced line: the pixels a trace erased, in order.
struct VFTrace {
    int32_t* I;
    int32_t* J;
    int32_t Count;
    int32_t Capacity;
};
void VFRestoreLine(uint8_t** image, const VFTrace* trace);
// Traces from the line end (i, j) and leaves the traced pixels erased (appended to
// trace). Returns the direction from (i, j) to where the trace stopped, or 255 when
// fewer than minLength steps were made.
uint8_t VFTraceLine(int32_t width, int32_t height, uint8_t** image, int32_t i, int32_t j,
                    int32_t traceLength, int32_t minLength, VFTrace* trace);
// The same, restoring the image.
uint8_t VFTraceLineR(int32_t width, int32_t height, uint8_t** image, int32_t i, int32_t j,
                     int32_t traceLength, int32_t minLength);
// Mid-direction of the two closest branches of the bifurcation (i, j), or 255.
uint8_t VFComputeBranchDirection(int32_t width, int32_t height, uint8_t** image, int32_t i,
                                 int32_t j, int32_t traceLength, int32_t minLength);
// 0 (straight) .. 255 (every neighbour perpendicular) around column x, row y.
uint8_t VFComputeCurvature(int32_t width, int32_t height, uint8_t** orientImage, int32_t x,
                           int32_t y, int32_t window);

void VFExtractMinutiae(int32_t width, int32_t height, uint8_t** image, uint8_t** orientImage,
                       uint8_t** gImage, VFMinutiae* pMinutiae, int32_t lineTraceLength,
                       int32_t endMinLength, int32_t branchMinLength, int32_t curvatureWindow);
// Marks doubtful minutiae with D = 255: crowded ones, close opposite pairs, those near
// the border or the bad area.
void VFSelectBadMinutiae(int32_t width, int32_t height, uint8_t** orientImage,
                         VFMinutiae* pMinutiae, int32_t distance, int32_t count,
                         int32_t endsDistance, int32_t bifurcationsDistance, uint8_t dirDiff,
                         int32_t edgeDistance);
// blocks: rectangles of four int16 (left, top, right, bottom, inclusive) ended by an
// entry with a negative first value; may be null. Read bytewise, so any alignment.
void VFSelectIgnoreBlockMinutiae(VFMinutiae* pMinutiae, const void* blocks);
// Drops the minutiae with D = 255, keeping the order of the rest.
void VFEliminateBadMinutiae(VFMinutiae* pMinutiae);

// ---- Skeleton repair -----------------------------------------------------------------

struct VFPoint {
    int32_t X;
    int32_t Y;
};

constexpr int32_t VF_MAX_BRANCH_LENGTH = 30;

struct VFSBranch {
    int32_t X[VF_MAX_BRANCH_LENGTH];
    int32_t Y[VF_MAX_BRANCH_LENGTH];
    int32_t Length;
    VFPoint* BranchEnd;     // unused
    int32_t BranchEndType;  // 1 length limit, 0 no further ridge, 2 two runs or met, -1 more
    int32_t orientation;    // direction centre -> last pixel, 255 when not started
};

struct VFSNode {
    VFPoint Center;
    VFSBranch Branches[4];
    int32_t AngleBBs[4];
    int32_t BranchCount;
};

void VFGetSNode(int32_t width, int32_t height, uint8_t** image, int32_t x, int32_t y, VFSNode* node,
                bool restore, int32_t traceLength);
int32_t VFSNodeType(const VFSNode* node, uint8_t dir1, uint8_t dir2, uint8_t dir3, uint8_t dir4,
                    uint8_t dir5);
// Straight walk from (j1, i1) towards (j2, i2) (x = column, y = row).
bool VFIsPixelOnLine(int32_t j1, int32_t i1, int32_t j2, int32_t i2, uint8_t** image);
void VFDrawLine(int32_t j1, int32_t i1, int32_t j2, int32_t i2, uint8_t** image);

void VFEliminateLines(int32_t width, int32_t height, uint8_t** image, uint8_t** orientImage,
                      int32_t traceLength, int32_t minLength, int32_t window, uint8_t dirDiff);
void VFEliminateEyes(int32_t width, int32_t height, uint8_t** image, uint8_t** orientImage,
                     int32_t traceLength, uint8_t dir1, uint8_t dir2, uint8_t dir3, uint8_t dir4,
                     uint8_t dir5, int32_t length1, int32_t length2, int32_t length3,
                     int32_t lengthT, uint8_t dirDiff);

#endif
