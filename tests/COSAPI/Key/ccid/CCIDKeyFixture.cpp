/*
 * Plugs an emulated card reader into a USB testbed, puts the card simulator behind it and opens it
 * through the function interface. The testbed exists once open has run, and TearDown closes a
 * context the test left open.
 */
#include "CCIDKeyFixture.h"

#include <cstring>

#include "CommTime.h"

namespace ccidtest {

void CardFixture::SetUp() {
    // The skip returns before the time scale is changed.
    if (!usbsim::UsbTestbed::available()) GTEST_SKIP() << "needs the umockdev preload library";
    CommUtil_SetTimeScale(20);  // connect settles 100 ms
}

void CardFixture::TearDown() {
    if (context) {
        EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, &options));
    }
    CommUtil_SetTimeScale(1);
}

_COSAPIContext* CardFixture::open(_COSAPI_COSTYPE cosType, Reader reader) {
    // Later calls reuse the reader plugged in first, whatever Reader they name.
    if (!m_device) {
        m_model = std::make_shared<usbsim::CcidReaderModel>(0x81, 0x02, 0x83);
        m_model->answerToReset = card.answerToReset;
        m_model->card = [this](const Bytes& apdu) { return card.apdu(apdu); };
        usbsim::UsbDeviceConfig config;
        config.device.vendorId = reader == Reader::Key ? 0x1122 : 0x0925;
        config.device.productId = reader == Reader::Key ? 0x0010 : 0x9026;
        config.strings = {"Tovendral Card Reader"};
        config.device.interfaces = {usbsim::ccidInterface(0, 0x81, 0x02, 0x83, 1)};
        m_device = &bed.add(config, m_model);
    }
    _COSAPI_ENUM_ELEMENT elements[16];
    uint64_t count = 16;
    EXPECT_EQ(COSRET_OK, COSAPI_EnumDevice(&options, elements, &count));
    for (uint64_t i = 0; i < count && i < 16; ++i) {
        // One reader can be listed under several COS types, so the type picks the element.
        if (elements[i].cosType != cosType) continue;
        EXPECT_STREQ("0001:0002:00:Tovendral Card Reader", elements[i].devName);
        EXPECT_EQ(COSRET_OK, COSAPI_Connect(&elements[i], &options, &context));
        return context;
    }
    ADD_FAILURE() << "COS type " << cosType << " not enumerated";
    return nullptr;
}

}  // namespace ccidtest
