#pragma once

// Extraction: copying directory and file nodes of a data-image document
// onto the local file system. Names come from the image and are outside
// input: a name that cannot name an entry of the destination folder is
// written under a safe replacement and reported, and links found at the
// destination are never followed. Every file is written under a hidden
// part name and renamed into place once complete, so a file under its real
// name is always whole. A file whose data cannot be read is reported and
// the run goes on; a destination that fails ends it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "isodoc/EditOperations.h"
#include "isodoc/VeltoISONode.h"

namespace orv::platform {
class HostFolder;
}

namespace orv::jobs {

// Bytes moved per chunk: 512 sectors, 1 MiB, so large files move in few
// page-cache round trips. Producers are asked for at most 64 sectors.
inline constexpr std::uint32_t kExtractChunkSectors = 512;
inline constexpr std::uint32_t kExtractChunkBytes = kExtractChunkSectors * 2048;
inline constexpr std::uint32_t kProducerChunkBytes = 64 * 2048;

// Answers of the overwrite query (the buttons of the query window).
// The same five answers as the editing commands' overwrite question.
using OverwriteAnswer = isodoc::OverwriteAnswer;

// Called with 0 when a node starts and with its bytes done after every chunk.
using ExtractProgress = void (*)(void* context, const isodoc::VeltoISONodeObject* node, std::uint64_t bytesDone);
// Asked when a file of the same name exists at the destination.
using OverwriteQuery = OverwriteAnswer (*)(void* context, const isodoc::VeltoISONodeObject* node,
                                           const std::string& targetPath);

// A name of the image written under another name.
struct RenamedEntry {
    std::string imagePath;  // "\A\B" as the node path gives it
    std::string usedName;   // what was created in the destination
};

// A node the run could not extract, or left out on purpose.
struct ExtractDiagnostic {
    std::string imagePath;  // "\A\B" as the node path gives it
    std::string reason;
    std::uint32_t code = 0;  // the failure's result code; 0 for a node left out
};

// POSIX file types of Rock Ridge "PX" modes (the node's `posixMode`).
inline constexpr std::uint32_t kPosixTypeMask = 0170000;
inline constexpr std::uint32_t kPosixFifo = 0010000;
inline constexpr std::uint32_t kPosixCharDevice = 0020000;
inline constexpr std::uint32_t kPosixDirectory = 0040000;
inline constexpr std::uint32_t kPosixBlockDevice = 0060000;
inline constexpr std::uint32_t kPosixRegular = 0100000;
inline constexpr std::uint32_t kPosixLink = 0120000;
inline constexpr std::uint32_t kPosixSocket = 0140000;

// One extraction run: the options, the cancel byte it watches, the one copy
// buffer and what the run reported. Used by one worker thread; only the
// cancel byte may be set from another thread.
class ExtractRun {
public:
    explicit ExtractRun(bool overwrite = false) : overwrite(overwrite) {}

    bool overwrite;
    ExtractProgress progress = nullptr;
    void* progressContext = nullptr;
    // When set, asked for each existing file instead of applying `overwrite`.
    OverwriteQuery askOverwrite = nullptr;
    void* askContext = nullptr;
    // The cancel byte: the run's own unless the caller points it at the
    // document's flag.
    std::atomic<std::uint8_t> ownCancel {0};
    std::atomic<std::uint8_t>* cancel = &ownCancel;

    std::vector<RenamedEntry> renamed;
    // Failures and nodes left out (devices, FIFOs, sockets), in order.
    std::vector<ExtractDiagnostic> diagnostics;
    std::uint64_t filesWritten = 0;
    std::uint64_t filesSkipped = 0;
    std::uint64_t linksWritten = 0;

    bool Cancelled() const { return cancel->load(std::memory_order_relaxed) != 0; }
    void Cancel() { cancel->store(1, std::memory_order_relaxed); }

    // Internal state of the run.
    enum class Sticky { Ask, AllYes, AllNo };
    Sticky sticky = Sticky::Ask;
    std::vector<std::uint8_t>& buffer();
    // Set when the destination failed: the run ends there.
    bool stopped = false;
    // Set while a file's data is written when a write fails.
    bool writeFailed = false;
    // The process's file-creation mask, read once per run.
    std::uint32_t umask();

private:
    std::vector<std::uint8_t> m_buffer;
    std::uint32_t m_umask = UINT32_MAX;
};

// The name a node gets in the destination: its long name when that is a
// plain entry name, else a replacement ("/" and NUL become "_", an empty
// name "_", "." "_." and ".." "_..").
std::string SafeEntryName(const std::string& name);

// The name a node is written under in the destination: SafeEntryName,
// shortened (extension kept, unique among its siblings) when it is longer
// than the host's file systems allow.
std::string LocalEntryName(const isodoc::VeltoISONodeObject& node);

// The POSIX type bits of a node, 0 when unknown.
inline std::uint32_t PosixType(const isodoc::VeltoISONodeObject& node) { return node.posixMode & kPosixTypeMask; }
// The target of a Rock Ridge symbolic link read from the image ("" when
// the node is no link or its "SL" entries cannot be read).
std::string LinkTarget(const isodoc::VeltoISONodeObject& node);

// Copies a node (a directory with its subtree, or a file) into the folder
// `destination`; the root's contents go straight into it. 0 on success, on
// a skipped file and on cancel; else a result code. Files that cannot be
// read are reported in the run's diagnostics and the rest goes on; the
// answer is then the first such file's code.
std::uint32_t Extract(isodoc::VeltoISONodeObject& node, const std::string& destination, ExtractRun& run);
std::uint32_t Extract(isodoc::VeltoISONodeObject& node, platform::HostFolder& destination, ExtractRun& run);

// Extracts every node of the list in order, stopping at the first failure
// of the destination or on cancel; the result of the first failed node (0
// when none failed or the run was cancelled). The cancel byte is cleared
// first.
std::uint32_t RunExtraction(std::span<isodoc::VeltoISONodeObject* const> nodes, const std::string& destination,
                            ExtractRun& run);

// The node's recording date as seconds since 1970 (UTC), using the GMT
// offset of its directory record when it was read from an image.
std::int64_t NodeTimeUtc(const isodoc::VeltoISONodeObject& node);

}  // namespace orv::jobs
