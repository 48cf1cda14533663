#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "containers/VeltoFile.h"
#include "isodoc/VeltoISOControl.h"
#include "writer/Records.h"

namespace orv::writer {

class VeltoOuputControl;
struct SystemAreaPlan;
struct UdfRun;

// Notification codes of a save run.
enum NotifyCode : int {
    kNotifyProgress = 1,        // sectors done, estimated total
    kNotifyNodeError = 2,       // result code, the node
    kNotifyItemStarted = 3,     // the node (none: path tables)
    kNotifyLayoutFinished = 4,  // the output control
    kNotifyFinalizing = 5,
    kNotifyText = 6,            // a text line to show
};
using NotifyCallback = int (*)(VeltoOuputControl* control, void* userData, int code, std::uintptr_t first,
                               std::uintptr_t second);

inline std::uint32_t SectorsFor(std::uint64_t bytes) { return static_cast<std::uint32_t>((bytes + 2047) / 2048); }

// Where a directory goes and what its children are called, decided
// before any data is written so that directories precede their contents.
struct DirectoryPlan {
    std::vector<std::string> isoIds;     // per child, in the sorted order
    std::vector<std::string> jolietIds;
    std::uint32_t isoStart = 0, isoSectors = 0;
    std::uint32_t jolietStart = 0, jolietSectors = 0;
    isodoc::AllocBlock* isoBlock = nullptr;
    isodoc::AllocBlock* jolietBlock = nullptr;
    std::size_t dotLength = 34;
    int depth = 0;  // in the primary tree, the root 0
    Bytes dotRecord;  // built with the directory, copied into its children's ".."
    // Rock Ridge relocation of folders deeper than the primary tree may go:
    // a relocated folder's primary record lies in the relocation folder and
    // its parent keeps a placeholder that links to it; its ".." names its
    // real parent.
    bool relocated = false;
    std::size_t dotDotLength = 0;  // a relocated folder's own ".." record
    bool primaryOnly = false;      // the relocation folder made for this run: no Joliet side
    // Children of the primary directory only, in identifier order: the
    // relocated folders, or the relocation folder made for this run.
    std::vector<isodoc::VeltoISONodeTree*> movedIn;
    std::vector<std::string> movedIds;
};

// Where a file's data went.
struct FilePlacement {
    std::uint32_t extent = 0;
    std::uint64_t length = 0;
    std::uint8_t extAttrLength = 0;
    // A file kept where it is in several sections: (extent, bytes) of each.
    // Otherwise empty, and a file over the largest section is recorded in
    // sections that follow one another from `extent`.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sections;
};

// One directory record of a file: a whole small file, or one section.
struct RecordPart {
    std::uint32_t extent = 0;
    std::uint32_t length = 0;
    std::uint8_t extAttrLength = 0;
    bool notFinal = false;
};
std::vector<RecordPart> FileRecordParts(const FilePlacement& place);
// How many records a node will need in each tree, known before its data is placed.
std::size_t RecordCountOf(const VeltoOuputControl& out, const isodoc::VeltoISONodeObject& node);

// A record that another component fills in after the save.
struct DeferredRecord {
    isodoc::VeltoISONodeObject* node;
    std::uint64_t isoPosition;
    std::uint64_t jolietPosition;
};

// One save run.
class VeltoOuputControl {
public:
    VeltoOuputControl(isodoc::VeltoISOControl& doc, NotifyCallback callback, void* userData);

    // Writes bytes at a logical byte position of the output: 0, or 1 when
    // not every byte was written.
    std::uint32_t WriteBytes(std::uint64_t position, const void* data, std::size_t count);
    void AddProgress(std::uint64_t sectors);
    int Notify(int code, std::uintptr_t first = 0, std::uintptr_t second = 0);
    // Copies sectors of the opened image to `to` in the output, a buffer at a time.
    std::uint32_t CopyImageSectors(std::uint32_t from, std::uint32_t to, std::uint32_t sectors);
    // Best-fit sectors from the run's allocator.
    std::uint32_t Allocate(std::uint32_t sectors, std::uint32_t& start, isodoc::AllocBlock** block);
    containers::VeltoFile& Output() { return output ? *output : *document.container; }

    isodoc::VeltoISOControl& document;
    isodoc::VeltoISOMemMgr* allocator;
    std::unique_ptr<isodoc::VeltoISOMemMgr> freshAllocator;
    containers::VeltoFile* output = nullptr;
    NotifyCallback callback;
    void* userData;
    bool rewriteAll = true;
    bool joliet = true;
    bool rockRidge = false;
    bool allocateOnce = false;
    std::uint32_t nameLevel = 0;
    std::uint64_t progress = 0;
    std::uint64_t total = 0;
    std::uint32_t ceSector = 0;
    std::uint32_t ceOffset = 0;
    std::unordered_map<const isodoc::VeltoISONodeObject*, DirectoryPlan> plans;
    std::unordered_map<const isodoc::VeltoISONodeObject*, FilePlacement> files;
    std::vector<std::vector<PathRecord>> isoLevels, jolietLevels;
    std::vector<DeferredRecord> deferred;
    // Where relocated folders go: the root's own "rr_moved" folder, or one
    // made for this run (ownRelocationDir).
    isodoc::VeltoISONodeTree* relocationDir = nullptr;
    std::unique_ptr<isodoc::VeltoISONodeTree> ownRelocationDir;
    // Continuation areas of the opened image that the new records no longer
    // use; given back once every record is built, since a node's entries
    // are read from them for each record it has.
    std::vector<isodoc::AllocBlock*> staleContinuations;
    // Where a save in place wrote the records of nodes read from the image:
    // the nodes take them up once the save is committed.
    struct RecordMove {
        isodoc::VeltoISONodeObject* node;
        std::uint64_t position;
        Bytes head;  // the record's fixed part
        std::size_t length;
    };
    std::vector<RecordMove> recordMoves;
    void CommitRecordMoves();
    // Rock Ridge entries carried over from the opened image, by node.
    std::unordered_map<const isodoc::VeltoISONodeObject*, std::vector<Bytes>> preserved;
    std::unordered_map<std::string, std::uint32_t> allocatedOnce;  // folded source path -> start
    std::vector<std::uint8_t> buffer;  // the one copy buffer of the run
    std::string failedName;            // the node a data error happened on
    // The opened image's system area, and what it points at: sectors of the
    // opened image held at their old place (start -> count) and where the
    // El Torito images went (old start -> new start).
    std::shared_ptr<SystemAreaPlan> systemArea;
    std::map<std::uint32_t, std::uint32_t> pinned;
    std::unordered_map<std::uint32_t, std::uint32_t> bootMoves;
    isodoc::AllocBlock* systemAreaTail = nullptr;
    // The UDF side of a bridge image; null when none is written.
    std::shared_ptr<UdfRun> udf;
    // Set by the caller's Cancel: every later write fails, so the run ends
    // after the chunk in hand.
    const std::atomic<bool>* cancel = nullptr;
    bool Cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }

    // Local files and sectors of the opened image are copied 1 MiB at a
    // time: far fewer page-cache round trips than 128 KiB pieces.
    static constexpr std::size_t kCopyChunk = 512 * 2048;
    // Producers are asked for at most this much at a time.
    static constexpr std::size_t kProducerChunk = 64 * 2048;
};

// The three passes of a save over the tree: directories placed (pre-order,
// so every directory lies before what it holds), file data written, and
// the directories' records written.
std::uint32_t LayOutDirectories(VeltoOuputControl& out, isodoc::VeltoISONodeTree& root);
std::uint32_t WriteFileData(VeltoOuputControl& out, isodoc::VeltoISONodeTree& root);
// Before a save in place, which keeps the image's file data where it is:
// ReadFailed (and notification 2) for the first file whose data the image
// does not hold in full, as when the image was cut short.
std::uint32_t CheckImageData(VeltoOuputControl& out, isodoc::VeltoISONodeTree& root);
// Whether the tree still holds a folder that lost entries it could not read
// when the image was opened: a rewrite would drop them for good. Names the
// first such entry (failedName) and answers FolderNotRead, else 0.
std::uint32_t CheckNothingUnread(VeltoOuputControl& out);
std::uint32_t WriteDirectories(VeltoOuputControl& out, isodoc::VeltoISONodeTree& root, Bytes& isoRoot,
                               Bytes& jolietRoot);

}  // namespace orv::writer
