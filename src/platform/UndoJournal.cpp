#include "platform/UndoJournal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/HostFile.h"

namespace orv::platform {

namespace {

// Journal layout, little-endian: a 32-byte header (magic, the image's old
// length), then records of a 24-byte head (magic, offset, length, CRC-32 of
// offset, length and data) followed by the data. A record whose bytes are
// not all there or whose CRC fails was never followed by its image write.
constexpr char kHeaderMagic[8] = {'O', 'R', 'V', 'U', 'N', 'D', 'O', '1'};
constexpr char kRecordMagic[8] = {'O', 'R', 'V', 'R', 'E', 'C', '0', '1'};
// Closes the records once every new byte is on disk: from then on the save
// stands, and an interrupted commit is finished rather than undone (the old
// tail may already be cut). Same head, with the image's final length
// (UINT64_MAX: unchanged) in the offset field and no data.
constexpr char kCommitMagic[8] = {'O', 'R', 'V', 'D', 'O', 'N', 'E', '1'};
constexpr std::size_t kHeaderBytes = 32;
constexpr std::size_t kRecordHeadBytes = 24;
constexpr std::uint64_t kPiece = std::uint64_t{1} << 20;

const std::array<std::uint32_t, 256>& crcTable() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t {};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t n) {
    const auto& t = crcTable();
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) crc = t[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void put64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t get64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t(p[i]) << (8 * i);
    return v;
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(p[i]) << (8 * i);
    return v;
}

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A new name or a removal is durable only once its folder is synced.
bool syncFolder(const std::string& path) {
    int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool removeJournal(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
    return syncFolder(path);
}

// A process-owned lock over the whole journal, without waiting. The saving
// process holds it for writing; the lock of a killed one is gone.
bool lockJournal(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_SETLK, &lock) == 0;
}

void setError(int* error, int value) {
    if (error) *error = value;
}

}  // namespace

std::string UndoJournalPath(const std::string& targetPath) {
    auto slash = targetPath.rfind('/');
    std::string folder = slash == std::string::npos ? "" : targetPath.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? targetPath : targetPath.substr(slash + 1);
    return folder + "." + base + ".orvanta-undo";
}

UndoJournal::~UndoJournal() {
    if (!m_done) RollBack();
}

std::unique_ptr<UndoJournal> UndoJournal::Begin(const std::string& targetPath, HostFile& target, int* error) {
    std::unique_ptr<UndoJournal> j(new UndoJournal());
    j->m_targetPath = targetPath;
    j->m_path = UndoJournalPath(targetPath);
    j->m_target = &target;
    j->m_oldLength = target.length();
    if (j->m_oldLength == UINT64_MAX) {
        setError(error, errno ? errno : EIO);
        j->m_done = true;
        return nullptr;
    }
    j->m_journal = CreateHostFileExclusive(j->m_path);
    if (!j->m_journal) {
        setError(error, errno ? errno : EIO);
        j->m_done = true;
        return nullptr;
    }
    // Held while the save runs: another process must not undo a live save.
    lockJournal(j->m_journal->descriptor(), F_WRLCK);
    std::uint8_t header[kHeaderBytes] {};
    std::memcpy(header, kHeaderMagic, 8);
    put64(header + 8, j->m_oldLength);
    put32(header + 16, crc32(0, header, 16));
    // The journal must be on disk, by name, before the image changes.
    if (j->m_journal->writeAt(0, header, kHeaderBytes) != kHeaderBytes || !j->m_journal->sync() ||
        !syncFolder(j->m_path)) {
        setError(error, errno ? errno : EIO);
        j->m_journal.reset();
        removeJournal(j->m_path);
        j->m_done = true;
        return nullptr;
    }
    j->m_journalEnd = kHeaderBytes;
    target.attachJournal(j.get());
    return j;
}

bool UndoJournal::appendRecord(std::uint64_t offset, std::uint64_t count) {
    std::vector<std::uint8_t> buffer(kRecordHeadBytes + std::min(count, kPiece));
    for (std::uint64_t done = 0; done < count;) {
        std::uint32_t n = static_cast<std::uint32_t>(std::min(count - done, kPiece));
        std::uint8_t* head = buffer.data();
        std::uint8_t* data = head + kRecordHeadBytes;
        if (m_target->readAt(offset + done, data, n) != n) return false;
        std::memcpy(head, kRecordMagic, 8);
        put64(head + 8, offset + done);
        put32(head + 16, n);
        std::uint32_t crc = crc32(0, head + 8, 12);
        put32(head + 20, crc32(crc, data, n));
        std::size_t total = kRecordHeadBytes + n;
        if (m_journal->writeAt(m_journalEnd, head, total) != total) return false;
        m_journalEnd += total;
        done += n;
    }
    return true;
}

bool UndoJournal::Preserve(std::uint64_t offset, std::uint64_t count) {
    if (m_done || !m_journal || !m_target) return false;
    // Bytes written after a held-back shortening lengthen the kept part.
    if (m_pendingLength != UINT64_MAX && offset + count > m_pendingLength) m_pendingLength = offset + count;
    std::uint64_t end = std::min(offset + count, m_oldLength);
    if (offset >= end) return true;
    // The parts of [offset, end) not saved yet, between saved ranges.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;
    std::uint64_t at = offset;
    auto it = m_saved.upper_bound(at);
    if (it != m_saved.begin()) {
        auto prev = std::prev(it);
        if (prev->second > at) at = prev->second;
    }
    for (; at < end; ++it) {
        std::uint64_t next = (it == m_saved.end()) ? end : std::min(it->first, end);
        if (next > at) gaps.emplace_back(at, next);
        if (it == m_saved.end()) break;
        at = std::max(at, it->second);
    }
    if (gaps.empty()) return true;
    for (auto [from, to] : gaps) {
        if (!appendRecord(from, to - from)) return false;
    }
    if (!m_journal->sync()) return false;
    for (auto [from, to] : gaps) {
        // Merge with touching neighbours so the map stays small.
        std::uint64_t s = from, e = to;
        auto next = m_saved.lower_bound(s);
        if (next != m_saved.begin()) {
            auto prev = std::prev(next);
            if (prev->second == s) {
                s = prev->first;
                m_saved.erase(prev);
            }
        }
        next = m_saved.find(e);
        if (next != m_saved.end()) {
            e = next->second;
            m_saved.erase(next);
        }
        m_saved[s] = e;
    }
    return true;
}

bool UndoJournal::Commit() {
    if (m_done) return false;
    if (m_target) m_target->attachJournal(nullptr);
    m_target = nullptr;
    auto target = OpenHostFile(m_targetPath, "rb+");
    if (!target || !target->sync()) return false;
    std::uint8_t head[kRecordHeadBytes] {};
    std::memcpy(head, kCommitMagic, 8);
    put64(head + 8, m_pendingLength);
    put32(head + 20, crc32(0, head + 8, 12));
    if (m_journal->writeAt(m_journalEnd, head, kRecordHeadBytes) != kRecordHeadBytes || !m_journal->sync())
        return false;
    // The save stands; what is left is finished by the next open if it
    // fails here.
    m_done = true;
    m_journal.reset();
    if (m_pendingLength != UINT64_MAX) {
        if (!target->truncate(m_pendingLength) || !target->sync()) return true;
    }
    if (!target->close()) return true;
    removeJournal(m_path);
    return true;
}

bool UndoJournal::RollBack() {
    if (m_done) return true;
    m_done = true;
    if (m_target) m_target->attachJournal(nullptr);
    m_target = nullptr;
    // Drop whatever a failed commit may have appended after the last whole
    // record, so the save is undone and not taken as finished.
    if (m_journal && (!m_journal->truncate(m_journalEnd) || !m_journal->sync())) return false;
    m_journal.reset();
    return RecoverInterruptedSave(m_targetPath);
}

bool RecoverInterruptedSave(const std::string& targetPath, int* error) {
    const std::string path = UndoJournalPath(targetPath);
    errno = 0;
    auto journal = OpenHostFile(path, "rb");
    if (!journal) {
        if (errno == ENOENT) return true;
        // Something that is no journal (a folder) stands there: the image's
        // state is unknown.
        setError(error, errno ? errno : EISDIR);
        return false;
    }
    // A save that is still running holds the journal: its image is not
    // whole yet and must not be read or restored under it.
    if (!lockJournal(journal->descriptor(), F_RDLCK)) {
        setError(error, EBUSY);
        return false;
    }
    std::uint8_t header[kHeaderBytes] {};
    const bool headerOk = journal->readAt(0, header, kHeaderBytes) == kHeaderBytes &&
                          std::memcmp(header, kHeaderMagic, 8) == 0 && get32(header + 16) == crc32(0, header, 16);
    // Without a whole header the image was never touched.
    if (!headerOk) {
        journal.reset();
        if (!removeJournal(path)) {
            setError(error, errno);
            return false;
        }
        return true;
    }
    const std::uint64_t oldLength = get64(header + 8);
    // First the whole records, up to a torn one or the commit mark.
    struct Record {
        std::uint64_t at, offset;
        std::uint32_t n;
    };
    std::vector<Record> records;
    std::vector<std::uint8_t> data;
    bool committed = false;
    std::uint64_t finalLength = UINT64_MAX;
    for (std::uint64_t at = kHeaderBytes;;) {
        std::uint8_t head[kRecordHeadBytes];
        if (journal->readAt(at, head, kRecordHeadBytes) != kRecordHeadBytes) break;
        if (std::memcmp(head, kCommitMagic, 8) == 0) {
            committed = crc32(0, head + 8, 12) == get32(head + 20);
            finalLength = get64(head + 8);
            break;
        }
        if (std::memcmp(head, kRecordMagic, 8) != 0) break;
        std::uint64_t offset = get64(head + 8);
        std::uint32_t n = get32(head + 16);
        if (n > kPiece || offset > oldLength || n > oldLength - offset) break;
        data.resize(n);
        if (journal->readAt(at + kRecordHeadBytes, data.data(), n) != n) break;
        if (crc32(crc32(0, head + 8, 12), data.data(), n) != get32(head + 20)) break;
        records.push_back({at + kRecordHeadBytes, offset, n});
        at += kRecordHeadBytes + n;
    }
    auto target = OpenHostFile(targetPath, "rb+");
    if (!target) {
        setError(error, errno ? errno : EACCES);
        return false;
    }
    // A committed save is finished: only its shortening may be missing.
    std::uint64_t length = committed ? finalLength : oldLength;
    if (!committed) {
        for (const Record& r : records) {
            data.resize(r.n);
            if (journal->readAt(r.at, data.data(), r.n) != r.n || target->writeAt(r.offset, data.data(), r.n) != r.n) {
                setError(error, errno ? errno : EIO);
                return false;
            }
        }
    }
    if ((length != UINT64_MAX && !target->truncate(length)) || !target->sync() || !target->close()) {
        setError(error, errno ? errno : EIO);
        return false;
    }
    journal.reset();
    if (!removeJournal(path)) {
        setError(error, errno);
        return false;
    }
    return true;
}

}  // namespace orv::platform
