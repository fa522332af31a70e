// The disk simulator behind a user device type of the transport table, for tests that
// must see what each transfer asks of the transport (exchange mode, time-out, the
// bytes) and not only what reached the SCSI level. A transfer is the SCSI transports'
// convention: the CDB length byte, the CDB, then a write's data; mode 1 writes, mode 2
// reads the reply length asked for; any other mode is refused as the SCSI transports
// refuse it. One line at a time.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceIo.h"
#include "DiskSim.h"

namespace disksim {

class DiskLine {
public:
    static constexpr _DEV_DEVTYPE kDefaultType = 125;  // a user device type no table row uses
    static constexpr const char* kPath = "/dev/sgTVDISK";

    struct Transfer {
        uint32_t mode = 0;
        uint8_t timeoutGiven = 0;
        uint64_t timeoutMs = 0;
        Bytes bytes;             // as handed to the transport
        uint64_t replyRoom = 0;  // reads: the length asked for
    };

    explicit DiskLine(DiskSim& sim, _DEV_DEVTYPE type = kDefaultType);
    ~DiskLine();
    DiskLine(const DiskLine&) = delete;
    DiskLine& operator=(const DiskLine&) = delete;

    _DEV_ENUM_ELEMENT element() const;
    std::vector<Transfer> transfers() const;

    DeviceIoRet exchange(_deviceContext* options, const uint8_t* data, uint64_t length, uint8_t* reply,
                         uint64_t* replyLength);

private:
    DiskSim& m_sim;
    _DEV_DEVTYPE m_type;
    mutable std::mutex m_mutex;
    std::vector<Transfer> m_transfers;
};

}  // namespace disksim
