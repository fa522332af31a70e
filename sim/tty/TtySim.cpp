/*
 * Builds fake serial ports in a umockdev testbed and plays the device at the far end of each.
 * TtyTestbed::add() writes the sysfs records, attaches an ioctl handler for 8250 ports, fetches
 * the master side of the pseudo-terminal and hands it all to a TtyPort, whose thread starts at
 * once. That thread reads what the host wrote and either passes it to the model set by serve() and
 * writes the answer back, or keeps it for takeWritten(). Ports use the testbed until they are
 * destroyed, so they must go before it.
 */
#include "TtySim.h"

#include "TestbedEvents.h"

#include <umockdev.h>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace ttysim {

namespace {

// Shared by the port and the signal closure, so it lives until both have let go. The mutex lets
// serialInfoRequests() read the count while onIoctl() runs on another thread.
struct HandlerState {
    std::mutex mutex;
    TtyPortConfig::Uart uart = TtyPortConfig::Present;
    unsigned requests = 0;
};
using HandlerRef = std::shared_ptr<HandlerState>;

// Called by GLib when the closure is destroyed; deletes the closure's heap-held shared_ptr, not
// the state as such.
void releaseHandlerRef(gpointer data, GClosure*) { delete static_cast<HandlerRef*>(data); }

// Each path completes the request exactly once, since the program's ioctl() waits for that, and
// returns TRUE to mark it as handled.
gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    HandlerState& state = **static_cast<HandlerRef*>(data);
    if (umockdev_ioctl_client_get_request(client) == TIOCGSERIAL) {
        TtyPortConfig::Uart uart;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            ++state.requests;
            uart = state.uart;
        }
        if (uart == TtyPortConfig::Fails) {
            umockdev_ioctl_client_complete(client, -1, EIO);
            return TRUE;
        }
        GError* error = nullptr;
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0,
                                                           sizeof(struct serial_struct), &error);
        if (!d) {
            if (error) g_error_free(error);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        auto* info = reinterpret_cast<struct serial_struct*>(d->data);
        std::memset(info, 0, sizeof *info);
        // PORT_UNKNOWN is type 0, the kernel's way to say that no UART was found at the port; the
        // ioctl itself still succeeds.
        info->type = uart == TtyPortConfig::Present ? PORT_16550A : PORT_UNKNOWN;
        info->baud_base = 115200;
        info->xmit_fifo_size = 16;
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(d);
        return TRUE;
    }
    int error = 0;
    GError* gerror = nullptr;
    // Any other request, such as a termios call, is carried out for real on the pseudo-terminal,
    // and its result and errno are passed on unchanged.
    const int ret = umockdev_ioctl_client_execute(client, &error, &gerror);
    if (gerror) g_error_free(gerror);
    umockdev_ioctl_client_complete(client, ret, error);
    return TRUE;
}

void addRecord(UMockdevTestbed* testbed, const std::string& record) {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &error)) {
        std::string message = error ? error->message : "?";
        if (error) g_error_free(error);
        throw std::runtime_error("ttysim: cannot add a device: " + message);
    }
}

// Counts for the whole process, so adapters get distinct paths even when several TtyTestbeds share
// one umockdev testbed.
int g_nextUsbPort = 2;

}  // namespace

struct TtyPort::Impl {
    UMockdevTestbed* testbed = nullptr;
    TtyPortConfig config;
    std::string node;
    std::vector<std::string> sysPaths;  // to remove, last first
    int master = -1;
    UMockdevIoctlBase* handler = nullptr;
    HandlerRef handlerState = std::make_shared<HandlerState>();

    std::mutex mutex;
    std::condition_variable changed;
    std::mutex callMutex;  // held while the model runs, so that serve() can replace it safely
    Device device;
    Bytes written;  // host bytes not taken by a model
    std::atomic<bool> stop{false};
    std::thread thread;

    // The master is non-blocking, so a full line gives EAGAIN and the write is tried again after a
    // pause. A partial write goes on where it ended: if 3 of 10 bytes were taken, the next starts
    // at byte 3. Checking stop lets the destructor join the thread even if the host never reads.
    void writeAll(const Bytes& bytes) {
        size_t done = 0;
        while (done < bytes.size() && !stop.load()) {
            const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else {
                return;
            }
        }
    }

    void run() {
        uint8_t buffer[4096];
        while (!stop.load()) {
            struct pollfd p = {master, POLLIN, 0};
            // The 20 ms limit bounds how long an idle thread takes to notice stop.
            const int ready = poll(&p, 1, 20);
            // A hang-up makes poll() return at once, so without the pause below the loop would
            // spin until a program opens the port.
            if (ready <= 0 || !(p.revents & POLLIN)) {
                // No slave open (POLLHUP): nothing to serve right now.
                if (ready > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            // callMutex is taken before mutex, here and in serve(); keep that order to avoid a
            // deadlock. As it is held while the model runs, a model must not call serve() on its
            // own port.
            std::unique_lock<std::mutex> call(callMutex);
            Device model;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // Copied so that mutex is free while the model runs and takeWritten() is not held
                // up by a slow one.
                model = device;
                // Bytes that arrive without a model stay here; a model set later is not given
                // them.
                if (!model) written.insert(written.end(), buffer, buffer + n);
            }
            changed.notify_all();
            if (model) {
                const Bytes answer = model(buffer, static_cast<size_t>(n));
                if (!answer.empty()) writeAll(answer);
            }
        }
    }
};

TtyPort::TtyPort(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {
    // Started last, once master and the rest of Impl are in place. Capturing this is sound because
    // a TtyPort is neither copied nor moved.
    m_impl->thread = std::thread([this] { m_impl->run(); });
}

TtyPort::~TtyPort() {
    // The thread is joined before anything is taken down, as it uses the master until then. A
    // model that never returns would therefore block here.
    m_impl->stop = true;
    if (m_impl->thread.joinable()) m_impl->thread.join();
    if (m_impl->handler) {
        umockdev_testbed_detach_ioctl(m_impl->testbed, m_impl->node.c_str(), nullptr);
        g_object_unref(m_impl->handler);
    }
    // Children go before their parents: the tty first and the USB device last.
    for (auto it = m_impl->sysPaths.rbegin(); it != m_impl->sysPaths.rend(); ++it)
        umockdev_testbed_remove_device(m_impl->testbed, it->c_str());
}

std::string TtyPort::node() const { return m_impl->node; }
std::string TtyPort::name() const { return m_impl->config.name; }

void TtyPort::serve(Device device) {
    // Waits for a running call of the old model to end, which is what lets its owner go away
    // afterwards.
    std::lock_guard<std::mutex> call(m_impl->callMutex);
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->device = std::move(device);
}

void TtyPort::write(const Bytes& bytes) { m_impl->writeAll(bytes); }

// Takes everything there is, which may be more than atLeast, or less after a timeout: with 3 bytes
// there and 5 asked for, it waits waitMs and returns the 3.
Bytes TtyPort::takeWritten(size_t atLeast, unsigned waitMs) {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    m_impl->changed.wait_for(lock, std::chrono::milliseconds(waitMs),
                             [&] { return m_impl->written.size() >= atLeast; });
    Bytes out;
    out.swap(m_impl->written);
    return out;
}

unsigned TtyPort::serialInfoRequests() const {
    std::lock_guard<std::mutex> lock(m_impl->handlerState->mutex);
    return m_impl->handlerState->requests;
}

struct TtyTestbed::Impl {
    UMockdevTestbed* testbed = nullptr;
    bool own = false;
    // Held by pointer, so the references that add() returned stay valid when the vector grows.
    std::vector<std::unique_ptr<TtyPort>> ports;
    std::vector<std::string> consoles;
    bool platform8250 = false;  // the serial8250 platform device is there
    bool controller8250 = false;  // its serial core controller device is there
    unsigned nextCorePort = 0;    // the next "serial8250:0.N"
};

TtyTestbed::TtyTestbed() : m_impl(new Impl) {
    m_impl->testbed = umockdev_testbed_new();
    m_impl->own = true;
    gchar* root = umockdev_testbed_get_root_dir(m_impl->testbed);
    testbedsim::guardAnnouncements(root ? root : "");
    g_free(root);
}

TtyTestbed::TtyTestbed(void* umockdevTestbed) : m_impl(new Impl) {
    // The testbed is borrowed: its owner must keep it alive until this object is gone.
    m_impl->testbed = static_cast<UMockdevTestbed*>(umockdevTestbed);
}

TtyTestbed::~TtyTestbed() {
    // The port destructors still call into the testbed, so they run before it is released.
    m_impl->ports.clear();
    for (const std::string& path : m_impl->consoles) umockdev_testbed_remove_device(m_impl->testbed, path.c_str());
    if (m_impl->own) g_object_unref(m_impl->testbed);
}

bool TtyTestbed::available() { return umockdev_in_mock_environment(); }

void TtyTestbed::addConsole(const std::string& name) {
    const std::string path = "/devices/virtual/tty/" + name;
    addRecord(m_impl->testbed, "P: " + path + "\nN: " + name + "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + name + "\n");
    m_impl->consoles.push_back("/sys" + path);
}

TtyPort& TtyTestbed::add(const TtyPortConfig& config) {
    std::unique_ptr<TtyPort::Impl> impl(new TtyPort::Impl);
    impl->testbed = m_impl->testbed;
    impl->config = config;
    impl->node = "/dev/" + config.name;
    const std::string& n = config.name;
    // No "A: dev=" on the tty: umockdev's isatty() would then say no.
    if (config.kind == TtyPortConfig::UsbSerial) {
        const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(g_nextUsbPort++);
        // Appends the last path part again with a suffix: ".../1-2" gives ".../1-2/1-2:1.0".
        const std::string itf = usb + "/" + usb.substr(usb.rfind('/') + 1) + ":1.0";
        addRecord(m_impl->testbed, "P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=0403\n"
                                   "A: idProduct=6001\nA: busnum=1\nA: devnum=9\n");
        // Relative links climb one "../" for each path part below /sys: the interface lies six
        // levels deep, the usb-serial port below it seven. Moving a device to another depth means
        // changing its links as well.
        addRecord(m_impl->testbed, "P: " + itf + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=" +
                                       config.driver + "\nA: bInterfaceNumber=00\nL: driver=../../../../../../bus/usb/drivers/" +
                                       config.driver + "\n");
        addRecord(m_impl->testbed, "P: " + itf + "/" + n + "\nE: SUBSYSTEM=usb-serial\nE: DRIVER=" + config.driver +
                                       "\nL: driver=../../../../../../../bus/usb-serial/drivers/" + config.driver + "\n");
        addRecord(m_impl->testbed, "P: " + itf + "/" + n + "/tty/" + n + "\nN: " + n +
                                       "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + n + "\nL: device=../../../" + n + "\n");
        impl->sysPaths = {"/sys" + usb, "/sys" + itf, "/sys" + itf + "/" + n, "/sys" + itf + "/" + n + "/tty/" + n};
    } else {
        const std::string platform = "/devices/platform/serial8250";
        // All 8250 ports of this testbed share the platform device, so it is added once and kept
        // out of sysPaths; removing one port must not take it from the others.
        if (!m_impl->platform8250)
            addRecord(m_impl->testbed, "P: " + platform + "\nE: SUBSYSTEM=platform\nE: DRIVER=serial8250\n"
                                       "L: driver=../../../bus/platform/drivers/serial8250\n");
        m_impl->platform8250 = true;
        if (config.layout == TtyPortConfig::PlatformDriver) {
            addRecord(m_impl->testbed, "P: " + platform + "/tty/" + n + "\nN: " + n +
                                           "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + n + "\nL: device=../../../serial8250\n");
            impl->sysPaths = {"/sys" + platform + "/tty/" + n};
        } else {
            // The serial core's controller and port devices below the platform device.
            const std::string controller = platform + "/serial8250:0";
            if (!m_impl->controller8250)
                addRecord(m_impl->testbed, "P: " + controller + "\nE: SUBSYSTEM=serial-base\nE: DRIVER=ctrl\n"
                                           "L: driver=../../../../bus/serial-base/drivers/ctrl\n");
            m_impl->controller8250 = true;
            const std::string portName = "serial8250:0." + std::to_string(m_impl->nextCorePort++);
            const std::string port = controller + "/" + portName;
            addRecord(m_impl->testbed, "P: " + port + "\nE: SUBSYSTEM=serial-base\nE: DRIVER=port\n"
                                       "L: driver=../../../../../bus/serial-base/drivers/port\n");
            addRecord(m_impl->testbed, "P: " + port + "/tty/" + n + "\nN: " + n + "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" +
                                           n + "\nL: device=../../../" + portName + "\n");
            impl->sysPaths = {"/sys" + port, "/sys" + port + "/tty/" + n};
        }
        impl->handlerState->uart = config.uart;
        impl->handler = umockdev_ioctl_base_new();
        // The closure gets a shared_ptr of its own on the heap, which releaseHandlerRef() deletes.
        g_signal_connect_data(impl->handler, "handle-ioctl", G_CALLBACK(onIoctl), new HandlerRef(impl->handlerState),
                              releaseHandlerRef, GConnectFlags(0));
        GError* error = nullptr;
        if (!umockdev_testbed_attach_ioctl(m_impl->testbed, impl->node.c_str(), impl->handler, &error)) {
            std::string message = error ? error->message : "?";
            if (error) g_error_free(error);
            throw std::runtime_error("ttysim: cannot attach " + impl->node + ": " + message);
        }
    }
    impl->master = umockdev_testbed_get_dev_fd(m_impl->testbed, impl->node.c_str());
    if (impl->master < 0) throw std::runtime_error("ttysim: no pseudo-terminal behind " + impl->node);
    const int flags = fcntl(impl->master, F_GETFL);
    // writeAll() relies on this: a blocking write on a full line could not notice stop. The other
    // flags are kept.
    fcntl(impl->master, F_SETFL, flags | O_NONBLOCK);
    m_impl->ports.emplace_back(new TtyPort(std::move(impl)));
    return *m_impl->ports.back();
}

}  // namespace ttysim
