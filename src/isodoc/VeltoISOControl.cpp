#include "isodoc/VeltoISOControl.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "containers/ImageFactory.h"
#include "isodoc/Iso9660.h"
#include "isodoc/IsoNames.h"
#include "isodoc/ResultCodes.h"
#include "isodoc/RockRidge.h"
#include "isodoc/UdfTree.h"
#include "orvanta/Version.h"
#include "platform/HostSystem.h"

namespace orv::isodoc {

// ---- background release of deleted directories ----

void BackgroundReleaser::Post(std::unique_ptr<VeltoISONodeObject> subtree) {
    std::lock_guard lock(m_lock);
    m_queue.push_back(std::move(subtree));
    if (!m_working) {
        // The last worker found the queue empty and left the lock for good.
        if (m_thread.joinable()) m_thread.join();
        m_thread = std::thread([this] { run(); });
        m_working = true;
    }
    m_wake.notify_one();
}

void BackgroundReleaser::run() {
    std::unique_lock lock(m_lock);
    while (!m_queue.empty()) {
        std::unique_ptr<VeltoISONodeObject> next = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = true;
        lock.unlock();
        next->Release();
        next.reset();
        lock.lock();
        m_busy = false;
    }
    m_working = false;
    m_idle.notify_all();
}

void BackgroundReleaser::Drain() {
    std::thread done;
    {
        std::unique_lock lock(m_lock);
        m_idle.wait(lock, [this] { return m_queue.empty() && !m_busy; });
        done = std::move(m_thread);
    }
    if (done.joinable()) done.join();
}

// ---- descriptor texts ----

std::string VolumeFieldText(const VolumeTexts& texts, VolumeField field, bool joliet) {
    const std::string& raw = texts[static_cast<std::size_t>(field)];
    std::string text;
    if (joliet) {
        std::size_t n = 0;
        while (n + 1 < raw.size() && (raw[n] || raw[n + 1])) n += 2;
        text = iso::Ucs2BeToUtf8({reinterpret_cast<const std::uint8_t*>(raw.data()), n});
    } else {
        text = raw.substr(0, raw.find('\0'));
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::uint32_t DescriptorChecksum(std::span<const std::uint8_t> d) {
    std::uint8_t sum[4] = {};
    for (std::size_t i = 0; i < d.size(); ++i) sum[(2047 - i) % 4] = static_cast<std::uint8_t>(sum[(2047 - i) % 4] + d[i]);
    return std::uint32_t(sum[0]) | std::uint32_t(sum[1]) << 8 | std::uint32_t(sum[2]) << 16 | std::uint32_t(sum[3]) << 24;
}

// ---- the document ----

VeltoISOControl::VeltoISOControl() { reset(); }

VeltoISOControl::~VeltoISOControl() { Close(); }

void VeltoISOControl::reset() {
    modified = false;
    rawOutput = false;
    rockRidgeInUse = rockRidgeFound = false;
    suspSkip = 0;
    root.reset();
    container.reset();
    imageFileName.clear();
    volumeLabel.clear();
    sectorSize = 2048;
    sectorMask = 2047;
    jolietFlag = 0;
    m_usedSectors = 16;
    allocator.Reset();
    primaryDescriptorSector = bootRecordSector = supplementaryDescriptorSector = terminatorSector = 0;
    primarySerial = jolietSerial = 0;
    volumeSpaceSize = 0;
    for (std::size_t i = 0; i < kVolumeFields.size(); ++i) {
        primaryTexts[i].assign(kVolumeFields[i].length, '\0');
        jolietTexts[i].assign(kVolumeFields[i].length, '\0');
    }
    interchangeLevel = 0;
    jolietForSaving = 0;
    boot = BootState {};
    saveSettings = SaveSettings {};
    savedSize = 0;
    diagnostics.clear();
    unreadCount = 0;
    rootRecord.clear();
    m_extentBuffers = {};
    m_visitedDirectories.clear();
    udfRevision = 0;
    imageHasUdf = false;
    udfFiles.clear();
}

std::uint32_t VeltoISOControl::Close() {
    // Deleted directories still being released touch the allocator and the
    // counters that the reset below clears.
    m_releaser.Drain();
    root.reset();
    if (container) container->Close();
    reset();
    return 0;
}

std::uint32_t VeltoISOControl::AddUsedSectors(std::int64_t n) {
    std::int64_t cur = m_usedSectors.load();
    for (;;) {
        std::int64_t next = cur + n;
        if (next > std::int64_t(allocator.Capacity())) return code(Result::NoSpace);
        if (next < 0) next = 0;
        if (m_usedSectors.compare_exchange_weak(cur, next)) return 0;
    }
}

std::uint32_t VeltoISOControl::AddUsedBytes(std::int64_t bytes) {
    std::uint64_t mag = bytes < 0 ? std::uint64_t(-bytes) : std::uint64_t(bytes);
    auto sectors = static_cast<std::int64_t>((mag + 2047) / 2048);
    return AddUsedSectors(bytes < 0 ? -sectors : sectors);
}

std::uint64_t VeltoISOControl::imageSectors() const { return container ? container->size / 2048 : 0; }

bool VeltoISOControl::enterDirectory(std::uint32_t lba) { return m_visitedDirectories.insert(lba).second; }

std::uint32_t VeltoISOControl::ReadSectorsInto(std::uint32_t lba, std::uint32_t count, std::uint8_t* buffer) {
    if (!root) return code(Result::NoFileOpen);
    if (!container) return code(Result::CantOpenFile);
    const std::uint64_t bytes = std::uint64_t(count) * 2048;
    if (container->Seek(static_cast<std::int64_t>(std::uint64_t(lba) * 2048), 0) != 0) return code(Result::ReadFailed);
    std::uint64_t done = 0;
    while (done < bytes) {
        auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes - done, 1u << 30));
        std::uint32_t n = container->Read(buffer + done, piece);
        done += n;
        if (n < piece) return code(Result::ReadFailed);
    }
    return 0;
}

std::uint32_t VeltoISOControl::ReadSectors(std::uint32_t lba, std::uint32_t count, std::vector<std::uint8_t>& out) {
    out.clear();
    if (!root) return code(Result::NoFileOpen);
    if (!container) return code(Result::CantOpenFile);
    // Never allocate more than the image can deliver.
    if (std::uint64_t(lba) + count > imageSectors()) return code(Result::ReadFailed);
    out.resize(std::size_t(count) * 2048);
    std::uint32_t rc = ReadSectorsInto(lba, count, out.data());
    if (rc) out.clear();
    return rc;
}

std::uint32_t VeltoISOControl::ReadExtent(std::uint32_t lba, std::uint32_t count, int depth,
                                         std::span<const std::uint8_t>& out) {
    out = {};
    if (!root) return code(Result::NoFileOpen);
    if (!container) return code(Result::CantOpenFile);
    if (std::uint64_t(lba) + count > imageSectors() || depth < 0) return code(Result::ReadFailed);
    if (m_extentBuffers.size() <= std::size_t(depth)) m_extentBuffers.resize(std::size_t(depth) + 1);
    std::vector<std::uint8_t>& buffer = m_extentBuffers[std::size_t(depth)];
    const std::size_t bytes = std::size_t(count) * 2048;
    if (buffer.size() < bytes) buffer.resize(bytes);
    if (std::uint32_t rc = ReadSectorsInto(lba, count, buffer.data())) return rc;
    out = std::span<const std::uint8_t>(buffer.data(), bytes);
    return 0;
}

std::uint32_t VeltoISOControl::Open(const std::string& fileName, bool forceGeneric,
                                    containers::SessionCallback sessionCallback, void* context) {
    if (root || container) Close();
    std::uint32_t rc;
    try {
        rc = openImage(fileName, forceGeneric, sessionCallback, context);
    } catch (const std::bad_alloc&) {
        // A hostile image (millions of entries in one folder) must fail, not end the process.
        rc = code(Result::NoMemory);
    }
    if (rc) {
        std::vector<std::string> keep = std::move(diagnostics);
        Close();
        diagnostics = std::move(keep);
        return rc;
    }
    modified = false;
    return 0;
}

}  // namespace orv::isodoc
