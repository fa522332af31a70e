/*
 * Builds and checks module frames in the caller's buffers. ModuleFrame_Wrap joins head and body,
 * enciphers them when asked, and puts the header before and the CRC behind the payload. On the way
 * back ModuleFrame_Parse checks the outer layer and fills a view, from which ModuleFrame_Open gets
 * the plain bytes. Parse has to come first, because Open relies on the bounds it has established.
 * The only state kept between calls is the CRC tables.
 */
#include "ModuleFrame.h"

#include <cstring>
#include <memory>
#include <new>

#include "COSCommon.h"

const uint8_t g_ModuleFrameSync[4] = {0xEF, 0x01, 0xFF, 0xFF};

namespace {

// One entry per byte value: what eight shifts, low bit first, leave of it. Entry 0x80, for
// example, reaches 1 after seven shifts, and the eighth turns it into the polynomial itself.
struct CrcTable {
    uint16_t v[256];
    explicit CrcTable(uint16_t poly) {
        for (unsigned i = 0; i < 256; ++i) {
            uint16_t c = static_cast<uint16_t>(i);
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ poly) : static_cast<uint16_t>(c >> 1);
            v[i] = c;
        }
    }
};

uint16_t crcReflected(const CrcTable& t, const uint8_t* data, uint64_t len) {
    uint16_t crc = 0;
    if (!data)
        return crc;
    // The low CRC byte mixed with the data byte picks the entry. Starting from 0 with polynomial
    // 0x8408, the single byte 01 picks entry 1 and gives 0x1189.
    for (uint64_t i = 0; i < len; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ t.v[(crc ^ data[i]) & 0xFF]);
    return crc;
}

void putBE16(uint8_t* p, uint64_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

}  // namespace

uint16_t ModuleFrame_Crc16(const uint8_t* data, uint64_t len) {
    // Built on the first call and kept; the language makes initialisation of a local static safe
    // between threads.
    static const CrcTable table(0x8408);
    return crcReflected(table, data, len);
}

uint16_t ModuleFrame_Crc16Arc(const uint8_t* data, uint64_t len) {
    static const CrcTable table(0xA001);
    return crcReflected(table, data, len);
}

// Enciphered, 15 plain bytes become 16, 16 become 32 and none become 16.
uint64_t ModuleFrame_PayloadSize(uint64_t plainLen, bool enciphered) {
    // PKCS#7 always adds 1 to 16 bytes: a full block when the length is a multiple.
    return enciphered ? (plainLen / 16 + 1) * 16 : plainLen;
}

COSRet ModuleFrame_Wrap(const ModuleFrameCipher* cipher, const uint8_t* head, uint64_t headLen,
                        const uint8_t* body, uint64_t bodyLen, uint8_t* out, uint64_t* outLen) {
    if (!outLen || (headLen && !head) || (bodyLen && !body))
        return COSRET_ARGUMENTBAD;
    const uint64_t plainLen = headLen + bodyLen;
    if (plainLen > MODULEFRAME_MAX_PAYLOAD)
        return COSRET_ARGUMENTBAD;
    // With a cipher at most 65519 plain bytes fit, padded to 65520; one more would pad to 65536,
    // which 16 bits cannot hold.
    const uint64_t n = ModuleFrame_PayloadSize(plainLen, cipher != nullptr);
    // A length field that wrapped would announce another frame than the one sent.
    if (n > MODULEFRAME_MAX_PAYLOAD)
        return COSRET_ARGUMENTBAD;
    const uint64_t size = n + MODULEFRAME_OVERHEAD;
    // A size query is answered before the cipher function is looked at, so it succeeds even where
    // the real call would refuse the cipher.
    if (!out) {
        *outLen = size;
        return COSRET_OK;
    }
    if (*outLen < size)
        return COSRET_BUFFER_TOO_SMALL;

    // The ciphertext is made in a buffer of its own, so a cipher that fails leaves out untouched.
    std::unique_ptr<uint8_t[]> sealed;
    if (cipher) {
        if (!cipher->fn)
            return COSRET_ARGUMENTBAD;
        // The cipher takes one contiguous input, so head and body are joined here first.
        std::unique_ptr<uint8_t[]> plain(new (std::nothrow) uint8_t[plainLen ? plainLen : 1]);
        sealed.reset(new (std::nothrow) uint8_t[plainLen + 16]);
        if (!plain || !sealed)
            return COSRET_HOST_MEMORY;
        if (headLen)
            std::memcpy(plain.get(), head, headLen);
        if (bodyLen)
            std::memcpy(plain.get() + headLen, body, bodyLen);
        // In: the room in sealed, enough for the largest padding of 16 bytes. Out: the length
        // actually produced.
        uint64_t sealedLen = plainLen + 16;
        uint32_t rc = cipher->fn(cipher->key, cipher->iv, plain.get(), plainLen, sealed.get(), &sealedLen, 1, 1);
        if (rc != 0)
            return COSCommon_CommUtilRetConvert(rc);
        // The frame size was worked out from n beforehand, so any other ciphertext length would
        // contradict the length field and the room checked.
        if (sealedLen != n)
            return COSRET_CRYPTO_FAIL;
    }

    uint8_t* p = out;
    std::memcpy(p, g_ModuleFrameSync, sizeof g_ModuleFrameSync);
    p[4] = 0x00;
    p[5] = cipher ? MODULEFRAME_FLAG_ENCIPHERED : 0x00;
    putBE16(p + 6, n);
    uint8_t* payload = p + MODULEFRAME_HEADER_LEN;
    if (cipher) {
        std::memcpy(payload, sealed.get(), n);
    } else {
        // The header is already written by now, so head and body must not overlap out.
        if (headLen)
            std::memcpy(payload, head, headLen);
        if (bodyLen)
            std::memcpy(payload + headLen, body, bodyLen);
    }
    putBE16(payload + n, ModuleFrame_Crc16(payload, n));
    *outLen = size;
    return COSRET_OK;
}

COSRet ModuleFrame_WrapPacket(const uint8_t* packet, uint64_t packetLen, uint8_t* out, uint64_t* outLen) {
    if (!packet || packetLen <= MODULEFRAME_HEADER_LEN || !outLen)
        return COSRET_ARGUMENTBAD;
    const uint64_t size = packetLen + 2;
    if (!out) {
        *outLen = size;
        return COSRET_OK;
    }
    if (*outLen < size)
        return COSRET_BUFFER_TOO_SMALL;
    // memmove allows out and packet to be the same buffer, which appends the CRC in place. The
    // packet's own length field is copied as it stands and not compared with packetLen.
    std::memmove(out, packet, packetLen);
    putBE16(out + packetLen,
            ModuleFrame_Crc16(packet + MODULEFRAME_HEADER_LEN, packetLen - MODULEFRAME_HEADER_LEN));
    *outLen = size;
    return COSRET_OK;
}

COSRet ModuleFrame_Parse(const uint8_t* frame, uint64_t avail, ModuleFrameCrcAt crcAt, ModuleFrameView* view) {
    if (!frame || !view)
        return COSRET_ARGUMENTBAD;
    // This makes the length bytes readable and keeps the subtraction below from wrapping.
    if (avail < MODULEFRAME_OVERHEAD)
        return COSRET_RECEIVE_DATA_INVALID;
    const uint64_t n = ModuleFrame_DeclaredPayload(frame);
    // The declared payload and a CRC behind it must lie within what arrived.
    if (n > avail - MODULEFRAME_OVERHEAD)
        return COSRET_RECEIVE_DATA_INVALID;
    // The two places differ only when bytes follow the frame: with n = 20 and 64 bytes received,
    // the CRC is read at offset 28 or at offset 62.
    const uint8_t* crcAt2 = crcAt == MODULEFRAME_CRC_AT_END ? frame + avail - 2 : frame + MODULEFRAME_HEADER_LEN + n;
    const uint16_t stored = static_cast<uint16_t>((crcAt2[0] << 8) | crcAt2[1]);
    if (stored != ModuleFrame_Crc16(frame + MODULEFRAME_HEADER_LEN, n))
        return COSRET_RECEIVE_DATA_INVALID;
    view->flag = frame[5];
    view->payload = frame + MODULEFRAME_HEADER_LEN;
    view->payloadLen = n;
    return COSRET_OK;
}

COSRet ModuleFrame_Open(const ModuleFrameCipher* cipher, const ModuleFrameView& view, std::vector<uint8_t>* store,
                        const uint8_t** plain, uint64_t* plainLen) {
    if (!store || !plain || !plainLen)
        return COSRET_ARGUMENTBAD;
    // The flag of the received frame decides here, not whether the caller has a cipher.
    if (!(view.flag & MODULEFRAME_FLAG_ENCIPHERED)) {
        // A plain reply to an enciphered request is taken as it is.
        *plain = view.payload;
        *plainLen = view.payloadLen;
        return COSRET_OK;
    }
    if (!cipher || !cipher->fn)
        return COSRET_ARGUMENTBAD;
    if (view.payloadLen == 0)
        return COSRET_RECEIVE_DATA_INVALID;
    // A block of spare room: some cipher back ends want it even when deciphering.
    store->assign(view.payloadLen + 16, 0);
    uint64_t outLen = store->size();
    uint32_t rc = cipher->fn(cipher->key, cipher->iv, view.payload, view.payloadLen, store->data(), &outLen, 1, 0);
    if (rc != 0)
        return COSCommon_CommUtilRetConvert(rc);
    // Removing padding cannot lengthen the data, so a larger result is refused; the resize below
    // therefore only ever shrinks the store.
    if (outLen > view.payloadLen)
        return COSRET_CRYPTO_FAIL;
    // Cuts off padding and spare room. The pointer handed out next is valid only until the caller
    // changes or destroys the store.
    store->resize(outLen);
    *plain = store->data();
    *plainLen = outLen;
    return COSRET_OK;
}
