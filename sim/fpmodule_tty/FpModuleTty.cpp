#include "FpModuleTty.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace tvsim {

FpModuleTty::FpModuleTty(ttysim::TtyTestbed& bed, std::shared_ptr<FpModuleSim> sim, const ttysim::TtyPortConfig& port)
    : m_sim(std::move(sim)), m_port(&bed.add(port)) {
    m_port->serve([this](const uint8_t* data, size_t length) { return answer(data, length); });
}

FpModuleTty::~FpModuleTty() { m_port->serve(nullptr); }

_DEV_ENUM_ELEMENT FpModuleTty::element() const {
    _DEV_ENUM_ELEMENT e{};
    e.devType = kSerialType;
    std::strncpy(e.devPath, m_port->node().c_str(), sizeof e.devPath - 1);
    return e;
}

void FpModuleTty::setNoise(const Bytes& noise) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_noise = noise;
}

unsigned FpModuleTty::writes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
}

Bytes FpModuleTty::answer(const uint8_t* data, size_t length) {
    Bytes noise;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_writes;
        noise = m_noise;
    }
    m_sim->onHostWrite(data, length);
    Bytes out;
    while (auto transfer = m_sim->takeIn()) {
        // The module works on a request from the moment it has it: its answer goes
        // out when ready, whether or not the host reads yet.
        if (!out.empty() && std::chrono::steady_clock::now() < transfer->readyAt) {
            // What is ready goes out now, not once a slower answer behind it is ready too.
            m_port->write(out);
            out.clear();
        }
        std::this_thread::sleep_until(transfer->readyAt);
        m_sim->answerDelivered(transfer->exchange);
        out.insert(out.end(), noise.begin(), noise.end());
        out.insert(out.end(), transfer->bytes.begin(), transfer->bytes.end());
    }
    return out;
}

}  // namespace tvsim
