/*
 * Answers reader commands through a queue that separates building a reply from delivering it.
 * out() parses one message per transfer, has answer() build the reply at once, applies the armed
 * faults and stores the result in m_replies; in() later takes one reply per bulk IN read, from the
 * front only. A held entry therefore blocks those behind it until release() or its time limit
 * frees it. Interrupt reads draw on a separate queue that notify() fills. The one-shot faults on
 * replies act while the reply is built or queued, so they must be set before the message arrives.
 */
#include "CcidReaderModel.h"

#include <cerrno>
#include <cstring>

namespace usbsim {

namespace {

constexpr size_t kHeader = 10;
constexpr uint8_t kDataBlock = 0x80;
constexpr uint8_t kSlotStatus = 0x81;
constexpr uint8_t kStatusFailed = 0x40;  // bmCommandStatus 1 in bits 6-7
constexpr uint8_t kIccMute = 0xFE;
constexpr uint8_t kSlotBusy = 0xE0;

// The reply type of a command: DataBlock for those that reach the card.
uint8_t replyType(uint8_t command) { return command == 0x62 || command == 0x6F ? kDataBlock : kSlotStatus; }

void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

InterfaceDesc ccidInterface(uint8_t number, uint8_t bulkIn, uint8_t bulkOut, uint8_t interruptIn,
                            uint8_t stringIndex) {
    InterfaceDesc itf;
    itf.number = number;
    itf.interfaceClass = 0x0B;
    itf.stringIndex = stringIndex;
    // Smart-card class descriptor: version 1.10, one slot, automatic voltage, T=0 and
    // T=1, 4 MHz, 9600 bps, short APDU exchange, 271-byte messages.
    itf.extra = {0x36, 0x21, 0x10, 0x01, 0x00, 0x07, 0x03, 0x00, 0x00, 0x00, 0xA0, 0x0F, 0x00, 0x00,
                 0xA0, 0x0F, 0x00, 0x00, 0x00, 0x80, 0x25, 0x00, 0x00, 0x80, 0x25, 0x00, 0x00, 0x00,
                 0xFE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xBA, 0x04,
                 0x02, 0x00, 0x0F, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
    itf.endpoints = {{bulkIn, 2, 64, 0}, {bulkOut, 2, 64, 0}, {interruptIn, 3, 8, 16}};
    return itf;
}

CcidReaderModel::CcidReaderModel(uint8_t bulkIn, uint8_t bulkOut, uint8_t interruptIn)
    : m_in(bulkIn), m_out(bulkOut), m_interrupt(interruptIn) {}

void CcidReaderModel::notify(std::vector<uint8_t> message) { m_notifications.push_back(std::move(message)); }

// Only counts: queued replies, notifications and fault switches outlive a reset.
void CcidReaderModel::reset() { ++resets; }

// Builds the complete reply, a 10-byte header and the data, and spends errorByte, overstateBy and
// cutReplyTo on it. No power state is kept between calls; the card bits in the status follow from
// cardPresent and the command type alone.
std::vector<uint8_t> CcidReaderModel::answer(const CcidMessage& message) {
    std::vector<uint8_t> data;
    const uint8_t type = replyType(message.type);
    uint8_t status = cardPresent ? 0x00 : 0x02;  // ICC present and active / no ICC
    uint8_t error = 0;
    const bool toCard = type == kDataBlock;
    switch (message.type) {
    case 0x62:
    case 0x6F:
        if (!cardPresent) break;
        if (message.type == 0x62) {
            data = answerToReset;
        } else {
            // The whole APDU is the key, so an entry answers that exact byte sequence and no
            // other.
            auto scripted = script.find(message.data);
            data = scripted != script.end() ? scripted->second
                   : card                   ? card(message.data)
                                            : std::vector<uint8_t>{0x6D, 0x00};
        }
        break;
    case 0x63: status = cardPresent ? 0x01 : 0x02; break;  // present and inactive
    case 0x65: break;
    default: status |= kStatusFailed; break;                // error 0: command not supported
    }
    // The failed bit joins the no-card value: 0x02 | 0x40 gives 0x42.
    if (toCard && !cardPresent) {
        status |= kStatusFailed;
        error = kIccMute;
    }
    // Comes after the normal handling, so the injected error replaces the mute error too, and the
    // reply shrinks to its header.
    if (errorByte) {
        status |= kStatusFailed;
        error = errorByte;
        errorByte = 0;
        data.clear();
    }
    std::vector<uint8_t> reply(kHeader + data.size());
    reply[0] = type;
    // Only the stated length grows. The default answer-to-reset with overstateBy at 5 states 9
    // bytes and carries 4.
    putLe32(&reply[1], static_cast<uint32_t>(data.size()) + overstateBy);
    overstateBy = 0;
    reply[5] = message.slot;
    reply[6] = message.sequence;
    reply[7] = status;
    reply[8] = error;
    reply[9] = 0;  // chain parameter / clock running
    // The guard is needed because a reply without data is exactly kHeader long, and index kHeader
    // would lie past its end.
    if (!data.empty()) std::memcpy(&reply[kHeader], data.data(), data.size());
    // Cuts last, so the header still states the uncut length. A limit at or above the reply's size
    // cuts nothing but is spent all the same.
    if (cutReplyTo) {
        if (cutReplyTo < reply.size()) reply.resize(cutReplyTo);
        cutReplyTo = 0;
    }
    return reply;
}

Reply CcidReaderModel::out(uint8_t endpoint, const uint8_t* data, size_t length) {
    if (endpoint != m_out) return Reply::stall();
    if (length < kHeader) return Reply::done(length);  // not a message: dropped
    CcidMessage message;
    message.raw.assign(data, data + length);
    message.type = data[0];
    message.length = static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8 |
                     static_cast<uint32_t>(data[3]) << 16 | static_cast<uint32_t>(data[4]) << 24;
    message.slot = data[5];
    message.sequence = data[6];
    std::memcpy(message.param, data + 7, 3);
    // The data are the bytes that really came after the header; the length the header states is
    // recorded beside them but not compared.
    message.data.assign(data + kHeader, data + length);
    // A message ignored or refused as busy skips answer(), so the one-shot faults stay armed for a
    // later one. It is still recorded in messages.
    if (unanswered.count(message.type)) {
        // Taken, and never answered.
    } else if (busyWhileHeld && heldReplies() > 0) {
        // Still at work on the held one: this command is refused at once, and its
        // refusal goes out before the late reply.
        std::vector<uint8_t> busy(kHeader, 0);
        busy[0] = replyType(message.type);
        busy[5] = message.slot;
        busy[6] = message.sequence;
        busy[7] = kStatusFailed | (cardPresent ? 0x00 : 0x02);
        busy[8] = kSlotBusy;
        // The search must end, because heldReplies() has just found a held entry. Inserting there
        // keeps the order of earlier replies: with A, held H and B queued, the refusal goes
        // between A and H.
        auto firstHeld = m_replies.begin();
        while (!firstHeld->held) ++firstHeld;
        m_replies.insert(firstHeld, Queued{std::move(busy), false});
    } else {
        if (strays) {
            // Taken out and cleared before the call, so the function may arm strays again for a
            // later message.
            const auto make = std::move(strays);
            strays = nullptr;
            for (std::vector<uint8_t>& stray : make(message)) queue(std::move(stray), false);
        }
        // The card is asked now, even if the reply is then held: holding delays delivery, not the
        // card's work.
        std::vector<uint8_t> reply = answer(message);
        if (reshape) {
            const auto edit = std::move(reshape);
            reshape = nullptr;
            edit(message, reply);
        }
        // erase() returns how many entries it removed, so this both tests for the type and disarms
        // it.
        bool hold = held.erase(message.type) != 0;
        if (holdIf && holdIf(message)) {
            holdIf = nullptr;
            hold = true;
        }
        if (repeatReplies) queue(reply, hold);
        queue(std::move(reply), hold);
    }
    messages.push_back(std::move(message));
    return Reply::done(length);
}

void CcidReaderModel::queue(std::vector<uint8_t> reply, bool held) {
    Queued queued{std::move(reply), held};
    // Without a time limit, until stays at the clock's maximum and only release() frees the reply.
    if (held && heldFor.count() > 0) queued.until = Clock::now() + heldFor;
    m_replies.push_back(std::move(queued));
}

void CcidReaderModel::release() {
    for (Queued& reply : m_replies) reply.held = false;
}

size_t CcidReaderModel::heldReplies() const {
    size_t n = 0;
    for (const Queued& reply : m_replies) n += reply.held ? 1 : 0;
    return n;
}

Reply CcidReaderModel::in(uint8_t endpoint, uint8_t* buffer, size_t capacity) {
    if (endpoint == m_interrupt) {
        ++interruptReads;
        if (interruptIoErrors) {
            --interruptIoErrors;
            return Reply::fail(EPROTO);
        }
        if (m_notifications.empty()) return Reply::pending();
        std::vector<uint8_t> n = m_notifications.front();
        m_notifications.pop_front();
        const size_t k = n.size() < capacity ? n.size() : capacity;
        std::memcpy(buffer, n.data(), k);
        return Reply::done(k);
    }
    if (endpoint != m_in) return Reply::stall();
    // Tested before the queue is touched, so a failed read loses no reply.
    if (bulkInIoErrors) {
        --bulkInIoErrors;
        return Reply::fail(EPROTO);
    }
    // A time limit is noticed only here, on a read and for the front entry. Until then an expired
    // reply still counts in heldReplies() and still causes busy refusals.
    if (!m_replies.empty() && m_replies.front().held && Clock::now() >= m_replies.front().until)
        m_replies.front().held = false;
    // Chatter fills in for a held reply as well as for an empty queue, and is not used up by being
    // read.
    if (m_replies.empty() || m_replies.front().held) {
        if (chatter.empty()) return Reply::pending();
        ++chatterTaken;
        const size_t k = chatter.size() < capacity ? chatter.size() : capacity;
        std::memcpy(buffer, chatter.data(), k);
        return Reply::done(k);
    }
    std::vector<uint8_t> r = std::move(m_replies.front().bytes);
    m_replies.pop_front();
    const size_t k = r.size() < capacity ? r.size() : capacity;
    std::memcpy(buffer, r.data(), k);
    delivered.push_back(std::move(r));
    return Reply::done(k);
}

}  // namespace usbsim
