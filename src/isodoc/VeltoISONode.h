#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "isodoc/NodePool.h"
#include "isodoc/Rare.h"
#include "isodoc/VeltoISOMemMgr.h"
#include "platform/HostDir.h"

namespace orv::isodoc {

class VeltoISOControl;
class VeltoISONodeTree;
namespace udf {
struct Entry;
struct Volume;
}
class VeltoISONodeFile;

// sourceFlags bits.
inline constexpr std::uint32_t kSourceNew = 1;       // added, created or copied: not from the opened image
inline constexpr std::uint32_t kSourceChanged = 2;   // its directory record must be rewritten
inline constexpr std::uint32_t kSourceSystem = 4;    // structure item no edit may replace, move or delete
inline constexpr std::uint32_t kSourceProducer = 8;  // data comes from the producer callback
// Read from the image as a Mode 2 Form 2 file (a CD-XA entry says so): its
// sectors hold 2,324 bytes each, which only the raw sectors give.
inline constexpr std::uint32_t kSourceForm2 = 16;

inline constexpr std::size_t kMaxNameLength = 200;   // characters
inline constexpr std::uint32_t kEmptyDirectoryBytes = 68;  // "." and ".."

// A further section of a file recorded in several (multi-extent); every
// section but the last holds whole sectors.
struct FileSection {
    std::uint32_t lba = 0;
    std::uint32_t bytes = 0;
    AllocBlock* block = nullptr;
};

// A stretch of a node's data that lies in a row in the opened image.
struct ImageDataRun {
    std::uint64_t position = 0;  // byte position in the image
    std::uint64_t bytes = 0;     // 0 past the end of the data
};

// The generated-name digits in use among siblings that share a name stem.
struct DigitMask {
    std::uint16_t bits = 0;
};

// Supplies the data of a node from another component. Called with
// (0, null, 0) to start (store the total size in *value), with
// (offset, buffer, count) to deliver, and with (1, null, 0) to end.
// Non-zero is an error code.
using ProducerCallback = std::uint32_t (*)(VeltoISONodeFile* node, std::uint64_t offset, std::uint8_t* buffer,
                                           std::uint32_t count, std::uint32_t* value);

class VeltoISONodeObject {
public:
    enum Kind : std::uint8_t { kDirectory = 1, kFile = 2 };

    VeltoISONodeObject(VeltoISOControl* document, Kind kind);
    virtual ~VeltoISONodeObject() = default;
    VeltoISONodeObject(const VeltoISONodeObject&) = delete;
    VeltoISONodeObject& operator=(const VeltoISONodeObject&) = delete;
    static void* operator new(std::size_t bytes) { return AllocateNode(bytes); }
    static void operator delete(void* node, std::size_t bytes) noexcept { FreeNode(node, bytes); }

    // Fills the node from an ISO 9660 directory record of the opened image.
    virtual std::uint32_t LoadFromRecord(std::span<const std::uint8_t> record, int depth);
    // Fills the node from an entry of the opened image's UDF volume.
    std::uint32_t LoadFromUdf(const udf::Entry& entry);
    // Fills the node from a local file or folder.
    std::uint32_t InitFromDiskPath(const std::string& path);
    // The same from what a folder listing already told about the path.
    virtual std::uint32_t InitFromDiskInfo(const std::string& path, const platform::HostDirEntry& info);
    // Makes this node a copy of another node of the same document and kind.
    virtual std::uint32_t CopyFrom(const VeltoISONodeObject& other);
    // Gives back the node's sectors.
    virtual std::uint32_t Release();
    void SetDirty(bool on);
    // Sets the name (cut to 200 characters, version suffix removed),
    // regenerating the short name through the parent. 0 or a result code.
    virtual std::uint32_t Rename(const std::string& newName);
    // Directory-record sizes this node needs in the primary and Joliet trees.
    void GetRecordSizes(std::uint32_t& isoBytes, std::uint32_t& jolietBytes) const;

    bool IsDirectory() const { return kind == kDirectory; }
    bool IsHidden() const { return fileFlags & 1; }
    bool IsSystemObject() const { return sourceFlags & kSourceSystem; }
    // The text after the first "." of a file's name.
    std::string Extension() const;
    // recordDate as "%d-%02d-%02d %02d:%02d".
    std::string DateText() const;
    VeltoISONodeTree* Parent() const { return parent; }
    // Where the data byte at `offset` lies in the opened image (after any
    // extended attribute record) and how many bytes from there lie in a row.
    ImageDataRun DataRunAt(std::uint64_t offset) const;

    // Fields ordered to leave no padding: every byte counts a million times.
    VeltoISOControl* document;
    Kind kind;
    std::uint8_t xaKind = 0;
    bool deferredRecord = false;
    std::uint8_t fileFlags = 0;
    std::uint32_t sourceFlags = 0;
    AllocBlock* extentBlock = nullptr;
    std::uint32_t extentLba = 0;
    // POSIX file type and permission bits (Rock Ridge "PX" or the local
    // file's own); 0 when unknown.
    std::uint32_t posixMode = 0;
    std::uint64_t sectorCount = 0;
    std::uint64_t size = 0;
    std::array<std::uint8_t, 6> recordDate {};  // years since 1900, month, day, hour, minute, second
    // Where the node's directory record lies in the opened image (a byte
    // position) and its length, 0 for nodes not read from it. The record
    // is read again when its System Use entries are wanted, so a node keeps
    // only the few fields taken from it.
    std::uint8_t recordLength = 0;
    std::uint8_t extAttrLength = 0;
    std::int8_t recordGmtOffset = 0;  // quarter hours, of the recording date
    std::uint64_t recordPosition = 0;
    bool FromImage() const { return recordLength != 0; }
    // The record as the image holds it; empty when there is none or it cannot be read.
    std::vector<std::uint8_t> ReadRecord() const;
    // Takes the fields above from a record at `position` of the image.
    void NoteRecord(std::uint64_t position, std::span<const std::uint8_t> record);
    void ForgetRecord() { recordPosition = 0, recordLength = 0, extAttrLength = 0, recordGmtOffset = 0; }
    std::string name;
    std::string shortName;
    std::shared_ptr<DigitMask> digitMask;
    RareText sourcePath;
    // A file of several sections: the sections after the first, whose
    // bytes and sectors `size` and `sectorCount` include. Usually empty.
    RareList<FileSection> moreSections;
    // Rock Ridge continuation areas claimed while loading.
    RareList<AllocBlock*> continuationBlocks;
    VeltoISONodeTree* parent = nullptr;

protected:
    friend class VeltoISONodeTree;
    void setDateNow();
    void setDateFromUnix(std::int64_t seconds);
    void releaseExtentAndContinuations();
};

class VeltoISONodeFile : public VeltoISONodeObject {
public:
    explicit VeltoISONodeFile(VeltoISOControl* document) : VeltoISONodeObject(document, kFile) {}

    std::uint32_t CopyFrom(const VeltoISONodeObject& other) override;
    // Fills the node from a directory listing entry of another component;
    // its data then comes from the producer callback.
    std::uint32_t InitFromFindData(const std::string& name, std::uint32_t size, std::int64_t mtime);
    // Reads part of the file's data from its source (producer, local file or image).
    std::uint32_t ReadData(std::uint8_t* buffer, std::uint64_t offset, std::uint32_t count);
    // Joins the next section of a multi-extent file read from the image:
    // claims its extent and adds its bytes. 0 or a result code (nothing
    // joined).
    std::uint32_t AddSection(std::span<const std::uint8_t> record);

    ProducerCallback producer = nullptr;
    void* producerContext = nullptr;
    std::uint8_t producerByte = 0;
};

class VeltoISONodeTree : public VeltoISONodeObject {
public:
    explicit VeltoISONodeTree(VeltoISOControl* document) : VeltoISONodeObject(document, kDirectory) {}
    ~VeltoISONodeTree() override;

    std::uint32_t LoadFromRecord(std::span<const std::uint8_t> record, int depth) override;
    std::uint32_t InitFromDiskInfo(const std::string& path, const platform::HostDirEntry& info) override;
    std::uint32_t CopyFrom(const VeltoISONodeObject& other) override;
    std::uint32_t Release() override;

    // Links a prepared node and takes it over; on failure the caller keeps
    // it (to release and destroy it) and gets the code.
    std::uint32_t AddChild(std::unique_ptr<VeltoISONodeObject>& node, VeltoISONodeObject** outNode = nullptr);
    // Unlinks and destroys a child; a directory is released in the background.
    std::uint32_t RemoveChild(VeltoISONodeObject* node);
    // Unlinks a child and hands it to the caller without releasing anything.
    std::unique_ptr<VeltoISONodeObject> DetachChild(VeltoISONodeObject* node);
    // Regenerates the child's short name and record sizes for a new name and
    // sets it; 16 when the directory would outgrow the capacity.
    std::uint32_t RenameChild(VeltoISONodeObject* node, const std::string& newName);
    VeltoISONodeObject* FindChild(const std::string& name) const;
    bool ChildExists(const std::string& name) const { return FindChild(name) != nullptr; }
    std::uint32_t AddFromDiskPath(const std::string& path, VeltoISONodeObject** outNode = nullptr);
    std::uint32_t AddFromDiskInfo(const std::string& path, const platform::HostDirEntry& info,
                                  VeltoISONodeObject** outNode = nullptr);
    std::uint32_t AddCopyOf(const VeltoISONodeObject& node, VeltoISONodeObject** outNode = nullptr);
    void ClearChildren();
    // A new directory below this one; without a name "New Folder" / "New Folder %d".
    std::uint32_t NewFolder(VeltoISONodeTree** outNode, const std::string* name = nullptr);
    // The 8.3 name generator; shares or creates the sibling digit mask.
    std::string MakeShortName(const std::string& longName, std::shared_ptr<DigitMask>& mask);
    // Gives the children read from the image their short names, if not yet done.
    void EnsureShortNames();
    // Makes this node a new, empty directory of 2048 bytes dated now.
    std::uint32_t InitNewDirectory();

    const std::vector<std::unique_ptr<VeltoISONodeObject>>& Children() const { return m_children; }
    std::vector<std::unique_ptr<VeltoISONodeObject>>& MutableChildren() { return m_children; }

    void* interfaceItem = nullptr;
    // Entries of the opened image this folder lost because they could not
    // be read (names, or a note on a damaged record); a save would drop them.
    std::vector<std::string> unreadEntries;
    std::uint32_t newFolderCounter = 0;
    std::uint32_t jolietBytes = kEmptyDirectoryBytes;
    std::uint32_t isoBytes = kEmptyDirectoryBytes;
    std::uint64_t totalBytes = 0;

    static constexpr std::uint32_t kMaxNewFolderCounter = 0x7FFFF;

private:
    std::uint32_t recomputeSize();
    void indexAdd(VeltoISONodeObject* node);
    void buildIndex() const;
    std::uint32_t addChild(std::unique_ptr<VeltoISONodeObject>& node, VeltoISONodeObject** outNode, bool loading);
    std::uint32_t addFromDiskInfo(const std::string& path, const platform::HostDirEntry& info,
                                  VeltoISONodeObject** outNode, bool filling);
    void resolveTakenNames();
    void indexRemove(VeltoISONodeObject* node);
    void stemAdd(VeltoISONodeObject* node);
    void stemRemove(VeltoISONodeObject* node);
    void clearShortNameDigit(VeltoISONodeObject* node);
    VeltoISONodeObject* findMaskHolder(const std::string& foldedStem, const std::string& foldedExt) const;
    template <typename Text>
    std::string makeShortName(const Text& name, const std::string& longName, std::shared_ptr<DigitMask>& mask);
    std::uint32_t loadChildren(std::span<const std::uint8_t> extent, std::uint32_t start, int depth);
    friend class VeltoISOControl;
    // Adds the UDF volume's entries [first, end) as children, and theirs below them.
    std::uint32_t loadUdfChildren(const udf::Volume& volume, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges,
                                  std::uint32_t directory, int depth);
    std::uint32_t loadSections(VeltoISONodeFile& file, std::span<const std::uint8_t> first,
                               std::span<const std::uint8_t> extent, std::uint32_t pos);
    std::vector<std::uint8_t> relocatedDirectoryRecord(std::span<const std::uint8_t> placeholder,
                                                       std::uint32_t location);

    std::vector<std::unique_ptr<VeltoISONodeObject>> m_children;
    // Built once a directory grows, so lookups in large folders stay cheap.
    mutable std::unordered_map<std::string, std::vector<VeltoISONodeObject*>> m_nameIndex;
    mutable bool m_indexed = false;
    bool m_shortNamesPending = false;
    // Siblings holding a digit mask, by folded short-name stem ("LONGFI~").
    std::unordered_map<std::string, std::vector<VeltoISONodeObject*>> m_stemIndex;
    // Lowest stem counter that may still have a free digit, by base stem and extension.
    std::unordered_map<std::string, std::uint32_t> m_counterHint;
};

// "\A\B.TXT": the path of a node from the root; the root alone is "\".
std::string GetNodePath(const VeltoISONodeObject* node, bool useIsoNames);
// The ISO 9660 identifier a node gets at the document's interchange level.
std::string GetIsoName(const VeltoISONodeObject* node);
// Whether a file below `folder` is recorded, or would be saved, in several
// sections, which needs ISO 9660 level 3.
bool HasMultiExtentFiles(const VeltoISONodeTree& folder);

}  // namespace orv::isodoc
