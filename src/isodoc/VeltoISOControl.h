#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "containers/VeltoFile.h"
#include "isodoc/BootState.h"
#include "isodoc/VeltoISOMemMgr.h"
#include "isodoc/VeltoISONode.h"

namespace orv::isodoc {

// The nine texts of a volume descriptor, in descriptor order.
enum class VolumeField : std::uint8_t {
    System, Volume, VolumeSet, Publisher, Preparer, Application, CopyrightFile, AbstractFile, BibliographicFile
};
struct VolumeFieldInfo {
    std::size_t offset;
    std::size_t length;
    const char* key;  // as the command line names it
};
inline constexpr std::array<VolumeFieldInfo, 9> kVolumeFields = {{
    {8, 32, "system"}, {40, 32, "volume"}, {190, 128, "volume_set"},
    {318, 128, "publisher"}, {446, 128, "preparer"}, {574, 128, "application"},
    {702, 37, "copyright"}, {739, 37, "abstract"}, {776, 37, "bibliographic"},
}};
// Each field holds exactly its descriptor bytes (8-bit text in the primary
// block, UCS-2 big-endian in the Joliet block), zero-padded.
using VolumeTexts = std::array<std::string, 9>;
// A field's text for showing: up to the first NUL, trailing blanks removed,
// Joliet fields converted to UTF-8.
std::string VolumeFieldText(const VolumeTexts& texts, VolumeField field, bool joliet);

// Options of the next save that the image properties set.
struct SaveSettings {
    bool rockRidge = false;      // add Rock Ridge entries to every record
    bool allocateOnce = false;   // "The same files are only allocated once."
    // Save in place may make a descriptor sum to a chosen volume serial number.
    bool correctPrimarySerial = false;
    bool keepPrimarySerial = true;   // the number read at open, else primarySerialValue
    std::uint32_t primarySerialValue = 0;
    bool correctJolietSerial = false;
    bool keepJolietSerial = true;
    std::uint32_t jolietSerialValue = 0;
    // Save As also writes a UDF tree over the same data (a bridge image),
    // of this revision: 0x0102 or 0x0201.
    bool udf = false;
    std::uint16_t udfRevision = 0x0102;
};

// Destroys unlinked directory subtrees on one background thread, so that
// deleting a large directory does not block the caller. The owner waits
// for the queue before it resets what the releases touch.
class BackgroundReleaser {
public:
    ~BackgroundReleaser() { Drain(); }
    void Post(std::unique_ptr<VeltoISONodeObject> subtree);
    // Returns once every posted subtree is released and destroyed.
    void Drain();

private:
    void run();
    std::mutex m_lock;
    std::condition_variable m_wake, m_idle;
    std::deque<std::unique_ptr<VeltoISONodeObject>> m_queue;
    std::thread m_thread;
    bool m_busy = false;
    bool m_working = false;  // a worker is running (m_thread may outlive it until joined)
};

// The data-image document: the opened container, the node tree, the
// sector allocator and the descriptor texts.
namespace udf {
struct Volume;
}
struct UdfFileData;

class VeltoISOControl {
public:
    VeltoISOControl();
    virtual ~VeltoISOControl();
    VeltoISOControl(const VeltoISOControl&) = delete;
    VeltoISOControl& operator=(const VeltoISOControl&) = delete;

    std::uint32_t Open(const std::string& fileName, bool forceGeneric,
                       containers::SessionCallback sessionCallback = nullptr, void* context = nullptr);
    std::uint32_t New();
    std::uint32_t Close();
    bool IsOpen() const { return root != nullptr; }
    std::uint32_t ReadSectors(std::uint32_t lba, std::uint32_t count, std::vector<std::uint8_t>& out);
    std::uint32_t ReadSectorsInto(std::uint32_t lba, std::uint32_t count, std::uint8_t* buffer);
    // A directory's extent while the tree loads, read into a buffer kept for
    // its depth, so that loading allocates no buffer per directory.
    std::uint32_t ReadExtent(std::uint32_t lba, std::uint32_t count, int depth, std::span<const std::uint8_t>& out);
    void SetModified(bool on) { modified = on; }
    // The descriptor texts of a new image: publisher and data preparer name
    // this program, the volume set is the label.
    void SetDefaultDescriptorTexts();
    // A boot record at sector 17 that names the El Torito specification.
    bool HasElToritoRecord();

    // El Torito boot.
    bool IsBootable() const {
        return !boot.imageFile.empty() || !boot.efiImageFile.empty() || (boot.catalogBlock && boot.defaultBlock);
    }
    // Reads the opened image's boot catalog into the boot state: 0, or 10,
    // 17 (no boot record), 18 (not at sector 17), 19 (catalog invalid).
    std::uint32_t ReadBootCatalog();
    // Loads a boot image file: 13 when it does not exist, 20 at 4 GiB or more.
    std::uint32_t SetBootImage(const std::string& file, BootEmulation emulation, std::uint16_t loadSegment,
                               std::uint16_t sectorCount);
    std::uint32_t ClearBoot();
    // Writes the boot image to a file: 17 without boot state, 21 when the
    // file cannot be made, or the read's code.
    std::uint32_t SaveBootImage(const std::string& file);
    BootState boot;

    // The used-sector total against the allocator's capacity: 16 when the
    // change would exceed it (nothing changes then), else 0.
    std::uint32_t AddUsedSectors(std::int64_t sectors);
    std::uint32_t AddUsedBytes(std::int64_t bytes);
    std::uint32_t UsedSectors() const { return static_cast<std::uint32_t>(m_usedSectors.load()); }

    void ReleaseInBackground(std::unique_ptr<VeltoISONodeObject> subtree) { m_releaser.Post(std::move(subtree)); }
    // Waits until directories deleted in the background are released.
    void WaitForReleases() { m_releaser.Drain(); }

    // The reader's limits on damaged images.
    static constexpr int kMaxDirectoryDepth = 512;
    static constexpr int kMaxContinuationAreas = 64;

    std::atomic<bool> modified {false};
    std::unique_ptr<VeltoISONodeTree> root;
    VeltoISOMemMgr allocator;
    std::string imageFileName;
    std::unique_ptr<containers::VeltoFile> container;
    std::uint32_t volumeSpaceSize = 0;
    std::string volumeLabel;
    std::uint32_t sectorSize = 2048;
    std::uint32_t sectorMask = 2047;
    std::uint32_t primaryDescriptorSector = 0;
    std::uint32_t bootRecordSector = 0;
    std::uint32_t supplementaryDescriptorSector = 0;
    std::uint32_t terminatorSector = 0;
    std::uint32_t jolietFlag = 0;
    std::uint32_t primarySerial = 0;
    std::uint32_t jolietSerial = 0;
    VolumeTexts primaryTexts;
    VolumeTexts jolietTexts;
    std::uint32_t interchangeLevel = 0;
    std::uint32_t jolietForSaving = 0;
    bool rawOutput = false;
    bool rockRidgeInUse = false;
    bool rockRidgeFound = false;
    // Bytes before the System Use entries of every record, as the root's
    // "SP" entry announces them (an XA field, for one).
    std::uint8_t suspSkip = 0;
    // Relocated folders passed over where they were moved to (they are
    // shown where they belong), counted while the tree loads.
    std::uint32_t relocationsSkipped = 0;
    SaveSettings saveSettings;
    // Sectors of the image as last written by a save.
    std::uint32_t savedSize = 0;
    // Problems in the image that were worked around while reading.
    std::vector<std::string> diagnostics;
    // "/A/B" paths of what the load could not read, in folders still in
    // the tree: saving would drop them. Deleting such a folder (or the one
    // holding it) clears its entries.
    std::vector<std::string> UnreadEntries() const;
    std::size_t unreadCount = 0;  // entries noted while loading
    // The tree shown was read from the image's UDF volume (its revision,
    // e.g. 0x0250), not its ISO 9660 one; 0 otherwise. The image then
    // saves only under a new name: an ISO 9660 save in place would leave
    // its UDF structures describing the old tree.
    std::uint16_t udfRevision = 0;
    // The opened image has a UDF volume, shown or not.
    bool imageHasUdf = false;
    // Files of the UDF tree whose data is not a plain run of sectors
    // (kept inside their file entry, or with unrecorded extents).
    std::vector<std::unique_ptr<UdfFileData>> udfFiles;

    // Reader state shared with the nodes while a tree loads.
    std::vector<std::uint8_t> rootRecord;  // of the tree being loaded
    std::vector<std::vector<std::uint8_t>> m_extentBuffers;  // by depth, while loading
    std::uint64_t imageSectors() const;
    bool enterDirectory(std::uint32_t lba);  // false when already visited (a loop)

private:
    void reset();
    // Gives back what the opened image's catalog claimed; keeps a loaded file.
    void releaseCatalogState();
    std::uint32_t openImage(const std::string& fileName, bool forceGeneric,
                            containers::SessionCallback sessionCallback, void* context);
    std::uint32_t scanDescriptors(std::uint64_t size);
    // Reads the image's UDF volume when it has one; false when it has none
    // or it cannot be read (noted in the diagnostics).
    bool readUdfVolume(std::uint64_t size, udf::Volume& volume);
    // Replaces the tree by the UDF volume's.
    std::uint32_t loadUdfTree(const udf::Volume& volume);
    std::uint32_t openUdfOnly(const std::string& fileName, std::uint64_t size, const udf::Volume& volume);
    static std::size_t countNodes(const VeltoISONodeTree& tree);
    static std::size_t nameBytes(const VeltoISONodeTree& tree);
    std::uint32_t readDescriptors(std::vector<std::uint8_t>& descriptor);
    void detectRockRidge(const std::vector<std::uint8_t>& primary);
    std::set<std::uint32_t> layoutStarts(std::uint32_t catalogSector);
    std::uint64_t volumeEnd() const;

    std::atomic<std::int64_t> m_usedSectors {16};
    std::unordered_set<std::uint32_t> m_visitedDirectories;
    BackgroundReleaser m_releaser;
};

// Volume serial number: four independent 8-bit sums over a descriptor.
std::uint32_t DescriptorChecksum(std::span<const std::uint8_t> descriptor);

}  // namespace orv::isodoc
