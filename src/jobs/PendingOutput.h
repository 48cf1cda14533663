#pragma once

#include <cerrno>
#include <memory>
#include <string>

#include "platform/HostDir.h"
#include "platform/HostFile.h"
#include "platform/HostFolder.h"

namespace orv::jobs {

inline constexpr const char* kPartPrefix = ".orvanta-part-";

// An output file written under a part name beside its final name and
// renamed only when the job has finished; removed otherwise.
class PendingOutput {
public:
    ~PendingOutput() { discard(); }

    bool create(const std::string& path) {
        std::string dir = platform::HostDirName(path);
        m_name = platform::HostBaseName(path);
        m_error = 0;
        m_folder = platform::HostFolder::Open(dir.empty() ? "." : dir);
        if (!m_folder) m_error = errno;
        if (!m_folder || !platform::IsPlainHostName(m_name)) return false;
        if (m_folder->kindOf(m_name) == platform::HostEntryKind::Folder) {
            m_error = EISDIR;
            return false;
        }
        m_file = m_folder->createTempFile(kPartPrefix, m_partName);
        if (!m_file) m_error = errno;
        return m_file != nullptr;
    }
    // The system's error number of a failed create (0 when none was told).
    int error() const { return m_error; }
    platform::HostFile& file() { return *m_file; }
    bool close() { return m_file->close(); }
    bool commit() {
        if (!m_folder->renameEntry(m_partName, m_name)) return false;
        m_partName.clear();
        return true;
    }
    // Takes back a committed output (when its companion could not be placed).
    void removeCommitted() { m_folder->removeFile(m_name); }
    // Moves a file at the final name whose content is not `text` aside,
    // under a part name that a signal removes too. False when it cannot.
    bool setAsideUnlike(const std::string& text) {
        const auto kind = m_folder->kindOf(m_name);
        if (kind != platform::HostEntryKind::File && kind != platform::HostEntryKind::Link) return true;
        if (hasContent(text)) return true;
        if (!m_folder->createTempFile(kPartPrefix, m_asideName)) return false;
        if (m_folder->renameEntry(m_name, m_asideName)) return true;
        m_folder->removeFile(m_asideName);
        m_asideName.clear();
        return false;
    }
    // Puts the file set aside back (keep) or drops it.
    void endAside(bool keep) {
        if (m_asideName.empty()) return;
        if (!keep || !m_folder->renameEntry(m_asideName, m_name, false)) m_folder->removeFile(m_asideName);
        m_asideName.clear();
    }
    void discard() {
        if (m_file) m_file->close();
        if (m_folder && !m_partName.empty()) m_folder->removeFile(m_partName);
        m_partName.clear();
        if (m_folder) endAside(true);
    }

private:
    bool hasContent(const std::string& text) const {
        auto old = platform::OpenHostFile(m_folder->pathOf(m_name), "rb");
        if (!old || old->length() != text.size()) return false;
        std::string bytes(text.size(), '\0');
        return old->readAt(0, bytes.data(), bytes.size()) == bytes.size() && bytes == text;
    }

    std::unique_ptr<platform::HostFolder> m_folder;
    std::unique_ptr<platform::HostFile> m_file;
    std::string m_name, m_partName, m_asideName;
    int m_error = 0;
};

}  // namespace orv::jobs
