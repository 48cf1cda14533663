// One function per SCSI/MMC command the program sends.
#include <algorithm>
#include <cstring>

#include "drive/Cdc.h"
#include "drive/CdcCdb.h"
#include "drive/CdcReplies.h"

namespace orv::drive {

namespace {

constexpr std::uint32_t kDirIn = 0, kDirOut = 1;
constexpr std::uint32_t kLogicalBlock = 2048, kRawBlock = 2352;

struct Sense {
    std::uint8_t bytes[kCdcSenseLength] = {};
    bool clear() const { return bytes[2] == 0; }
};

// Sends one command. `sense` null: no sense buffer is given. Returns
// transport success; the request's status comes back in `status`.
bool send(_CDC_HANDLE1* h, const CdbBytes& cdb, std::uint32_t direction, void* data, std::uint32_t length,
          Sense* sense, std::uint32_t* status = nullptr) {
    _CDC_SCSI_REQUEST req;
    req.cdb = cdb.bytes;
    req.cdbLength = cdb.length;
    req.direction = direction;
    req.data = length ? data : nullptr;
    req.dataLength = length;
    if (sense) {
        req.sense = sense->bytes;
        req.senseLength = kCdcSenseLength;
    }
    bool ok = cdcExecute(h, req);
    if (status) *status = req.status;
    return ok;
}

bool statusOk(std::uint32_t status) {
    // Bits 40h and 80h are flag bits of the driver route's status.
    std::uint32_t s = status & ~0xC0u;
    return s == kCdcStatusSuccess || s == kCdcStatusDataOverrun;
}

bool notReady() { return cdcReadyWord() == 0; }

// A command without data whose sense is checked.
bool simpleChecked(_CDC_HANDLE1* h, const CdbBytes& cdb, std::uint32_t direction) {
    Sense sense;
    return send(h, cdb, direction, nullptr, 0, &sense) && sense.clear();
}

std::vector<std::uint8_t> readTocBuffer(_CDC_HANDLE1* h, std::uint8_t format, std::uint8_t number, std::uint16_t size) {
    std::vector<std::uint8_t> reply(size, 0);
    Sense sense;
    std::uint32_t status = 0;
    if (!send(h, cdbReadToc(false, format, number, size), kDirIn, reply.data(), size, &sense, &status) ||
        !statusOk(status))
        return {};
    return reply;
}

}  // namespace

bool cdcTestUnitReady(_CDC_HANDLE1* h, std::uint8_t& ready) {
    ready = 0;
    if (notReady()) return false;
    Sense sense;
    std::uint32_t status = 0;
    if (!send(h, cdbTestUnitReady(), kDirOut, nullptr, 0, &sense, &status)) return false;
    if (status == kCdcStatusSuccess && sense.clear()) {
        ready = 1;
        return true;
    }
    return (sense.bytes[2] & 0x0F) == 2;  // NOT READY: an answer, not a failure
}

bool cdcRezeroUnit(_CDC_HANDLE1* h) { return simpleChecked(h, cdbRezeroUnit(), kDirIn); }

bool cdcStartStopUnit(_CDC_HANDLE1* h, bool eject) { return simpleChecked(h, cdbStartStopUnit(eject), kDirOut); }

bool cdcModeSelect10(_CDC_HANDLE1* h, bool pageFormat, bool savePages, const std::uint8_t* buffer,
                     std::uint32_t length) {
    if (length > 0xFFFF || (length && !buffer)) return false;
    Sense sense;
    return send(h, cdbModeSelect10(pageFormat, savePages, static_cast<std::uint16_t>(length)), kDirOut,
                const_cast<std::uint8_t*>(buffer), length, &sense) &&
           sense.clear();
}

bool cdcSetCDSpeed(_CDC_HANDLE1* h, std::uint16_t readSpeed, std::uint16_t writeSpeed) {
    return send(h, cdbSetCdSpeed(readSpeed, writeSpeed), kDirIn, nullptr, 0, nullptr);
}

bool cdcReadDiscInfo(_CDC_HANDLE1* h, _CDC_DISC_INFO& info) {
    info = {};
    if (notReady()) return false;
    std::uint8_t reply[255] = {};
    if (!send(h, cdbReadDiscInfo(), kDirIn, reply, sizeof reply, nullptr)) return false;
    return parseDiscInfo(reply, info);
}

void cdcSyncCache(_CDC_HANDLE1* h) { send(h, cdbSyncCache(), kDirIn, nullptr, 0, nullptr); }

bool cdcGetCapability(_CDC_HANDLE1* h, _CDC_CAPABILITY& cap) {
    cap = {};
    if (notReady()) return false;
    std::uint8_t reply[256] = {};
    if (!send(h, cdbModeSenseCapabilities(), kDirIn, reply, sizeof reply, nullptr)) return false;
    return parseCapabilityPage(reply, false, cap, nullptr);
}

bool cdcGetCapabilityAndSpeeds(_CDC_HANDLE1* h, _CDC_CAPABILITY& cap, std::vector<_CDC_WRITE_SPEED_DESC>& speeds) {
    cap = {};
    speeds.clear();
    std::uint8_t reply[256] = {};
    if (!send(h, cdbModeSenseCapabilities(), kDirIn, reply, sizeof reply, nullptr)) return false;
    return parseCapabilityPage(reply, true, cap, &speeds);
}

bool cdcReadCapacity(_CDC_HANDLE1* h, std::uint32_t& lastLba, std::uint32_t& blockLength) {
    lastLba = blockLength = 0;
    if (notReady()) return false;
    std::uint8_t reply[200] = {};
    Sense sense;
    std::uint32_t status = 0;
    if (!send(h, cdbReadCapacity(), kDirIn, reply, sizeof reply, &sense, &status) || !statusOk(status) ||
        !sense.clear())
        return false;
    return parseReadCapacity(reply, lastLba, blockLength);
}

constexpr std::size_t kTocReplyBytes = 4 + 8 * 100;

bool cdcReadTOC(_CDC_HANDLE1* h, std::uint8_t& first, std::uint8_t& last, std::vector<_CDC_TOC_DESC>& tracks) {
    std::uint8_t start = first;
    first = last = 0;
    tracks.clear();
    if (notReady()) return false;
    // Room for 99 tracks and the lead-out: a CD of 30 songs keeps every track.
    std::uint8_t reply[kTocReplyBytes] = {};
    Sense sense;
    std::uint32_t status = 0;
    if (!send(h, cdbReadToc(false, 0, start, sizeof reply), kDirIn, reply, sizeof reply, &sense, &status) ||
        !statusOk(status) || !parseTocLba(reply, first, last, tracks))
        return false;
    std::uint8_t msfReply[kTocReplyBytes] = {};
    Sense msfSense;
    if (send(h, cdbReadToc(true, 0, start, sizeof msfReply), kDirIn, msfReply, sizeof msfReply, &msfSense, &status) &&
        statusOk(status) && mergeTocMsf(msfReply, tracks))
        return true;
    first = last = 0;
    tracks.clear();
    return false;
}

std::vector<std::uint8_t> cdcReadFullTOC(_CDC_HANDLE1* h, std::uint8_t session) {
    return readTocBuffer(h, 2, session, 1024);
}

std::vector<std::uint8_t> cdcReadSessionInfo(_CDC_HANDLE1* h, std::uint8_t number) {
    return readTocBuffer(h, 1, number, 32);
}

bool cdcReadFormatCapacities(_CDC_HANDLE1* h, std::vector<_CDC_FORMAT_CAPACITY_DESCRIPTOR>& list) {
    list.clear();
    std::vector<std::uint8_t> reply(1024, 0);
    Sense sense;
    if (!send(h, cdbReadFormatCapacities(), kDirIn, reply.data(), 1024, &sense)) return false;
    return parseFormatCapacities(reply, list);
}

bool cdcGetPerformance(_CDC_HANDLE1* h, _CDC_PERFORMANCE& perf) {
    perf = {};
    std::vector<std::uint8_t> reply(1024, 0);
    Sense sense;
    if (!send(h, cdbGetPerformance(), kDirIn, reply.data(), 1024, &sense)) return false;
    return parsePerformance(reply, perf);
}

bool cdcSetStreaming(_CDC_HANDLE1* h, const _CDC_STREAMING_DESC& desc) {
    std::vector<std::uint8_t> data = serializeStreaming(desc);
    Sense sense;
    return send(h, cdbSetStreaming(), kDirOut, data.data(), static_cast<std::uint32_t>(data.size()), &sense);
}

bool cdcFormatUnit(_CDC_HANDLE1* h, std::span<const _CDC_FORMAT_CAPACITY_DESCRIPTOR> descriptors) {
    if (descriptors.size() > 0x1FFF) return false;  // the list length field holds 8 × count
    std::vector<std::uint8_t> data = serializeFormatList(descriptors);
    Sense sense;
    return send(h, cdbFormatUnit(), kDirOut, data.data(), static_cast<std::uint32_t>(data.size()), &sense);
}

bool cdcGetConfiguration(_CDC_HANDLE1* h, std::vector<_CDC_DEVICE_PROFILE>& profiles, std::uint16_t& current) {
    profiles.clear();
    current = 0;
    std::vector<std::uint8_t> reply(1024, 0);
    Sense sense;
    if (!send(h, cdbGetConfiguration(), kDirIn, reply.data(), 1024, &sense)) return false;
    return parseConfiguration(reply, profiles, current);
}

bool cdcWrite10(_CDC_HANDLE1* h, std::int32_t lba, std::uint16_t count, const void* buffer, std::uint32_t bytes,
                CdcSenseCodes* refused) {
    if (refused) *refused = {};
    if (bytes && !buffer) return false;
    Sense sense;
    if (send(h, cdbWrite10(lba, count), kDirOut, const_cast<void*>(buffer), bytes, &sense) && sense.clear()) return true;
    if (refused) *refused = {static_cast<std::uint8_t>(sense.bytes[2] & 0x0F), sense.bytes[12], sense.bytes[13]};
    return false;
}

void cdcCloseTrackSession(_CDC_HANDLE1* h, bool immediate, bool track, bool session, std::uint16_t trackNumber) {
    Sense sense;
    send(h, cdbCloseTrackSession(immediate, track, session, trackNumber), kDirOut, nullptr, 0, &sense);
}

void cdcBlank(_CDC_HANDLE1* h, bool immediate) {
    Sense sense;
    send(h, cdbBlank(immediate), kDirOut, nullptr, 0, &sense);
}

bool cdcSendCueSheet(_CDC_HANDLE1* h, const std::uint8_t* sheet, std::uint32_t bytes) {
    if (bytes > 0xFFFFFF || (bytes && !sheet)) return false;
    Sense sense;
    return send(h, cdbSendCueSheet(bytes), kDirOut, const_cast<std::uint8_t*>(sheet), bytes, &sense) &&
           sense.clear();
}

bool cdcRead10(_CDC_HANDLE1* h, std::int32_t lba, std::uint32_t count, void* buffer, std::uint32_t bufferBytes) {
    count = std::min({count, bufferBytes / kLogicalBlock, std::uint32_t{0xFFFF}});
    if (count == 0) return true;
    if (!buffer) return false;
    Sense sense;
    return send(h, cdbRead10(lba, static_cast<std::uint16_t>(count)), kDirIn, buffer, count * kLogicalBlock,
                &sense) &&
           sense.clear();
}

bool cdcReadHeader(_CDC_HANDLE1* h, std::int32_t lba, std::uint8_t& mode) {
    mode = 0;
    std::vector<std::uint8_t> reply(1024, 0);
    Sense sense;
    if (!send(h, cdbReadHeader(lba), kDirIn, reply.data(), 1024, &sense) || !sense.clear()) return false;
    mode = reply[0];
    return true;
}

bool cdcReadCD(_CDC_HANDLE1* h, std::int32_t lba, std::uint32_t count, void* buffer, std::uint32_t bufferBytes) {
    count = std::min({count, bufferBytes / kRawBlock, std::uint32_t{0xFFFFFF}});
    if (count == 0) return true;
    if (!buffer) return false;
    Sense sense;
    return send(h, cdbReadCd(lba, count), kDirIn, buffer, count * kRawBlock, &sense) && sense.clear();
}

bool cdcReadTrackInfo(_CDC_HANDLE1* h, _CDC_TRACK_INFO& info) {
    info = {};
    std::uint8_t reply[255] = {};
    Sense sense;
    if (!send(h, cdbReadTrackInfo(), kDirIn, reply, sizeof reply, &sense) || !sense.clear()) return false;
    return parseTrackInfo(reply, info);
}

}  // namespace orv::drive
