#include "SkfKeyTty.h"

#include <thread>

namespace skfsim {

ttysim::TtyPort::Device TtyModel(KeyFront* front) {
    return [front](const uint8_t* data, size_t length) {
        Bytes out;
        // A transport failure has no meaning on a line: the key just stays silent.
        if (front->hostWrite(data, length) != DEVIORET_OK) return out;
        // A key at work on a command (KeyEngine::workMs, Injection::Late) says nothing
        // on the line until it is done.
        std::this_thread::sleep_until(front->readyAt());
        uint8_t buffer[1024];
        for (;;) {
            uint64_t n = sizeof buffer;
            if (front->read(buffer, &n) != DEVIORET_OK) break;
            out.insert(out.end(), buffer, buffer + n);
        }
        return out;
    };
}

}  // namespace skfsim
