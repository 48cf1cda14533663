#include "drive/CdcReplies.h"

#include <algorithm>

#include "drive/WireBytes.h"

namespace orv::drive {

namespace {

// Mode page 2Ah (capabilities and mechanical status), offsets in the page.
namespace cap2a {
constexpr std::size_t kModeHeaderSize = 8, kBlockDescLength = 6;
constexpr std::size_t kPageLength = 1, kRead = 2, kWrite = 3, kMech = 6, kMaxRead = 8, kBuffer = 12,
                      kCurRead = 14, kMaxWrite = 18, kCurWrite = 20, kSpeedCount = 30, kSpeedDesc = 32;
constexpr std::uint8_t kPageCode = 0x2A;
constexpr int kMinLengthForSpeeds = 20;
}  // namespace cap2a

constexpr std::uint8_t kLeadOutTrack = 0xAA;

std::uint8_t bit(std::uint8_t v, int n) { return static_cast<std::uint8_t>(v >> n & 1); }

}  // namespace

bool parseCapabilityPage(std::span<const std::uint8_t> reply, bool full, _CDC_CAPABILITY& cap,
                         std::vector<_CDC_WRITE_SPEED_DESC>* speeds) {
    using namespace cap2a;
    cap = {};
    if (speeds) speeds->clear();
    WireReader r(reply);
    if (!r.has(0, kModeHeaderSize) || r.be16(0) == 0) return false;
    std::size_t page = kModeHeaderSize + r.be16(kBlockDescLength);
    if (page >= reply.size() || (r.u8(page) & 0x3F) != kPageCode) return false;
    if (!r.has(page, kCurWrite + 2)) return false;  // the fields read below must be in the reply
    WireReader p(reply.subspan(page));
    std::uint8_t rd = p.u8(kRead), wr = p.u8(kWrite), mech = p.u8(kMech);
    cap.readCdR = bit(rd, 0);
    cap.readCdRw = bit(rd, 1);
    cap.readMethod2 = bit(rd, 2);
    cap.writeCdR = bit(wr, 0);
    cap.writeCdRw = bit(wr, 1);
    cap.testWrite = bit(wr, 2);
    if (full) {
        cap.readDvdRom = bit(rd, 3);
        cap.readDvdR = bit(rd, 4);
        cap.readDvdRam = bit(rd, 5);
        cap.writeDvdR = bit(wr, 4);
        cap.writeDvdRam = bit(wr, 5);
    }
    cap.maxReadSpeed = p.be16(kMaxRead);
    cap.bufferSize = p.be16(kBuffer);
    cap.currentReadSpeed = p.be16(kCurRead);
    if (cap.writeCdR || cap.writeCdRw) {
        cap.maxWriteSpeed = p.be16(kMaxWrite);
        cap.currentWriteSpeed = p.be16(kCurWrite);
    }
    cap.lockSupported = bit(mech, 0);
    cap.lockState = bit(mech, 1);
    if (speeds && static_cast<std::int8_t>(p.u8(kPageLength)) > kMinLengthForSpeeds) {
        std::size_t count = std::min<std::size_t>(p.be16(kSpeedCount), kMaxSpeedDescriptors);
        // Only descriptors that lie wholly inside the reply are taken.
        for (std::size_t i = 0; i < count && p.has(kSpeedDesc + 4 * i, 4); ++i) {
            _CDC_WRITE_SPEED_DESC d;
            d.rotationControl = p.u8(kSpeedDesc + 4 * i + 1);
            d.writeSpeed = p.be16(kSpeedDesc + 4 * i + 2);
            speeds->push_back(d);
        }
    }
    return true;
}

bool parseDiscInfo(std::span<const std::uint8_t> reply, _CDC_DISC_INFO& info) {
    info = {};
    WireReader r(reply);
    if (!r.has(0, 24) || r.be16(0) == 0) return false;
    std::uint8_t b2 = r.u8(2);
    info.discStatus = b2 & 3;
    info.lastSessionState = b2 >> 2 & 3;
    info.erasable = bit(b2, 4);
    info.firstTrack = r.u8(3);
    info.sessions = r.u8(4);
    info.firstTrackLastSession = r.u8(5);
    info.lastTrackLastSession = r.u8(6);
    info.discType = r.u8(8);
    info.discId = r.be32(12);
    for (int i = 0; i < 3; ++i) info.leadInMsf[i] = r.u8(17 + i);
    for (int i = 0; i < 4; ++i) info.leadOutMsf[i] = r.u8(20 + i);
    info.byte7 = r.u8(7) & 3;
    return true;
}

bool parseTrackInfo(std::span<const std::uint8_t> reply, _CDC_TRACK_INFO& info) {
    info = {};
    WireReader r(reply);
    if (!r.has(0, 32) || r.be16(0) == 0) return false;
    info.track = r.u8(2);
    info.session = r.u8(3);
    std::uint8_t b5 = r.u8(5), b6 = r.u8(6), b7 = r.u8(7);
    info.damage = bit(b5, 5);
    info.copy = bit(b5, 4);
    info.trackMode = b5 & 0x0F;
    info.dataMode = b6 & 0x0F;
    info.rtBlankPacketFp = b6 >> 4;
    info.lraValid = bit(b7, 1);
    info.nwaValid = bit(b7, 0);
    info.trackStart = r.be32(8);
    info.nextWritable = r.be32(12);
    info.freeBlocks = r.be32(16);
    info.fixedPacketSize = r.be32(20);
    info.trackSize = r.be32(24);
    info.lastRecorded = r.be32(28);
    return true;
}

bool parseTocLba(std::span<const std::uint8_t> reply, std::uint8_t& first, std::uint8_t& last,
                 std::vector<_CDC_TOC_DESC>& tracks) {
    first = last = 0;
    tracks.clear();
    WireReader r(reply);
    // A zero data length or a last track below the first is not a TOC.
    if (!r.has(0, kTocHeaderSize) || r.be16(0) < 2 || r.u8(3) < r.u8(2)) return false;
    std::size_t count = std::size_t{r.u8(3)} - r.u8(2) + 1;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t at = kTocHeaderSize + kTocDescriptorSize * i;
        if (!r.has(at, kTocDescriptorSize)) break;  // a full reply holds no more
        // From a later starting track the count reaches the lead-out; it is no track.
        if (r.u8(at + 2) == kLeadOutTrack) break;
        _CDC_TOC_DESC d;
        d.adr = r.u8(at + 1) >> 4;
        d.control = r.u8(at + 1) & 0x0F;
        d.track = r.u8(at + 2);
        d.lba = static_cast<std::int32_t>(r.be32(at + 4));
        tracks.push_back(d);
    }
    first = r.u8(2);
    last = r.u8(3);
    return true;
}

bool mergeTocMsf(std::span<const std::uint8_t> reply, std::vector<_CDC_TOC_DESC>& tracks) {
    WireReader r(reply);
    if (!r.has(0, kTocHeaderSize) || r.be16(0) < 2) return false;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        std::size_t at = kTocHeaderSize + kTocDescriptorSize * i;
        if (!r.has(at, kTocDescriptorSize)) return false;
        for (int k = 0; k < 3; ++k) tracks[i].msf[k] = r.u8(at + 5 + k);
    }
    return true;
}

bool parseReadCapacity(std::span<const std::uint8_t> reply, std::uint32_t& lastLba, std::uint32_t& blockLength) {
    lastLba = blockLength = 0;
    WireReader r(reply);
    if (!r.has(0, 8)) return false;
    lastLba = r.be32(0);
    blockLength = r.be32(4);
    return true;
}

bool parseFormatCapacities(std::span<const std::uint8_t> reply, std::vector<_CDC_FORMAT_CAPACITY_DESCRIPTOR>& list) {
    list.clear();
    WireReader r(reply);
    if (!r.has(0, 4) || r.u8(3) < 8) return false;
    std::size_t count = r.u8(3) / 8;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t at = 4 + 8 * i;
        if (!r.has(at, 8)) break;
        _CDC_FORMAT_CAPACITY_DESCRIPTOR d;
        d.blocks = r.be32(at);
        d.formatType = r.u8(at + 4) >> 2;
        d.descriptorType = r.u8(at + 4) & 3;
        d.parameter = r.be24(at + 5);
        list.push_back(d);
    }
    return true;
}

bool parsePerformance(std::span<const std::uint8_t> reply, _CDC_PERFORMANCE& perf) {
    perf = {};
    WireReader r(reply);
    if (!r.has(0, 24) || r.be32(0) < 20) return false;
    perf.flags = r.u8(8);
    perf.endLba = r.be32(12);
    perf.readSpeed = r.be32(16);
    perf.writeSpeed = r.be32(20);
    return true;
}

bool parseConfiguration(std::span<const std::uint8_t> reply, std::vector<_CDC_DEVICE_PROFILE>& profiles,
                        std::uint16_t& current) {
    profiles.clear();
    current = 0;
    WireReader r(reply);
    if (!r.has(0, 12) || r.be32(0) == 0 || r.be16(8) != 0x0000) return false;
    current = r.be16(6);
    std::size_t count = r.u8(11) / 4;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t at = 12 + 4 * i;
        if (!r.has(at, 4)) break;
        _CDC_DEVICE_PROFILE p;
        p.profile = r.be16(at);
        p.current = r.u8(at + 2) & 1;
        profiles.push_back(p);
    }
    return true;
}

std::vector<std::uint8_t> serializeStreaming(const _CDC_STREAMING_DESC& d) {
    std::vector<std::uint8_t> out(28, 0);
    out[0] = d.flags;
    const std::uint32_t fields[] = {d.startLba, d.endLba, d.readSize, d.readTime, d.writeSize, d.writeTime};
    for (std::size_t i = 0; i < 6; ++i) putBe32(&out[4 + 4 * i], fields[i]);
    return out;
}

std::vector<std::uint8_t> serializeFormatList(std::span<const _CDC_FORMAT_CAPACITY_DESCRIPTOR> descriptors) {
    std::vector<std::uint8_t> out(4 + 8 * descriptors.size(), 0);
    out[1] = 0x80;  // format options valid
    putBe16(&out[2], static_cast<std::uint32_t>(8 * descriptors.size()));
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        std::uint8_t* p = &out[4 + 8 * i];
        putBe32(p, descriptors[i].blocks);
        p[4] = static_cast<std::uint8_t>(descriptors[i].formatType << 2);
        putBe24(p + 5, descriptors[i].parameter);
    }
    return out;
}

}  // namespace orv::drive
