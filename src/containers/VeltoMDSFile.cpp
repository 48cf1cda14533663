#include "containers/VeltoMDSFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "containers/RawSector.h"
#include "platform/HostDir.h"
#include "platform/HostFile.h"

namespace orv::containers {

namespace {

// Little-endian reads of the description, checked against its end; a read
// outside it gives zero, so callers check the extent of each block first.
class MdsBytes {
public:
    explicit MdsBytes(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    bool has(std::uint64_t at, std::uint64_t count) const {
        return at <= m_bytes.size() && count <= m_bytes.size() - at;
    }
    std::uint8_t u8(std::uint64_t at) const { return has(at, 1) ? m_bytes[at] : 0; }
    std::uint16_t le16(std::uint64_t at) const {
        return has(at, 2) ? static_cast<std::uint16_t>(m_bytes[at] | m_bytes[at + 1] << 8) : 0;
    }
    std::uint32_t le32(std::uint64_t at) const {
        return has(at, 4) ? std::uint32_t(le16(at)) | std::uint32_t(le16(at + 2)) << 16 : 0;
    }
    std::uint64_t le64(std::uint64_t at) const {
        return has(at, 8) ? std::uint64_t(le32(at)) | std::uint64_t(le32(at + 4)) << 32 : 0;
    }

private:
    std::span<const std::uint8_t> m_bytes;
};

// A track as its entry describes it, before it is placed.
struct MdsTrack {
    _CUE_TRACK_INFO info;
    std::uint32_t stride = kCueSectorSize;
    std::uint64_t offset = 0;  // INDEX 01's first byte in its file
    std::uint32_t pregap = 0;  // sectors before INDEX 01
    std::uint64_t length = 0;  // sectors from INDEX 01 on, when hasLength
    bool hasLength = false;
    std::uint32_t file = 0;
};

// Far beyond any real file, and far from overflowing when sectors are added.
constexpr std::uint64_t kMaxMdsDataOffset = std::uint64_t(1) << 50;

std::string trackName(std::uint32_t number) { return "track " + std::to_string(number); }

void appendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A name of UTF-16LE code units up to a zero unit, as UTF-8; false when it
// runs off the description, is too long or pairs its surrogates wrongly.
bool readWideName(const MdsBytes& b, std::uint64_t at, std::string& out) {
    for (std::size_t units = 0; units < kMaxMdsNameLength; ++units, at += 2) {
        if (!b.has(at, 2)) return false;
        std::uint32_t c = b.le16(at);
        if (c == 0) return true;
        if (c >= 0xDC00 && c < 0xE000) return false;
        if (c >= 0xD800 && c < 0xDC00) {
            const std::uint32_t low = b.le16(at + 2);
            if (!b.has(at + 2, 2) || low < 0xDC00 || low >= 0xE000) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            at += 2;
            ++units;
        }
        appendUtf8(out, c);
    }
    return false;
}

bool readNarrowName(const MdsBytes& b, std::uint64_t at, std::string& out) {
    for (std::size_t n = 0; n < kMaxMdsNameLength; ++n, ++at) {
        if (!b.has(at, 1)) return false;
        const char c = static_cast<char>(b.u8(at));
        if (c == 0) return true;
        out += c;
    }
    return false;
}

// The data file a track's footer names; "*.ext" is the description's own
// base name with that extension.
bool readFileName(const MdsBytes& b, std::uint64_t footer, const std::string& mdsName, std::string& name) {
    if (!b.has(footer, mds::kFooterSize)) return false;
    const std::uint64_t at = b.le32(footer + mds::kFooterNameOffset);
    const bool ok = b.le32(footer + mds::kFooterWideName) ? readWideName(b, at, name) : readNarrowName(b, at, name);
    if (!ok || name.empty()) return false;
    if (name.size() > 1 && name[0] == '*' && name[1] == '.') {
        std::string base = platform::HostBaseName(mdsName);
        if (auto dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.erase(dot);
        name = base + name.substr(1);
    }
    return true;
}

// Bytes per stored sector without the subchannel, which 2448-byte
// sectors always carry; zero when the sizes make no sector a drive knows.
std::uint32_t storedSectorSize(std::uint8_t subchannel, std::uint32_t stride) {
    std::uint32_t size = 0;
    if (subchannel == mds::kSubchannelInterleaved && stride > mds::kSubchannelSize)
        size = stride - mds::kSubchannelSize;
    else if (subchannel == mds::kSubchannelNone)
        size = stride == kCueSectorSize + mds::kSubchannelSize ? kCueSectorSize : stride;
    return size == 2048 || size == 2336 || size == kCueSectorSize ? size : 0;
}

CueTrackMode trackMode(std::uint8_t mode) {
    switch (mode & 0x07) {
        case 1: return CueTrackMode::Audio;
        case 2: return CueTrackMode::Mode1;
        default: return CueTrackMode::Mode2;  // plain, Form 1, Form 2 and mixed alike
    }
}

// One entry of a track: its mode, sizes, place on the disc and in its file.
bool readTrack(const MdsBytes& b, std::uint64_t at, bool dvd, const std::string& mdsName,
               std::vector<std::string>& files, MdsTrack& t, std::string& error) {
    t.info.trackNumber = b.u8(at + mds::kEntryPoint);
    const std::string name = trackName(t.info.trackNumber);
    t.info.mode = trackMode(b.u8(at + mds::kEntryMode));
    // Pre-emphasis and four channels mean something for audio only.
    const bool audio = t.info.mode == CueTrackMode::Audio;
    t.info.flags = (b.u8(at + mds::kEntryAdrControl) & (audio ? 0x0B : 0x02)) << 4;
    t.stride = b.le16(at + mds::kEntrySectorSize);
    t.info.sectorSize = storedSectorSize(b.u8(at + mds::kEntrySubchannel), t.stride);
    if (t.info.sectorSize == 0) return error = name + " has a sector layout that is not known", false;
    if (t.info.mode == CueTrackMode::Audio && t.info.sectorSize != kCueSectorSize)
        return error = name + " is audio stored without whole sectors", false;
    t.info.startSector = b.le32(at + mds::kEntryStartSector);
    t.offset = b.le64(at + mds::kEntryStartOffset);
    if (t.offset > kMaxMdsDataOffset) return error = name + " lies beyond any data file", false;
    const std::uint32_t extra = b.le32(at + mds::kEntryExtraOffset);
    if (dvd) {
        t.length = extra;  // a DVD's entry holds the length itself
        t.hasLength = extra != 0;
    } else if (extra != 0) {
        if (!b.has(extra, mds::kExtraBlockSize))
            return error = "the length of " + name + " lies outside the image", false;
        t.pregap = b.le32(extra + mds::kExtraPregap);
        t.length = b.le32(extra + mds::kExtraLength);
        t.hasLength = true;
    }
    const std::uint32_t fileCount = b.le32(at + mds::kEntryFileCount);
    if (fileCount == 0) return error = name + " names no data file", false;
    if (fileCount > 1) return error = name + " is split over several data files, which is not supported", false;
    std::string file;
    if (!readFileName(b, b.le32(at + mds::kEntryFooterOffset), mdsName, file))
        return error = "the data file name of " + name + " is unreadable", false;
    auto known = std::find(files.begin(), files.end(), file);
    t.file = static_cast<std::uint32_t>(known - files.begin());
    if (known == files.end()) {
        if (files.size() >= kMaxLayoutFiles) return error = "the image names too many data files", false;
        files.push_back(file);
    }
    return true;
}

// Reads the entries of every session: the tracks, and each session's
// lead-out (point A2, else the session block's end).
bool readSessions(const MdsBytes& b, const std::string& mdsName, std::vector<MdsTrack>& tracks,
                  std::vector<std::int64_t>& leadOuts, std::vector<std::string>& files, std::string& error) {
    const std::uint32_t sessions = b.le16(mds::kSessionCount);
    const bool dvd = b.le16(mds::kMediumType) >= mds::kFirstDvdMedium;
    const std::uint64_t first = b.le32(mds::kSessionsOffset);
    if (sessions == 0) return error = "the image lists no session", false;
    if (sessions > kMaxMdsSessions) return error = "the image lists more than 99 sessions", false;
    if (!b.has(first, std::uint64_t(sessions) * mds::kSessionBlockSize))
        return error = "the session blocks lie outside the image", false;
    for (std::uint32_t s = 0; s < sessions; ++s) {
        const std::uint64_t block = first + std::uint64_t(s) * mds::kSessionBlockSize;
        const std::uint32_t entries = b.u8(block + mds::kSessionBlockCount);
        const std::uint64_t at = b.le32(block + mds::kSessionEntriesOffset);
        if (!b.has(at, std::uint64_t(entries) * mds::kEntryBlockSize))
            return error = "the entries of session " + std::to_string(s + 1) + " lie outside the image", false;
        std::int64_t leadOut = static_cast<std::int32_t>(b.le32(block + mds::kSessionEnd));
        for (std::uint32_t e = 0; e < entries; ++e) {
            const std::uint64_t entry = at + std::uint64_t(e) * mds::kEntryBlockSize;
            const std::uint8_t point = b.u8(entry + mds::kEntryPoint);
            if (point == 0xA2) {
                leadOut = (std::int64_t(b.u8(entry + mds::kEntryPMin)) * 60 + b.u8(entry + mds::kEntryPSec)) *
                              kFramesPerSecond + b.u8(entry + mds::kEntryPFrame) - kLeadInFrames;
            }
            if (point < 1 || point > 99) continue;
            if (tracks.size() >= kMaxLayoutTracks) return error = "the image lists more than 99 tracks", false;
            MdsTrack t;
            t.info.sessionNumber = s + 1;
            if (!readTrack(b, entry, dvd, mdsName, files, t, error)) return false;
            tracks.push_back(t);
        }
        leadOuts.push_back(leadOut);
    }
    return true;
}

// Where a track ends: after its length, else where the next track of its
// session starts, else at its session's lead-out.
bool trackEnd(const std::vector<MdsTrack>& tracks, std::size_t i, const std::vector<std::int64_t>& leadOuts,
              std::uint64_t& end, std::string& error) {
    const MdsTrack& t = tracks[i];
    const std::uint64_t start = t.info.startSector;
    if (t.hasLength) {
        end = start + t.length;
    } else if (i + 1 < tracks.size() && tracks[i + 1].info.sessionNumber == t.info.sessionNumber) {
        end = tracks[i + 1].info.startSector;
    } else {
        const std::int64_t leadOut = leadOuts[t.info.sessionNumber - 1];
        end = leadOut > 0 ? static_cast<std::uint64_t>(leadOut) : 0;
    }
    if (end <= start) return error = trackName(t.info.trackNumber) + " holds no sectors", false;
    if (end > kMaxDiscSectors) return error = "the image is larger than any disc", false;
    return true;
}

// Places the tracks: each run from INDEX 01 (or from its pregap when the
// file holds it right before) up to the next track.
bool layOut(std::vector<MdsTrack>& tracks, const std::vector<std::int64_t>& leadOuts, DiscLayout& layout,
            std::string& error) {
    if (tracks.empty()) return error = "the image lists no track", false;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        MdsTrack& t = tracks[i];
        std::uint64_t end = 0;
        if (!trackEnd(tracks, i, leadOuts, end, error)) return false;
        const std::uint64_t start = t.info.startSector;
        if (i + 1 < tracks.size() && tracks[i + 1].info.startSector > start)
            end = std::min<std::uint64_t>(end, tracks[i + 1].info.startSector);
        DiscRun run;
        run.discSector = t.info.startSector;
        run.sectors = static_cast<std::uint32_t>(end - start);
        run.file = t.file;
        run.offset = t.offset;
        run.stride = t.stride;
        run.sectorSize = t.info.sectorSize;
        const std::uint64_t gap = std::uint64_t(t.pregap) * t.stride;
        const std::uint64_t previous = i > 0 ? tracks[i - 1].info.startSector : start;
        if (i > 0 && t.pregap && previous < start && t.pregap < start - previous) {
            t.info.hasIndex0 = true;
            t.info.index0 = t.info.startSector - t.pregap;
            const DiscRun& prev = layout.runs.back();
            // A file that keeps the pregap has it right after the previous track.
            if (prev.file == run.file && prev.stride == run.stride && prev.discSector + prev.sectors <= t.info.index0 &&
                t.offset >= gap && prev.offset + std::uint64_t(prev.sectors) * prev.stride == t.offset - gap) {
                run.discSector = t.info.index0;
                run.sectors += t.pregap;
                run.offset -= gap;
            }
        }
        layout.runs.push_back(run);
        layout.tracks.push_back(t.info);
        layout.totalSectors = static_cast<std::uint32_t>(end);
    }
    return true;
}

}  // namespace

bool ParseMdsDescription(std::span<const std::uint8_t> bytes, const std::string& mdsName, DiscLayout& layout,
                         std::string& error) {
    layout = DiscLayout();
    const MdsBytes b(bytes);
    if (!b.has(0, mds::kHeaderSize) || std::memcmp(bytes.data(), mds::kSignature, mds::kSignatureSize) != 0)
        return error = "the image has no Alcohol header", false;
    if (b.u8(mds::kVersionMajor) != 1)
        return error = "Alcohol images of version " + std::to_string(b.u8(mds::kVersionMajor)) + " are not supported",
               false;
    std::vector<MdsTrack> tracks;
    std::vector<std::int64_t> leadOuts;
    std::vector<std::string> files;
    if (!readSessions(b, mdsName, tracks, leadOuts, files, error)) return false;
    for (std::string& name : files) layout.files.push_back({std::move(name), false});
    if (!layOut(tracks, leadOuts, layout, error)) return false;
    return ValidateDiscLayout(layout, error);
}

bool VeltoMDSFile::describe(const std::string& fileName) {
    auto file = platform::OpenHostImageFile(fileName, "rb");
    if (!file) return failLayout("the image cannot be opened");
    const std::uint64_t length = file->length();
    if (length == UINT64_MAX) return failLayout("the image cannot be read");
    if (length > kMaxMdsBytes) return failLayout("the Alcohol description is larger than 16 MiB");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    if (file->readAt(0, bytes.data(), bytes.size()) != bytes.size()) return failLayout("the image cannot be read");
    file.reset();
    DiscLayout layout;
    std::string error;
    if (!ParseMdsDescription(bytes, fileName, layout, error)) return failLayout(error);
    return adoptLayout(fileName, layout);
}

}  // namespace orv::containers
