#include "vcd/VcdDescriptors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orv::vcd {

namespace {

constexpr std::uint32_t kAddressBase = 150;  // the first image sector is 00:02:00
constexpr std::uint8_t kOffsetMultiplier = 8;
constexpr std::size_t kPsdListSize = 16;
constexpr std::uint32_t kMaxCount16 = 0xFFFF;

void put16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

void put32(std::uint8_t* at, std::uint32_t value) {
    put16(at, value >> 16);
    put16(at + 2, value);
}

void putText(std::uint8_t* at, const char* text) { std::memcpy(at, text, std::strlen(text)); }

void putMsf(std::uint8_t* at, std::uint32_t frames) {
    const auto msf = VcdMsf(frames);
    std::copy(msf.begin(), msf.end(), at);
}

// A negative or undefined duration counts as none.
double seconds(double d) { return std::isfinite(d) && d > 0 ? d : 0; }

std::uint32_t halfSeconds(double d) {
    const double points = std::ceil(2 * seconds(d));
    return points >= 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(points);
}

std::uint32_t clampCount16(std::size_t value) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(value, kMaxCount16));
}

// Image sector of pack `pack` of a track; cut to the last address that fits.
std::uint32_t packAddress(const VcdDiscPlan& plan, const VcdTrackPlan& track, std::uint32_t pack) {
    const std::uint64_t sector = std::uint64_t{pack} + track.startSector + plan.isoSectors + kAddressBase;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(sector, kMaxVcdImageSectors + kAddressBase - 1));
}

bool isPal(const VcdTrackPlan& t) {
    return t.videoFormat == 1 || t.videoFormat == 4 || t.height == 288 || t.height == 576;
}

// Entry points with a time on one clock; a track without any offers its first pack.
struct TimedPoint {
    double time;
    std::uint32_t address;
};

void addPoints(const VcdDiscPlan& plan, const VcdTrackPlan& track, double offset,
               std::vector<TimedPoint>& out) {
    if (track.entryPoints.empty()) {
        out.push_back({offset, packAddress(plan, track, 0)});
        return;
    }
    for (const EntryPoint& e : track.entryPoints) out.push_back({offset + e.time, packAddress(plan, track, e.pack)});
}

// One address per half second below `count` / 2: the entry point nearest to
// it, the earlier of two equally near. Points are in time order, so the
// choice only moves forward.
void putNearest(const std::vector<TimedPoint>& points, std::uint32_t count, std::uint8_t* at) {
    std::size_t chosen = 0;
    for (std::uint32_t k = 0; k < count; ++k, at += 3) {
        const double t = 0.5 * k;
        while (chosen + 1 < points.size() &&
               std::fabs(points[chosen + 1].time - t) < std::fabs(points[chosen].time - t))
            ++chosen;
        putMsf(at, points.empty() ? 0 : points[chosen].address);
    }
}

}  // namespace

VcdTrackPlan TrackPlanFrom(const TVeltoMPEGSource& source) {
    VcdTrackPlan t;
    t.videoFormat = source.videoFormat;
    t.height = source.height;
    t.audioLayout = source.audioLayout;
    t.duration = source.duration;
    t.packCount = source.packCount;
    t.entryPoints = source.entryPoints;
    t.startSector = source.startSector;
    return t;
}

VcdPlanProblem CheckPlan(const VcdDiscPlan& plan) {
    if (plan.kind != VcdKind::Vcd11 && plan.kind != VcdKind::Vcd20 && plan.kind != VcdKind::Svcd)
        return VcdPlanProblem::BadKind;
    if (plan.tracks.size() > kMaxVcdTracks) return VcdPlanProblem::TooManyTracks;
    if (plan.albumId.size() > 16) return VcdPlanProblem::LongAlbumId;
    if (plan.volumeCount == 0 || plan.volumeNumber == 0 || plan.volumeNumber > plan.volumeCount)
        return VcdPlanProblem::BadVolumes;
    std::uint64_t points = 0;
    for (const VcdTrackPlan& t : plan.tracks) {
        const std::uint64_t end = std::uint64_t{plan.isoSectors} + t.startSector + t.packCount;
        if (end > kMaxVcdImageSectors) return VcdPlanProblem::PastDiscEnd;
        for (const EntryPoint& e : t.entryPoints)
            if (e.pack >= std::max<std::uint32_t>(t.packCount, 1)) return VcdPlanProblem::PastDiscEnd;
        points += ScanPointCount(t);
    }
    if (points > kMaxCount16 || SearchPointCount(plan) > kMaxCount16) return VcdPlanProblem::TooLong;
    return VcdPlanProblem::None;
}

std::string VcdPlanProblemText(VcdPlanProblem problem) {
    switch (problem) {
    case VcdPlanProblem::None: return "";
    case VcdPlanProblem::BadKind: return "The disc is neither a Video CD nor a Super Video CD.";
    case VcdPlanProblem::TooManyTracks: return "A Video CD holds at most 98 video tracks.";
    case VcdPlanProblem::LongAlbumId: return "The album identifier is longer than 16 characters.";
    case VcdPlanProblem::BadVolumes: return "The volume number is not within the volume count.";
    case VcdPlanProblem::PastDiscEnd: return "The tracks reach past 99:59:74 on the disc.";
    case VcdPlanProblem::TooLong: return "The tracks play too long for the disc's time index.";
    }
    return "";
}

std::size_t PsdSize(const VcdDiscPlan& plan) { return kPsdListSize * plan.tracks.size() + 8; }

std::uint32_t SearchPointCount(const VcdDiscPlan& plan) {
    double total = 0;
    for (const VcdTrackPlan& t : plan.tracks) total += seconds(t.duration);
    return halfSeconds(total);
}

std::size_t SearchSize(const VcdDiscPlan& plan) { return 3 * std::size_t{SearchPointCount(plan)} + 13; }

std::uint32_t ScanPointCount(const VcdTrackPlan& track) { return halfSeconds(track.duration); }

std::size_t ScanSize(const VcdDiscPlan& plan) {
    std::size_t points = 0;
    for (const VcdTrackPlan& t : plan.tracks) points += ScanPointCount(t);
    return 6 * plan.tracks.size() + 20 + 3 * points;
}

std::uint8_t VcdBcd(std::uint32_t value) {
    if (value > 99) value = 99;
    return static_cast<std::uint8_t>((value / 10) << 4 | value % 10);
}

std::array<std::uint8_t, 3> VcdMsf(std::uint32_t frames) {
    return {VcdBcd(frames / 4500), VcdBcd(frames / 75 % 60), VcdBcd(frames % 75)};
}

std::array<std::uint8_t, 3> VcdPlayTime(double d) {
    // Whole frames; the small allowance keeps 10.2 s from becoming 10:14.
    const double frames = std::floor(seconds(d) * 75 + 1e-6);
    // 99:59:74 is the most three BCD bytes can say.
    constexpr double kMost = 6000.0 * 75 - 1;
    return VcdMsf(static_cast<std::uint32_t>(std::min(frames, kMost)));
}

std::uint8_t VcdTrackContents(const VcdTrackPlan& t) {
    // Video type 7 is 25-frame video, 3 the 30-frame kind; 0 says none we know.
    std::uint8_t video = 0;
    if (t.videoFormat == 1 || t.videoFormat == 4) video = 7;
    else if (t.videoFormat == 2 || t.videoFormat == 3 || t.videoFormat == 5) video = 3;
    else if (t.height == 288 || t.height == 576) video = 7;
    else if (t.height == 240 || t.height == 480) video = 3;
    return static_cast<std::uint8_t>(video << 2 | (t.audioLayout & 3));
}

VcdBlock BuildInfo(const VcdDiscPlan& plan) {
    VcdBlock b{};
    const bool svcd = plan.kind == VcdKind::Svcd;
    putText(b.data(), svcd ? "SUPERVCD" : "VIDEO_CD");
    b[8] = plan.kind == VcdKind::Vcd20 ? 2 : 1;
    b[9] = plan.kind == VcdKind::Vcd11 ? 1 : 0;
    std::memset(b.data() + 10, ' ', 16);
    std::memcpy(b.data() + 10, plan.albumId.data(), std::min<std::size_t>(plan.albumId.size(), 16));
    put16(b.data() + 26, plan.volumeCount);
    put16(b.data() + 28, plan.volumeNumber);
    if (plan.kind == VcdKind::Vcd11) return b;
    // 13 bytes of flags cover 104 tracks; later ones have none.
    for (std::size_t i = 0; i < plan.tracks.size() && i < 13 * 8; ++i)
        if (isPal(plan.tracks[i])) b[30 + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    put32(b.data() + 44, static_cast<std::uint32_t>(PsdSize(plan)));
    b[51] = kOffsetMultiplier;
    // The highest list identifier in the PSD: one list per track.
    put16(b.data() + 52, clampCount16(plan.tracks.size()));
    return b;
}

VcdBlock BuildEntries(const VcdDiscPlan& plan) {
    VcdBlock b{};
    putText(b.data(), "ENTRYVCD");
    b[8] = plan.kind == VcdKind::Vcd20 ? 2 : 1;
    b[9] = plan.kind == VcdKind::Vcd11 ? 1 : 0;
    const std::size_t n = std::min<std::size_t>(plan.tracks.size(), (b.size() - 12) / 4);
    put16(b.data() + 10, static_cast<std::uint32_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t* e = b.data() + 12 + 4 * i;
        e[0] = VcdBcd(static_cast<std::uint32_t>(i + 2));
        putMsf(e + 1, packAddress(plan, plan.tracks[i], 0));
    }
    return b;
}

VcdBytes BuildLot(const VcdDiscPlan& plan) {
    VcdBytes b(kLotSize, 0xFF);
    put16(b.data(), 0);
    // Entry k names the list k + 1; 2 bytes of the LOT each, after a reserved word.
    const std::size_t n = std::min<std::size_t>(plan.tracks.size(), kLotSize / 2 - 1);
    for (std::size_t i = 0; i < n; ++i)
        put16(b.data() + 2 + 2 * i, static_cast<std::uint32_t>(kPsdListSize * i / kOffsetMultiplier));
    return b;
}

VcdBytes BuildPsd(const VcdDiscPlan& plan) {
    const std::size_t n = plan.tracks.size();
    VcdBytes b(PsdSize(plan), 0);
    const auto offset = [](std::size_t byte) { return clampCount16(byte / kOffsetMultiplier); };
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t* d = b.data() + kPsdListSize * i;
        d[0] = 0x10;
        d[1] = 1;
        put16(d + 2, clampCount16(i + 1));
        put16(d + 4, i == 0 ? 0xFFFF : offset(kPsdListSize * (i - 1)));
        put16(d + 6, offset(kPsdListSize * (i + 1)));
        put16(d + 8, offset(kPsdListSize * n));
        put16(d + 10, 0);
        d[12] = 5;
        d[13] = 0;
        put16(d + 14, clampCount16(i + 2));
    }
    b[kPsdListSize * n] = 0x1F;
    return b;
}

VcdBlock BuildTracks(const VcdDiscPlan& plan) {
    VcdBlock b{};
    putText(b.data(), "TRACKSVD");
    b[8] = 1;
    // The count is one byte and each track takes 4 bytes of the sector.
    const std::size_t n = std::min<std::size_t>(plan.tracks.size(), std::min<std::size_t>(255, (b.size() - 11) / 4));
    b[10] = static_cast<std::uint8_t>(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto time = VcdPlayTime(plan.tracks[i].duration);
        std::copy(time.begin(), time.end(), b.begin() + 11 + 3 * i);
        b[11 + 3 * n + i] = VcdTrackContents(plan.tracks[i]);
    }
    return b;
}

VcdBytes BuildSearch(const VcdDiscPlan& plan) {
    const std::uint32_t p = SearchPointCount(plan);
    VcdBytes b(SearchSize(plan), 0);
    putText(b.data(), "SEARCHSV");
    b[8] = 1;
    put16(b.data() + 10, std::min(p, kMaxCount16));
    b[12] = 1;  // half seconds
    std::vector<TimedPoint> points;
    double offset = 0;
    for (const VcdTrackPlan& t : plan.tracks) {
        addPoints(plan, t, offset, points);
        offset += seconds(t.duration);
    }
    putNearest(points, p, b.data() + 13);
    return b;
}

VcdBytes BuildScandata(const VcdDiscPlan& plan) {
    const std::size_t n = plan.tracks.size();
    VcdBytes b(ScanSize(plan), 0);
    putText(b.data(), "SCAN_VCD");
    b[8] = 1;
    std::size_t q = 0;
    for (const VcdTrackPlan& t : plan.tracks) q += ScanPointCount(t);
    // The count of the points in this file's own table.
    put16(b.data() + 10, clampCount16(q));
    put16(b.data() + 12, clampCount16(n));
    double end = 0;
    for (std::size_t i = 0; i < n; ++i) {
        end += seconds(plan.tracks[i].duration);
        const auto time = VcdPlayTime(end);
        std::copy(time.begin(), time.end(), b.begin() + 16 + 3 * i);
    }
    // Offsets count from the track table that follows this word, so the
    // first track's points lie 3 n bytes on.
    const std::size_t tableBase = 3 * n;
    put16(b.data() + 16 + 3 * n, clampCount16(tableBase));
    std::size_t before = 0;
    std::uint8_t* point = b.data() + 18 + 6 * n;
    for (std::size_t i = 0; i < n; ++i) {
        const VcdTrackPlan& t = plan.tracks[i];
        std::uint8_t* entry = b.data() + 18 + 3 * n + 3 * i;
        entry[0] = VcdBcd(static_cast<std::uint32_t>(i + 2));
        put16(entry + 1, clampCount16(tableBase + 3 * before));
        std::vector<TimedPoint> points;
        addPoints(plan, t, 0, points);
        const std::uint32_t count = ScanPointCount(t);
        putNearest(points, count, point);
        point += 3 * std::size_t{count};
        before += count;
    }
    return b;
}

VcdBytes BuildCdiConfig() {
    static const char* const lines[] = {
        "CONTROLS=ALL",   "CURCOL=YELLOW",    "PSDCURCOL=RED",   "PSDCURSHAPE=ARROW",
        "CENTRTRACK=2",   "AUTOPLAY=AUTO_ON", "DUALCHAN=DUAL_ON", "TIMECODE_X=64",
        "TIMECODE_Y=100", "LOTID_X=64",       "LOTID_Y=64",       "ALBUM=STANDARD",
    };
    std::string text;
    for (const char* line : lines) {
        if (!text.empty()) text += "\r\r\n";
        text += line;
    }
    return VcdBytes(text.begin(), text.end());
}

}  // namespace orv::vcd
