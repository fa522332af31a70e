// The HID keys and the HID multi-card reader as the devices see them: each takes one
// request frame (as the HID report layer joined it) and gives its reply frame. They
// share no code with the library they are used to test. The attachment that puts them
// behind an emulated HID node is HidKeyUsb.h.
//
// FingerKey, class FE extended APDUs (CLA INS P1 P2 [00 Lc-hi Lc-lo data | 00 Le-hi Le-lo]):
//   the index line (COS 7, 40): fingers are one-byte indexes; FE 71/72/73 must carry
//   "u2f enroll fp" / "u2f verify fp" / "u2f delete fp"; FE 10 aborts; FE 77 (no body)
//   starts a capture, FE 78 00 00 reports its state (then the chunk count), FE 78 01 n
//   gives chunk n
//   the module line (COS 16): fingers are 32-byte identifiers; FE 74 aborts; FE 73 01
//   P2 with the index as data deletes one, FE 73 00 00 all; FE 75 01 00 gives the
//   matched identifiers; FE 7F/7D export the last enrollment's two templates, FE 7E/7C
//   import them; FE 77 answers the version text; FE 79 00 00 gives the image's chunk
//   count, FE 79 01 n chunk n; 80 3A the device word, 80 39 the serial
//   both: FE 75 00 00 the state byte of the running operation, FE 76 80 00 the list,
//   80 30 00 00 (Le 25) the key's information (serial at bytes 9..16), 80 38 writes
//   the serial (short APDU)
// States: scripted bytes (E0 waiting, E7 no finger ...) are reported first, one per
// poll; when they run out the operation finishes (E1): an enrollment adds a finger
// (none or two when scripted so), a verification matches the key's first finger.
//
// LegacyKey (COS 70): short APDUs; 80 30 00 00 19 gives 25 bytes with the serial at
// bytes 9..16; anything else 6D 00.
//
// MultiCardReader (COS 21): reader frames 80 INS slot 00 Lc data; 20 powers the slot's
// card on (answer: its ATR), 24 off, 22 carries an APDU to it (answer: the card's
// response); the reader's own status word ends every reply.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace hidkeysim {

using Bytes = std::vector<uint8_t>;

enum class KeyLine { Index, Module };

class FingerKey {
public:
    explicit FingerKey(KeyLine line);

    // One request frame in, its reply frame (data and status word) out.
    Bytes answer(const Bytes& request);

    // The key's fingers: indexes (index line) or identifiers (module line).
    std::vector<uint8_t> indexes;
    std::vector<Bytes> ids;

    // Scripted state bytes of the running operation, reported one per poll.
    std::deque<uint8_t> states;
    // Waiting (E0) for good: the key never finishes anything.
    bool neverFinishes = false;
    // State polls answered by the status word alone, without a state byte, before
    // any scripted state.
    unsigned bareStates = 0;
    // Fingers an enrollment adds when it finishes (0, 1 or 2).
    unsigned fingersPerEnrollment = 1;

    // The capture image of the index line and the sensor image of the module line, in
    // chunks of these sizes (the bytes run 0, 1, 2 ...).
    std::vector<size_t> chunkSizes;
    // The list reply of the module line, raw (when set, instead of ids).
    Bytes rawList;

    // Device information.
    Bytes information = Bytes(25, 0);  // 80 30 answer; serial at 9..16
    uint32_t devWord = 0x00010203;
    Bytes moduleSerial = {'M', 'K', '0', '0', '0', '0', '0', '1'};
    std::string version = "HID module key 1.0";
    Bytes writtenSerial;

    // What arrived, in order.
    std::vector<Bytes> requests;
    unsigned aborts = 0;

private:
    enum class Op { Idle, Enroll, Verify, Capture };
    struct Apdu {
        uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
        bool hasData = false;
        Bytes data;
        bool valid = false;
    };
    static Apdu parse(const Bytes& request);
    Bytes fingerprint(const Apdu& a);
    Bytes state();
    Bytes image(uint8_t p1, uint8_t p2, bool moduleForm);
    void finishEnrollment();
    Bytes newId();

    KeyLine m_line;
    Op m_op = Op::Idle;
    bool m_finished = false;
    uint8_t m_nextId = 1;
    Bytes m_lastId;  // the last enrolled finger's identifier
    std::vector<Bytes> m_matched;
};

class LegacyKey {
public:
    Bytes answer(const Bytes& request);
    Bytes information = Bytes(25, 0);
    std::vector<Bytes> requests;
};

class MultiCardReader {
public:
    struct Card {
        Bytes atr;
        bool powered = false;
        // The card's response (status word included) to one APDU.
        std::function<Bytes(const Bytes& apdu)> respond;
        std::vector<Bytes> apdus;
    };

    Bytes answer(const Bytes& request);
    std::map<uint8_t, Card> slots;
    std::vector<Bytes> requests;
};

}  // namespace hidkeysim
