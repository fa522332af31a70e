/*
 * Builds the fingerprint-disk lines in two ways: a template that is given the four interface
 * classes and a secure-channel flag, and a hand-written Core for the KQVE disk. In both, the
 * getters place their objects on one cached BaseAPIEx_RulvTV. The template's member bodies live
 * here and not in the header, so the classes that instantiate it have to be defined here too.
 */
#include "FPDiskCores.h"

#include "AuthAPI_FPDisk.h"
#include "BaseAPIEx_Disk.h"
#include "CoreMakers.h"
#include "DevAPI_FPDisk.h"
#include "DiskAPI_FPDisk.h"
#include "FPAPI_FPDisk.h"

template <class Dev, class FP, class Auth, class Disk>
COSRet FPDiskTypedCore<Dev, FP, Auth, Disk>::getUserBaseAPI(BaseAPIEx** out) {
    return makeBinding<BaseAPIEx_RulvTV>(out);
}
template <class Dev, class FP, class Auth, class Disk>
COSRet FPDiskTypedCore<Dev, FP, Auth, Disk>::getDevAPI(DevAPI** out) {
    // The flag follows the binding in the object's constructor arguments. For COS type 22, withArg
    // makes FPDiskType1Core(22, true), and this line then runs new DevAPI_FPDiskType1(binding,
    // true).
    return makeAPI<Dev, BaseAPIEx_RulvTV>(out, m_secureChannel);
}
template <class Dev, class FP, class Auth, class Disk>
COSRet FPDiskTypedCore<Dev, FP, Auth, Disk>::getFPAPI(FPAPI** out) {
    return makeAPI<FP, BaseAPIEx_RulvTV>(out, m_secureChannel);
}
template <class Dev, class FP, class Auth, class Disk>
COSRet FPDiskTypedCore<Dev, FP, Auth, Disk>::getAuthAPI(AuthAPI** out) {
    return makeAPI<Auth, BaseAPIEx_RulvTV>(out, m_secureChannel);
}
template <class Dev, class FP, class Auth, class Disk>
COSRet FPDiskTypedCore<Dev, FP, Auth, Disk>::getDiskAPI(DiskAPI** out) {
    // Unlike FPDiskKQVECore, the typed disks hand their disk object the binding as
    // BaseAPIEx_RulvTV itself.
    return makeAPI<Disk, BaseAPIEx_RulvTV>(out, m_secureChannel);
}

// The named builders of the four typed lines: each one class of its own, so that an
// instance tells which builder made it.
#define TV_FPDISK_NAMED_CORE(Name, Dev, FP, Auth, Disk)              \
    class Name : public FPDiskTypedCore<Dev, FP, Auth, Disk> {        \
    public:                                                          \
        using FPDiskTypedCore<Dev, FP, Auth, Disk>::FPDiskTypedCore; \
    };
// The inherited constructor takes the COS type and the flag, which is the form withArg calls;
// plain would not compile for these classes.
TV_FPDISK_NAMED_CORE(FPDiskType1Core, DevAPI_FPDiskType1, FPAPI_FPDiskType1, AuthAPI_FPDiskType1, DiskAPI_FPDiskType1)
TV_FPDISK_NAMED_CORE(FPDiskType2Core, DevAPI_FPDiskType2, FPAPI_FPDiskType2, AuthAPI_FPDiskType2, DiskAPI_FPDiskType2)
TV_FPDISK_NAMED_CORE(FPDiskType3Core, DevAPI_FPDiskType3, FPAPI_FPDiskType3, AuthAPI_FPDiskType3, DiskAPI_FPDiskType3)
TV_FPDISK_NAMED_CORE(FPDiskVevodCore, DevAPI_FPDiskBase, FPAPI_FPDiskBase, AuthAPI_FPDiskBase, DiskAPI_FPDiskBase)
#undef TV_FPDISK_NAMED_CORE

FPDiskKQVECore::FPDiskKQVECore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
FPDiskKQVECore::~FPDiskKQVECore() = default;
COSRet FPDiskKQVECore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_RulvTV>(out); }
// No flag is passed to the KQVE objects, so their constructors must accept the binding alone.
COSRet FPDiskKQVECore::getDevAPI(DevAPI** out) { return makeAPI<DevAPI_FPDiskKQVE, BaseAPIEx_RulvTV>(out); }
COSRet FPDiskKQVECore::getFPAPI(FPAPI** out) { return makeAPI<FPAPI_FPDiskKQVE, BaseAPIEx_RulvTV>(out); }
COSRet FPDiskKQVECore::getAuthAPI(AuthAPI** out) { return makeAPI<AuthAPI_FPDiskKQVE, BaseAPIEx_RulvTV>(out); }
// The cast to BaseAPIEx_Rulv is valid because getUserBaseAPI creates a BaseAPIEx_RulvTV, which
// derives from it; a binding outside that hierarchy would break this getter.
COSRet FPDiskKQVECore::getDiskAPI(DiskAPI** out) { return makeAPI<DiskAPI_FPDiskKQVE, BaseAPIEx_Rulv>(out); }

namespace {

// A row's constant is the secure-channel flag of the disk's objects.
const COSBuilderRow kRows[] = {
    {17, plain<FPDiskKQVECore>},
    {22, withArg<FPDiskType1Core, true>},
    {29, withArg<FPDiskType2Core, true>},
    {30, withArg<FPDiskType3Core, true>},
    {177, withArg<FPDiskVevodCore, false>},
};

}  // namespace

const COSBuilderGroup g_COSBuilders_FPDisk = {"fingerprint disks", kRows, sizeof kRows / sizeof kRows[0]};
