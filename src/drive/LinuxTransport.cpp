#include "drive/LinuxTransport.h"

#include <algorithm>
#include <cstring>

namespace orv::drive {

bool LinuxTransport::execute(_CDC_SCSI_REQUEST& request) {
    if (!m_device || request.cdbLength == 0 || request.cdbLength > request.cdb.size()) return false;
    platform::ScsiExchange x;
    x.cdb = request.cdb.data();
    x.cdbLength = request.cdbLength;
    x.data = request.data;
    x.dataLength = request.data ? request.dataLength : 0;
    if (x.dataLength == 0)
        x.direction = platform::ScsiDirection::None;
    else
        x.direction = request.direction == 1 ? platform::ScsiDirection::ToDevice : platform::ScsiDirection::FromDevice;
    x.timeoutSeconds = request.timeout;
    if (!m_device->execute(x)) return false;
    // A drive that answers BUSY or CHECK CONDITION without sense data has
    // not done the command, and neither has one that moved fewer sector
    // bytes than asked (short replies to other commands are normal).
    const std::uint8_t status = x.status & 0x3E;
    if (status != 0 && x.senseWritten == 0) return false;
    const std::uint8_t op = request.cdb[0];
    const bool sectors = op == 0x28 || op == 0xBE || op == 0x2A;  // READ(10), READ CD, WRITE(10)
    if (sectors && status == 0 && x.residual != 0) return false;
    if (request.sense && request.senseLength)
        std::memcpy(request.sense, x.sense, std::min<std::size_t>(request.senseLength, platform::kScsiSenseSize));
    request.status = kCdcStatusSuccess;  // the request reached the drive; errors show in the sense
    return true;
}

}  // namespace orv::drive
