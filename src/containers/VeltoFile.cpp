#include "containers/VeltoFile.h"

#include <strings.h>

#include "platform/UndoJournal.h"

namespace orv::containers {

VeltoFile::~VeltoFile() { closeHost(); }

bool VeltoFile::openHost(const std::string& fileName, std::string_view mode) {
    // A save of this file that was killed is undone first: the image is
    // never read or written half old, half new.
    saveNotUndone = !platform::RecoverInterruptedSave(fileName);
    if (saveNotUndone) {
        m_host.reset();
        m_hostWritable = false;
        return false;
    }
    m_host = platform::OpenHostImageFile(fileName, mode);
    m_hostWritable = m_host && ::strncasecmp(mode.data(), "rb", mode.size()) != 0;
    return m_host != nullptr;
}

bool VeltoFile::closeHost() {
    bool ok = true;
    if (m_host) ok = m_host->close();
    m_host.reset();
    m_hostWritable = false;
    size = 0;
    return ok;
}

bool VeltoFile::Open(const std::string& fileName, std::string_view mode) {
    Close();
    cancelled = false;
    if (!openHost(fileName, mode)) return false;
    std::uint64_t len = m_host->length();
    if (len == UINT64_MAX) {
        closeHost();
        return false;
    }
    size = len;
    m_host->seek(0);
    return true;
}

std::uint32_t VeltoFile::Read(void* buffer, std::uint32_t count) {
    return m_host ? static_cast<std::uint32_t>(m_host->read(buffer, count)) : 0;
}

std::uint32_t VeltoFile::Write(const void* buffer, std::uint32_t count) {
    return (m_host && m_hostWritable) ? static_cast<std::uint32_t>(m_host->write(buffer, count)) : 0;
}

int VeltoFile::Seek(std::int64_t offset, int origin) {
    if (!m_host) return -1;
    std::int64_t base;
    switch (origin) {
        case 0: base = 0; break;
        case 1: base = static_cast<std::int64_t>(m_host->tell()); break;
        case 2: base = static_cast<std::int64_t>(m_host->length()); break;
        default: return -1;
    }
    if (offset < 0 && -offset > base) return -1;
    m_host->seek(static_cast<std::uint64_t>(base + offset));
    return 0;
}

std::uint64_t VeltoFile::Tell() { return m_host ? m_host->tell() : 0; }

bool VeltoFile::Close() { return closeHost(); }

std::size_t VeltoFile::WriteFromHost(platform::HostFile&, std::uint64_t, std::uint64_t, std::size_t) {
    return SIZE_MAX;
}

std::size_t VeltoFile::CopyToHost(std::uint64_t, platform::HostFile&, std::uint64_t, std::size_t) {
    return SIZE_MAX;
}

bool VeltoFile::Create(const std::string& fileName) {
    Close();
    if (!openHost(fileName, "wb")) return false;
    size = 0;
    return true;
}

}  // namespace orv::containers
