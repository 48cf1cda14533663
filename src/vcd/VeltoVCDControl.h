#pragma once

// The Video CD document: an ISO document whose descriptor files are made
// from a list of MPEG sources when they are read, and whose MPEG tracks
// lie behind the ISO part of the disc as Mode 2 Form 2 sectors.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "containers/VeltoFile.h"
#include "isodoc/VeltoISOControl.h"
#include "isodoc/VeltoISONode.h"
#include "platform/HostFile.h"
#include "vcd/VcdDescriptors.h"
#include "vcd/VeltoMPEGSource.h"
#include "vcd/VeltoVCDObject.h"
#include "writer/VeltoOuputControl.h"

namespace orv::vcd {

// What the document's `callback` is told while an image is prepared
// (kinds beside kVcdProgressBytes of the sources).
inline constexpr int kVcdProgressIsoLayout = 2;  // total, done: the ISO part's first layout
inline constexpr int kVcdProgressIsoWrite = 3;   // total, done: the ISO part written
inline constexpr int kVcdProgressText = 4;       // done: a `const char*` text to show
inline constexpr int kVcdProgressTrack = 5;      // done: index of the source whose map starts
inline constexpr int kVcdProgressMap = 6;        // total, done: track sectors mapped

class TVeltoVCDControl;

// One MPEG track in the track directory (AVSEQnn.DAT or .MPG). Its data is
// the source's packs, which the image writer places itself: the ISO writer
// only leaves its directory record to be filled in.
class VeltoISOVCDNodeFile : public isodoc::VeltoISONodeFile {
public:
    explicit VeltoISOVCDNodeFile(isodoc::VeltoISOControl* doc) : VeltoISONodeFile(doc) {}
    TVeltoMPEGSource* Source() const { return static_cast<TVeltoMPEGSource*>(producerContext); }
};

// One sector of the tracks part: where its data comes from.
struct VcdSectorRecord {
    std::uint8_t subheader[4] = {};
    std::uint32_t source = 0;  // counted from 1; 0 for a sector without data
    std::uint64_t offset = 0;  // of the data in the source's host file
    std::uint32_t length = 0;  // data bytes, at most 2,324; the rest is zero
};

// Extraction progress: bytes done of total; non-zero cancels.
using VcdExtractProgress = int (*)(void* user, std::uint64_t total, std::uint64_t done);

class TVeltoVCDControl : public TVeltoVCDObject, public isodoc::VeltoISOControl {
public:
    // A new document of kind 2 or 3 with its structure and no sources.
    explicit TVeltoVCDControl(VcdKind kind);
    // A document without kind or structure, for OpenImage.
    TVeltoVCDControl();
    ~TVeltoVCDControl() override;

    // Whether an opened ISO document (of a BIN or cue-sheet image) holds a
    // Video CD or Super Video CD structure, and which kind.
    static bool DetectKind(isodoc::VeltoISOControl& doc, VcdKind& kind);

    // Opens a Video CD image (BIN or cue sheet): 0, or 1 with the reason in
    // LastError(). Its track files become sources; tracks that do not open
    // as MPEG are left out (named in OpenNotes()).
    std::uint32_t OpenImage(const std::string& fileName);

    // Appends a source (scanned here if it is not yet) and takes it over:
    // the index it got, or -1 with the reason in LastError(), the source
    // then staying with the caller. A Video CD holds at most 98 tracks.
    int AddSource(std::unique_ptr<TVeltoMPEGSource>& source);
    // The source at `index`, handed back to the caller; null when out of
    // range. A track of an opened image reads through the image, so it must
    // not outlive this document.
    std::unique_ptr<TVeltoMPEGSource> RemoveSource(std::size_t index);
    std::size_t SourceCount() const { return sources.size(); }
    TVeltoMPEGSource* Source(std::size_t index) const { return index < sources.size() ? sources[index].get() : nullptr; }
    // The track file of source `index`, or null.
    VeltoISOVCDNodeFile* TrackNode(std::size_t index) const;

    // Writes track `index` to `target`: a track of an image as a RIFF/CDXA
    // file of its sectors from the first that holds data, a plain source as
    // a copy of its file. Written beside the target and renamed into place.
    // 0; an existing target without `overwrite` is left alone (0 too);
    // otherwise a result code, the reason in LastError().
    std::uint32_t ExtractTrack(std::size_t index, const std::string& target, bool overwrite,
                               VcdExtractProgress progress = nullptr, void* user = nullptr,
                               const std::atomic<bool>* cancel = nullptr);

    // Image writing. PrepareImage writes the ISO part into `tempFolder` and
    // maps the track sectors: 0, 1 (failure, reason in LastError()) or 5
    // (the callback cancelled). The reads then deliver sectors of the
    // whole disc from sector 0: ReadSectorsForImage 2,336 bytes each (all
    // but sync and header), ReadSectorsForBurn 2,332 (subheader and user
    // data). Both answer the sectors delivered. ReleaseTemp closes and
    // removes the temporary files.
    std::uint32_t PrepareImage(const std::string& tempFolder, const std::atomic<bool>* cancel = nullptr);
    std::uint32_t ReadSectorsForImage(std::uint32_t sector, std::uint8_t* buffer, std::uint32_t count);
    std::uint32_t ReadSectorsForBurn(std::uint32_t sector, std::uint8_t* buffer, std::uint32_t count);
    void ReleaseTemp();
    const std::vector<VcdSectorRecord>& SectorMap() const { return m_map; }

    // Writes the disc as a BIN file beside the cue sheet `cueName` (its
    // name with ".bin" for the sheet's extension). Both are written under
    // temporary names in the target's folder and renamed only once
    // complete; a failure or cancellation leaves neither behind. The
    // callback gets writer::kNotifyProgress (done, total) and
    // writer::kNotifyText (a `const char*`), with a null control. 0, or a
    // result code with the reason in LastError().
    std::uint32_t SaveAs(const std::string& cueName, writer::NotifyCallback notify = nullptr, void* user = nullptr,
                         const std::atomic<bool>* cancel = nullptr);

    // The disc as the descriptor files describe it now.
    VcdDiscPlan Plan() const;
    // Image sector of the first pack sector of source `index` (after its
    // pregap and front margin), valid after PrepareImage.
    std::uint32_t PackSector(std::size_t index) const;

    const std::string& LastError() const { return m_lastError; }
    const std::vector<std::string>& OpenNotes() const { return m_openNotes; }
    VcdKind Kind() const { return vcdKind; }
    // The pause before every track as the track list shows it: minutes,
    // seconds and frames of the pregap ("00:02.02").
    std::string PregapText() const;
    const char* KindName() const;

    // Called with each node just before the document removes it (track
    // files when the sources change, descriptor files an opened image
    // had), so a window can drop what it shows of the node.
    void (*nodeRemovalHook)(void* owner, isodoc::VeltoISONodeObject* node) = nullptr;
    void* nodeRemovalOwner = nullptr;

    // The sizes of the disc's parts (in sectors).
    std::uint32_t imageSectors = 0;
    std::uint32_t mapDone = 0;
    VcdKind vcdKind = VcdKind::Vcd20;
    std::uint32_t pregapSectors = 152;
    std::uint32_t frontMargin = 30;
    std::uint32_t rearMargin = 45;
    std::uint32_t isoSectors = 300;
    std::string albumId;
    std::uint16_t volumeCount = 1, volumeNumber = 1;
    std::uint32_t trackSectorsTotal = 0;
    std::uint32_t totalPacks = 0;

    static constexpr std::uint32_t kMinIsoSectors = 300;
    // Where players read the descriptors, whatever the file system says.
    static constexpr std::uint32_t kInfoSector = 150;
    static constexpr std::uint32_t kEntriesSector = 151;
    static constexpr std::uint32_t kLotSector = 152;  // 32 sectors
    static constexpr std::uint32_t kPsdSector = 184;
    // The fixed sector of a generated file's key, or 0.
    static std::uint32_t FixedSectorOf(const char* key);
    // The generated file of a key, as a transfer would deliver it.
    VcdBytes buildFile(const char* key) const;
    static constexpr std::uint32_t kMaxImageSectors = 360000;  // 80 minutes

    // The producer of every generated and track file node.
    static std::uint32_t Produce(isodoc::VeltoISONodeFile* node, std::uint64_t offset, std::uint8_t* buffer,
                                 std::uint32_t count, std::uint32_t* value);

private:
    struct GeneratedFile;
    static const GeneratedFile* generatedFiles(std::size_t& count);
    void removeNode(isodoc::VeltoISONodeTree& folder, isodoc::VeltoISONodeObject* node);
    void setUp(VcdKind kind);
    std::uint32_t buildStructure(bool replaceExisting);
    std::uint32_t addGenerated(isodoc::VeltoISONodeTree& folder, const GeneratedFile& file, bool replaceExisting);
    void resizeGenerated();
    void rebuildTrackFiles();
    isodoc::VeltoISONodeTree* trackFolder() const;
    std::uint64_t generatedSize(const char* key) const;
    std::uint32_t produce(isodoc::VeltoISONodeFile* node, std::uint64_t offset, std::uint8_t* buffer,
                          std::uint32_t count, std::uint32_t* value);
    std::uint32_t mapSource(std::size_t index, const std::atomic<bool>* cancel);
    std::uint32_t isoPass(const std::string& file, bool final);
    static int passNotify(writer::VeltoOuputControl* control, void* user, int code, std::uintptr_t first,
                          std::uintptr_t second);
    void patchTrackRecords(writer::VeltoOuputControl& out);
    std::uint32_t fail(std::uint32_t code, std::string reason);
    std::uint32_t readSectors(std::uint32_t sector, std::uint8_t* buffer, std::uint32_t count, std::size_t stride,
                              bool edc);
    std::uint32_t readTrackSectors(std::uint32_t sector, std::uint8_t* out, std::uint32_t count, std::size_t stride,
                                   bool edc);
    static constexpr std::uint32_t kReadRun = 64;
    std::vector<std::uint8_t> m_runBuffer;

    std::vector<std::unique_ptr<TVeltoMPEGSource>> sources;
    std::vector<isodoc::VeltoISONodeFile*> generatedNodes;
    std::vector<VcdSectorRecord> m_map;
    std::unique_ptr<platform::HostFile> isoTemp;
    std::string m_isoTempPath;
    bool m_finalPass = false;
    bool m_patchFailed = false;
    std::string m_lastError;
    std::vector<std::string> m_openNotes;
    // Files built when a transfer starts, kept until it ends.
    std::mutex m_transferLock;
    std::unordered_map<const void*, VcdBytes> m_transfers;
};

}  // namespace orv::vcd
