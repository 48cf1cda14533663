#include "vcd/MpegPack.h"

#include <algorithm>
#include <cstring>

namespace orv::vcd {

namespace {

constexpr double kFrameRates[16] = {0, 23.976, 24, 25, 29.97, 30, 50, 59.94, 60, 0, 0, 0, 0, 0, 0, 0};
constexpr double kAspectRatios[16] = {0,      1.0,    0.6735, 0.7031, 0.7615, 0.8055, 0.8437, 0.8935,
                                      0.9375, 0.9815, 1.0255, 1.0695, 1.125,  1.1575, 1.2015, 0};
constexpr std::size_t kNoPayload = SIZE_MAX;
constexpr std::uint32_t kMaxMpeg1Stuffing = 16;

std::uint32_t be16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0]) << 8 | p[1]; }

bool allZero(const std::uint8_t* p, std::size_t n) {
    return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0);
}

bool isPackStart(const std::uint8_t* p, std::size_t n) {
    return n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == startcode::kPack;
}

// A stream cut inside the pack start code of its last pack.
bool isCutPackStart(const std::uint8_t* p, std::size_t n) {
    static constexpr std::uint8_t kCode[4] = {0, 0, 1, startcode::kPack};
    return n < 4 && std::memcmp(p, kCode, n) == 0;
}

// Where the elementary stream begins in a packet's data (after its 6-byte
// header): MPEG-2 packets say so in their header; MPEG-1 packets have
// stuffing, an optional buffer size and time stamps. kNoPayload when the
// header does not fit.
std::size_t payloadStart(const std::uint8_t* d, std::size_t len) {
    if (len >= 3 && (d[0] & 0xC0) == 0x80) {
        std::size_t start = 3 + std::size_t{d[2]};
        return start <= len ? start : kNoPayload;
    }
    std::size_t k = 0;
    while (k < len && k < kMaxMpeg1Stuffing && d[k] == 0xFF) ++k;
    if (k < len && (d[k] & 0xC0) == 0x40) k += 2;  // STD buffer scale and size
    if (k >= len) return kNoPayload;
    if ((d[k] & 0xF0) == 0x20) k += 5;       // PTS
    else if ((d[k] & 0xF0) == 0x30) k += 10;  // PTS and DTS
    else if (d[k] == 0x0F) k += 1;
    else return kNoPayload;
    return k <= len ? k : kNoPayload;
}

void readSequenceHeader(const std::uint8_t* b, ScanState& st) {
    SequenceValues& s = st.sequence;
    s.width = std::uint32_t{b[0]} << 4 | b[1] >> 4;
    s.height = std::uint32_t{b[1] & 0x0Fu} << 8 | b[2];
    s.aspectCode = b[3] >> 4;
    s.frameRateCode = b[3] & 0x0F;
    s.bitRateValue = std::uint32_t{b[4]} << 10 | std::uint32_t{b[5]} << 2 | b[6] >> 6;
    s.vbvBufferValue = std::uint32_t{b[6] & 0x1Fu} << 5 | b[7] >> 3;
    s.constrained = (b[7] >> 2) & 1;
    st.frameRate = FrameRateOfCode(s.frameRateCode);
    st.sequenceSeen = true;
}

double framesToSeconds(std::uint32_t frames, double rate) { return rate > 0 ? frames / rate : 0; }

double gopTimeOf(const std::uint8_t* b, double rate) {
    std::uint32_t hours = (b[0] >> 2) & 0x1F;
    std::uint32_t minutes = std::uint32_t{b[0] & 3u} << 4 | b[1] >> 4;
    std::uint32_t seconds = std::uint32_t{b[1] & 7u} << 3 | b[2] >> 5;
    std::uint32_t pictures = std::uint32_t{b[2] & 0x1Fu} << 1 | b[3] >> 7;
    return framesToSeconds(pictures, rate) + seconds + 60.0 * (minutes + 60.0 * hours);
}

// Start codes of one video packet's data. An entry point is a sequence
// header, a GOP header and an I picture in that order inside the packet.
void parseVideo(const std::uint8_t* v, std::size_t m, ScanState& st) {
    enum { NoHeader, SawSequence, SawGop, Done } entry = NoHeader;
    double entryGop = 0;
    std::size_t k = 2;
    while (k < m) {
        const void* hit = std::memchr(v + k, 1, m - k);
        if (!hit) return;
        std::size_t j = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - v);
        k = j + 1;
        if (v[j - 1] != 0 || v[j - 2] != 0 || j + 1 >= m) continue;
        const std::uint8_t code = v[j + 1];
        const std::uint8_t* body = v + j + 2;
        const std::size_t left = m - (j + 2);
        k = j + 2;
        if (code == startcode::kSequenceHeader) {
            if (!st.sequenceSeen && left >= 8) readSequenceHeader(body, st);
            if (entry != Done) entry = SawSequence;
        } else if (code == startcode::kGroupOfPictures && left >= 4) {
            double t = gopTimeOf(body, st.frameRate);
            st.firstGopTime = st.gopSeen ? st.firstGopTime : t;
            st.largestGopTime = st.gopSeen ? std::max(st.largestGopTime, t) : t;
            st.gopSeen = true;
            if (entry == SawSequence) {
                entry = SawGop;
                entryGop = t;
            }
        } else if (code == startcode::kPicture && left >= 2) {
            std::uint32_t temporal = std::uint32_t{body[0]} << 2 | body[1] >> 6;
            std::uint32_t type = (body[1] >> 3) & 7;
            double offset = framesToSeconds(temporal, st.frameRate);
            if (st.gopSeen) st.lastPictureTime = std::max(st.lastPictureTime, st.largestGopTime + offset);
            if (type == 1 && entry == SawGop) {
                entry = Done;
                if (!st.entryPoint) {
                    st.entryPoint = true;
                    st.entryTime = entryGop + offset;
                }
            }
        }
    }
}

void flagStream(std::uint8_t id, ScanState& st) {
    if (id >= startcode::kAudio0 && id <= startcode::kAudio0 + 2) {
        st.audio = true;
        st.audioStream[id - startcode::kAudio0] = true;
        st.audioSeen[id - startcode::kAudio0] = true;
    } else if (id >= startcode::kVideo0 && id <= startcode::kVideo0 + 2) {
        st.video = true;
    } else if (id == startcode::kPrivateStream1) {
        st.private1 = true;
    }
}

// One packet whose start code is `id` and whose `len` bytes follow its header at `d`.
void notePacket(std::uint8_t id, const std::uint8_t* d, std::uint32_t len, bool video, ScanState& st) {
    if (id == startcode::kSystemHeader) {
        st.systemHeader = true;
        constexpr std::uint32_t kFirstStreamId = 6;  // after rate bound, bounds and flags
        if (len > kFirstStreamId) flagStream(d[kFirstStreamId], st);
        return;
    }
    if (id == startcode::kPadding) {
        st.padding = true;
        return;
    }
    flagStream(id, st);
    if (video && id >= startcode::kVideo0 && id <= startcode::kVideo0 + 2) {
        std::size_t start = payloadStart(d, len);
        if (start != kNoPayload) parseVideo(d + start, len - start, st);
    }
}

PackOutcome fail(PackStatus status, std::uint32_t at) { return PackOutcome{status, 0, at}; }

}  // namespace

void ScanState::clearPack() {
    video = audio = private1 = padding = endCode = empty = systemHeader = entryPoint = false;
    audioStream[0] = audioStream[1] = audioStream[2] = false;
    entryTime = 0;
}

PackInfo ScanState::packInfo() const {
    PackInfo info;
    if (video) info.kind = PackKind::Video;
    else if (audio) info.kind = PackKind::Audio;
    else if (empty) info.kind = PackKind::Empty;
    else if (private1) info.kind = PackKind::PrivateStream1;
    else if (systemHeader || padding) info.kind = PackKind::SystemOrPadding;
    for (int s = 0; s < 3; ++s) info.audio[s] = audioStream[s] ? 1 : 0;
    info.endCode = endCode ? 1 : 0;
    return info;
}

PackOutcome ParsePack(std::span<const std::uint8_t> bytes, std::uint32_t limit, bool video, ScanState& st) {
    st.clearPack();
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    limit = static_cast<std::uint32_t>(std::min<std::size_t>(limit, n));
    if (!isPackStart(p, limit)) {
        if (allZero(p, limit)) {
            st.empty = true;
            return PackOutcome{PackStatus::Empty, limit, 0};
        }
        if (isCutPackStart(p, limit)) return PackOutcome{PackStatus::Overrun, 0, 0, true};
        return fail(PackStatus::NoPackStart, 0);
    }
    if (limit < 5) return fail(PackStatus::Overrun, 0);
    std::uint32_t i;
    std::uint8_t version;
    switch (p[4] >> 6) {
        case 0: i = kMpeg1PackHeaderSize, version = 1; break;
        case 1:
            if (limit < kMpeg2PackHeaderSize) return fail(PackStatus::Overrun, 0);
            i = kMpeg2PackHeaderSize + (p[13] & 7u), version = 2;
            break;
        default: return fail(PackStatus::BadPackHeader, 0);
    }
    if (i > limit) return fail(PackStatus::Overrun, 0);

    while (i < limit) {
        if (p[i] != 0) return fail(PackStatus::Garbage, i);
        if (i + 2 >= n || p[i + 1] != 0 || p[i + 2] != 1) {
            ++i;  // zero bytes pad packs and fill them up
            continue;
        }
        // Callers give 3 bytes past the limit where the stream has them.
        if (i + 3 >= n) return PackOutcome{PackStatus::Overrun, 0, i, true};
        const std::uint8_t code = p[i + 3];
        if (code == startcode::kPack) break;
        if (i + 4 > limit) return fail(PackStatus::Overrun, i);
        if (code == startcode::kProgramEnd) {
            st.endCode = true;
            i += 4;
            continue;
        }
        if (code < startcode::kSystemHeader) return fail(PackStatus::Garbage, i);
        if (i + kPacketHeaderSize > limit) return fail(PackStatus::Overrun, i);
        const std::uint32_t len = be16(p + i + 4);
        const std::uint32_t end = i + kPacketHeaderSize + len;
        if (end > limit) return fail(PackStatus::Overrun, i);
        notePacket(code, p + i + kPacketHeaderSize, len, video, st);
        i = end;
    }
    if (!st.packHeaderSeen) {
        st.packHeaderSeen = true;
        st.mpegVersion = version;
    }
    return PackOutcome{PackStatus::Ok, std::min(i, limit), 0};
}

double FrameRateOfCode(std::uint8_t code) { return kFrameRates[code & 0x0F]; }
double AspectRatioOfCode(std::uint8_t code) { return kAspectRatios[code & 0x0F]; }

std::uint8_t VideoFormatCode(std::uint32_t width, std::uint32_t height, std::uint8_t frameRateCode) {
    struct Row {
        std::uint8_t format;
        std::uint32_t width, height;
        std::uint8_t rateCode;
    };
    // First match wins; rate codes 1, 3 and 4 are 23.976, 25 and 29.97.
    static constexpr Row kRows[] = {
        {3, 352, 240, 1}, {1, 352, 288, 3}, {2, 352, 240, 4}, {4, 480, 576, 3}, {5, 480, 480, 4},
    };
    for (const Row& r : kRows)
        if (r.width == width && r.height == height && r.rateCode == frameRateCode) return r.format;
    return 0;
}

std::uint8_t AudioLayoutOf(bool c0, bool c1, bool c2) {
    if (!c0 && !c1 && !c2) return 0;
    if (c0 && !c1 && !c2) return 1;
    if (c0 && c1 && !c2) return 2;
    if (c0 && !c1 && c2) return 3;
    return 0;
}

}  // namespace orv::vcd
