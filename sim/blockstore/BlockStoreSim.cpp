/*
 * Serves one in-memory block device through the transport's function list. Attach sets the store;
 * enumeration and connect look it up in g_store, and the connection handed out is the store
 * pointer itself, so sendCmd works on that store without looking again. A transfer is described by
 * a request record reached through the options, not by command bytes, and it is logged in the
 * store before it is carried out.
 */
#include "BlockStoreSim.h"

#include <cstring>

namespace blocksim {

namespace {

BlockStore* g_store = nullptr;
const char kPath[] = "blockstore0";

// The request records as the library lays them out on its stack.
struct SizeRecord {
    uint64_t size;
    uint64_t second;
};
struct TransferRecord {
    uint64_t block;
    uint8_t* data;
    uint64_t length;
};

DeviceIoRet enumDevice(_deviceContext*, char* buffer, uint64_t* length, uint64_t* count) {
    if (g_store == nullptr) {
        *length = 0;
        *count = 0;
        return DEVIORET_OK;
    }
    // sizeof kPath is 12 with its own NUL, and one more NUL ends the path list, so the caller
    // needs 13 bytes.
    if (buffer == nullptr || *length < sizeof kPath + 1) {
        *length = sizeof kPath + 1;
        return DEVIORET_BUFFER_TOO_SMALL;
    }
    memcpy(buffer, kPath, sizeof kPath);
    buffer[sizeof kPath] = '\0';
    *length = sizeof kPath + 1;
    *count = 1;
    return DEVIORET_OK;
}

DeviceIoRet connectDevice(const char* path, _deviceContext*, void** connection) {
    if (g_store == nullptr || strcmp(path, kPath) != 0) return DEVIORET_CONNECT_FAIL;
    *connection = g_store;
    return DEVIORET_OK;
}

DeviceIoRet disconnectDevice(void*, _deviceContext*) { return DEVIORET_OK; }

DeviceIoRet sendCmd(void* connection, _deviceContext* options, const uint8_t* data, uint64_t length, uint8_t* reply,
                    uint64_t* replyLength) {
    auto* store = static_cast<BlockStore*>(connection);
    BlockStore::Call call;
    // Without a data pointer no bytes count as sent, whatever the length says.
    call.bytesSent = data != nullptr ? length : 0;
    call.replyOffered = reply != nullptr || replyLength != nullptr;
    if (options == nullptr || options->specialParam == nullptr) return DEVIORET_ARGUMENTBAD;
    call.specialOp = options->specialOp;
    switch (options->specialOp) {
        case 2: {
            auto* record = static_cast<SizeRecord*>(options->specialParam);
            record->size = store->medium.size();
            store->calls.push_back(call);
            return DEVIORET_OK;
        }
        case 3:
        case 4: {
            auto* record = static_cast<TransferRecord*>(options->specialParam);
            call.block = record->block;
            call.pointer = record->data;
            call.length = record->length;
            // Logged ahead of the range check, so a refused transfer shows up in calls too.
            store->calls.push_back(call);
            const uint64_t size = store->medium.size();
            // The block number is checked first so that neither the product nor the subtraction
            // can wrap. With 8 blocks (4096 bytes), block 7 leaves 4096 - 3584 = 512 bytes, so a
            // length of 1024 is refused.
            if (record->block > size / 512 || record->length > size - record->block * 512)
                return DEVIORET_ARGUMENTBAD;
            // An empty transfer succeeds before the pointer is looked at, so its data may be null.
            if (record->length == 0) return DEVIORET_OK;
            if (record->data == nullptr) return DEVIORET_ARGUMENTBAD;
            uint8_t* at = store->medium.data() + record->block * 512;
            if (options->specialOp == 3) memcpy(at, record->data, record->length);
            else memcpy(record->data, at, record->length);
            return DEVIORET_OK;
        }
        default:
            store->calls.push_back(call);
            return DEVIORET_ARGUMENTBAD;
    }
}

DeviceIoRet resetDevice(void*, _deviceContext*, uint8_t*, uint64_t* outputLength) {
    if (outputLength) *outputLength = 0;
    return DEVIORET_OK;
}

const _DEV_FUNCLIST kFuncList = {enumDevice, connectDevice, disconnectDevice, sendCmd, resetDevice};

}  // namespace

void Attach(BlockStore* store) { g_store = store; }
const _DEV_FUNCLIST* FuncList() { return &kFuncList; }

}  // namespace blocksim
