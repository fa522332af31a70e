// A smart-card reader on an emulated USB node with the card simulator in its slot,
// opened through the function interface as one of its COS types.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../../../TestBytes.h"
#include "CcidCardSim.h"
#include "CcidReaderModel.h"
#include "COSAPI.h"
#include "COSInstance.h"
#include "UsbSim.h"

namespace ccidtest {

using Bytes = std::vector<uint8_t>;

using tvtest::cat;
using tvtest::hex;

// The production-control key's reader (device types 13 and 51) and the chip loader
// (52), each with one CCID interface.
enum class Reader { Key, Loader };

class CardFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs the reader in (once) and opens it as the COS type; null on failure.
    _COSAPIContext* open(_COSAPI_COSTYPE cosType, Reader reader = Reader::Key);

    // The card's state, read or changed under the device's lock.
    template <typename F>
    auto onCard(F f) {
        auto guard = m_device->lock();
        return f(card);
    }
    std::vector<Bytes> commands() {
        return onCard([](ccidsim::CcidCardSim& c) { return c.commands; });
    }
    void clearCommands() {
        onCard([](ccidsim::CcidCardSim& c) {
            c.commands.clear();
            return 0;
        });
    }
    void queue(const std::vector<Bytes>& answers) {
        onCard([&](ccidsim::CcidCardSim& c) {
            c.queued.insert(c.queued.end(), answers.begin(), answers.end());
            return 0;
        });
    }
    // The reader's state, read or changed under the device's lock.
    template <typename F>
    auto onReader(F f) {
        auto guard = m_device->lock();
        return f(*m_model);
    }
    // Command messages the reader saw (power on and off among them).
    std::vector<usbsim::CcidMessage> readerMessages() {
        auto guard = m_device->lock();
        return m_model->messages;
    }

    ccidsim::CcidCardSim card;  // outlives the testbed whose reader calls it
    usbsim::UsbTestbed bed;
    _cosDeviceContext options{};
    _COSAPIContext* context = nullptr;

private:
    std::shared_ptr<usbsim::CcidReaderModel> m_model;
    usbsim::UsbSimDevice* m_device = nullptr;
};

}  // namespace ccidtest
