#pragma once

// Crash safety for saves that rewrite an image in place: before a byte of
// the image's old length is overwritten for the first time, its old
// contents go to a journal beside the image and reach the disk. A save that
// finishes removes the journal; one that was killed or lost power leaves
// it, and the next open puts every saved byte back, so the image is either
// the old one or the new one, never a mix.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace orv::platform {

class HostFile;

class UndoJournal {
public:
    ~UndoJournal();
    UndoJournal(const UndoJournal&) = delete;
    UndoJournal& operator=(const UndoJournal&) = delete;

    // Starts a journal for `target`, open for writing at `targetPath`, and
    // attaches it to the file. Null, with errno's value in *error, when the
    // journal cannot be created.
    static std::unique_ptr<UndoJournal> Begin(const std::string& targetPath, HostFile& target, int* error);

    // Saves the old bytes of [offset, offset + count) that lie within the
    // image's old length and were not saved before. False when they could
    // not be made durable: the write must not happen.
    bool Preserve(std::uint64_t offset, std::uint64_t count);
    // A shortening below the old length is held back until Commit: cutting
    // the old tail could not be undone.
    void DeferTruncate(std::uint64_t length) { m_pendingLength = length; }
    bool HasDeferredTruncate() const { return m_pendingLength != UINT64_MAX; }
    std::uint64_t OldLength() const { return m_oldLength; }
    // The image's handle was closed; later writes come through another one.
    void TargetClosed() { m_target = nullptr; }

    // Every write of the save is done: makes them durable, applies a held
    // back shortening and removes the journal. The target must no longer be
    // written through its old handle.
    bool Commit();
    // The save failed: puts the old bytes back at once.
    bool RollBack();

    const std::string& Path() const { return m_path; }

private:
    UndoJournal() = default;
    bool appendRecord(std::uint64_t offset, std::uint64_t count);

    std::string m_targetPath;
    std::string m_path;
    HostFile* m_target = nullptr;
    std::unique_ptr<HostFile> m_journal;
    std::uint64_t m_oldLength = 0;
    std::uint64_t m_pendingLength = UINT64_MAX;
    std::uint64_t m_journalEnd = 0;
    // Saved ranges of the old image, start -> end.
    std::map<std::uint64_t, std::uint64_t> m_saved;
    bool m_done = false;
};

// The journal that belongs to an image file.
std::string UndoJournalPath(const std::string& targetPath);

// Finishes what an interrupted save left: when a journal lies beside the
// image, its old bytes are written back, the image cut to its old length and
// the journal removed. True when there was nothing to do or the image is
// whole again; false (errno's value in *error) when the image could not be
// restored and must not be read.
bool RecoverInterruptedSave(const std::string& targetPath, int* error = nullptr);

}  // namespace orv::platform
