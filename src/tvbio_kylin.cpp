// The driver's entry points: ops_configure, the one export, fills the framework's
// device record with the driver's names, types and operations; every other entry is
// reached through that record.
#include <libbiometric/biometric_common.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "COSAPI_Biometric.h"
#include "COSCommon.h"
#include "CommTime.h"
#include "ConfigManager.h"
#include "DeviceLog.h"
#include "DeviceManager.h"
#include "FingerDeviceLib.h"
#include "tvbio_bios_finger.h"
#include "tvbio_callbacks.h"
#include "tvbio_database.h"
#include "tvbio_device.h"
#include "tvbio_util.h"

// The framework's record as the driver writes it. A framework built with another
// layout must not load this driver: these positions fail the build instead.
static_assert(offsetof(bio_dev, driver_id) == 0, "framework record layout");
// device_name at 8 and full_name at 16 leave exactly 8 bytes for a pointer, so these positions
// hold only in a build with 64-bit pointers; a 32-bit build stops here.
static_assert(offsetof(bio_dev, device_name) == 8, "framework record layout");
static_assert(offsetof(bio_dev, full_name) == 16, "framework record layout");
static_assert(offsetof(bio_dev, drv_api_version) == 24, "framework record layout");
static_assert(offsetof(bio_dev, enable) == 36, "framework record layout");
static_assert(offsetof(bio_dev, bioinfo) == 48, "framework record layout");
static_assert(offsetof(bio_dev, bioinfo.bustype) == 68, "framework record layout");
static_assert(offsetof(bio_dev, serial_info.path) == 84, "framework record layout");
static_assert(offsetof(bio_dev, serial_info.driver_data) == 1112, "framework record layout");
static_assert(offsetof(bio_dev, usb_info.id_table) == 1120, "framework record layout");
static_assert(offsetof(bio_dev, usb_info.driver_data) == 1136, "framework record layout");
static_assert(offsetof(bio_dev, dev_priv) == 1152, "framework record layout");
static_assert(offsetof(bio_dev, bio_priv) == 1160, "framework record layout");
static_assert(offsetof(bio_dev, ops_configure) == 1200, "framework record layout");
static_assert(offsetof(bio_dev, ops_capture) == 1248, "framework record layout");
static_assert(offsetof(bio_dev, ops_feature_rename) == 1304, "framework record layout");
static_assert(offsetof(bio_dev, ops_stop_by_user) == 1312, "framework record layout");
static_assert(offsetof(bio_dev, ops_get_dev_status_mesg) == 1328, "framework record layout");
static_assert(offsetof(bio_dev, ops_detach) == 1360, "framework record layout");

namespace {

// Device status 0, operation result n, notification n. The framework's
// bio_set_all_status reads its numbers relative to the running operation (300 and 308
// where 0 and 1008 were asked after a verify), so the absolute form is used to report
// exactly these numbers.
void failAll(bio_dev* dev, int n) { bio_set_all_abs_status(dev, 0, n, n); }

// The configuration, or null (logged).
DevConfigAll* config() {
    // Starting from null means that a load which reports success but hands out nothing still comes
    // back as null, the one failure sign the callers test.
    DevConfigAll* all = nullptr;
    COSRet ret = FingerDeviceEnv::config()->getCurConfig(&all);
    if (ret != COSRET_OK) {
        TVBIO_LOG("getCurConfig failed: %s", COSCommon_GetCOSReturnString(ret));
        return nullptr;
    }
    return all;
}

// The copy comes from malloc because ops_free and freeIdTable release it with free. The extra byte
// holds the terminator: "usb" takes 4 bytes. Returns null when memory runs out, which
// ops_configure checks for each copy.
char* copyText(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Releases what ops_configure built for a USB device: each description, then the array. The field
// is cleared afterwards, so a second call finds null and frees nothing.
void freeIdTable(bio_dev* dev) {
    auto* table = const_cast<usb_id*>(dev->usb_info.id_table);
    if (table) {
        // The table carries no length; it ends at the first entry whose three fields are all zero.
        // With two configured ids the loop frees entries 0 and 1 and stops at entry 2, the spare
        // one that calloc zeroed. An entry with only a description still counts as filled.
        for (usb_id* id = table; id->idVendor || id->idProduct || id->description; ++id) std::free(id->description);
        std::free(table);
    }
    dev->usb_info.id_table = nullptr;
}

}  // namespace

extern "C" {

// Declared ahead because ops_configure, which is defined first, stores their addresses in the
// record. C linkage keeps the names unmangled.
int ops_driver_init(bio_dev* dev);
void ops_free(bio_dev* dev);
int ops_discover(bio_dev* dev);
int ops_open(bio_dev* dev);
void ops_close(bio_dev* dev);
int ops_enroll(bio_dev* dev, OpsActions action, int uid, int idx, char* idxName);
int ops_verify(bio_dev* dev, OpsActions action, int uid, int idx);
int ops_identify(bio_dev* dev, OpsActions action, int uid, int first, int last);
feature_info* ops_search(bio_dev* dev, OpsActions action, int uid, int first, int last);
int ops_clean(bio_dev* dev, OpsActions action, int uid, int first, int last);
feature_info* ops_get_feature_list(bio_dev* dev, OpsActions action, int uid, int first, int last);
int ops_stop_by_user(bio_dev* dev, int waitingMs);
const char* ops_get_dev_status_mesg(bio_dev* dev);
const char* ops_get_ops_result_mesg(bio_dev* dev);
const char* ops_get_notify_mid_mesg(bio_dev* dev);
void ops_attach(bio_dev* dev);
void ops_detach(bio_dev* dev);

// Works in two halves: first everything that can fail (loading the configuration, checking
// hardware and bus, allocating the copies), then the plain assignments to the record. A return of
// -1 therefore leaves the record as it came. Any new step that can fail belongs before the first
// write to dev.
__attribute__((visibility("default"))) int ops_configure(bio_dev* dev, GKeyFile* conf) {
    TVBIO_LOG("enter function %s", __func__);
    DevConfigAll* all = nullptr;
    COSRet loaded = FingerDeviceEnv::config()->getCurConfig(&all);
    if (loaded != COSRET_OK || !all) {
        // The load's own code tells a missing file from a malformed one.
        if (loaded == COSRET_OK) loaded = COSRET_IN_DATA_INVALID;
        TVBIO_LOG("getCurConfig failed: %s", COSCommon_GetCOSReturnString(loaded));
        TVBIO_LOG("leave function %s, return code 0x%x", __func__, loaded);
        return -1;
    }
    // The configuration is loaded before dev is looked at, so with both missing the log shows the
    // load's code and not the bad argument.
    if (!dev || !all->getDriverConfig()) {
        TVBIO_LOG("leave function %s, return code 0x%x", __func__, COSRET_ARGUMENTBAD);
        return -1;
    }
    const DevConfigDriverConfig* driver = all->getDriverConfig();
    const bool usb = all->getHardwareType() == DEVCONFIG_HW_USB;
    // A UART configuration without a path counts as unsupported here, because getUartPath(0) is
    // read further down without another check of the count.
    const bool uart = all->getHardwareType() == DEVCONFIG_HW_UART && all->getUartPathCount() > 0;
    if (!usb && !uart) {
        // Refused before the record is touched: the service drops a driver whose
        // configure failed, and a half-filled record would only mislead it.
        TVBIO_LOG("leave function %s, return code 0x%x", __func__, COSRET_NOT_SUPPORTED);
        return -1;
    }
    // The service takes the bus type at its word: for a USB bus it walks the id table,
    // which only a "usb" configuration has. Each hardware type has its one bus type.
    const uint8_t bus = driver->getBusType();
    const uint8_t busOfHardware = usb ? BusT_USB : BusT_Serial;
    if (bus != busOfHardware) {
        TVBIO_LOG("\"hw_type\" \"%s\" does not go with \"bustype\" %u (it takes %u)", usb ? "usb" : "uart",
                  static_cast<unsigned>(bus), static_cast<unsigned>(busOfHardware));
        TVBIO_LOG("leave function %s, return code 0x%x", __func__, COSRET_IN_DATA_INVALID);
        return -1;
    }

    // The record gets its own copies, so it does not depend on how long the configuration object
    // lives. They belong to this function until they are assigned to dev, and to ops_free after
    // that.
    char* deviceName = copyText(driver->getDeviceName());
    char* fullName = copyText(driver->getFullName());
    usb_id* table = nullptr;
    // For UART the count is 0 and table stays null, so neither the fill loop nor the cleanup loop
    // runs.
    const size_t n = usb ? all->getUSBIDTableCount() : 0;
    bool allocated = deviceName && fullName;
    if (usb && allocated) {
        // One entry more than there are ids: calloc leaves it all zero, and that is the end mark
        // freeIdTable stops at. Zeroing also lets the cleanup below free the description of an
        // entry that was never filled.
        table = static_cast<usb_id*>(std::calloc(n + 1, sizeof(usb_id)));
        allocated = table != nullptr;
        for (size_t i = 0; table && i < n; ++i) {
            const DevConfigUSBID* id = all->getUSBID(i);
            table[i].idVendor = id->getVID();
            table[i].idProduct = id->getPID();
            table[i].description = copyText(id->getDesc());
            // Once false, this stays false. The loop still runs to the end, so a failed copy in
            // the middle leaves a null description among valid ones, and the cleanup handles both
            // because free accepts null.
            allocated = allocated && table[i].description;
        }
    }
    // One exit for every failed allocation. Nothing has reached the record yet, so all the copies
    // are released here; the descriptions go before the array that holds their pointers.
    if (!allocated) {
        std::free(deviceName);
        std::free(fullName);
        for (size_t i = 0; table && i < n; ++i) std::free(table[i].description);
        std::free(table);
        TVBIO_LOG("leave function %s, return code 0x%x", __func__, COSRET_HOST_MEMORY);
        return -1;
    }

    // From here on nothing returns early, so the record is either untouched or completely filled.
    dev->driver_id = bio_get_empty_driver_id();
    dev->device_name = deviceName;
    dev->full_name = fullName;
    dev->bioinfo.biotype = static_cast<BioType>(driver->getBioType());
    dev->bioinfo.stotype = static_cast<StoType>(driver->getStoType());
    dev->bioinfo.eigtype = static_cast<EigType>(driver->getEigType());
    dev->bioinfo.vertype = static_cast<VerType>(driver->getVerType());
    dev->bioinfo.idtype = static_cast<IdType>(driver->getIdType());
    dev->bioinfo.bustype = static_cast<BusType>(bus);

    if (usb) {
        // Ownership of the table passes to the record; freeIdTable gives it back when ops_free
        // runs.
        dev->usb_info.id_table = table;
        dev->usb_info.driver_data = 0;
    } else {
        // The first configured path is only a starting value: ops_discover replaces it with the
        // name of the port where a device was really found. snprintf cuts a path that is too long
        // and still terminates it.
        std::snprintf(dev->serial_info.path, sizeof(dev->serial_info.path), "%s", all->getUartPath(0));
        dev->serial_info.driver_data = 0;
    }

    dev->dev_priv = nullptr;
    dev->drv_api_version.major = 0;
    dev->drv_api_version.minor = 10;
    dev->drv_api_version.function = 2;
    dev->ops_configure = ops_configure;
    dev->ops_driver_init = ops_driver_init;
    dev->ops_free = ops_free;
    dev->ops_discover = ops_discover;
    dev->ops_open = ops_open;
    dev->ops_close = ops_close;
    // Capture, like rename below, has no function in this driver; the entry is set to null
    // explicitly so that no earlier value stays in the record.
    dev->ops_capture = nullptr;
    dev->ops_enroll = ops_enroll;
    dev->ops_verify = ops_verify;
    dev->ops_identify = ops_identify;
    dev->ops_search = ops_search;
    dev->ops_clean = ops_clean;
    dev->ops_get_feature_list = ops_get_feature_list;
    dev->ops_feature_rename = nullptr;
    dev->ops_stop_by_user = ops_stop_by_user;
    dev->ops_get_dev_status_mesg = ops_get_dev_status_mesg;
    dev->ops_get_ops_result_mesg = ops_get_ops_result_mesg;
    dev->ops_get_notify_mid_mesg = ops_get_notify_mid_mesg;
    dev->ops_attach = ops_attach;
    dev->ops_detach = ops_detach;
    bio_set_dev_status(dev, 0);
    bio_set_ops_result(dev, 0);
    bio_set_notify_mid(dev, 0);
    // Asked last, so that the record handed over already carries its names and types.
    dev->enable = bio_dev_is_enable(dev, conf);
    TVBIO_LOG("leave function %s, return code 0x%x", __func__, 0);
    return 0;
}

// Has nothing to prepare: the configuration is loaded in ops_configure and the connection is made
// in ops_open. It reports success so that the driver stays in use.
int ops_driver_init(bio_dev* dev) {
    TVBIO_LOG("enter function %s", __func__);
    TVBIO_LOG("leave function %s, return code 0x%x", __func__, 0);
    return 0;
}

// Counterpart of ops_configure: releases the names and the id table and clears the fields, so a
// repeated call does no harm. The device object in bio_priv is not released here, since
// DeviceManager keeps it.
void ops_free(bio_dev* dev) {
    TVBIO_LOG("enter function %s", __func__);
    if (dev) {
        std::free(dev->device_name);
        std::free(dev->full_name);
        dev->device_name = nullptr;
        dev->full_name = nullptr;
        freeIdTable(dev);
    }
    TVBIO_LOG("leave function %s, return code 0x%x", __func__, 0);
}

// The return value is a number of devices, not an error code: 0 when the enumeration fails or
// finds nothing, 1 when at least one device is there, even if several were enumerated.
int ops_discover(bio_dev* dev) {
    TVBIO_LOG("enter function %s", __func__);
    _COSAPI_ENUM_ELEMENT elements[256];
    // Goes in as the capacity of the array and comes back as the number of devices found; the two
    // 256s must stay equal.
    uint64_t count = 256;
    COSRet ret = FingerDevice::enumDevice(elements, &count);
    // An enumeration that succeeds with no device is turned into a failure, so elements[0] is read
    // below only when it has been filled.
    if (ret == COSRET_OK && count == 0) ret = COSRET_ENUM_FAIL;
    if (ret != COSRET_OK) {
        TVBIO_LOG("leave function %s, return code 0x%x", __func__, ret);
        return 0;
    }
    _cosDeviceContext context;
    FingerDevice::getDeviceContext(&context);
    // Only the first enumerated device is offered the update, and discovery goes on whatever comes
    // of it. An update can make the module arrive on the bus again; ops_attach deals with the
    // repeated listing.
    FingerDevice::try_update_firmware(&elements[0], &context);
    // The configuration is needed here only for the hardware type, yet without it no device is
    // reported, even though one was found.
    DevConfigAll* all = config();
    if (!all) {
        TVBIO_LOG("leave function %s, return code 0x%x", __func__, COSRET_FILE_NOT_FOUND);
        return 0;
    }
    if (all->getHardwareType() == DEVCONFIG_HW_UART && dev)
        std::snprintf(dev->serial_info.path, sizeof(dev->serial_info.path), "%s", elements[0].devName);
    TVBIO_LOG("leave function %s, return code 0x%x", __func__, 0);
    return 1;
}

// Connects through DeviceManager, calibrates, stores the device in bio_priv and, where needed,
// brings database and device back in step. The other operations get their device from bio_priv, so
// they need a successful open first.
int ops_open(bio_dev* dev) {
    TVBIO_LOG("enter function %s", __func__);
    bio_set_dev_status(dev, 101);
    bio_set_notify_abs_mid(dev, 1091);
    FingerDevice* device = nullptr;
    uint8_t alreadyConnected = 0;
    COSRet ret = DeviceManager::getInstance()->getDevice(&device, &alreadyConnected);
    // Calibration needs a connected device and is skipped when getDevice failed. A calibration
    // failure fails the whole open, although the connection itself was made.
    if (ret == COSRET_OK) ret = TVBio_Util_SmartCalibrate(device);
    if (ret != COSRET_OK) {
        // The manager keeps its one device object alive for the framework; a failed
        // open leaves the field pointing at nothing only when there is no object.
        dev->bio_priv = device;
        // 101 served as the device status while opening; here it is the result and the
        // notification, and the device status goes back to 0.
        failAll(dev, 101);
        TVBIO_LOG("leave function %s, return code 0x%x", __func__, ret);
        return -1;
    }
    // Must be set before the synchronisations below: they receive only dev and have no other way
    // to be told which device was just opened.
    dev->bio_priv = device;
    TVBIO_LOG("already_connected = %d", alreadyConnected);
    // Runs only on a fresh connection that is also flagged, so reopening a connected device skips
    // the work. The flag is cleared whatever the two calls return, and an open does not fail
    // because of them; ops_detach sets the flag again.
    if (!alreadyConnected && device->needSync()) {
        tvbio_sync_invalid_db(dev);
        tvbio_sync_invalid_device_record(dev);
        device->setNeedSync(false);
    }
    // Despite its name, failAll also reports success: 100 is the ending number of a good open, as
    // 700 is for ops_clean and 800 for the feature list.
    failAll(dev, 100);
    TVBIO_LOG("leave function %s, return code 0x%x", __func__, 0);
    return 0;
}

// Only the status changes. The connection and bio_priv stay as they are, which is why ops_open has
// to ask whether the device was already connected.
void ops_close(bio_dev* dev) {
    TVBIO_LOG("enter function %s", __func__);
    bio_set_dev_status(dev, 1001);
    bio_set_dev_status(dev, 0);
    TVBIO_LOG("leave function %s, return code 0x%x", __func__, 0);
}

// Checks the preconditions and the device's limit, then lets device->enroll do the work, with
// tvbio_enroll_callback receiving the context. From that call on this function sets no status
// numbers itself.
int ops_enroll(bio_dev* dev, OpsActions action, int uid, int idx, char* idxName) {
    TVBIO_LOG("enter function %s", __func__);
    FingerDevice* device = tvbio_device(dev);
    COSRet ret = COSRET_OK;
    uint64_t count = 0;
    if (!device) {
        ret = COSRET_CONNECT_FAIL;
    } else {
        bio_set_dev_status(dev, 201);
        // The order matters: the configuration must load first, then BIOS mode is refused, and
        // only then is the database asked. The null list requests the count alone, so there are no
        // records to release on any path.
        if (!config())
            ret = COSRET_FILE_NOT_FOUND;
        else if (tvbio_bios_mode())
            ret = COSRET_NOT_SUPPORTED;
        else
            ret = tvbio_db_read_range(dev, uid, 0, -1, nullptr, &count);
    }
    if (ret != COSRET_OK) {
        failAll(dev, 202);
        TVBIO_LOG("leave function %s, return code 0x%x", __func__, ret);
        return -1;
    }
    // A limit of 0 means the device sets none. With a limit of 5, a user with 4 records may enroll
    // and one with 5 is refused before the sensor is used.
    uint64_t limit = device->getDevFeature().m_max_user_record_count;
    if (limit != 0 && count >= limit) {
        // failAll is not used here because it would overwrite notification 1043 with 202. The
        // pause leaves the message up for a second while the operation still counts as running;
        // then status and result are set and the notification stays.
        bio_set_notify_abs_mid(dev, 1043);
        CommUtil_Sleep(1000);
        bio_set_dev_status(dev, 0);
        bio_set_ops_abs_result(dev, 202);
        TVBIO_LOG("leave function %s, return code 0x%x", __func__, COSRET_DEV_STORAGE_FULL);
        return -1;
    }
    // Lives on this stack frame, so the callback must not keep the pointer after enroll returns.
    // The braces leave unstored empty; if it is set afterwards, the record belongs to this
    // function.
    tvbio_enroll_context context{dev, uid, idx, idxName};
    ret = device->enroll(tvbio_enroll_callback, &context);
    if (context.unstored) {
        // The database refused the feature: the finger must not stay behind on the
        // device, where nothing refers to it.
        COSRet removed = device->deleteFPList(context.unstored, 1);
        TVBIO_LOG("removing the unstored finger: %s", COSCommon_GetCOSReturnString(removed));
        // Released only after deleteFPList, which needs the record to tell the device which finger
        // to remove.
        COSAPI_DeleteFPRecord(context.unstored, 1);
        ret = COSRET_DATA_WRITE_ERROR;
    }
    TVBIO_LOG("leave function %s, return code 0x%x", __func__, ret);
    return ret == COSRET_OK ? 0 : -1;
}

namespace {

// Verify, identify and search: the records to look for, then the device's verify.
// *ran tells whether the device's verify ran: from then on its callback has set the
// final numbers, and the caller's failure ending does not apply.
COSRet runVerify(bio_dev* dev, int status, int uid, int first, int last, bool single,
                 int (*callback)(COSRet, uint8_t, _COSAPI_VerifyFPResult*, uint64_t, void*),
                 tvbio_verify_context* context, bool* ran) {
    *ran = false;
    FingerDevice* device = tvbio_device(dev);
    // Each return before the device's verify leaves *ran false, which tells the caller to set the
    // failure numbers itself.
    if (!device) return COSRET_CONNECT_FAIL;
    bio_set_dev_status(dev, status);
    if (!config()) return COSRET_FILE_NOT_FOUND;
    _COSAPI_FPRecord* list = nullptr;
    uint64_t count = 0;
    // In BIOS mode the records are read by uid alone and the index range plays no part. Otherwise
    // a verify reads the single index passed as first, while identify and search read the whole
    // range.
    COSRet ret = tvbio_bios_mode() ? tvbio_bios_finger_read(dev, uid, &list, &count)
                 : single          ? tvbio_db_read_single(dev, uid, first, &list, &count)
                                   : tvbio_db_read_range(dev, uid, first, last, &list, &count);
    if (ret != COSRET_OK) return ret;
    *ran = true;
    // The list stays owned here and is released once verify returns, whatever its result. Anything
    // a callback wants to keep has to be in the context by then.
    ret = device->verify(list, count, 3, callback, context);
    COSAPI_DeleteFPRecord(list, count);
    return ret;
}

}  // namespace

// One-to-one check: the single index serves as both ends of the range in the context. Returns 0
// only when the device's verify returned COSRET_OK.
int ops_verify(bio_dev* dev, OpsActions action, int uid, int idx) {
    TVBIO_LOG("enter function %s", __func__);
    TVBIO_LOG("uid = %d, idx = %d", uid, idx);
    tvbio_verify_context context{dev, uid, idx, idx, nullptr};
    bool ran = false;
    COSRet ret = runVerify(dev, 301, uid, idx, idx, true, tvbio_verify_callback, &context, &ran);
    // Only for failures before the device's verify, such as no device or no configuration. After
    // it has run, this would overwrite the numbers the callback has set.
    if (!ran) failAll(dev, 302);
    TVBIO_LOG("leave function %s, return code 0x%x", __func__, ret);
    return ret == COSRET_OK ? 0 : -1;
}

int ops_identify(bio_dev* dev, OpsActions action, int uid, int first, int last) {
    TVBIO_LOG("enter function %s", __func__);
    TVBIO_LOG("uid = %d, idx_start = %d, idx_end = %d", uid, first, last);
    tvbio_verify_context context{dev, uid, first, last, nullptr};
    bool ran = false;
    COSRet ret = runVerify(dev, 401, uid, first, last, false, tvbio_identify_callback, &context, &ran);
    if (!ran) failAll(dev, 402);
    TVBIO_LOG("leave function %s, return code 0x%x", __func__, ret);
    // The uid asked for comes back in every case, so the outcome has to be read from the status
    // numbers and not from this value.
    return uid;
}

// The callback leaves the matching features in context.found, and the list passes to the caller on
// return. Null comes back when nothing was put there and also when the operation failed.
feature_info* ops_search(bio_dev* dev, OpsActions action, int uid, int first, int last) {
    TVBIO_LOG("enter function %s", __func__);
    TVBIO_LOG("uid = %d, idx_start = %d, idx_end = %d", uid, first, last);
    tvbio_verify_context context{dev, uid, first, last, nullptr};
    bool ran = false;
    COSRet ret = runVerify(dev, 601, uid, first, last, false, tvbio_search_callback, &context, &ran);
    if (!ran) failAll(dev, 602);
    TVBIO_LOG("leave function %s, return code 0x%x", __func__, ret);
    // The callback may have built a list before verify ended with an error. It is freed here, so a
    // failed search hands out null and never a partial result.
    if (ret != COSRET_OK && context.found) {
        bio_sto_free_feature_info_list(context.found);
        context.found = nullptr;
    }
    return context.found;
}

// Removes the user's fingers in the range from the device and from the database. It has the same
// preconditions as ops_enroll: a device, a loaded configuration and no BIOS mode.
int ops_clean(bio_dev* dev, OpsActions action, int uid, int first, int last) {
    TVBIO_LOG("enter function %s", __func__);
    TVBIO_LOG("uid = %d, idx_start = %d, idx_end = %d", uid, first, last);
    FingerDevice* device = tvbio_device(dev);
    COSRet ret = COSRET_OK;
    if (!device) {
        ret = COSRET_CONNECT_FAIL;
    } else {
        bio_set_dev_status(dev, 701);
        if (!config())
            ret = COSRET_FILE_NOT_FOUND;
        else if (tvbio_bios_mode())
            ret = COSRET_NOT_SUPPORTED;
    }
    if (ret != COSRET_OK) {
        failAll(dev, 701);
        TVBIO_LOG("leave function %s, return code 0x%x", __func__, ret);
        return -1;
    }
    _COSAPI_FPRecord* list = nullptr;
    uint64_t count = 0;
    // The device goes first because the features are what names its records: once they are
    // deleted, the records could not be looked up any more. If the device deletion fails it is
    // logged and the features go anyway, leaving records that no feature refers to, the kind
    // tvbio_sync_invalid_device_record looks for.
    if (tvbio_db_read_range(dev, uid, first, last, &list, &count) == COSRET_OK) {
        COSRet deleted = device->deleteFPList(list, count);
        if (deleted != COSRET_OK)
            TVBIO_LOG("deleting the device records failed: %s", COSCommon_GetCOSReturnString(deleted));
    }
    tvbio_db_delete_range(dev, uid, first, last);
    COSAPI_DeleteFPRecord(list, count);
    failAll(dev, 700);
    TVBIO_LOG("leave function %s, return code 0x%x", __func__, 0);
    return 0;
}

// Lists the user's enrolled features and hands the list to the caller. Unlike ops_clean it does
// not test for a device or a configuration itself, but leaves that to the function that reads the
// list.
feature_info* ops_get_feature_list(bio_dev* dev, OpsActions action, int uid, int first, int last) {
    TVBIO_LOG("enter function %s", __func__);
    TVBIO_LOG("uid = %d, idx_start = %d, idx_end = %d", uid, first, last);
    bio_set_dev_status(dev, 801);
    feature_info* list = nullptr;
    // BIOS mode lists by uid alone and ignores first and last; the database path honours the range
    // and marks features whose record the device lacks.
    COSRet ret = tvbio_bios_mode() ? tvbio_bios_read_infolist(dev, uid, &list)
                                   : tvbio_db_read_infolist(dev, uid, first, last, &list);
    failAll(dev, ret == COSRET_OK ? 800 : 801);
    TVBIO_LOG("leave function %s, return code 0x%x", __func__, ret);
    return list;
}

// Passes the request to the device and reports only whether it was accepted. It sets no status
// numbers, so those of the running operation stay as they are.
int ops_stop_by_user(bio_dev* dev, int waitingMs) {
    TVBIO_LOG("enter function %s", __func__);
    FingerDevice* device = tvbio_device(dev);
    COSRet ret = device ? device->stopEnroll() : COSRET_CONNECT_FAIL;
    TVBIO_LOG("leave function %s, return code 0x%x", __func__, ret);
    return ret == COSRET_OK ? 0 : -1;
}

// Null tells the caller that the driver has no text of its own for this number; the same holds for
// the operation result below. Only notifications get a text here.
const char* ops_get_dev_status_mesg(bio_dev* dev) {
    TVBIO_LOG("enter function %s", __func__);
    if (dev) bio_get_dev_status(dev);
    TVBIO_LOG("leave function %s, return code 0x%x", __func__, 0);
    return nullptr;
}

const char* ops_get_ops_result_mesg(bio_dev* dev) {
    TVBIO_LOG("enter function %s", __func__);
    if (dev) bio_get_ops_result(dev);
    TVBIO_LOG("leave function %s, return code 0x%x", __func__, 0);
    return nullptr;
}

const char* ops_get_notify_mid_mesg(bio_dev* dev) {
    if (!dev) return nullptr;
    int id = bio_get_notify_mid(dev);
    FingerDevice* device = tvbio_device(dev);
    // Progress is asked for only while an enroll runs. Without a device, or during another
    // operation, the text is chosen from the notification number alone, with a progress of 0.
    bool enrolling = device && device->isOPEnroll();
    return TVBio_Util_GetNotifyText(id, enrolling, enrolling ? device->getEnrollProgress() : 0);
}

void ops_attach(bio_dev* dev) {
    TVBIO_LOG("enter function %s", __func__);
    // The service appends the record to its device list at every USB arrival that our
    // discovery confirms, and calls this hook right after; it does not look whether the
    // record is listed already. A firmware update at discovery makes the module arrive
    // twice more (as its loader, then as itself), and those arrivals reach the service
    // after the discovery that listed it: the module would be listed three times, and
    // an unplug would take away one entry only. Keep the record listed once. The list
    // is the service's own (biometric_common.h), changed on the thread that appended.
    if (dev) {
        // The search for duplicates starts behind the first match, so that entry always survives.
        // A list of A, dev, B, dev, dev becomes A, dev, B; a record that is not listed changes
        // nothing.
        if (GList* first = g_list_find(bio_dev_list, dev)) {
            for (GList* it = first->next; it;) {
                // Read before the deletion, because g_list_delete_link frees the link that it
                // points into.
                GList* next = it->next;
                if (it->data == dev) {
                    // GLib returns the head of the list, which has to be stored back. Only the
                    // link is freed; the record itself stays, since the first entry still points
                    // to it.
                    bio_dev_list = g_list_delete_link(bio_dev_list, it);
                    TVBIO_LOG("device listed twice by the service: one entry removed");
                }
                it = next;
            }
        }
    }
    TVBIO_LOG("leave function %s, return code 0x%x", __func__, 0);
}

// Touches neither the connection nor bio_priv; it only asks for a synchronisation, which the next
// ops_open with a fresh connection carries out, since the records may no longer match once a
// module is plugged in again. Without an opened device there is nothing to flag.
void ops_detach(bio_dev* dev) {
    TVBIO_LOG("enter function %s", __func__);
    FingerDevice* device = tvbio_device(dev);
    if (device) device->setNeedSync(true);
    TVBIO_LOG("leave function %s, return code 0x%x", __func__, 0);
}

}  // extern "C"
