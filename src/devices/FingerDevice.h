// The one fingerprint device the driver serves: finding it, connecting and checking
// it (firmware auto-update, device information, product-id filter, a fresh
// communication key, the authenticity signature, USB power saving), its per-device
// settings, and its fingerprint work: record list, delete, enroll and verify polling
// loops, and the abort that another thread sends into a running loop.
//
// Locking. Three named recursive mutexes per device: the op mutex (held by every
// device operation for its whole run), the get-list mutex and the abort mutex. The
// enroll and verify loops hold all three, taken in the order op, get-list, abort and
// given back in the order get-list, abort, op; a loop lets go of the abort mutex only
// while an abort is pending. stopEnroll sets the abort flag, takes the abort mutex,
// tells the device, clears the flag, and then passes through the op mutex to wait
// for the loop to end.
//
// Lifetime. Once the framework can reach a device (its private-data field) the
// object stays until the driver unloads: a lost device is disconnected, never
// deleted, and DeviceManager renews the same object's connection.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "FingerDeviceLib.h"

// The per-device settings, from the configuration entry of the device's COS type and
// from the device information.
struct fingerDevFeature {
    uint32_t m_fpdata_type;  // _COSAPI_FPDataType of the device's records: 2 "record_is_vector", else 1
    uint32_t m_sn_binding;
    uint32_t m_product_id;
    uint32_t m_sync_device_records;
    uint64_t m_max_user_record_count;   // 0: no limit
    uint64_t m_max_total_record_count;  // configured, or the capacity less the start id
    uint64_t m_start_enroll_id;         // configured, or the device's start id
    uint8_t m_support_usb_selective_suspend;
};

// The callbacks' answers are ignored.
// Enroll: (status, progress in percent, the finished record or null, user data).
typedef int (*FingerEnrollCallback)(COSRet status, uint64_t progress, _COSAPI_FPRecord* record, void* user);
// Verify: (status, final flag, results or null, result count, user data).
typedef int (*FingerVerifyCallback)(COSRet status, uint8_t final, _COSAPI_VerifyFPResult* results, uint64_t count,
                                    void* user);

enum : uint64_t {
    FINGERDEV_LIST_MIN = 100,         // records read at least, whatever the capacity says
    FINGERDEV_VERIFY_RESULTS = 100,   // room for the verify poll's results
    FINGERDEV_ENUM_MAX = 256,         // elements one enumeration takes in
    FINGERDEV_CONNECT_RETRIES = 3,    // further attempts after a transport failure (five in all)
    FINGERDEV_VERIFY_RECONNECTS = 3,  // failed reconnects in a row inside one verify
    FINGERDEV_VERIFY_RESTARTS = 3,    // verify restarts after a reconnect that followed a failed start
    FINGERDEV_SUSPEND_IDLE_MS = 800,
    FINGERDEV_LOADER_PAUSE_MS = 800,
    FINGERDEV_UPDATE_PAUSE_MS = 1100,
    FINGERDEV_ABORT_POLL_MS = 20,
};

enum : uint32_t {
    FINGERDEV_CONNECT_INFO_MASK = 0x161808,  // serial, capacity, start id, press counts, product id
    FINGERDEV_ALIVE_INFO_MASK = 0x10,        // device word: the cheap "still there" question
    FINGERDEV_KEY_SIZE = 16,
    FINGERDEV_CHALLENGE_SIZE = 32,
    FINGERDEV_SIGNATURE_SIZE = 64,
};

class FingerDevice {
public:
    // Makes the three mutexes (named after the device path) and copies the element.
    // When a mutex cannot be made the device stays invalid with an empty element, and
    // every connect fails with "NOT_SUPPORTED".
    explicit FingerDevice(const _COSAPI_ENUM_ELEMENT* element);
    // Disconnects, then destroys the mutexes.
    ~FingerDevice();
    FingerDevice(const FingerDevice&) = delete;
    FingerDevice& operator=(const FingerDevice&) = delete;

    // The configured devices present: with the "usb" hardware type every element whose
    // COS type is configured, in enumeration order; with "uart" at most one per
    // "uart_paths" entry, in the order of the paths. A null array asks for the number;
    // a short one gives "BUFFER_TOO_SMALL" with the number needed.
    static COSRet enumDevice(_COSAPI_ENUM_ELEMENT* elements, uint64_t* count);
    // The options record for enumeration, connection and firmware update: zero but the
    // configured baud rate, eight data bits and a 128 ms time-out.
    static COSRet getDeviceContext(_cosDeviceContext* context);
    // 0 when "support_pids" is empty or lists the device's product id, else "NOT_SUPPORTED".
    static COSRet checkDeviceSupported(const _COSAPI_DevInfo* info);
    // Fills the settings for a device of this COS type. "NOT_SUPPORTED" when no
    // configuration entry names the COS type (only the data type and product id are set).
    static COSRet getFeature(_COSAPI_COSTYPE cosType, const _COSAPI_DevInfo* info, fingerDevFeature* feature);
    // True when the first three version numbers differ; a text that does not parse
    // ("V<n>.<n>.<n>_<n>|", each number at most 15 digits) never asks for an update.
    static bool check_need_update(const char* target, const char* device);
    // Writes the embedded image through the module's loader when the configuration
    // asks for it and the operation log has no "update_firmware" entry. On success the
    // element may name the device's new path.
    static COSRet try_update_firmware(_COSAPI_ENUM_ELEMENT* element, _cosDeviceContext* context);

    // Connects (or, when connected and not forced, asks the device whether it is still
    // there). already_connected is 1 only when the existing connection answered.
    COSRet connect(uint8_t* already_connected, bool force);
    COSRet disconnect();
    // Takes a newly enumerated element for the next connect (the device may have come
    // back under another path). Only while disconnected.
    COSRet renew(const _COSAPI_ENUM_ELEMENT* element);
    COSRet calibrate();

    // The records at or above the start id; *list (owned by the caller, release with
    // freeFPList) is null when there are none.
    COSRet getFPList(_COSAPI_FPRecord** list, uint64_t* count);
    COSRet deleteFPList(const _COSAPI_FPRecord* records, uint64_t count);
    COSRet enroll(FingerEnrollCallback callback, void* user);
    COSRet startEnroll(FingerEnrollCallback callback, void* user);
    COSRet getEnrollStatus(FingerEnrollCallback callback, void* user);
    COSRet verify(_COSAPI_FPRecord* records, uint64_t count, uint64_t badLimit, FingerVerifyCallback callback,
                  void* user);
    COSRet getVerifyStatus(_COSAPI_FPRecord* records, uint64_t count, uint64_t badLimit,
                           FingerVerifyCallback callback, void* user);
    // Aborts a running enroll or verify (from another thread) and waits until it ended.
    COSRet stopEnroll();

    static COSRet isFingerIdentical(const _COSAPI_FPRecord* a, const _COSAPI_FPRecord* b);
    // Type 1 takes the index from the first four bytes, big-endian; other types keep a copy.
    static COSRet newFPRecord(uint32_t type, const uint8_t* bytes, uint64_t length, _COSAPI_FPRecord** record);
    static COSRet newFPRecord(uint64_t index, _COSAPI_FPRecord** record);
    static COSRet newFPList(uint64_t count, _COSAPI_FPRecord** list);
    static void freeFPList(_COSAPI_FPRecord* list, uint64_t count);
    static void freeFPRecord(_COSAPI_FPRecord* record);
    static COSRet copyFPRecord(const _COSAPI_FPRecord* source, _COSAPI_FPRecord* destination);
    static void printFPRecords(const _COSAPI_FPRecord* records, uint64_t count);

    // Enroll progress after the k-th counted press, P and Q the two press counts.
    static uint64_t enrollProgress(uint64_t k, uint64_t pressCount, uint64_t pressCount2);

    const _COSAPI_DevInfo& getDevInfo() const { return m_devInfo; }
    const fingerDevFeature& getDevFeature() const { return m_devFeature; }
    const _COSAPI_ENUM_ELEMENT& getElement() const { return m_element; }
    bool isValid() const { return m_valid; }
    bool isConnected() const { return m_connected.load(); }
    bool isOPEnroll() const { return m_opEnroll.load(); }
    bool isCaptureStarted() const { return m_captureStarted.load(); }
    uint64_t getEnrollProgress() const { return m_enrollProgress.load(); }
    bool needSync() const { return m_needSync.load(); }
    void setNeedSync(bool value) { m_needSync.store(value); }

private:
    class Locks;

    COSRet connectOnce(_cosDeviceContext* context);
    COSRet checkAuthenticity();
    void closeContext();
    COSRet readList(_COSAPI_FPRecord* records, uint64_t room, uint32_t type, uint64_t* count);
    uint64_t listRoom() const;
    // The data type of the device's records (index records until the settings are known).
    uint32_t recordType() const {
        return m_devFeature.m_fpdata_type ? m_devFeature.m_fpdata_type : uint32_t{COSAPI_FPDATA_INDEX};
    }
    COSRet startVerify(_COSAPI_FPRecord* records, uint64_t count, _COSAPI_VerifyFPMessage** message,
                       _COSAPI_VerifyFPResult** results);
    // The polling part of a verify; *reconnectsSpent tells that it ended because three
    // reconnects in a row failed.
    COSRet pollVerify(const _COSAPI_VerifyFPMessage* message, _COSAPI_VerifyFPResult* results,
                      uint64_t* resultCount, uint64_t badLimit, FingerVerifyCallback callback, void* user,
                      bool* reconnectsSpent);
    // The abort handshake inside a loop whose abort mutex is held.
    void waitAbort();
    void waitGetList();
    bool stopSinceStart() const { return m_stopRequested.load(); }

    void* m_opMutex = nullptr;
    void* m_getListMutex = nullptr;
    void* m_abortMutex = nullptr;
    bool m_valid = false;
    _COSAPI_ENUM_ELEMENT m_element;
    _COSAPIContext* m_context = nullptr;
    _COSAPI_DevInfo m_devInfo;
    fingerDevFeature m_devFeature;
    // Read by other threads (the abort, the notification texts): atomics.
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_abortFlag{false};
    std::atomic<bool> m_getListFlag{false};
    std::atomic<bool> m_captureStarted{false};
    std::atomic<bool> m_opEnroll{false};
    std::atomic<uint64_t> m_enrollProgress{0};
    std::atomic<bool> m_needSync{true};
    // Set by every abort, cleared when an enroll or verify takes the op mutex to start:
    // an abort that lands between that start and the first poll still cancels it.
    std::atomic<bool> m_stopRequested{false};
    // Held while the connection is made, tested or taken down (m_context changes only
    // under it). A stop that finds it taken sends no abort: no enroll or verify runs on
    // the module while the link is being made, and the stop must not wait for it.
    std::recursive_mutex m_linkMutex;
    // Counts the stops: a connection attempt gives up its repeats once one came.
    std::atomic<uint64_t> m_stops{0};
};
