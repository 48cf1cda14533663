/*
 * Wraps one host file with a current position and a cached size, and routes reads and writes
 * either through that position or to explicit offsets. Every call first checks for an open handle
 * and, without one, returns 0 or does nothing. Open always closes the previous handle and undoes a
 * killed save before reading the file.
 */
#include "diskimage/VeltoDIRawFile.h"

#include "platform/UndoJournal.h"

namespace orv::diskimage {

bool VeltoDIRawFile::Open(const std::string& fileName, std::string_view mode) {
    Close();
    // A killed save of this image is undone before anything reads it.
    saveNotUndone = !platform::RecoverInterruptedSave(fileName);
    if (saveNotUndone) return false;
    m_handle = platform::OpenHostImageFile(fileName, mode);
    if (!m_handle) return false;
    std::uint64_t length = m_handle->length();
    // A length of UINT64_MAX is stored as size 0.
    size = length == UINT64_MAX ? 0 : length;
    m_handle->seek(0);
    return true;
}

// Creating goes through Open, so the undo step for an interrupted save runs here too.
bool VeltoDIRawFile::Create(const std::string& fileName) { return Open(fileName, "wb"); }

std::size_t VeltoDIRawFile::Read(void* buffer, std::size_t count) {
    return m_handle ? m_handle->read(buffer, count) : 0;
}

std::size_t VeltoDIRawFile::Write(const void* buffer, std::size_t count) {
    return m_handle ? m_handle->write(buffer, count) : 0;
}

void VeltoDIRawFile::Seek(std::int64_t offset, int origin) {
    if (!m_handle) return;
    std::int64_t base = 0;
    // Any origin other than 1 or 2 counts from the start.
    if (origin == 1) base = static_cast<std::int64_t>(m_handle->tell());
    else if (origin == 2) base = static_cast<std::int64_t>(m_handle->length());
    std::int64_t to = base + offset;
    // A target before the start is clamped to 0: at position 100, Seek(-200, 1) lands at 0.
    m_handle->seek(to < 0 ? 0 : static_cast<std::uint64_t>(to));
}

std::uint64_t VeltoDIRawFile::Tell() const { return m_handle ? m_handle->tell() : 0; }

void VeltoDIRawFile::Close() {
    if (m_handle) m_handle->close();
    m_handle.reset();
    // Size is zeroed, so a closed file reports size 0.
    size = 0;
}

std::size_t VeltoDIRawFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
    return m_handle ? m_handle->readAt(offset, buffer, count) : 0;
}

std::size_t VeltoDIRawFile::WriteAt(std::uint64_t offset, const void* buffer, std::size_t count) {
    return m_handle ? m_handle->writeAt(offset, buffer, count) : 0;
}

}  // namespace orv::diskimage
