// VFVerify: one line match of two compressed features on a context. It needs the line
// matcher's working set and VFPerformMatching; until the matcher unit (VFFtMat.h) is
// in the tree this file builds to nothing and VFVerify stays undefined.
#if __has_include("VFFtMat.h")
#include "VFContext.h"
#include "VFFtMat.h"
#include "VFinger.h"
#include "var.h"

int32_t VFVerify(const uint8_t* g_features, const uint8_t* features2, VFMatchDetails* md,
                 VFContext* context)
{
    if (!context)
        context = vfDefaultContext;
    if (!context)
        return vfeNoDefaultContext;
    if (context->IdentifyStarted)
        return -1000;
    context->MatchData = VFCreateMatchData();
    if (!context->MatchData)
        return vfeNoMemory;
    const int32_t rc = VFPerformMatching(context->MatchData, g_features, features2, context->MaximalRotation,
                                         context->MatchingThreshold, &context->MatchingParams, md);
    VFFreeMatchData(context->MatchData);
    context->MatchData = nullptr;
    return rc;
}
#endif
