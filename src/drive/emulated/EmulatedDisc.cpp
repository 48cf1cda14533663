#include "drive/emulated/EmulatedDisc.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "containers/CueSheet.h"
#include "containers/ImageFactory.h"
#include "containers/RawSector.h"
#include "containers/VeltoCUEFile.h"
#include "containers/VeltoFile.h"

namespace orv::drive::emulated {

namespace {

using containers::kLogicalSectorSize;
using containers::kRawSectorSize;

constexpr std::uint32_t kMode1Origin = 16 * 2352 + 16;
constexpr std::uint32_t kChunkBlocks = 16;

// Blocks of an opened container: raw sectors from the host file of a BIN
// or cue image, user data through the logical image otherwise.
class ContainerSource final : public BlockSource {
public:
    ContainerSource(std::unique_ptr<containers::VeltoFile> file, bool raw) : m_file(std::move(file)), m_raw(raw) {}
    ~ContainerSource() override { m_file->Close(); }
    std::uint32_t blockSize() const override { return m_raw ? kRawSectorSize : kLogicalSectorSize; }
    bool read(std::uint32_t index, std::uint8_t* out) override {
        // A cue sheet's files lie end to end, each in its own sector size.
        if (m_raw && !m_tracks) m_tracks = dynamic_cast<containers::VeltoCUEFile*>(m_file.get());
        if (m_tracks) return m_tracks->ReadRawSector(index, out);
        // Drives are read in long runs: blocks come from the file a batch at a time.
        const std::uint32_t size = blockSize();
        if (index < m_first || index >= m_first + m_count) {
            m_batch.resize(std::size_t{kBatchBlocks} * size);
            m_first = index;
            m_count = 0;
            std::size_t got = 0;
            if (m_raw) {
                platform::HostFile* host = m_file->Host();
                if (host) got = host->readAt(std::uint64_t{index} * size, m_batch.data(), m_batch.size());
            } else if (m_file->Seek(static_cast<std::int64_t>(index) * size, 0) == 0) {
                got = m_file->Read(m_batch.data(), static_cast<std::uint32_t>(m_batch.size()));
            }
            m_count = static_cast<std::uint32_t>(got / size);
            if (m_count == 0) return false;
        }
        std::memcpy(out, m_batch.data() + std::size_t{index - m_first} * size, size);
        return true;
    }

private:
    static constexpr std::uint32_t kBatchBlocks = 256;
    std::unique_ptr<containers::VeltoFile> m_file;
    bool m_raw;
    containers::VeltoCUEFile* m_tracks = nullptr;
    std::vector<std::uint8_t> m_batch;
    std::uint32_t m_first = 0, m_count = 0;
};

const MediaInfo kMedia[] = {
    {"(no disc)", 0x0000, false, false, false, false, 0},
    {"CD-ROM", 0x0008, true, false, false, false, 0},
    {"CD-R", 0x0009, true, true, false, false, 359850},
    {"CD-RW", 0x000A, true, true, true, false, 359850},
    {"DVD-R", 0x0011, false, true, false, false, 2298496},
    {"DVD-RW", 0x0014, false, true, true, false, 2297888},
    {"DVD-RW", 0x0013, false, true, true, true, 2297888},
    {"DVD+R", 0x001B, false, true, false, false, 2295104},
    {"DVD+RW", 0x001A, false, true, true, true, 2295104},
};

TrackKind kindOfCueMode(containers::CueTrackMode mode) {
    switch (mode) {
    case containers::CueTrackMode::Audio: return TrackKind::Audio;
    case containers::CueTrackMode::Mode2: return TrackKind::Mode2;
    default: return TrackKind::Mode1;
    }
}

bool loadCueTracks(containers::VeltoCUEFile& cue, std::shared_ptr<BlockSource> source, EmulatedDisc& disc) {
    const auto& cueTracks = cue.Tracks();
    std::uint32_t total = cue.TotalSectors();
    for (std::size_t i = 0; i < cueTracks.size(); ++i) {
        const auto& ct = cueTracks[i];
        std::uint32_t end = i + 1 < cueTracks.size() ? cueTracks[i + 1].startSector : total;
        if (ct.startSector > end || ct.trackNumber == 0 || ct.trackNumber > 99) return false;
        DiscTrack t;
        t.number = static_cast<std::uint8_t>(ct.trackNumber);
        t.session = static_cast<std::uint8_t>(std::clamp<std::uint32_t>(ct.sessionNumber, 1, 99));
        t.kind = kindOfCueMode(ct.mode);
        t.start = static_cast<std::int32_t>(ct.startSector);
        t.length = end - ct.startSector;
        t.closed = true;
        t.blockSize = kRawSectorSize;
        t.source = source;
        t.sourceFirst = ct.startSector;
        disc.closedSessions = std::max(disc.closedSessions, t.session);
        disc.tracks.push_back(std::move(t));
    }
    return !disc.tracks.empty();
}

}  // namespace

const MediaInfo& mediaInfo(MediaKind kind) { return kMedia[static_cast<std::size_t>(kind)]; }

void FormXaSector(const std::uint8_t* block, std::int32_t lba, std::uint8_t* out) {
    constexpr std::size_t kSubheader = 8, kForm2Data = 2324, kForm2Edc = 2348;
    std::memset(out, 0, kRawSectorSize);
    containers::WriteSectorHeader(out, static_cast<std::uint32_t>(lba), containers::SectorMode::Mode2Form1);
    std::memcpy(out + 16, block, kSubheader);
    const bool form2 = (block[2] & 0x20) != 0;  // submode: form
    if (!form2) {
        std::memcpy(out + containers::kMode2HeaderSize, block + kSubheader, kLogicalSectorSize);
        containers::EncodeSector(out, containers::SectorMode::Mode2Form1);
        return;
    }
    std::memcpy(out + containers::kMode2HeaderSize, block + kSubheader, kForm2Data);
    const std::uint32_t edc = containers::ComputeEdc(out + 16, kForm2Edc - 16);
    for (int i = 0; i < 4; ++i) out[kForm2Edc + i] = static_cast<std::uint8_t>(edc >> (8 * i));
}

void FormXaGapSector(std::int32_t lba, std::uint8_t* out) {
    std::uint8_t block[2332] = {};
    block[2] = block[6] = 0x20;  // Form 2, no data
    FormXaSector(block, lba, out);
}

std::uint8_t EmulatedDisc::sessionCount() const {
    return static_cast<std::uint8_t>(closedSessions + (sessionOpen() ? 1 : 0));
}

bool EmulatedDisc::sessionOpen() const { return !tracks.empty() && tracks.back().session > closedSessions; }

DiscTrack* EmulatedDisc::trackAt(std::int32_t lba) {
    for (auto& t : tracks)
        if (lba >= t.start && lba < t.end()) return &t;
    return nullptr;
}

DiscTrack* EmulatedDisc::openTrack() {
    return !tracks.empty() && !tracks.back().closed ? &tracks.back() : nullptr;
}

bool EmulatedDisc::nextWritable(std::int32_t& lba) const {
    lba = 0;
    if (!info().recordable || finalized) return false;
    if (!tracks.empty()) {
        const DiscTrack& last = tracks.back();
        if (!last.closed)
            lba = last.end();
        else if (info().overwrite)
            lba = last.end();
        else if (last.session > closedSessions)
            lba = last.end() + (info().cd ? kCdTrackGap + (last.formedXa ? kCdRunOut : 0) : 0);
        else
            lba = last.end() + (info().cd ? (closedSessions == 1 ? kCdSessionGap : 6900) : 0);
    }
    return lba >= 0 && static_cast<std::uint32_t>(lba) < capacity;
}

std::vector<const DiscTrack*> EmulatedDisc::tocTracks() const {
    std::vector<const DiscTrack*> out;
    for (const auto& t : tracks)
        if (t.session <= closedSessions || info().overwrite) out.push_back(&t);
    return out;
}

std::int32_t EmulatedDisc::leadOutOf(std::uint8_t session) const {
    std::int32_t end = 0;
    for (const auto& t : tracks)
        if (t.session == session) end = std::max(end, t.end());
    return end;
}

bool EmulatedDisc::readUserData(std::int32_t lba, std::uint8_t* out) {
    DiscTrack* t = trackAt(lba);
    if (!t || t->kind == TrackKind::Audio) return false;
    std::uint8_t block[kRawSectorSize];
    std::uint32_t index = static_cast<std::uint32_t>(lba - t->start);
    if (t->sparse) {
        auto it = t->chunks.find(index / kChunkBlocks);
        if (it == t->chunks.end())
            std::memset(block, 0, kLogicalSectorSize);
        else
            std::memcpy(block, it->second.data() + std::size_t{index % kChunkBlocks} * kLogicalSectorSize,
                        kLogicalSectorSize);
    } else if (t->source) {
        if (!t->source->read(t->sourceFirst + index, block)) return false;
    } else {
        t->bytes.read(std::size_t{index} * t->blockSize, block, t->blockSize);
    }
    if (t->blockSize == kLogicalSectorSize) {
        std::memcpy(out, block, kLogicalSectorSize);
        return true;
    }
    std::size_t offset = block[15] == 2 ? containers::kMode2HeaderSize : containers::kMode1HeaderSize;
    std::memcpy(out, block + offset, kLogicalSectorSize);
    return true;
}

bool EmulatedDisc::readRawSector(std::int32_t lba, std::uint8_t* out) {
    DiscTrack* t = trackAt(lba);
    if (!t || lba < 0) return false;
    std::uint32_t index = static_cast<std::uint32_t>(lba - t->start);
    if (t->blockSize == kRawSectorSize) {
        if (t->source) return t->source->read(t->sourceFirst + index, out);
        t->bytes.read(std::size_t{index} * kRawSectorSize, out, kRawSectorSize);
        return true;
    }
    std::memset(out, 0, kRawSectorSize);
    auto mode = t->kind == TrackKind::Mode2 ? containers::SectorMode::Mode2Form1 : containers::SectorMode::Mode1;
    containers::WriteSectorHeader(out, static_cast<std::uint32_t>(lba), mode);
    std::size_t offset = mode == containers::SectorMode::Mode1 ? containers::kMode1HeaderSize : containers::kMode2HeaderSize;
    if (!readUserData(lba, out + offset)) return false;
    containers::EncodeSector(out, mode);
    return true;
}

void EmulatedDisc::appendBlocks(DiscTrack& t, const std::uint8_t* data, std::uint32_t count) {
    t.bytes.append(data, std::size_t{count} * t.blockSize);
    t.length += count;
}

void EmulatedDisc::overwriteBlocks(std::int32_t lba, const std::uint8_t* data, std::uint32_t count) {
    if (tracks.empty()) {
        DiscTrack t;
        t.closed = true;
        t.sparse = true;
        tracks.push_back(std::move(t));
    }
    DiscTrack& t = tracks.front();
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t block = static_cast<std::uint32_t>(lba) + i;
        auto& chunk = t.chunks[block / kChunkBlocks];
        if (chunk.empty()) chunk.assign(std::size_t{kChunkBlocks} * kLogicalSectorSize, 0);
        std::memcpy(chunk.data() + std::size_t{block % kChunkBlocks} * kLogicalSectorSize,
                    data + std::size_t{i} * kLogicalSectorSize, kLogicalSectorSize);
        t.length = std::max(t.length, block + 1);
    }
}

void EmulatedDisc::closeTrack() {
    if (DiscTrack* t = openTrack()) {
        t->closed = true;
        t->limit = 0;
    }
}

void EmulatedDisc::closeSession(bool allowNext) {
    closeTrack();
    if (sessionOpen()) ++closedSessions;
    if (!allowNext && closedSessions > 0) finalized = true;
}

void EmulatedDisc::erase() {
    tracks.clear();
    closedSessions = 0;
    finalized = false;
    formatted = false;
}

bool LoadDiscImage(const std::string& path, EmulatedDisc& disc, std::string& error) {
    std::unique_ptr<containers::VeltoFile> file = containers::CreateImageFile(path, false);
    // A disc of tracks is read raw: an audio CD has no volume and still loads.
    if (auto* tracks = dynamic_cast<containers::VeltoCUEFile*>(file.get())) tracks->openWithoutVolume = true;
    if (!file || !file->Open(path, "rb")) {
        error = "cannot open image '" + path + "'";
        return false;
    }
    std::string cls = file->ClassName();
    if (auto* cue = dynamic_cast<containers::VeltoCUEFile*>(file.get())) {
        auto source = std::make_shared<ContainerSource>(std::move(file), true);
        if (loadCueTracks(*cue, source, disc)) return true;
        error = "the image '" + path + "' lists no usable track";
        return false;
    }
    DiscTrack t;
    t.closed = true;
    bool raw = cls == "VeltoBINFile";
    if (raw) {
        std::uint64_t len = file->Host() ? file->Host()->length() : 0;
        t.length = static_cast<std::uint32_t>(std::min<std::uint64_t>(len / kRawSectorSize, 0x7FFFFFFF));
        t.kind = file->DataOrigin() == kMode1Origin ? TrackKind::Mode1 : TrackKind::Mode2;
        t.blockSize = kRawSectorSize;
    } else {
        t.length = static_cast<std::uint32_t>(std::min<std::uint64_t>(file->size / kLogicalSectorSize, 0x7FFFFFFF));
    }
    if (t.length == 0) {
        error = "the image '" + path + "' holds no sector";
        return false;
    }
    t.source = std::make_shared<ContainerSource>(std::move(file), raw);
    disc.tracks.push_back(std::move(t));
    disc.closedSessions = 1;
    return true;
}

namespace {

bool saveIso(EmulatedDisc& disc, const DiscTrack& t, const std::string& path, std::string& error) {
    auto out = platform::OpenHostFile(path, "wb");
    if (!out) return (error = "cannot create '" + path + "'", false);
    std::uint8_t block[kLogicalSectorSize];
    for (std::uint32_t i = 0; i < t.length; ++i) {
        std::int32_t lba = t.start + static_cast<std::int32_t>(i);
        if (!disc.readUserData(lba, block) ||
            out->writeAt(std::uint64_t{i} * kLogicalSectorSize, block, sizeof block) != sizeof block)
            return (error = "cannot write '" + path + "'", false);
    }
    return out->close() || (error = "cannot write '" + path + "'", false);
}

containers::CueTrackMode cueModeOf(TrackKind k) {
    switch (k) {
    case TrackKind::Audio: return containers::CueTrackMode::Audio;
    case TrackKind::Mode2: return containers::CueTrackMode::Mode2;
    case TrackKind::Mode1: break;
    }
    return containers::CueTrackMode::Mode1;
}

// The name without its extension (when the last part has one).
std::string stemOf(const std::string& path) {
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path : path.substr(0, dot);
}

bool endsWithRawExtension(const std::string& path) {
    std::string ext = path.substr(stemOf(path).size());
    for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return ext == ".bin" || ext == ".cue";
}

bool saveBinCue(EmulatedDisc& disc, const std::string& path, std::string& error) {
    std::string binPath = stemOf(path) + ".bin";
    std::string cuePath = stemOf(path) + ".cue";
    auto out = platform::OpenHostFile(binPath, "wb");
    if (!out) return (error = "cannot create '" + binPath + "'", false);
    std::vector<containers::_CUE_TRACK_INFO> cueTracks;
    std::uint64_t sector = 0;
    std::uint8_t raw[kRawSectorSize];
    for (const DiscTrack& t : disc.tracks) {
        containers::_CUE_TRACK_INFO ct;
        ct.trackNumber = t.number;
        ct.sessionNumber = t.session;
        ct.mode = cueModeOf(t.kind);
        // The gap a drive formed before a CD-ROM XA track is on the disc too.
        if (t.formedGap && t.start >= static_cast<std::int32_t>(t.formedGap)) {
            ct.hasIndex0 = true;
            ct.index0 = static_cast<std::uint32_t>(sector);
            for (std::uint32_t i = 0; i < t.formedGap; ++i, ++sector) {
                FormXaGapSector(t.start - static_cast<std::int32_t>(t.formedGap - i), raw);
                if (out->writeAt(sector * kRawSectorSize, raw, sizeof raw) != sizeof raw)
                    return (error = "cannot write '" + binPath + "'", false);
            }
        }
        ct.startSector = static_cast<std::uint32_t>(sector);
        cueTracks.push_back(ct);
        for (std::uint32_t i = 0; i < t.length; ++i, ++sector)
            if (!disc.readRawSector(t.start + static_cast<std::int32_t>(i), raw) ||
                out->writeAt(sector * kRawSectorSize, raw, sizeof raw) != sizeof raw)
                return (error = "cannot write '" + binPath + "'", false);
    }
    if (!out->close()) return (error = "cannot write '" + binPath + "'", false);
    std::string binName = binPath.substr(binPath.rfind('/') == std::string::npos ? 0 : binPath.rfind('/') + 1);
    const bool gaps = std::any_of(cueTracks.begin(), cueTracks.end(), [](const auto& t) { return t.hasIndex0; });
    if (!gaps) {
        if (!containers::WriteCueSheet(cuePath, containers::CueProducer::DiscReading, binName, cueTracks))
            return (error = "cannot write '" + cuePath + "'", false);
        return true;
    }
    // Gaps on the disc are INDEX 00 of the track they lead into.
    const std::string text = containers::FormatTrackCueSheet(binName, cueTracks, {});
    auto cue = platform::OpenHostFile(cuePath, "wb");
    const bool written = cue && cue->write(text.data(), text.size()) == text.size();
    if (!cue || !cue->close() || !written) return (error = "cannot write '" + cuePath + "'", false);
    return true;
}

}  // namespace

bool SaveDiscImage(EmulatedDisc& disc, const std::string& path, std::string& error) {
    if (disc.tracks.empty()) {  // a blank disc saves as an empty file
        auto out = platform::OpenHostFile(path, "wb");
        return (out && out->close()) || (error = "cannot create '" + path + "'", false);
    }
    if (disc.tracks.size() == 1 && disc.tracks[0].kind != TrackKind::Audio && !endsWithRawExtension(path))
        return saveIso(disc, disc.tracks[0], path, error);
    return saveBinCue(disc, path, error);
}

}  // namespace orv::drive::emulated
