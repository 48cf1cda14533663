#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/HostFile.h"
#include "vcd/MpegPack.h"
#include "vcd/RiffCdxa.h"
#include "vcd/VeltoTrackMpegFile.h"
#include "vcd/VeltoVCDObject.h"

namespace orv::vcd {

enum class MpegResult : int {
    Success = 0,
    NothingToScan = 1,  // no file and no track open
    CantOpen = 2,       // the file or track cannot be opened or read as a source
    NotMpeg = 3,        // not an MPEG program stream whose packs fit sectors
    Cancelled = 5,      // the progress callback asked to stop
};

// Why a source was refused, or what its scan worked around.
enum class MpegIssue : std::uint8_t {
    None,
    EmptyFile,         // no bytes at all
    TrackPastEnd,      // a track's sectors reach past the end of its host file
    ElementaryVideo,   // begins with a sequence header: video without packs
    NoPackHeader,      // the stream does not begin with a pack
    NoPacks,           // zero bytes only
    BadPackHeader,     // a pack header of neither MPEG-1 nor MPEG-2
    PackTooLarge,      // a pack does not fit one 2,324-byte sector
    FillPastSector,    // zero bytes after a pack run past its sector
    StrayBytes,        // bytes that begin no pack, packet or end code
    TwoPacksInSector,  // a track sector holds more than one pack
    NotAFile,          // a folder, device or pipe
    OpenFailed,        // the system's reason in `error`
    ReadFailed,        // the host file could not be read
    BrokenRiff,        // begins with "RIFF" but is no CDXA Form 2 file (see `riff`)
    // Worked around; the scan goes on.
    CutLastPack,       // the stream ends inside its last pack, which is left out
    ShortDataChunk,    // a ".dat" holds fewer bytes than its data chunk states
};

struct MpegNote {
    MpegIssue issue = MpegIssue::None;
    bool inTrack = false;     // `where` counts a track's sectors, not file bytes
    std::uint64_t where = 0;  // file offset of the pack, or sector of a track
    std::uint32_t at = 0;     // byte inside that pack or sector
    std::uint32_t pack = 0;   // number of the pack, counted from 0
    CdxaProblem riff = CdxaProblem::None;
    std::uint64_t stated = 0, present = 0;  // sizes of a short data chunk
    int error = 0;
};

// The one place the texts of the source's results and notes come from.
std::string MpegResultText(MpegResult result);
std::string MpegNoteText(const MpegNote& note);
std::string CdxaProblemText(CdxaProblem problem);

// "MM:SS.FF": whole minutes (not limited to two digits), seconds and the
// frame within the second.
std::string FormatMpegDuration(double seconds, double frameRate);

struct EntryPoint {
    std::uint32_t pack = 0;  // the pack holding sequence header, GOP and I picture
    double time = 0;         // seconds from the first GOP
};

class ChunkReader;

// One MPEG program stream for a Video CD track: a plain file, a RIFF/CDXA
// ".dat" file, or a track of an opened image. Scanned once, it tells what
// the Video CD tables need and where each pack or sector lies.
class TVeltoMPEGSource : public TVeltoVCDObject {
public:
    TVeltoMPEGSource();
    ~TVeltoMPEGSource() override;

    // A RIFF/CDXA file becomes a track source, any other file a plain one.
    // A RIFF file that is no CDXA Form 2 file stays plain and Scan refuses it.
    MpegResult OpenFile(const std::string& path);
    // A track of an image: the document hands over the track's sectors.
    MpegResult OpenTrack(std::unique_ptr<TrackSectorReader> track, const std::string& trackName,
                         std::uint32_t lba);
    // The same for `sectors` raw sectors from sector `lba` of a host file
    // (an image's BIN), which must outlive the source.
    MpegResult OpenImageTrack(platform::HostFile* host, std::uint32_t lba, std::uint32_t sectors,
                              const std::string& trackName);
    void Close();

    // Reads the whole stream once; the callback is asked every 256 packs.
    MpegResult Scan();

    // Plain sources: where pack `index` lies, its size and what it holds.
    // 0, or -1 without a plain file or past the last pack.
    int LocatePack(std::uint32_t index, std::uint64_t& offset, std::uint32_t& size, PackInfo& info);
    // Track sources: host offset of sector `index`'s user data, its size
    // (2,324) and its subheader. 0, or -1 without a track or past its end.
    int LocateSector(std::uint32_t index, std::uint64_t& offset, std::uint32_t& size,
                     std::uint8_t (&subheader)[kSubheaderSize]);

    std::string FormatDuration() const { return FormatMpegDuration(duration, frameRate); }

    // Bytes of the file that LocatePack or LocateSector named: the plain
    // file, or the host of the track's sectors. Positioned, so a reader's
    // own position is left alone. Bytes delivered.
    std::size_t ReadHostBytes(std::uint64_t offset, void* buffer, std::size_t count);

    bool IsPlain() const { return m_file != nullptr; }
    bool IsTrack() const { return m_track != nullptr; }
    TrackSectorReader* TrackReader() const { return m_track.get(); }
    // Why the last open or scan refused the source (issue None otherwise).
    const MpegNote& Refusal() const { return m_refusal; }
    // What the open and scan worked around.
    const std::vector<MpegNote>& Warnings() const { return m_warnings; }

    // Set by a successful Scan.
    bool scanned = false;
    std::uint32_t width = 0, height = 0;
    double aspectRatio = 0;
    double frameRate = 0;
    std::uint32_t bitRate = 0;        // bits per second
    std::uint32_t vbvBufferBits = 0;
    std::uint8_t constrained = 0;
    std::uint8_t audio0 = 0, audio1 = 0, audio2 = 0;  // streams C0h, C1h, C2h occurred
    std::uint8_t audioLayout = 0;
    std::uint8_t mpegVersion = 0;
    std::uint8_t videoFormat = 0;
    double duration = 0;  // seconds from the first GOP to the last picture
    std::uint32_t packCount = 0;
    std::vector<EntryPoint> entryPoints;

    std::uint32_t startSector = 0;  // first sector of the track in a Video CD image, set by its document
    std::string name;               // the file's path or the track's name
    std::uint32_t trackLba = 0;     // first sector of the track in its image
    std::uint32_t trackSectors = 0;
    std::uint64_t dataStart = 0;    // host offset of the track's first raw sector

private:
    MpegResult refuse(MpegResult result, const MpegNote& note);
    MpegResult scanPlain(ScanState& state, std::uint32_t& packs);
    MpegResult scanTrack(ScanState& state, std::uint32_t& packs);
    MpegResult strayPack(const PackOutcome& outcome, std::uint64_t where, std::uint32_t pack,
                         std::span<const std::uint8_t> bytes);
    void keepResults(const ScanState& state, std::uint32_t packs);
    bool parsePackAt(std::uint64_t offset, std::uint32_t& size, PackInfo& info);

    std::unique_ptr<platform::HostFile> m_file;       // a plain MPEG file
    std::unique_ptr<platform::HostFile> m_ownedHost;  // a ".dat" file the source opened
    std::unique_ptr<TrackSectorReader> m_track;       // the track's sectors
    std::uint64_t m_fileLength = 0;
    MpegNote m_refusal;
    MpegNote m_openRefusal;  // a broken RIFF header, given by Scan
    std::vector<MpegNote> m_warnings;
    std::size_t m_openWarnings = 0;  // warnings of the open, kept by a new scan

    // LocatePack's place: the last pack found, its size and contents.
    std::unique_ptr<ChunkReader> m_locateReader;
    bool m_packCacheValid = false;
    std::uint64_t m_packCacheOffset = 0;  // 64-bit: plain files may pass 4 GiB
    std::uint32_t m_packCacheIndex = 0;
    std::uint32_t m_packCacheSize = 0;
    PackInfo m_packCacheInfo;
};

}  // namespace orv::vcd
