// How the tests with the simulated host-matching module press a finger: the
// placements of one enrolment and the poll loops that feed the finger script.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "COSRet.h"
#include "MohModuleSim.h"

namespace mohtest {

// Where the presses of one enrolment land: the finger moved and turned a little each
// time, as a person does when asked to press again (dx, dy in pixels, degrees).
constexpr double kPlacements[][3] = {
    {0, 0, 0},   {6, 0, 5},     {-6, 2, -5},  {0, 5, 0},    {10, -3, 8},  {-10, 3, -8},
    {3, -6, 3},  {-3, 6, -3},   {14, 0, 0},   {-14, 0, 0},  {0, -9, 10},  {0, 9, -10},
    {8, 8, 4},   {-8, -8, -4},  {8, -8, 12},  {-8, 8, -12}, {18, 4, 0},   {-18, -4, 0},
    {4, 12, 6},  {-4, -12, -6}, {12, 12, 0},  {-12, -12, 0}, {16, -10, 3}, {-16, 10, -3}};
constexpr size_t kPlacementCount = sizeof kPlacements / sizeof kPlacements[0];

inline bool PressCounted(COSRet r) { return r == COSRET_DEV_FP_GOOD_FINGER || r == COSRET_DEV_FP_SIMILAR; }

inline bool EnrollKeepsPolling(COSRet r) {
    switch (r) {
    case COSRET_DEV_WAITING:
    case COSRET_DEV_FP_GOOD_FINGER:
    case COSRET_DEV_FP_SIMILAR:
    case COSRET_DEV_FP_REDUNDANT:
    case COSRET_DEV_FP_NO_FINGER:
    case COSRET_DEV_FP_NOT_FULL_FINGER:
    case COSRET_DEV_FP_BAD_IMAGE:
    case COSRET_DEV_FP_NOT_FULL_FINGER_ACCEPT:
        return true;
    default:
        return false;
    }
}

struct PressedEnrolment {
    COSRet result = COSRET_UNKOWN;
    std::vector<COSRet> statuses;  // every poll's answer but the waits
    int counted = 0;               // presses the enrolment took, the completing one too
};

// Polls a started enrolment to its end, pressing `finger` at the next placement (and
// lifting it) whenever the script has run dry. `poll` makes one poll.
template <class Poll>
PressedEnrolment PressUntilEnrolled(tvsim::MohModuleSim& sim, uint32_t finger, Poll poll) {
    PressedEnrolment e;
    size_t placement = 0;
    for (int n = 0; n < 400; ++n) {
        if (sim.pending() == 0) {
            if (placement == kPlacementCount) break;
            const double* p = kPlacements[placement];
            sim.push({tvsim::MohEvent::press(finger, p[0], p[1], p[2], 1000 * finger + placement),
                      tvsim::MohEvent::lift()});
            ++placement;
        }
        e.result = poll();
        if (e.result != COSRET_DEV_WAITING) e.statuses.push_back(e.result);
        if (PressCounted(e.result)) ++e.counted;
        if (!EnrollKeepsPolling(e.result)) break;
    }
    if (e.result == COSRET_OK) ++e.counted;
    sim.clear();
    return e;
}

}  // namespace mohtest
