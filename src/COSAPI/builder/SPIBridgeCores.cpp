/*
 * Maps COS type 141 to a core whose device and SPI objects are both made for one binding class,
 * BaseAPIEx_USBMockSPI; getters not overridden here stay with CommonCore.
 */
#include "SPIBridgeCores.h"

#include "BaseAPIEx_USBMockSPI.h"
#include "CoreMakers.h"
#include "DevAPI_USBMockSPI.h"
#include "SPIAPI_WBFFPModule.h"

USBMockSPICore::USBMockSPICore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
USBMockSPICore::~USBMockSPICore() = default;
COSRet USBMockSPICore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_USBMockSPI>(out); }
COSRet USBMockSPICore::getDevAPI(DevAPI** out) { return makeAPI<DevAPI_USBMockSPI, BaseAPIEx_USBMockSPI>(out); }
COSRet USBMockSPICore::getSPIAPI(SPIAPI** out) { return makeAPI<SPIAPI_WBFFPModule, BaseAPIEx_USBMockSPI>(out); }

namespace {

const COSBuilderRow kRows[] = {
    {141, plain<USBMockSPICore>},
};

}  // namespace

// The header's extern declaration gives this const external linkage.
const COSBuilderGroup g_COSBuilders_SPIBridge = {"SPI bridge", kRows, sizeof kRows / sizeof kRows[0]};
