#pragma once

// The medium inside the emulated drive: its kind, its tracks and sessions
// and the blocks recorded on it. Blocks are kept as user data (2048 bytes)
// or whole raw sectors (2352 bytes), as they were written or pressed.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/HostFile.h"
#include "platform/HostSystem.h"

namespace orv::containers {
class VeltoFile;
}

namespace orv::drive::emulated {

enum class MediaKind : std::uint8_t { None, CdRom, CdR, CdRw, DvdR, DvdRwSeq, DvdRwRo, DvdPlusR, DvdPlusRw };

struct MediaInfo {
    const char* label;       // shown in the drive's name
    std::uint16_t profile;   // MMC profile number
    bool cd, recordable, erasable, overwrite;
    std::uint32_t defaultCapacity;  // blocks a blank medium offers
};
const MediaInfo& mediaInfo(MediaKind kind);

enum class TrackKind : std::uint8_t { Audio, Mode1, Mode2 };

// Where pressed blocks come from: an image file opened by the containers.
class BlockSource {
public:
    virtual ~BlockSource() = default;
    virtual std::uint32_t blockSize() const = 0;  // 2048 or 2352
    virtual bool read(std::uint32_t index, std::uint8_t* out) = 0;
};

// Blocks written to a track, kept in pieces of 4 MiB so that a growing
// track never copies what it already holds; the pieces are huge pages
// where the system has them, so filling them costs few page faults.
class WrittenBlocks {
public:
    void append(const std::uint8_t* data, std::size_t count) {
        while (count) {
            if (m_size == m_pieces.size() * kPiece) {
                void* piece = platform::HostAllocateLargeBlock(kPiece);
                if (!piece) throw std::bad_alloc();
                m_pieces.emplace_back(static_cast<std::uint8_t*>(piece));
            }
            const std::size_t at = m_size % kPiece, n = std::min(count, kPiece - at);
            std::memcpy(m_pieces.back().get() + at, data, n);
            data += n, count -= n, m_size += n;
        }
    }
    // Bytes from `offset`; they must have been written.
    void read(std::size_t offset, std::uint8_t* out, std::size_t count) const {
        while (count) {
            const std::size_t at = offset % kPiece, n = std::min(count, kPiece - at);
            std::memcpy(out, m_pieces[offset / kPiece].get() + at, n);
            out += n, offset += n, count -= n;
        }
    }
    std::size_t size() const { return m_size; }

private:
    static constexpr std::size_t kPiece = std::size_t{4} << 20;
    struct Free {
        void operator()(std::uint8_t* p) const { platform::HostFreeLargeBlock(p, kPiece); }
    };
    std::vector<std::unique_ptr<std::uint8_t[], Free>> m_pieces;
    std::size_t m_size = 0;
};

struct DiscTrack {
    std::uint8_t number = 1, session = 1;
    TrackKind kind = TrackKind::Mode1;
    std::int32_t start = 0;
    std::uint32_t length = 0;  // recorded blocks
    std::uint32_t limit = 0;   // blocks the track may hold (from a cue sheet); 0: grows
    bool closed = false;
    std::uint32_t blockSize = 2048;
    // Recorded from 2,332-byte Mode 2 blocks: the drive formed each raw
    // sector, and formed the gap before the track (`formedGap` blocks after
    // the previous track's end) as Form 2 zero sectors.
    bool formedXa = false;
    std::uint32_t formedGap = 0;
    WrittenBlocks bytes;  // written blocks
    // Blocks of an overwritable medium, in chunks allocated as they are
    // written, so a write far out does not claim memory for the gap.
    bool sparse = false;
    std::map<std::uint32_t, std::vector<std::uint8_t>> chunks;
    std::shared_ptr<BlockSource> source;  // pressed blocks
    std::uint32_t sourceFirst = 0;
    std::int32_t end() const { return start + static_cast<std::int32_t>(length); }
};

inline constexpr std::int32_t kCdSessionGap = 11400;  // lead-out, lead-in and pre-gap between sessions
inline constexpr std::int32_t kCdTrackGap = 150;      // pre-gap before a track written after another
inline constexpr std::int32_t kCdRunOut = 2;          // run-out blocks after a track-at-once CD-ROM XA track

// The raw sector a drive records for a 2,332-byte Mode 2 block (8 bytes of
// subheader, 2,324 of data) at `lba`: sync, header, the subheader twice;
// Form 1 (2,048 data bytes, EDC, ECC) or Form 2 (2,324 bytes, EDC) as the
// submode's form bit says.
void FormXaSector(const std::uint8_t* block2332, std::int32_t lba, std::uint8_t* out2352);
// The Form 2 zero sector a drive records in a CD-ROM XA track's gaps.
void FormXaGapSector(std::int32_t lba, std::uint8_t* out2352);

class EmulatedDisc {
public:
    MediaKind kind = MediaKind::None;
    std::uint32_t capacity = 0;     // blocks from LBA 0
    std::vector<DiscTrack> tracks;
    std::uint8_t closedSessions = 0;
    bool finalized = false;         // no further session may be written
    bool formatted = false;         // overwritable media

    const MediaInfo& info() const { return mediaInfo(kind); }
    bool present() const { return kind != MediaKind::None; }
    bool blank() const { return tracks.empty(); }
    std::uint8_t sessionCount() const;
    bool sessionOpen() const;
    DiscTrack* trackAt(std::int32_t lba);
    DiscTrack* openTrack();
    std::uint8_t nextTrackNumber() const { return static_cast<std::uint8_t>(tracks.empty() ? 1 : tracks.back().number + 1); }
    // Where the next block goes on a sequential medium; false when none.
    bool nextWritable(std::int32_t& lba) const;
    // Tracks of closed sessions only: what READ TOC reports.
    std::vector<const DiscTrack*> tocTracks() const;
    std::int32_t leadOutOf(std::uint8_t session) const;

    // Block contents; false for an unrecorded block or a read failure.
    bool readUserData(std::int32_t lba, std::uint8_t* out2048);
    bool readRawSector(std::int32_t lba, std::uint8_t* out2352);
    // Appends count blocks of blockSize bytes at the end of the track.
    void appendBlocks(DiscTrack& t, const std::uint8_t* data, std::uint32_t count);
    // Overwrites blocks of a random-writable medium (one growing track).
    void overwriteBlocks(std::int32_t lba, const std::uint8_t* data, std::uint32_t count);

    void closeTrack();
    void closeSession(bool allowNext);
    void erase();
};

// Loads an image through the containers as a pressed or recorded disc.
// False with a message when the image cannot be opened.
bool LoadDiscImage(const std::string& path, EmulatedDisc& disc, std::string& error);

// Saves the disc: an ISO image when it holds one data track (unless the
// name ends in ".bin" or ".cue"), otherwise a BIN file and a cue sheet named
// after it with those extensions. Raw sectors of data written as user data
// are generated.
bool SaveDiscImage(EmulatedDisc& disc, const std::string& path, std::string& error);

}  // namespace orv::drive::emulated
