#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "containers/VeltoFile.h"
#include "isodoc/VeltoISOControl.h"
#include "writer/Records.h"

namespace orv::writer {

class VeltoOuputControl;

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

// What a directory being written keeps while its children are written.
struct DirectoryContext {
    std::size_t dotRecordLength = 0;    // its "." record, which its children's ".." copy
    std::uint32_t isoIndex = 0;         // in its ISO path-table level
    std::uint32_t jolietIndex = 0;
    int depth = 0;
    std::vector<std::uint64_t> isoDotDot;     // byte positions of the children's ".." records
    std::vector<std::uint64_t> jolietDotDot;
};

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
    std::vector<DirectoryContext> contexts;
    std::vector<std::vector<PathRecord>> isoLevels, jolietLevels;
    std::vector<DeferredRecord> deferred;
    std::unordered_map<std::string, std::uint32_t> allocatedOnce;  // folded source path -> start
    std::vector<std::uint8_t> buffer;  // the one copy buffer of the run
    std::string failedName;            // the node a data error happened on

    static constexpr std::size_t kCopyChunk = 64 * 2048;
};

// Writes a node and fills its directory records: a directory with its whole
// subtree, a file with its data. The identifiers are the ones its parent
// chose (unique in the directory); a record slot may be null when that
// tree is not written.
std::uint32_t WriteEntry(VeltoOuputControl& out, isodoc::VeltoISONodeObject& node, const std::string& isoId,
                         const std::string& jolietId, Bytes* isoRecord, Bytes* jolietRecord);

}  // namespace orv::writer
