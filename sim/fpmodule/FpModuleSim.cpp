/*
 * Simulates a match-on-chip fingerprint module, from the bytes on its link up to enrolling and
 * verifying. onHostWrite cuts host bytes into messages by link type, handleMessage answers them by
 * mode, and queueReply stores the answers as transfers for takeIn. A module command meets status
 * overrides first, then an installed handler, then the built-in dispatch. Private methods expect
 * the mutex to be held by the public call that reached them, while the reboot hook runs after its
 * release. Polls use up finger events that a test has queued.
 */
#include "FpModuleSim.h"

#include <algorithm>

#include "FpSimCrypto.h"

namespace tvsim {

namespace {

// Most body bytes in one piece of a cascaded reply, not counting the tag header: 120 bytes go out
// as 53, 53 and 14.
constexpr size_t kCascadePiece = 53;

// The 16-character prefix and 16 hex digits of the seed make exactly the 32 bytes the module
// reports. Seed 0x2A ends in 000000000000002A.
Bytes defaultSerial(uint64_t seed) {
    // Printable, so logs and hex dumps show which simulator answered.
    std::string s = "TVSIM-FPMOC-0001";
    static const char* digits = "0123456789ABCDEF";
    for (int i = 15; i >= 0; --i) s.push_back(digits[(seed >> (4 * i)) & 15]);
    return Bytes(s.begin(), s.end());
}

// Callers deal with Good, Similar and RawStatus themselves. Passed in here, those would come out
// as kWaiting.
uint8_t pressStatus(FpPress k) {
    switch (k) {
    case FpPress::Partial: return fpstatus::kPartial;
    case FpPress::BadImage: return fpstatus::kBadImage;
    case FpPress::NoFinger: return fpstatus::kNoFinger;
    case FpPress::Redundant: return fpstatus::kRedundant;
    case FpPress::WaitFingerOff: return fpstatus::kWaitFingerOff;
    case FpPress::MultiFinger: return fpstatus::kMultiFinger;
    default: return fpstatus::kWaiting;  // Waiting, FingerLifted
    }
}
}  // namespace

FpModuleSim::FpModuleSim(FpModuleConfig cfg) : cfg_(std::move(cfg)), rng_(cfg_.seed) {
    commKey_ = Sm2KeyPair::fromPrivate(cfg_.keys.commPrivate);
    authKey_ = Sm2KeyPair::fromPrivate(cfg_.keys.authPrivate);
    Bytes priv, pub;
    // The order of draws from rng_ matters: this pair, then the device ID, then the IV. A new draw
    // in between, or a configured device ID that skips its own, changes the values that follow for
    // the same seed.
    makeSm2Pair(rng_, priv, pub);
    // A second valid key pair, so that a signature under it is well formed but does not match the
    // authentication key.
    wrongAuthKey_ = Sm2KeyPair::fromPrivate(priv);
    serial_ = cfg_.serial.empty() ? defaultSerial(cfg_.seed) : cfg_.serial;
    // Cut or zero-filled to 32 bytes, because the kSysParam answer appends it without a length.
    serial_.resize(32, 0);
    deviceId_ = cfg_.deviceId ? *cfg_.deviceId : rng_.bytes(32);
    // Cut but not padded, unlike the serial number: a shorter configured ID is reported at its own
    // length.
    if (deviceId_.size() > 32) deviceId_.resize(32);
    version_ = cfg_.version;
    iv_ = cfg_.fixedIv ? *cfg_.fixedIv : rng_.bytes(16);
    iv_.resize(16, 0);
    if (cfg_.startInLoader) mode_ = FpMode::Loader;
    // Not drawn from rng_: the IVs the module hands out stay what they were.
    sm2Output_ = cfg_.sm2SelfTestOutput;
    if (sm2Output_.empty()) {
        // A repeatable pattern: seed 1 gives 1, 14, 27 and so on, modulo 256.
        for (unsigned i = 0; i < 96; ++i) sm2Output_.push_back(static_cast<uint8_t>(i * 13 + cfg_.seed));
    }
}

FpModuleSim::~FpModuleSim() = default;

// ---------------------------------------------------------------- bulk endpoints

void FpModuleSim::onHostWrite(const uint8_t* data, size_t len) {
    // Filled under the lock but called after it is released, so the hook may call back into this
    // object without deadlock.
    std::function<void(FpMode)> hook;
    FpMode newMode = FpMode::App;
    {
        std::lock_guard<std::mutex> g(mu_);
        // Bytes written while unplugged are dropped and do not turn up after replug.
        if (!plugged_ || data == nullptr) return;
        rx_.insert(rx_.end(), data, data + len);
        if (cfg_.link == FpLink::Serial) {
            takeSerialFrames();
        } else if (cfg_.link == FpLink::Frame) {
            // On this link one write is one whole message. The swap empties rx_, so nothing
            // carries over to the next write.
            Bytes message;
            message.swap(rx_);
            std::optional<Reply> r = handleMessage(message);
            if (r) queueReply(std::move(*r), false);
        } else {
            takeUsbTransfers();
        }
        // Comes after all messages are handled. It catches restarts whose answer was lost; a
        // restart with a queued answer is reported from takeIn.
        takeRebootHook(hook, newMode);
    }
    if (hook) hook(newMode);
}

void FpModuleSim::takeUsbTransfers() {
    for (;;) {
        // One write can carry several transfers or part of one. The loop takes the whole ones and
        // leaves the rest in rx_ for the next write.
        if (rx_.size() < kTagHeadLen) return;
        if (rx_[0] != 'T' || rx_[1] != 'V' || rx_[2] != 'D' || rx_[3] != 'R' ||
            (rx_[4] != kTagLast && rx_[4] != kTagMore)) {
            // Not a transfer this module understands: the firmware discards the lot.
            rx_.clear();
            cascadeAcc_.clear();
            cascadeIn_ = false;
            return;
        }
        size_t bodyLen = getBe16(&rx_[5]);
        if (rx_.size() < kTagHeadLen + bodyLen) return;
        uint8_t tag = rx_[4];
        // The bodies of cascaded pieces are joined here, and the message is handled once a piece
        // with kTagLast arrives.
        cascadeAcc_.insert(cascadeAcc_.end(), rx_.begin() + kTagHeadLen, rx_.begin() + static_cast<long>(kTagHeadLen + bodyLen));
        rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(kTagHeadLen + bodyLen));
        if (tag == kTagMore) {
            cascadeIn_ = true;
            continue;
        }
        Bytes message;
        message.swap(cascadeAcc_);
        // A request that came in pieces is answered in pieces, and setCascadeReplies forces that
        // for the others.
        bool cascade = cascadeIn_ || cascadeReplies_;
        cascadeIn_ = false;
        std::optional<Reply> r = handleMessage(message);
        if (r) queueReply(std::move(*r), cascade);
    }
}

void FpModuleSim::takeSerialFrames() {
    static const uint8_t sync[4] = {0xEF, 0x01, 0xFF, 0xFF};
    for (;;) {
        // Skip to the next place where the sync bytes start (or could still start).
        size_t at = 0;
        while (at < rx_.size()) {
            size_t k = 0;
            while (k < 4 && at + k < rx_.size() && rx_[at + k] == sync[k]) ++k;
            // Stops on a full sync or on a partial one that reaches the end of the buffer: with AA
            // EF 01 the scan stops at 1, and EF 01 waits for more bytes.
            if (k == 4 || at + k == rx_.size()) break;
            ++at;
        }
        rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(at));
        if (rx_.size() < kModuleHeadLen) return;
        // Head, payload length from bytes 6 and 7, and two CRC bytes. The CRC is not checked here:
        // handleModuleFrame does that and answers a mismatch with an error status.
        size_t total = kModuleHeadLen + getBe16(&rx_[6]) + 2;
        if (rx_.size() < total) return;
        Bytes frame(rx_.begin(), rx_.begin() + static_cast<long>(total));
        rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(total));
        std::optional<Reply> r = handleMessage(frame);
        if (r) queueReply(std::move(*r), false);
    }
}

void FpModuleSim::takeRebootHook(std::function<void(FpMode)>& hook, FpMode& mode) {
    if (rebootPending_) {
        // Clearing the flag makes a restart reach the hook once. Two restarts before this point
        // give one call, with the latest mode.
        rebootPending_ = false;
        hook = rebootHook_;
        mode = mode_;
    }
}

bool FpModuleSim::hasPendingIn() const {
    std::lock_guard<std::mutex> g(mu_);
    return plugged_ && !inQueue_.empty();
}

std::optional<FpModuleSim::InTransfer> FpModuleSim::takeIn(size_t maxLen) {
    std::function<void(FpMode)> hook;
    FpMode newMode = FpMode::App;
    std::optional<InTransfer> out;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (!plugged_ || inQueue_.empty()) return std::nullopt;
        auto& head = inQueue_.front();
        if (head.first.bytes.size() <= maxLen) {
            out = std::move(head.first);
            bool reboot = head.second;
            inQueue_.pop_front();
            // Raised when the transfer that ends the answer has been taken whole, so the host has
            // read the full answer before the hook reports the restart.
            if (reboot) rebootPending_ = true;
        } else {
            // A read shorter than the transfer takes its front and leaves the rest queued: 64
            // bytes read 20 at a time come as 20, 20, 20 and 4.
            InTransfer part;
            part.delayMs = head.first.delayMs;
            part.readyAt = head.first.readyAt;
            part.exchange = head.first.exchange;
            // The exchange id goes with the first part, and so does the delay, so later parts do
            // not add the wait again.
            head.first.exchange = 0;
            part.bytes.assign(head.first.bytes.begin(), head.first.bytes.begin() + static_cast<long>(maxLen));
            head.first.bytes.erase(head.first.bytes.begin(), head.first.bytes.begin() + static_cast<long>(maxLen));
            head.first.delayMs = 0;
            out = std::move(part);
        }
        takeRebootHook(hook, newMode);
    }
    if (hook) hook(newMode);
    return out;
}

// Sends one write and drains the queue without waiting for the reply delays. Replies left over
// from earlier writes come first in the result, and on USB the tag headers are still in it.
Bytes FpModuleSim::exchange(const Bytes& out) {
    onHostWrite(out.data(), out.size());
    Bytes all;
    while (auto t = takeIn()) all.insert(all.end(), t->bytes.begin(), t->bytes.end());
    return all;
}

void FpModuleSim::setRebootHook(std::function<void(FpMode)> hook) {
    std::lock_guard<std::mutex> g(mu_);
    rebootHook_ = std::move(hook);
}

void FpModuleSim::queueReply(Reply r, bool cascade) {
    if (stalled_ || dropCount_ > 0) {
        // While stalled, every reply is lost without using up dropCount_, so the drops that were
        // asked for still come after the stall ends.
        if (!stalled_) --dropCount_;
        // Exchange ids start at 1, so the record sits at id - 1, and 0 marks a reply that has no
        // record.
        if (r.exchange) exchanges_[r.exchange - 1].lost = true;
        // The answer is lost, the restart it announced still happens.
        if (r.rebootAfter) rebootPending_ = true;
        return;
    }
    bool corrupt = false;
    if (corruptCount_ > 0) {
        --corruptCount_;
        corrupt = true;
        // Flipping bits in the last byte leaves the length right, so the host receives a complete
        // frame whose CRC does not match.
        if (r.moduleFrame && !r.body.empty()) r.body.back() ^= 0x5A;  // CRC low byte
    }
    std::vector<Bytes> pieces;
    // These links carry the bare body without a tag header, in one piece whatever its length or
    // the cascade setting.
    if (cfg_.link == FpLink::Serial || cfg_.link == FpLink::Frame) {
        pieces.push_back(r.body);
    } else if (cascade) {
        size_t off = 0;
        // The body of the loop runs at least once, so even an empty reply gives one piece marked
        // kTagLast.
        do {
            size_t n = std::min(kCascadePiece, r.body.size() - off);
            bool last = off + n >= r.body.size();
            pieces.push_back(wrapTagged(Bytes(r.body.begin() + static_cast<long>(off),
                                              r.body.begin() + static_cast<long>(off + n)),
                                        last ? kTagLast : kTagMore));
            off += n;
        } while (off < r.body.size());
    } else {
        pieces.push_back(wrapTagged(r.body));
    }
    if (corrupt && !r.moduleFrame && cfg_.link == FpLink::Usb) pieces.front()[0] = 'X';  // no CRC to spoil: spoil the tag
    const uint32_t delayMs = replyDelayMs_ + r.extraDelayMs;
    const auto readyAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
    // Keeps the latest time of all replies, so a quick answer after a slow one does not make
    // answersReady true too early.
    lastReadyAt_ = std::max(lastReadyAt_, readyAt);
    if (r.exchange) exchanges_[r.exchange - 1].readyAt = readyAt;
    for (size_t i = 0; i < pieces.size(); ++i) {
        InTransfer t;
        t.bytes = std::move(pieces[i]);
        // The delay belongs to the answer as a whole. It is set on the first piece, and the others
        // follow without a wait of their own.
        t.delayMs = i == 0 ? delayMs : 0;
        t.readyAt = readyAt;
        t.exchange = i == 0 ? r.exchange : 0;
        // The restart mark goes on the last piece, so a cascaded answer is read to its end before
        // the restart is reported.
        inQueue_.emplace_back(std::move(t), r.rebootAfter && i + 1 == pieces.size());
    }
}

// ---------------------------------------------------------------- messages

std::optional<FpModuleSim::Reply> FpModuleSim::handleMessage(const Bytes& body) {
    if (mode_ == FpMode::Loader) {
        // On the Frame link, whatever is not a module frame is a script APDU. On the other links
        // it goes to the plain loader APDUs further down.
        if (cfg_.link == FpLink::Frame && !looksLikeModuleFrame(body)) return handleScriptApdu(body);
        // The log entry takes the first payload byte as the code, or 0 if there is none. Nothing
        // is deciphered here, so for an enciphered frame that byte is ciphertext.
        if (looksLikeModuleFrame(body)) {
            // The loader does not run the module command set: it says so in a plain frame.
            log_.push_back({false, body.size() > kModuleHeadLen ? body[kModuleHeadLen] : uint8_t(0), 0,
                            (body[5] & 1) != 0, {}});
            return moduleReply(fpstatus::kStateInvalid, {});
        }
        return handleLoaderApdu(body);
    }
    if (looksLikeModuleFrame(body)) return handleModuleFrame(body);
    Reply r;
    r.body = {0x6D, 0x00};  // the module firmware speaks no APDUs
    return r;
}

// Builds the answer frame, enciphered when both key and IV are given and plain otherwise.
FpModuleSim::Reply FpModuleSim::moduleReply(uint8_t status, const Bytes& data, const Bytes* key, const Bytes* iv) {
    Bytes payload(1 + data.size());
    payload[0] = status;
    std::copy(data.begin(), data.end(), payload.begin() + 1);
    // The 16-bit length fields bound an answer: a module cannot send more.
    constexpr size_t kMaxPayload = 65525 - 16;
    // The status byte counts as payload, so up to 65508 data bytes get through. A longer answer
    // shrinks to the kInvalid status alone.
    if (payload.size() > kMaxPayload) payload.assign(1, fpstatus::kInvalid);
    bool encipher = key != nullptr && iv != nullptr;
    if (encipher) {
        Bytes ct;
        if (key->size() == 16 && iv->size() == 16 && sm4CbcCrypt(true, key->data(), iv->data(), payload, ct)) {
            payload.swap(ct);
        } else {
            // If enciphering fails, the host gets a plain frame with kInvalid, and the intended
            // status and data are not sent.
            payload = {fpstatus::kInvalid};
            encipher = false;
        }
    }
    Reply r;
    r.body = buildModuleFrame(payload, encipher);
    // Tells queueReply that there is a CRC to spoil. Replies without this mark have their tag
    // spoiled instead.
    r.moduleFrame = true;
    return r;
}

std::optional<FpModuleSim::Reply> FpModuleSim::handleModuleFrame(const Bytes& body) {
    ModuleFrame f = parseModuleFrame(body);
    // Frames refused here or for their CRC are answered in plain and leave no entry in the command
    // log or the exchanges.
    if (!f.lengthOk || f.payload.empty()) return moduleReply(fpstatus::kInvalid, {});
    if (!f.crcOk) return moduleReply(fpstatus::kCrcError, {});
    Bytes plain;
    if (f.enciphered) {
        // Enciphered before a key was agreed, or under another key: nothing to read.
        if (key_.size() != 16 || !sm4CbcCrypt(false, key_.data(), iv_.data(), f.payload, plain) || plain.empty())
            return moduleReply(fpstatus::kInvalid, {});
    } else {
        plain = f.payload;
    }
    uint8_t code = plain[0];
    Bytes data(plain.begin() + 1, plain.end());
    // Logged deciphered and before any override, handler or planned loss, so commandLog() also
    // shows commands that got no answer.
    log_.push_back({false, code, 0, f.enciphered, data});

    // Answers go back the way the request came, under the key and IV it came
    // under: 0xB1 and 0xB5 change them below.
    Bytes replyKey = key_;
    Bytes replyIv = iv_;
    auto ov = overrideTimes_.find(code);
    std::pair<uint8_t, Bytes> res;
    bool rebootAfter = false;
    if (ov != overrideTimes_.end() && ov->second > 0) {
        // UINT_MAX stands for no limit and is not counted down. With a count of 1 the override
        // answers once, and the next command of that code is carried out again.
        if (ov->second != UINT_MAX) --ov->second;
        // An overridden command is not carried out: no state changes, and the answer has no data.
        res = {overrideStatus_[code], {}};
    } else {
        std::optional<std::pair<uint8_t, Bytes>> own;
        // Called with the mutex held, so a handler must not call this object's public methods,
        // which would lock it again. Returning nullopt passes the command on to dispatch.
        if (handler_) own = handler_(code, data);
        res = own ? std::move(*own) : dispatch(code, data, rebootAfter);
    }
    ExchangeSeen seen;
    // The id is the record's position plus one. Other code finds records by id - 1, so entries
    // must not be removed from exchanges_.
    seen.id = exchanges_.size() + 1;
    seen.command = log_.back();
    seen.status = res.first;
    seen.data = res.second;
    seen.received = std::chrono::steady_clock::now();
    // The planner also runs under the mutex, and after the command has been carried out: a lost
    // answer does not undo what the command did.
    const AnswerPlan plan = planner_ ? planner_(seen.command) : AnswerPlan();
    if (suppressReply_ || plan.lost) {
        suppressReply_ = false;
        // With no reply to carry the restart mark, the restart is flagged directly, and
        // onHostWrite reports it before returning.
        if (rebootAfter) rebootPending_ = true;
        seen.lost = true;
        exchanges_.push_back(std::move(seen));
        return std::nullopt;
    }
    Reply r = f.enciphered ? moduleReply(res.first, res.second, &replyKey, &replyIv) : moduleReply(res.first, res.second);
    // Replaces the answer to an enciphered request with a plain frame, to see how a host reacts.
    // The command itself has already run, and the exchange record shows the forged status and
    // data.
    if (f.enciphered && forgeTimes_ > 0 && code == forgeCode_) {
        --forgeTimes_;
        ++forged_;
        r = moduleReply(forgeStatus_, forgeData_);
        seen.status = forgeStatus_;
        seen.data = forgeData_;
    }
    r.rebootAfter = rebootAfter;
    auto slow = slowReplies_.find(code);
    if (slow != slowReplies_.end()) {
        r.extraDelayMs = slow->second.first;
        // The rule is erased when its count runs out, so the next answer to this code has no extra
        // delay from it.
        if (--slow->second.second == 0) slowReplies_.erase(slow);
    }
    // The delays add up: a general 50 ms, 200 ms for the code and 30 from the plan hold the answer
    // back for 280 ms.
    r.extraDelayMs += plan.delayMs;
    r.exchange = seen.id;
    exchanges_.push_back(std::move(seen));
    return r;
}

// With start index 1 and capacity 10 the valid indexes are 1 to 10.
bool FpModuleSim::indexInRange(uint32_t index) const {
    return index >= cfg_.startIndex && index < uint32_t(cfg_.startIndex) + cfg_.capacity;
}

Bytes FpModuleSim::listBitmap() const {
    size_t bits = size_t(cfg_.startIndex) + cfg_.capacity;
    // One bit per index, lowest bit first: record 10 sets 0x04 in byte 1. The answer is at least
    // 32 bytes even for a small capacity.
    Bytes map(std::max<size_t>(32, (bits + 7) / 8), 0);
    for (const auto& r : records_) map[r.first / 8] = static_cast<uint8_t>(map[r.first / 8] | (1u << (r.first % 8)));
    return map;
}

Bytes FpModuleSim::sensorImage(uint8_t type) const {
    auto it = cfg_.images.find(type);
    if (it != cfg_.images.end()) return it->second;
    // The type-3 default is 11200 bytes, so it splits into three full blocks of 3400 and a short
    // one of 1000.
    Bytes img(type == 3 ? 3 * 3400 + 1000 : 64 * 64);
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>((i * 7 + type * 31) & 0xFF);
    return img;
}

std::pair<uint8_t, Bytes> FpModuleSim::dispatch(uint8_t code, const Bytes& data, bool& rebootAfter) {
    using namespace fpstatus;
    if (cfg_.line80) {
        switch (code) {
        case fpcmd::kLineCalibrate:
        case fpcmd::kLineSpeed:
        case fpcmd::kWriteSerial:
        case fpcmd::kPressCount:
        case fpcmd::kFormat:
            return {kInvalid, {}};  // commands the 80-line firmware does not have
        default:
            break;
        }
    }
    switch (code) {
    case fpcmd::kSysParam: {
        Bytes out(cfg_.cosInfo.begin(), cfg_.cosInfo.end());
        // The field is one byte, so a capacity of 300 is reported as 255, while indexInRange still
        // works with 300.
        out.push_back(static_cast<uint8_t>(std::min<unsigned>(cfg_.capacity, 255)));
        out.push_back(cfg_.startIndex);
        out.insert(out.end(), serial_.begin(), serial_.end());
        return {kOk, out};
    }
    case fpcmd::kPressCount:
        if (!cfg_.reportPressCount2) return {kOk, {cfg_.pressCount}};
        return {kOk, {cfg_.pressCount, cfg_.pressCount2}};
    case fpcmd::kProductId: {
        Bytes out(64, 0);
        out[0] = static_cast<uint8_t>(cfg_.productId >> 8);
        out[1] = static_cast<uint8_t>(cfg_.productId & 0xFF);
        return {kOk, out};
    }
    case fpcmd::kVersion:
        return {kOk, Bytes(version_.begin(), version_.end())};
    case fpcmd::kDeviceId:
        return {kOk, deviceId_};
    case fpcmd::kGetIv:
        // A new session: fresh IV, and the channel is plain until the next key.
        iv_ = cfg_.fixedIv ? *cfg_.fixedIv : rng_.bytes(16);
        iv_.resize(16, 0);
        // The answer to this command still goes out under the old key and IV, which
        // handleModuleFrame copied beforehand.
        key_.clear();
        return {kOk, iv_};
    case fpcmd::kSetKey: {
        Bytes k;
        // The data must decrypt with the communication key to exactly 16 bytes. On failure the
        // earlier key stays in use.
        if (!commKey_ || !commKey_->decryptRaw(data, k) || k.size() != 16) return {kFail, {}};
        key_ = k;
        return {kOk, {}};
    }
    case fpcmd::kImportKey:
        // Answered with kOk without looking at the data or keeping it.
        return {kOk, {}};
    case fpcmd::kSign: {
        if (data.size() != 32) return {kInvalid, {}};
        // With setWrongAuthKey on, signing still succeeds, but with the other key pair, so the
        // host's own check has to notice.
        Sm2KeyPair* k = wrongAuth_ ? wrongAuthKey_.get() : authKey_.get();
        Bytes sig;
        if (!k || !k->signDigest(data.data(), data.size(), sig)) return {kFail, {}};
        return {kOk, sig};
    }
    case fpcmd::kFormat:
        records_.clear();
        // Also ends a running enroll or verify, which kDeleteAll leaves in place.
        op_ = Operation();
        return {kOk, {}};
    case fpcmd::kToLoader:
        if (data != cfg_.keys.loaderGuard) return {kInvalid, {}};
        // The mode changes at once, so the next message already meets the loader, while the hook
        // waits until the answer is taken. That answer can still be enciphered, as the reply key
        // was copied before this clears key_.
        rebootInto(FpMode::Loader);
        rebootAfter = true;
        if (loaderSwitchSilent_) suppressReply_ = true;  // restarts before it answers
        return {kOk, {}};
    case fpcmd::kClear:
        // One code with two uses, told apart by length: a single byte asks for a self test,
        // anything else must match the clear guard.
        if (data.size() == 1) {
            // A self test: the module runs its routine and reports; SM2 also hands
            // back what it produced.
            if (data[0] > 2) return {kInvalid, {}};
            selfTests_.push_back(data[0]);
            if (data[0] == 0) return {kOk, sm2Output_};
            return {kOk, {}};
        }
        if (data != (cfg_.line80 ? cfg_.clearGuard80 : cfg_.keys.clearGuard)) return {kInvalid, {}};
        // The finger records stay: neither this command nor the restart touches them.
        firmwarePresent_ = false;
        rebootInto(FpMode::Loader);
        rebootAfter = true;
        return {kOk, {}};
    case fpcmd::kDeviceCheck:
        if (!data.empty()) return {kInvalid, {}};
        ++deviceChecks_;
        return {kOk, {}};
    case fpcmd::kList:
    case fpcmd::kListBios:
        if (!data.empty()) return {kInvalid, {}};
        return {kOk, listBitmap()};
    case fpcmd::kDelete: {
        if (data.size() != 4) return {kInvalid, {}};
        uint32_t first = getBe16(&data[0]);
        uint32_t count = getBe16(&data[2]);
        // The whole range is checked before anything is erased. With indexes 1 to 10, first 9 and
        // count 2 passes, count 3 ends at 11 and is refused. Indexes without a record are no
        // error.
        if (count == 0 || !indexInRange(first) || !indexInRange(first + count - 1)) return {kStorage, {}};
        for (uint32_t i = first; i < first + count; ++i) records_.erase(static_cast<uint16_t>(i));
        return {kOk, {}};
    }
    case fpcmd::kDeleteAll:
        records_.clear();
        return {kOk, {}};
    case fpcmd::kCompare: {
        if (data.size() != 2) return {kInvalid, {}};
        // Each index is one byte here, so records above 255 cannot be compared. A missing record
        // counts as different.
        auto a = records_.find(data[0]);
        auto b = records_.find(data[1]);
        bool same = a != records_.end() && b != records_.end() && a->second == b->second;
        return {same ? kOk : kFail, {}};
    }
    case fpcmd::kEnroll: {
        if (data.size() != 5) return {kInvalid, {}};
        uint16_t index = getBe16(&data[0]);
        // Checked before op_ is replaced, so a refused enroll leaves a running operation as it
        // was. An occupied index must be deleted first.
        if (!indexInRange(index) || records_.count(index)) return {kStorage, {}};
        op_ = Operation();
        op_.kind = FpOp::Enroll;
        op_.index = index;
        // A press count of zero asks for the configured default.
        op_.required = data[2] != 0 ? data[2] : cfg_.pressCount;
        return {kOk, {}};
    }
    case fpcmd::kVerifyRange: {
        if (data.size() != 4) return {kInvalid, {}};
        op_ = Operation();
        op_.kind = FpOp::Verify;
        uint32_t first = getBe16(&data[0]);
        uint32_t count = getBe16(&data[2]);
        // The range is not checked against the capacity; indexes without a record just do not
        // match later. The bound at 0xFFFF keeps the cast from wrapping: first 0xFFFE with count 5
        // gives two candidates.
        for (uint32_t i = first; i < first + count && i <= 0xFFFF; ++i) op_.candidates.push_back(static_cast<uint16_t>(i));
        return {kOk, {}};
    }
    case fpcmd::kVerifyList:
        op_ = Operation();
        op_.kind = FpOp::Verify;
        // One byte per candidate, tried in the order given. An empty list is accepted, and the
        // next good press then ends in kFail.
        op_.candidates.assign(data.begin(), data.end());
        return {kOk, {}};
    case fpcmd::kPoll:
        return poll();
    case fpcmd::kAbort:
        op_ = Operation();
        // Polls after the abort answer kCancelled instead of kWaiting, since no operation is
        // running.
        idleStatus_ = kCancelled;
        return {kOk, {}};
    case fpcmd::kCalibrate:
        ++calibrations_;
        return {kOk, {}};
    case fpcmd::kImage0:
    case fpcmd::kImage1:
    case fpcmd::kImage2:
        // The subtraction relies on the three image codes being consecutive.
        return {kOk, sensorImage(static_cast<uint8_t>(code - fpcmd::kImage0))};
    case fpcmd::kBlockImageStart:
        if (!data.empty()) return {kInvalid, {}};
        // Must come before kBlockImageRead, which answers kStateInvalid until this flag is set.
        blockImageReady_ = true;
        return {kOk, {}};
    case fpcmd::kBlockImageRead:
        return blockImageRead(data);
    case fpcmd::kLineCalibrate:
    case fpcmd::kLineSpeed:
    case fpcmd::kWriteSerial:
        if (cfg_.link == FpLink::Serial) return serialLineCommand(code, data);
        return {kInvalid, {}};
    default:
        return {kInvalid, {}};
    }
}

// Commands only a module on a serial line knows: the calibration pattern (0x55 0xAA
// a hundred times), the switch of its own line speed (codes 0 to 4 for 9600 to
// 115200) and the serial-number write (at most 32 bytes, the rest zero).
std::pair<uint8_t, Bytes> FpModuleSim::serialLineCommand(uint8_t code, const Bytes& data) {
    using namespace fpstatus;
    if (code == fpcmd::kLineCalibrate) {
        if (data.size() != 200) return {kInvalid, {}};
        for (size_t i = 0; i < data.size(); ++i) {
            // Even positions must hold 0x55 and odd ones 0xAA; one wrong byte fails the whole
            // pattern and is not counted.
            if (data[i] != (i % 2 ? 0xAA : 0x55)) return {kInvalid, {}};
        }
        ++lineCalibrations_;
        return {kOk, {}};
    }
    if (code == fpcmd::kLineSpeed) {
        if (data.size() != 1 || data[0] > 4) return {kInvalid, {}};
        // The code is only noted here. Whoever drives the line has to read lineSpeedCode() and
        // change the rate.
        lineSpeedCode_ = data[0];
        return {kOk, {}};
    }
    // What remains is kWriteSerial, the third code that dispatch sends here. The new number shows
    // in the next kSysParam answer.
    if (data.empty() || data.size() > 32) return {kInvalid, {}};
    serial_.assign(data.begin(), data.end());
    serial_.resize(32, 0);
    return {kOk, {}};
}

// Type-3 image: 0x47 00 00 asks for the block count (the first poll waits for the
// finger: it takes the next event of the finger script when there is one), 0x47 01 i
// reads block i of at most 3400 bytes.
std::pair<uint8_t, Bytes> FpModuleSim::blockImageRead(const Bytes& data) {
    constexpr size_t kImageBlock = 3400;
    if (data.size() != 2 || data[0] > 1) return {fpstatus::kInvalid, {}};
    if (!blockImageReady_) return {fpstatus::kStateInvalid, {}};
    Bytes img = sensorImage(3);
    // Rounded up, so a short last block counts: 11200 bytes give 4 blocks.
    size_t blocks = (img.size() + kImageBlock - 1) / kImageBlock;
    if (data[0] == 0) {
        // Events are taken only while no enroll or verify is running, so reading an image does not
        // use up presses meant for those.
        if (!presses_.empty() && op_.kind == FpOp::Idle) {
            PressEvent e = presses_.front();
            // Any other event is used up and its status returned, so the host has to ask again. A
            // good press is used up too and gives the block count; with no events queued the count
            // comes at once.
            if (e.kind != FpPress::Good && e.kind != FpPress::Similar) {
                presses_.pop_front();
                return {e.kind == FpPress::RawStatus ? e.status : pressStatus(e.kind), {}};
            }
            presses_.pop_front();
        }
        return {fpstatus::kOk, {static_cast<uint8_t>(blocks)}};
    }
    // For the 11200-byte image block 3 starts at 10200 and holds the last 1000 bytes, and block 4
    // would start at 13600 and is refused.
    size_t off = size_t(data[1]) * kImageBlock;
    if (off >= img.size()) return {fpstatus::kInvalid, {}};
    size_t n = std::min(kImageBlock, img.size() - off);
    return {fpstatus::kOk, Bytes(img.begin() + static_cast<long>(off), img.begin() + static_cast<long>(off + n))};
}

// ---------------------------------------------------------------- enroll and verify

std::pair<uint8_t, Bytes> FpModuleSim::poll() {
    if (op_.kind == FpOp::Idle) return {idleStatus_, {}};
    // With setCompleteAfterLift on, the finished enroll waits for a lift event. Each poll uses up
    // one event, and any other kind, or an empty queue, answers kWaitFingerOff.
    if (op_.kind == FpOp::Enroll && op_.completePending && completeAfterLift_ && !op_.lifted) {
        if (presses_.empty()) return {fpstatus::kWaitFingerOff, {}};
        const FpPress kind = presses_.front().kind;
        presses_.pop_front();
        if (kind != FpPress::NoFinger && kind != FpPress::FingerLifted) return {fpstatus::kWaitFingerOff, {}};
        op_.lifted = true;
    }
    if (op_.kind == FpOp::Enroll && op_.completePending) {
        // The record is stored on the poll after the last good press, not on the press itself:
        // with three presses required, polls 1 to 3 answer kGoodFinger and poll 4 stores it and
        // answers kOk.
        records_[op_.index] = op_.finger;
        op_ = Operation();
        return {fpstatus::kOk, {}};
    }
    if (presses_.empty()) return {fpstatus::kWaiting, {}};
    PressEvent e = presses_.front();
    presses_.pop_front();
    if (e.kind == FpPress::RawStatus) {
        // The scripted status goes to the host as it is. With endsOperation set, the enroll or
        // verify is dropped, and later polls answer the idle status.
        if (e.endsOperation) op_ = Operation();
        return {e.status, {}};
    }
    return op_.kind == FpOp::Enroll ? pollEnroll(e) : pollVerify(e);
}



std::pair<uint8_t, Bytes> FpModuleSim::pollEnroll(const PressEvent& e) {
    switch (e.kind) {
    case FpPress::Good:
    case FpPress::Similar:
        // The event is already off the queue, so a press without a lift before it is spent without
        // being counted.
        if (cfg_.requireLiftBetweenPresses && !op_.lifted) return {fpstatus::kWaitFingerOff, {}};
        // The first counted press decides which finger the record will hold. Later presses add to
        // the count but do not change it.
        if (!op_.fingerKnown) {
            op_.finger = e.finger;
            op_.fingerKnown = true;
        }
        op_.lifted = false;
        if (++op_.counted >= op_.required) op_.completePending = true;
        return {fpstatus::kGoodFinger, {}};
    case FpPress::NoFinger:
    case FpPress::FingerLifted:
        op_.lifted = true;
        return {pressStatus(e.kind), {}};
    default:
        return {pressStatus(e.kind), {}};
    }
}

std::pair<uint8_t, Bytes> FpModuleSim::pollVerify(const PressEvent& e) {
    // A poor press leaves the verify running, so the host can poll again for the next one.
    if (e.kind != FpPress::Good && e.kind != FpPress::Similar) return {pressStatus(e.kind), {}};
    // Copied out first because resetting op_ empties the list. One good press ends the verify,
    // whether it matches or not.
    std::vector<uint16_t> candidates = op_.candidates;
    op_ = Operation();
    idleStatus_ = fpstatus::kCancelled;
    for (uint16_t idx : candidates) {
        auto it = records_.find(idx);
        // The first match in candidate order wins, so a finger stored under two indexes is
        // reported under the one listed earlier.
        if (it != records_.end() && it->second == e.finger) {
            // A score of 0 in the event stands for the configured default.
            uint16_t score = e.score ? e.score : cfg_.defaultScore;
            Bytes out;
            // Index, then score, both big-endian: index 5 with score 100 is 00 05 00 64.
            putBe16(out, idx);
            putBe16(out, score);
            return {fpstatus::kOk, out};
        }
    }
    return {fpstatus::kFail, {}};
}

// Drops the session key and the running operation, but not the IV, the finger records or the
// queued replies, so an answer given before the restart can still be read. The caller has to
// arrange for the reboot hook.
void FpModuleSim::rebootInto(FpMode m) {
    mode_ = m;
    ++reboots_;
    key_.clear();
    op_ = Operation();
    idleStatus_ = fpstatus::kCancelled;
    if (m == FpMode::Loader) loader_ = LoaderState();  // the image stays readable after the update
}

// ---------------------------------------------------------------- knobs and observation

void FpModuleSim::setReplyDelayMs(uint32_t ms) { std::lock_guard<std::mutex> g(mu_); replyDelayMs_ = ms; }
void FpModuleSim::setAnswerPlan(AnswerPlanner planner) {
    std::lock_guard<std::mutex> g(mu_);
    planner_ = std::move(planner);
}

void FpModuleSim::delayRepliesTo(uint8_t code, uint32_t ms, unsigned times) {
    std::lock_guard<std::mutex> g(mu_);
    // Zero removes the rule. Stored as a count, it would wrap when the first answer counts it down
    // and slow down nearly every later one.
    if (times == 0) {
        slowReplies_.erase(code);
        return;
    }
    slowReplies_[code] = {ms, times};
}
void FpModuleSim::dropReplies(unsigned count) { std::lock_guard<std::mutex> g(mu_); dropCount_ = count; }
void FpModuleSim::corruptReplies(unsigned count) { std::lock_guard<std::mutex> g(mu_); corruptCount_ = count; }
void FpModuleSim::setStalled(bool stalled) { std::lock_guard<std::mutex> g(mu_); stalled_ = stalled; }
// Drops waiting answers and unread request bytes. Mode, session key, records and a running
// operation are still there after replug.
void FpModuleSim::unplug() {
    std::lock_guard<std::mutex> g(mu_);
    plugged_ = false;
    inQueue_.clear();
    rx_.clear();
    cascadeAcc_.clear();
}
void FpModuleSim::replug() { std::lock_guard<std::mutex> g(mu_); plugged_ = true; }
void FpModuleSim::setWrongAuthKey(bool wrong) { std::lock_guard<std::mutex> g(mu_); wrongAuth_ = wrong; }
void FpModuleSim::setLoaderSwitchSilent(bool silent) { std::lock_guard<std::mutex> g(mu_); loaderSwitchSilent_ = silent; }
void FpModuleSim::setCompleteAfterLift(bool on) { std::lock_guard<std::mutex> g(mu_); completeAfterLift_ = on; }
void FpModuleSim::setCascadeReplies(bool on) { std::lock_guard<std::mutex> g(mu_); cascadeReplies_ = on; }
void FpModuleSim::setCommandHandler(CommandHandler handler) {
    std::lock_guard<std::mutex> g(mu_);
    handler_ = std::move(handler);
}
// A count of 0 switches the override off, UINT_MAX keeps it for good, and a second call for the
// same code replaces the first.
void FpModuleSim::overrideStatus(uint8_t code, uint8_t status, unsigned times) {
    std::lock_guard<std::mutex> g(mu_);
    overrideTimes_[code] = times;
    overrideStatus_[code] = status;
}
void FpModuleSim::clearOverrides() {
    std::lock_guard<std::mutex> g(mu_);
    overrideTimes_.clear();
    overrideStatus_.clear();
    // Ends forging too, but leaves delays, drops and corruption as they were set.
    forgeTimes_ = 0;
}
void FpModuleSim::forgePlainReplies(uint8_t code, uint8_t status, const Bytes& data, unsigned times) {
    std::lock_guard<std::mutex> g(mu_);
    // There is one forging rule at a time, so a call for another code replaces the earlier one.
    forgeCode_ = code;
    forgeStatus_ = status;
    forgeData_ = data;
    forgeTimes_ = times;
}
unsigned FpModuleSim::forgedReplies() const { std::lock_guard<std::mutex> g(mu_); return forged_; }

void FpModuleSim::pushPress(const PressEvent& e) { std::lock_guard<std::mutex> g(mu_); presses_.push_back(e); }
void FpModuleSim::pushPresses(const std::vector<PressEvent>& events) {
    std::lock_guard<std::mutex> g(mu_);
    presses_.insert(presses_.end(), events.begin(), events.end());
}
void FpModuleSim::pushGoodPresses(unsigned count, uint32_t finger) {
    std::lock_guard<std::mutex> g(mu_);
    // No lifts are put between the presses, so with requireLiftBetweenPresses a test has to queue
    // them itself.
    for (unsigned i = 0; i < count; ++i) presses_.push_back(PressEvent::good(finger));
}
size_t FpModuleSim::pendingPresses() const { std::lock_guard<std::mutex> g(mu_); return presses_.size(); }
bool FpModuleSim::answersReady() const {
    std::lock_guard<std::mutex> g(mu_);
    // Compares times only: true means that no queued reply is still being held back, not that the
    // host has read them.
    return std::chrono::steady_clock::now() >= lastReadyAt_;
}
void FpModuleSim::clearPresses() { std::lock_guard<std::mutex> g(mu_); presses_.clear(); }

// Takes the index as given, without the range check that kEnroll makes, and overwrites a record
// already there.
void FpModuleSim::putRecord(uint16_t index, uint32_t finger) { std::lock_guard<std::mutex> g(mu_); records_[index] = finger; }
std::map<uint16_t, uint32_t> FpModuleSim::records() const { std::lock_guard<std::mutex> g(mu_); return records_; }
void FpModuleSim::clearRecords() { std::lock_guard<std::mutex> g(mu_); records_.clear(); }

FpMode FpModuleSim::mode() const { std::lock_guard<std::mutex> g(mu_); return mode_; }
bool FpModuleSim::plugged() const { std::lock_guard<std::mutex> g(mu_); return plugged_; }
FpOp FpModuleSim::operation() const { std::lock_guard<std::mutex> g(mu_); return op_.kind; }
std::string FpModuleSim::version() const { std::lock_guard<std::mutex> g(mu_); return version_; }
void FpModuleSim::setVersion(const std::string& text) { std::lock_guard<std::mutex> g(mu_); version_ = text; }
bool FpModuleSim::channelKeySet() const { std::lock_guard<std::mutex> g(mu_); return key_.size() == 16; }
Bytes FpModuleSim::sessionKey() const { std::lock_guard<std::mutex> g(mu_); return key_; }
Bytes FpModuleSim::iv() const { std::lock_guard<std::mutex> g(mu_); return iv_; }
unsigned FpModuleSim::calibrations() const { std::lock_guard<std::mutex> g(mu_); return calibrations_; }
std::vector<uint8_t> FpModuleSim::selfTests() const { std::lock_guard<std::mutex> g(mu_); return selfTests_; }
unsigned FpModuleSim::deviceChecks() const { std::lock_guard<std::mutex> g(mu_); return deviceChecks_; }
unsigned FpModuleSim::rebootCount() const { std::lock_guard<std::mutex> g(mu_); return reboots_; }
std::vector<FpModuleSim::CommandSeen> FpModuleSim::commandLog() const { std::lock_guard<std::mutex> g(mu_); return log_; }
void FpModuleSim::clearCommandLog() { std::lock_guard<std::mutex> g(mu_); log_.clear(); }
std::vector<FpModuleSim::ExchangeSeen> FpModuleSim::exchanges() const {
    std::lock_guard<std::mutex> g(mu_);
    return exchanges_;
}
void FpModuleSim::answerDelivered(uint64_t exchange) {
    // Read before taking the lock, so time spent waiting for the mutex does not count as delivery
    // time.
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> g(mu_);
    if (exchange == 0 || exchange > exchanges_.size()) return;
    auto& seen = exchanges_[exchange - 1];
    // The first report wins, so calling this again for the same exchange does not move the time.
    if (!seen.delivered) seen.delivered = now;
}
// Holds the last image until the next restart into the loader, which begins with an empty state.
Bytes FpModuleSim::loaderImage() const { std::lock_guard<std::mutex> g(mu_); return loader_.image; }
size_t FpModuleSim::loaderBlocks() const { std::lock_guard<std::mutex> g(mu_); return loader_.blocks; }
Bytes FpModuleSim::serial() const { std::lock_guard<std::mutex> g(mu_); return serial_; }
unsigned FpModuleSim::lineCalibrations() const { std::lock_guard<std::mutex> g(mu_); return lineCalibrations_; }
int FpModuleSim::lineSpeedCode() const { std::lock_guard<std::mutex> g(mu_); return lineSpeedCode_; }

}  // namespace tvsim
