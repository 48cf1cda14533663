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
    if (request.sense && request.senseLength)
        std::memcpy(request.sense, x.sense, std::min<std::size_t>(request.senseLength, platform::kScsiSenseSize));
    request.status = kCdcStatusSuccess;  // the request reached the drive; errors show in the sense
    return true;
}

}  // namespace orv::drive
