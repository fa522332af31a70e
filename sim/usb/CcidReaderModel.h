// The device's side of a USB smart-card reader (interface class 0x0B): command messages
// arrive on the bulk OUT endpoint, each is answered by one reply message on the bulk IN
// endpoint, and slot-change notifications wait on the interrupt IN endpoint until the
// host reads them. Behind slot 0 sits a small card model: its answer-to-reset and a
// table of APDU answers (the key-family simulators put their own cards there).
//
// Commands understood: IccPowerOn (0x62, DataBlock 0x80 with the answer-to-reset),
// IccPowerOff (0x63, SlotStatus 0x81), GetSlotStatus (0x65, SlotStatus 0x81) and
// XfrBlock (0x6F, DataBlock 0x80 with the card's answer). Other types get a SlotStatus
// with command-failed status and error 0 ("command not supported"). Replies repeat the
// command's slot and sequence bytes. With no card, commands to the card end with status
// 0x42 and error 0xFE (ICC mute).
//
// Replies go out in the order of the commands they answer. A reply can be held back
// (answered late): the replies after it wait behind it, as they do in a reader that
// works through its commands one at a time, unless the reader is set to answer
// commands that come while it still works with "slot busy" at once (error 0xE0,
// command failed), as smart-card readers may do.
//
// Faults a test can inject (under the device's lock, UsbSimDevice::lock()): an error
// byte for the next reply, a reply cut to its first bytes, a reply whose header states
// a length larger than the data it carries, the next reply edited as a whole, stray
// replies sent before the next one, every reply sent twice, a reply held back until
// the test lets it go (or until a given time has passed: a card at work on a long
// command), replies to no command at all on every read, I/O errors on the bulk or
// interrupt IN endpoint, messages of given types taken and never answered; unplug() of
// the device is the testbed's.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "UsbSim.h"

namespace usbsim {

// A CCID interface: bulk IN, bulk OUT and interrupt IN endpoints, the CCID class
// descriptor, and iInterface = stringIndex (0: no text).
InterfaceDesc ccidInterface(uint8_t number, uint8_t bulkIn, uint8_t bulkOut, uint8_t interruptIn,
                            uint8_t stringIndex);

struct CcidMessage {
    uint8_t type = 0;
    uint32_t length = 0;  // the header's data length
    uint8_t slot = 0;
    uint8_t sequence = 0;
    uint8_t param[3] = {};
    std::vector<uint8_t> data;
    std::vector<uint8_t> raw;  // the whole message as it arrived
};

class CcidReaderModel : public UsbDeviceModel {
public:
    // The card: APDU in, answer (data and status word) out.
    using Card = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& apdu)>;

    CcidReaderModel(uint8_t bulkIn, uint8_t bulkOut, uint8_t interruptIn);

    Reply out(uint8_t endpoint, const uint8_t* data, size_t length) override;
    Reply in(uint8_t endpoint, uint8_t* buffer, size_t capacity) override;
    void reset() override;

    // Card model.
    bool cardPresent = true;
    std::vector<uint8_t> answerToReset = {0x3B, 0x02, 0x14, 0x50};
    std::map<std::vector<uint8_t>, std::vector<uint8_t>> script;  // APDU -> answer
    Card card;  // asked when the script has no entry; none: 6D 00

    // Queues a message on the interrupt endpoint (NotifySlotChange is 0x50, ...).
    void notify(std::vector<uint8_t> message);

    // Faults for the next replies / reads.
    uint8_t errorByte = 0;         // nonzero: the next reply carries it (status: command failed)
    size_t cutReplyTo = 0;         // nonzero: the next reply goes out with only this many bytes
    uint32_t overstateBy = 0;      // nonzero: the next reply's header states this much more data
    unsigned bulkInIoErrors = 0;   // the next N bulk IN reads fail (protocol error: I/O error)
    unsigned interruptIoErrors = 0;  // the next N interrupt reads fail likewise
    // Set: edits the next reply as the reader built it (header and data), once.
    std::function<void(const CcidMessage& message, std::vector<uint8_t>& reply)> reshape;
    // Set: replies sent before the answer to the next message, once.
    std::function<std::vector<std::vector<uint8_t>>(const CcidMessage& message)> strays;
    bool repeatReplies = false;      // every reply goes out twice
    std::set<uint8_t> unanswered;    // message types the reader takes and never answers
    std::set<uint8_t> held;          // the next reply to a message of such a type is held back
    // Set: the reply to the first message it accepts is held back (once).
    std::function<bool(const CcidMessage& message)> holdIf;
    // Nonzero: a reply held from now on goes out by itself this long (real time) after its
    // message came; zero: only release() lets it go.
    std::chrono::milliseconds heldFor{0};
    bool busyWhileHeld = false;      // commands that come while a reply is held: "slot busy" at once
    std::vector<uint8_t> chatter;    // nonempty: what a bulk IN read gets whenever no reply is due

    // The held replies go out (after the replies before them).
    void release();
    size_t heldReplies() const;

    size_t queuedNotifications() const { return m_notifications.size(); }

    std::vector<CcidMessage> messages;  // every command message, in order
    std::vector<std::vector<uint8_t>> delivered;  // every reply the host took, in order (chatter aside)
    unsigned chatterTaken = 0;                    // reads that got the chatter
    unsigned resets = 0;
    unsigned interruptReads = 0;  // calls on the interrupt endpoint (a waiting read is polled again)

private:
    std::vector<uint8_t> answer(const CcidMessage& message);
    uint8_t m_in;
    uint8_t m_out;
    uint8_t m_interrupt;
    using Clock = std::chrono::steady_clock;
    struct Queued {
        std::vector<uint8_t> bytes;
        bool held = false;
        Clock::time_point until = Clock::time_point::max();  // a held reply goes out by itself then
    };
    void queue(std::vector<uint8_t> reply, bool held);
    std::deque<Queued> m_replies;
    std::deque<std::vector<uint8_t>> m_notifications;
};

}  // namespace usbsim
