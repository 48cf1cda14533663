#pragma once

#include <array>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "containers/CueSheet.h"
#include "containers/DiscLayout.h"
#include "containers/VeltoFile.h"
#include "platform/HostFile.h"

namespace orv::containers {

// The data files of a cue sheet (one BIN, or one file per track), presented
// as one session's logical image. The files follow one another as the
// sheet lists them, so sector N of the disc is sector N of the files laid
// end to end. Images with a description of their own (Nero, Alcohol,
// CloneCD, cdrdao) derive from this class and describe their disc in the
// same terms: tracks, and runs of sectors in files. A sector is read from
// the user data its track's mode prescribes,
// except that logical sectors 16 onward are a copy of the chosen session's
// volume descriptors. The ISO reader thus opens any session of a
// multi-session image. Read-only.
class VeltoCUEFile : public VeltoFile {
public:
    // A hostile BIN could hold nothing but descriptor signatures; real
    // volumes have a handful of descriptors.
    static constexpr std::size_t kMaxDescriptorSectors = 256;
    static constexpr std::size_t kSheetChunk = 65536;

    VeltoCUEFile() { readOnly = true; }

    // Lets Open succeed on a disc without any ISO volume (an audio CD), for
    // callers that read raw sectors only: the logical image is then empty
    // and ChosenSession() 0.
    bool openWithoutVolume = false;
    ~VeltoCUEFile() override { Close(); }

    // Parses the sheet, opens its BIN file, lets the session callback choose
    // a session and copies that session's descriptors. The mode is ignored:
    // the BIN is always opened read-only. After a failure the tracks stay
    // readable unless the sheet itself was invalid.
    bool Open(const std::string& fileName, std::string_view mode) override;
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    std::uint32_t Write(const void*, std::uint32_t) override { return 0; }
    // Targets past the logical end are set to the end, before the start to 0.
    int Seek(std::int64_t offset, int origin) override;
    std::uint64_t Tell() override { return m_logicalPos; }
    bool Close() override;
    bool Create(const std::string&) override { return false; }

    const char* ClassName() const override { return "VeltoCUEFile"; }
    // Host offset of the first descriptor of the chosen session.
    std::uint32_t DataOrigin() const override;
    // Bytes per sector in the file of the chosen session's first track.
    std::uint32_t SectorStride() const override;

    // One data file of the sheet and where its sectors lie on the disc.
    struct Part {
        std::string path;   // as found
        std::string named;  // as the sheet names it
        bool matchedByCase = false;
        std::uint32_t firstSector = 0;  // where its first sector lies on the disc
        std::uint32_t sectors = 0;      // in the file
        std::uint32_t sectorSize = kCueSectorSize;
        std::uint64_t dataOffset = 0;  // where the sectors begin: after a WAV file's header
        std::uint64_t dataBytes = 0;   // a WAV file's samples; the last sector is filled with silence
        bool wave = false;
        std::unique_ptr<platform::HostFile> host;  // null for the first file: the container's own
    };
    const std::vector<Part>& Parts() const { return m_parts; }
    // A run of disc sectors: from a file, or silence that PREGAP and
    // POSTGAP lines ask for (a burner makes it; no file holds it).
    struct Span {
        std::uint32_t firstSector = 0;  // on the disc
        std::uint32_t sectors = 0;
        int part = -1;                  // index in Parts(); -1: silence
        std::uint32_t partSector = 0;   // the first sector's place in its file
        CueTrackMode mode = CueTrackMode::Audio;  // of silence: the track whose gap it is
        std::uint64_t offset = 0;       // byte offset of the first sector in its file
        std::uint32_t stride = kCueSectorSize;      // bytes from one sector to the next
        std::uint32_t sectorSize = kCueSectorSize;  // as stored: 2352, 2336 or 2048
        bool swapped = false;           // audio samples most significant byte first
    };
    const std::vector<Span>& Spans() const { return m_spans; }
    const CueDiscText& DiscText() const { return m_discText; }
    // A sector of the disc as 2352 raw bytes: as stored, or made whole
    // (sync, header, error codes) from a file of user data. False past the
    // end or when the file cannot be read.
    bool ReadRawSector(std::uint32_t sector, std::uint8_t* out) override;

    const std::vector<_CUE_TRACK_INFO>& Tracks() const { return m_tracks; }
    const std::string& BinFileName() const { return m_binFileName; }
    // The name the sheet's FILE line gives, and whether the BIN was found
    // only by a match without regard to case.
    const std::string& NamedBinFile() const { return m_namedBinFile; }
    bool BinMatchedByCase() const { return m_binMatchedByCase; }
    std::uint32_t TotalSectors() const { return m_totalSectors; }
    std::size_t DescriptorSectorCount() const { return m_descriptors.size(); }
    std::uint32_t ProposedSession() const { return m_proposedSession; }
    std::uint32_t ChosenSession() const { return m_chosenSession; }
    CueParseError ParseError() const { return m_parseError; }
    std::uint32_t ParseErrorLine() const { return m_parseErrorLine; }
    // Why the image's description was refused or a file it names could not
    // be used; empty when it was not.
    const std::string& LayoutError() const { return m_layoutError; }

protected:
    // Reads the image's description of the disc and opens its data files.
    // A cue sheet here; other formats override it and call adoptLayout.
    virtual bool describe(const std::string& fileName);
    // Takes a description: checks it, opens its files (an empty name is the
    // described file itself) and lays its runs out on the disc. A file
    // shorter than its runs gives a shorter run: the sectors it lacks are unreadable.
    bool adoptLayout(const std::string& fileName, DiscLayout& layout);
    bool failLayout(std::string reason);

private:
    bool readSheet(const std::string& fileName, CueSheetParser& parser);
    bool openFiles(const std::string& sheetPath, const std::vector<CueSheetParser::File>& files);
    // Bytes of a sector's user data from its file; the count read.
    std::size_t readUser(std::uint64_t sector, const _CUE_TRACK_INFO& track, std::uint32_t within,
                         std::uint8_t* out, std::size_t count);
    void layOutDisc();
    const Span* spanAt(std::uint64_t sector) const;
    void markIsoVolumes();
    std::uint32_t proposeSession() const;
    bool copyDescriptors(std::uint32_t session);
    bool failOpen();
    const _CUE_TRACK_INFO* trackAt(std::uint64_t sector) const;

    std::string m_binFileName;
    std::string m_namedBinFile;
    bool m_binMatchedByCase = false;
    std::vector<_CUE_TRACK_INFO> m_tracks;
    std::vector<Part> m_parts;
    std::vector<Span> m_spans;
    CueDiscText m_discText;
    std::vector<std::array<std::uint8_t, 2048>> m_descriptors;
    std::uint64_t m_logicalPos = 0;
    std::uint32_t m_totalSectors = 0;

    std::vector<std::uint32_t> m_startMax;  // running maximum of the start sectors
    std::uint64_t m_descriptorOrigin = 0;
    std::uint32_t m_proposedSession = 0;
    std::uint32_t m_chosenSession = 0;
    CueParseError m_parseError = CueParseError::None;
    std::uint32_t m_parseErrorLine = 0;
    std::string m_layoutError;
};

// The BIN file a cue sheet names. An absolute name ("/...") is used as
// written; any other is taken relative to the sheet's folder, with "\"
// separators read as "/". When that file does not exist but one of the same
// base name lies beside the sheet (stale paths are common), that one is used.
// Failing that, the one file beside the sheet whose name matches the base
// name without regard to case ("IMAGE.BIN" for "image.bin", as sheets made
// on systems that ignore case name them); `caseMatched` tells so. Two such
// files leave the name as written.
std::string ResolveCueBinPath(const std::string& cuePath, const std::string& name, bool* caseMatched = nullptr);

}  // namespace orv::containers
