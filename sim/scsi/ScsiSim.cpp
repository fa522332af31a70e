/*
 * Emulates SCSI devices in a umockdev testbed. ScsiTestbed::add describes the device to the
 * testbed and attaches an ioctl handler to its node; each SG_IO on that node is then copied into
 * an SgRequest, given to the ScsiTarget callback, and the SgAnswer is written back into the
 * caller's header and buffers. The handler runs on umockdev's thread, so it shares a mutex-guarded
 * State with the ScsiSimDevice that tests hold. Devices must go before their testbed, because
 * their destructors detach from it.
 */
#include "ScsiSim.h"

#include "TestbedEvents.h"

#include <openssl/crypto.h>
#include <umockdev.h>

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace scsisim {

namespace {

constexpr unsigned kSgMajor = 21;
constexpr int kSgVersion = 30536;
constexpr const char* kParent = "/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0";

// What the ioctl handler reaches; shared with the handler's signal closure so that a
// request under way on umockdev's thread never meets a destroyed device.
struct State {
    std::mutex mutex;
    ScsiTarget target;  // null once the device is gone
    std::vector<SgRequest> requests;
};
using StateRef = std::shared_ptr<State>;

// Deletes only the closure's own reference; the State itself lives until the ScsiSimDevice has
// dropped its reference too.
void releaseStateRef(gpointer data, GClosure*) { delete static_cast<StateRef*>(data); }

// Resolves the header first, then the command, data and sense buffers it points to, asks the
// target and fills in the result. Each path completes the client exactly once; without that the
// calling ioctl would not return.
void completeSgIo(UMockdevIoctlClient* client, State& state) {
    GError* error = nullptr;
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    UMockdevIoctlData* hd = umockdev_ioctl_data_resolve(arg, 0, sizeof(sg_io_hdr_t), &error);
    if (!hd) {
        if (error) g_error_free(error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    auto* io = reinterpret_cast<sg_io_hdr_t*>(hd->data);
    // A null pointer or a zero length leaves the buffer unresolved, and the matching part of the
    // request stays empty.
    UMockdevIoctlData* cdbd =
        io->cmdp && io->cmd_len ? umockdev_ioctl_data_resolve(hd, offsetof(sg_io_hdr_t, cmdp), io->cmd_len, &error)
                                : nullptr;
    io = reinterpret_cast<sg_io_hdr_t*>(hd->data);
    UMockdevIoctlData* datd =
        io->dxferp && io->dxfer_len
            ? umockdev_ioctl_data_resolve(hd, offsetof(sg_io_hdr_t, dxferp), io->dxfer_len, &error)
            : nullptr;
    io = reinterpret_cast<sg_io_hdr_t*>(hd->data);
    UMockdevIoctlData* sbd =
        io->sbp && io->mx_sb_len ? umockdev_ioctl_data_resolve(hd, offsetof(sg_io_hdr_t, sbp), io->mx_sb_len, &error)
                                 : nullptr;
    io = reinterpret_cast<sg_io_hdr_t*>(hd->data);
    // A buffer that could not be resolved does not end the request: its pointer is null, and each
    // later use tests for that.
    if (error) g_error_free(error);

    SgRequest request;
    request.interfaceId = io->interface_id;
    request.direction = io->dxfer_direction;
    request.commandLength = io->cmd_len;
    if (cdbd) request.commandBlock.assign(cdbd->data, cdbd->data + io->cmd_len);
    // Tells whether the caller passed a data pointer, not whether the buffer could be resolved.
    request.hasData = io->dxferp != nullptr;
    request.dataLength = io->dxfer_len;
    // Only a write carries data to the target; for other directions dataOut stays empty.
    if (datd && io->dxfer_direction == SG_DXFER_TO_DEV) request.dataOut.assign(datd->data, datd->data + io->dxfer_len);
    request.timeoutMs = io->timeout;
    request.senseRoom = io->mx_sb_len;

    SgAnswer answer;
    {
        // The target runs under this lock, so requests of one device are served one at a time and
        // the destructor waits for a running one. A target must therefore not call requests() on
        // its own device, which would deadlock.
        std::lock_guard<std::mutex> lock(state.mutex);
        // Recorded before the target is looked at, so a request that ends in ENODEV is listed as
        // well.
        state.requests.push_back(request);
        if (state.target) answer = state.target(request);
        else answer.ioctlErrno = ENODEV;
    }
    // An ioctlErrno makes the ioctl itself fail and leaves the header as it was. A SCSI error is
    // different: the ioctl succeeds and the status fields carry the failure.
    if (answer.ioctlErrno) {
        umockdev_ioctl_client_complete(client, -1, answer.ioctlErrno);
    } else {
        io->status = answer.status;
        // The masked form drops the lowest bit: status 2 (check condition) becomes 1.
        io->masked_status = static_cast<unsigned char>(answer.status >> 1);
        io->host_status = 0;
        io->driver_status = answer.status == 2 ? 0x08 : 0;  // DRIVER_SENSE
        io->info = answer.status != 0 ? SG_INFO_CHECK : SG_INFO_OK;
        io->duration = 1;
        io->resid = 0;
        io->sb_len_wr = 0;
        if (io->dxfer_direction == SG_DXFER_FROM_DEV) {
            // The copy is limited to the caller's room, and resid is what was not delivered: 36
            // bytes for a 512-byte read leave 476. With no resolved buffer n is 0 and resid is the
            // full length.
            const unsigned n = datd ? static_cast<unsigned>(std::min<size_t>(answer.dataIn.size(), io->dxfer_len)) : 0;
            if (n) std::memcpy(datd->data, answer.dataIn.data(), n);
            io->resid = static_cast<int>(io->dxfer_len - n);
        }
        if (sbd && !answer.sense.empty()) {
            // Sense data is cut to the caller's room. As mx_sb_len is a single byte, n also fits
            // the one-byte sb_len_wr.
            const unsigned n = static_cast<unsigned>(std::min<size_t>(answer.sense.size(), io->mx_sb_len));
            std::memcpy(sbd->data, answer.sense.data(), n);
            io->sb_len_wr = static_cast<unsigned char>(n);
        }
        // Completion lets the caller go on, so the header and buffers have to be filled in before
        // it.
        umockdev_ioctl_client_complete(client, 0, 0);
    }
    if (datd) g_object_unref(datd);
    if (sbd) g_object_unref(sbd);
    if (cdbd) g_object_unref(cdbd);
    g_object_unref(hd);
}

// Returns TRUE on each path, which tells umockdev that the request has been handled. The State is
// reached through the closure's own reference and so exists for as long as the handler can be
// called.
gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    State& state = **static_cast<StateRef*>(data);
    const gulong request = umockdev_ioctl_client_get_request(client);
    if (request == SG_GET_VERSION_NUM) {
        GError* error = nullptr;
        UMockdevIoctlData* v =
            umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(int), &error);
        if (!v) {
            if (error) g_error_free(error);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        *reinterpret_cast<int*>(v->data) = kSgVersion;
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(v);
        return TRUE;
    }
    if (request == SG_IO) {
        completeSgIo(client, state);
        // The disk models use OpenSSL on this thread, which is umockdev's: see UsbSim.cpp.
        OPENSSL_thread_stop();
        return TRUE;
    }
    // ENOTTY is the usual Linux answer to an ioctl that a device does not know.
    umockdev_ioctl_client_complete(client, -1, ENOTTY);
    return TRUE;
}

void addRecord(UMockdevTestbed* testbed, const std::string& record) {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &error)) {
        std::string message = error ? error->message : "?";
        if (error) g_error_free(error);
        throw std::runtime_error("scsisim: cannot add device: " + message);
    }
}

void setMtime(const std::string& realPath, long seconds) {
    struct timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    // Sets access and modification time alike. If the path is a symbolic link, the link's own time
    // changes and not that of its target.
    if (utimensat(AT_FDCWD, realPath.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("scsisim: cannot set the time of " + realPath);
}

}  // namespace

struct ScsiSimDevice::Impl {
    UMockdevTestbed* testbed = nullptr;
    UMockdevIoctlBase* handler = nullptr;
    StateRef state = std::make_shared<State>();
    std::string node;
};

ScsiSimDevice::ScsiSimDevice(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

ScsiSimDevice::~ScsiSimDevice() {
    {
        // The target is cleared before the handler is detached: taking the lock waits for a target
        // call in progress, and a request that still slips in gets ENODEV instead of reaching
        // objects the test may already have destroyed.
        std::lock_guard<std::mutex> lock(m_impl->state->mutex);
        m_impl->state->target = nullptr;
    }
    if (m_impl->handler) {
        umockdev_testbed_detach_ioctl(m_impl->testbed, m_impl->node.c_str(), nullptr);
        g_object_unref(m_impl->handler);
    }
}

std::string ScsiSimDevice::node() const { return m_impl->node; }

std::vector<SgRequest> ScsiSimDevice::requests() const {
    std::lock_guard<std::mutex> lock(m_impl->state->mutex);
    return m_impl->state->requests;
}

struct ScsiTestbed::Impl {
    UMockdevTestbed* testbed = nullptr;
    bool own = false;
    std::vector<std::unique_ptr<ScsiSimDevice>> devices;
};

ScsiTestbed::ScsiTestbed() : m_impl(new Impl) {
    m_impl->testbed = umockdev_testbed_new();
    m_impl->own = true;
    gchar* root = umockdev_testbed_get_root_dir(m_impl->testbed);
    testbedsim::guardAnnouncements(root ? root : "");
    g_free(root);
}

ScsiTestbed::ScsiTestbed(void* umockdevTestbed) : m_impl(new Impl) {
    // The testbed stays the caller's: own remains false, so the destructor does not release it.
    m_impl->testbed = static_cast<UMockdevTestbed*>(umockdevTestbed);
}

ScsiTestbed::~ScsiTestbed() {
    // Each device's destructor still uses the testbed, so the devices go before the reference to
    // it is dropped.
    m_impl->devices.clear();
    if (m_impl->own) g_object_unref(m_impl->testbed);
}

// True only when the process runs with umockdev's preload library, without which /dev and /sys
// would be the real ones.
bool ScsiTestbed::available() { return umockdev_in_mock_environment(); }

std::string ScsiTestbed::rootDir() const {
    gchar* dir = umockdev_testbed_get_root_dir(m_impl->testbed);
    std::string text = dir ? dir : "";
    g_free(dir);
    return text;
}

ScsiSimDevice& ScsiTestbed::add(const ScsiDeviceConfig& config, ScsiTarget target) {
    unsigned host = 0;
    unsigned channel = 0;
    unsigned id = 0;
    unsigned lun = 0;
    if (std::sscanf(config.hctl.c_str(), "%u:%u:%u:%u", &host, &channel, &id, &lun) != 4)
        throw std::invalid_argument("scsisim: bad host:channel:target:lun " + config.hctl);
    char base[256];
    // For 2:0:0:0 the path below the parent is host2/target2:0:0/2:0:0:0.
    std::snprintf(base, sizeof(base), "%s/host%u/target%u:%u:%u/%s", kParent, host, host, channel, id,
                  config.hctl.c_str());
    char text[512];
    std::snprintf(text, sizeof(text), "P: %s\nE: SUBSYSTEM=scsi\nE: DEVTYPE=scsi_device\nA: type=%d\n\n", base,
                  config.type);
    // Each record ends with an empty line, so the optional block and sg records can simply be
    // appended. Their paths lie below the SCSI device, which makes it their parent in sysfs.
    std::string record = text;
    if (!config.blockName.empty()) {
        std::snprintf(text, sizeof(text),
                      "P: %s/block/%s\nN: %s\nE: SUBSYSTEM=block\nE: DEVTYPE=disk\nE: DEVNAME=/dev/%s\n"
                      "E: MAJOR=%u\nE: MINOR=%u\nA: dev=%u:%u\n\n",
                      base, config.blockName.c_str(), config.blockName.c_str(), config.blockName.c_str(),
                      config.blockMajor, config.blockMinor, config.blockMajor, config.blockMinor);
        record += text;
    }
    if (!config.sgName.empty()) {
        std::snprintf(text, sizeof(text),
                      "P: %s/scsi_generic/%s\nN: %s\nE: SUBSYSTEM=scsi_generic\nE: DEVNAME=/dev/%s\n"
                      "E: MAJOR=%u\nE: MINOR=%u\nA: dev=%u:%u\n\n",
                      base, config.sgName.c_str(), config.sgName.c_str(), config.sgName.c_str(), kSgMajor,
                      config.sgMinor, kSgMajor, config.sgMinor);
        record += text;
    }
    addRecord(m_impl->testbed, record);
    // Attribute files as the kernel writes them: padded text and a newline.
    const std::string sysPath = std::string("/sys") + base;
    // Only the newline is added here; any padding has to be in the configured text already.
    umockdev_testbed_set_attribute(m_impl->testbed, sysPath.c_str(), "vendor", (config.vendor + "\n").c_str());
    umockdev_testbed_set_attribute(m_impl->testbed, sysPath.c_str(), "model", (config.model + "\n").c_str());

    std::unique_ptr<ScsiSimDevice::Impl> impl(new ScsiSimDevice::Impl);
    impl->testbed = m_impl->testbed;
    // With both names set, only the block node gets the ioctl handler; the sg node exists but does
    // not answer SG_IO through it.
    impl->node = "/dev/" + (config.blockName.empty() ? config.sgName : config.blockName);
    impl->state->target = std::move(target);
    impl->handler = umockdev_ioctl_base_new();
    g_signal_connect_data(impl->handler, "handle-ioctl", G_CALLBACK(onIoctl), new StateRef(impl->state),
                          releaseStateRef, GConnectFlags(0));
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(m_impl->testbed, impl->node.c_str(), impl->handler, &error)) {
        std::string message = error ? error->message : "?";
        if (error) g_error_free(error);
        // No ScsiSimDevice exists yet whose destructor would release the handler, so it is done by
        // hand before throwing.
        g_object_unref(impl->handler);
        throw std::runtime_error("scsisim: cannot attach " + impl->node + ": " + message);
    }
    // The vector holds pointers, so the returned reference stays valid when more devices are
    // added, until the testbed is destroyed.
    m_impl->devices.emplace_back(new ScsiSimDevice(std::move(impl)));
    return *m_impl->devices.back();
}

// Adds a further node with the given device numbers, which may repeat those of an existing one. It
// gets no ioctl handler. The time is set last because the node must exist first.
void ScsiTestbed::addNodeAlias(const std::string& name, unsigned major, unsigned minor, bool block,
                               long mtimeSeconds) {
    char text[512];
    std::snprintf(text, sizeof(text),
                  "P: /devices/virtual/%s/%s\nN: %s\nE: SUBSYSTEM=%s\nE: DEVNAME=/dev/%s\nE: MAJOR=%u\nE: MINOR=%u\n"
                  "A: dev=%u:%u\n\n",
                  block ? "block" : "misc", name.c_str(), name.c_str(), block ? "block" : "misc", name.c_str(), major,
                  minor, major, minor);
    addRecord(m_impl->testbed, text);
    setMtime(rootDir() + "/dev/" + name, mtimeSeconds);
}

// Takes the path as a program sees it, such as /dev/sda, whereas addNodeAlias takes the bare name.
void ScsiTestbed::touchNode(const std::string& node, long mtimeSeconds) { setMtime(rootDir() + node, mtimeSeconds); }

}  // namespace scsisim
