// The Video CD image: the ISO part written raw with its track records
// patched, the map of every sector, and the sectors read for an image file
// or for a burner.
#include "vcd/VeltoVCDControl.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "containers/RawSector.h"
#include "containers/VeltoBINFile.h"
#include "isodoc/ResultCodes.h"
#include "platform/HostDir.h"
#include "platform/HostSystem.h"
#include "vcd/VeltoTrackMpegFile.h"
#include "writer/ImageWriter.h"
#include "writer/Records.h"

namespace orv::vcd {

// ---- image preparation ----

int TVeltoVCDControl::passNotify(writer::VeltoOuputControl*, void* user, int code, std::uintptr_t first,
                                 std::uintptr_t second) {
    auto* doc = static_cast<TVeltoVCDControl*>(user);
    switch (code) {
        case writer::kNotifyProgress:
            doc->report(doc->m_finalPass ? kVcdProgressIsoWrite : kVcdProgressIsoLayout, second, first);
            break;
        case writer::kNotifyItemStarted:
            if (doc->m_finalPass) {
                const auto* node = reinterpret_cast<const isodoc::VeltoISONodeObject*>(first);
                const std::string text = node ? "Saving " + node->name : std::string("Generating Path table ...");
                doc->report(kVcdProgressText, 0, reinterpret_cast<std::uintptr_t>(text.c_str()));
            }
            break;
        case writer::kNotifyLayoutFinished:
            if (doc->m_finalPass) doc->patchTrackRecords(*reinterpret_cast<writer::VeltoOuputControl*>(first));
            break;
        default: break;
    }
    return 0;
}

void TVeltoVCDControl::patchTrackRecords(writer::VeltoOuputControl& out) {
    for (const writer::DeferredRecord& d : out.deferred) {
        auto* track = dynamic_cast<VeltoISOVCDNodeFile*>(d.node);
        auto* file = dynamic_cast<isodoc::VeltoISONodeFile*>(d.node);
        if (!track && file && file->producer == &TVeltoVCDControl::Produce) {
            const char* key = static_cast<const char*>(file->producerContext);
            const std::uint32_t sector = FixedSectorOf(key);
            if (!sector) continue;
            VcdBytes bytes = buildFile(key);
            bytes.resize(static_cast<std::size_t>(file->size), 0);
            std::uint8_t both[8];
            writer::PutBoth32(both, sector);
            if (out.WriteBytes(std::uint64_t{sector} * 2048, bytes.data(), bytes.size()) ||
                out.WriteBytes(d.isoPosition + 2, both, sizeof both))
                m_patchFailed = true;
            writer::PutBoth32(both, static_cast<std::uint32_t>(bytes.size()));
            if (out.WriteBytes(d.isoPosition + 10, both, sizeof both)) m_patchFailed = true;
            continue;
        }
        if (!track || !track->Source()) continue;
        const TVeltoMPEGSource& s = *track->Source();
        std::uint8_t both[8];
        // The file covers the front margin and the packs; the rear margin lies outside it.
        writer::PutBoth32(both, s.startSector + isoSectors);
        if (out.WriteBytes(d.isoPosition + 2, both, sizeof both)) m_patchFailed = true;
        writer::PutBoth32(both, (s.packCount + frontMargin) * 2048u);
        if (out.WriteBytes(d.isoPosition + 10, both, sizeof both)) m_patchFailed = true;
        // The XA entry names the track's file number, as its sectors'
        // subheaders do. The identifier "AVSEQnn.DAT;1" puts it at byte 33 +
        // 13 + 8 of the record.
        const std::string& id = out.nameLevel == 0 ? track->shortName : track->name;
        if (id.size() == 11 && ::strncasecmp(id.data(), "AVSEQ", 5) == 0) {
            const std::uint8_t fileNumber = track->producerByte;
            if (out.WriteBytes(d.isoPosition + 33 + 13 + 8, &fileNumber, 1)) m_patchFailed = true;
        }
    }
}

std::uint32_t TVeltoVCDControl::isoPass(const std::string& file, bool final) {
    m_finalPass = final;
    const std::uint32_t rc = writer::SaveAs(*this, file, &TVeltoVCDControl::passNotify, this);
    m_finalPass = false;
    return rc;
}

std::uint32_t TVeltoVCDControl::PrepareImage(const std::string& tempFolder, const std::atomic<bool>* cancel) {
    ReleaseTemp();
    if (!root) return fail(1, "the Video CD document is not open");
    if (sources.empty()) return fail(1, "There is no track in the video image file!");
    if (const VcdPlanProblem p = CheckPlan(Plan()); p != VcdPlanProblem::None && p != VcdPlanProblem::PastDiscEnd)
        return fail(1, VcdPlanProblemText(p));
    auto cancelled = [&] { return cancel && cancel->load(std::memory_order_relaxed); };
    const std::string isoPath = platform::JoinHostPath(tempFolder, "tmp_vcdiso.bin");

    // The track files count in the used sectors with their nominal size, but
    // the ISO writer does not write their data.
    AddUsedSectors(-static_cast<std::int64_t>(totalPacks));
    isoSectors = UsedSectors();
    m_patchFailed = false;
    std::uint32_t rc = isoPass(isoPath, false);
    if (rc == 0) {
        platform::HostRemoveFile(isoPath);
        isoSectors = std::max(savedSize, kMinIsoSectors);
        if (cancelled()) rc = 5;
    }
    if (rc == 0 && savedSize > kInfoSector) {
        AddUsedSectors(static_cast<std::int64_t>(totalPacks));
        return fail(1, "the file system of the disc takes " + std::to_string(savedSize) +
                           " sectors; it must end before sector 150, where players read INFO");
    }
    if (rc == 0) rc = isoPass(isoPath, true);
    if (rc == 0 && m_patchFailed) rc = code(Result::Failed);
    AddUsedSectors(static_cast<std::int64_t>(totalPacks));
    if (rc == 5) return fail(5, "cancelled");
    if (rc) {
        platform::HostRemoveFile(isoPath);
        return fail(1, "the ISO part could not be written: " + ErrorText(rc));
    }
    m_isoTempPath = isoPath;
    if (savedSize > isoSectors) {
        ReleaseTemp();
        return fail(1, "the ISO part grew between its two layouts");
    }
    {
        auto f = platform::OpenHostFile(isoPath, "rb+");
        if (!f) {
            ReleaseTemp();
            return fail(1, isoPath + ": cannot be opened");
        }
        // Sector 16 marks the disc as CD-ROM XA.
        std::uint8_t sector[kRawSectorSize];
        constexpr std::uint64_t kAt = 16ull * kRawSectorSize;
        bool ok = f->readAt(kAt, sector, sizeof sector) == sizeof sector;
        if (ok) {
            std::uint8_t* pvd = sector + containers::kMode2HeaderSize;
            std::memcpy(pvd + 1024, "CD-XA001", 8);
            // The volume spans the whole ISO part, the fixed descriptor
            // sectors beyond the file system's own end included.
            writer::PutBoth32(pvd + 80, isoSectors);
            containers::EncodeSector(sector, containers::SectorMode::Mode2Form1);
            ok = f->writeAt(kAt, sector, sizeof sector) == sizeof sector;
        }
        const std::uint64_t length = f->length();
        const std::uint64_t written = length == UINT64_MAX ? 0 : length / kRawSectorSize;
        if (ok && written < isoSectors) {
            // Padding up to the ISO part's least size: empty Form 1 sectors
            // (all zero bytes after the header, whose EDC and parity are zero too).
            std::vector<std::uint8_t> zeros(std::size_t(isoSectors - written) * kRawSectorSize, 0);
            ok = f->writeAt(written * kRawSectorSize, zeros.data(), zeros.size()) == zeros.size();
        }
        if (!f->close() || !ok) {
            ReleaseTemp();
            return fail(1, isoPath + ": cannot be written");
        }
    }
    isoTemp = platform::OpenHostFile(isoPath, "rb");
    if (!isoTemp) {
        ReleaseTemp();
        return fail(1, isoPath + ": cannot be opened");
    }
    imageSectors = isoSectors + trackSectorsTotal;
    if (imageSectors >= kMaxImageSectors) {
        ReleaseTemp();
        return fail(1, "the disc would have " + std::to_string(imageSectors) + " sectors, more than a CD holds");
    }
    m_map.clear();
    m_map.reserve(trackSectorsTotal);
    mapDone = 0;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (cancelled() || report(kVcdProgressTrack, sources.size(), i)) {
            ReleaseTemp();
            return fail(5, "cancelled");
        }
        if (std::uint32_t r = mapSource(i, cancel)) {
            ReleaseTemp();
            return r;
        }
    }
    m_lastError.clear();
    return 0;
}

std::uint32_t TVeltoVCDControl::mapSource(std::size_t index, const std::atomic<bool>* cancel) {
    TVeltoMPEGSource& s = *sources[index];
    const bool svcd = vcdKind == VcdKind::Svcd;
    const auto fileNumber = static_cast<std::uint8_t>(index + 1);
    auto add = [&](std::uint8_t file, std::uint8_t channel, std::uint8_t submode, std::uint8_t coding,
                   std::uint32_t source, std::uint64_t offset, std::uint32_t length) {
        VcdSectorRecord r;
        r.subheader[0] = file;
        r.subheader[1] = channel;
        r.subheader[2] = submode;
        r.subheader[3] = coding;
        r.source = source;
        r.offset = offset;
        r.length = length;
        m_map.push_back(r);
        ++mapDone;
    };
    auto cancelled = [&] {
        return (cancel && cancel->load(std::memory_order_relaxed)) ||
               report(kVcdProgressMap, trackSectorsTotal, mapDone) != 0;
    };
    for (std::uint32_t i = 0; i < pregapSectors; ++i) add(0, 0, 0x20, 0, 0, 0, 0);
    for (std::uint32_t i = 0; i < frontMargin; ++i) add(fileNumber, 0, 0x60, 0, 0, 0, 0);
    if (cancelled()) return fail(5, "cancelled");
    for (std::uint32_t p = 0; p < s.packCount; ++p) {
        std::uint64_t offset = 0;
        std::uint32_t size = 0;
        if (s.IsTrack()) {
            std::uint8_t sub[kSubheaderSize];
            if (s.LocateSector(p, offset, size, sub) != 0)
                return fail(1, s.name + ": sector " + std::to_string(p) + " of the track cannot be found");
            // The sector keeps its subheader; only the file number follows
            // the track's new place on the disc.
            add(svcd ? sub[0] : fileNumber, sub[1], sub[2], sub[3], static_cast<std::uint32_t>(index + 1), offset,
                size);
        } else {
            PackInfo info;
            if (s.LocatePack(p, offset, size, info) != 0)
                return fail(1, s.name + ": pack " + std::to_string(p) + " can no longer be found in the file");
            std::uint8_t channel = 0, submode = 0x60, coding = 0;
            switch (info.kind) {
                case PackKind::Video: channel = 1, submode = 0x62, coding = 0x0F; break;
                case PackKind::Audio:
                    channel = (info.audio[1] || info.audio[2]) ? 2 : 1, submode = 0x64, coding = 0x7F;
                    break;
                case PackKind::PrivateStream1: channel = 2, submode = 0x62, coding = 0x0F; break;
                default: break;
            }
            if (p + 1 == s.packCount) submode |= 0x01;  // end of record
            add(svcd ? 1 : fileNumber, channel, submode, svcd ? 0x80 : coding, static_cast<std::uint32_t>(index + 1),
                offset, size);
        }
        if (p % 256 == 0 && cancelled()) return fail(5, "cancelled");
    }
    if (cancelled()) return fail(5, "cancelled");
    for (std::uint32_t i = 0; i < rearMargin; ++i) add(fileNumber, 0, 0x60, 0, 0, 0, 0);
    if (cancelled()) return fail(5, "cancelled");
    return 0;
}

std::uint32_t TVeltoVCDControl::PackSector(std::size_t index) const {
    const TVeltoMPEGSource* s = Source(index);
    return s ? isoSectors + s->startSector + frontMargin : 0;
}

std::uint32_t TVeltoVCDControl::readTrackSectors(std::uint32_t sector, std::uint8_t* out, std::uint32_t count,
                                                 std::size_t stride, bool edc) {
    std::uint32_t done = 0;
    while (done < count) {
        const std::uint32_t at = sector + done - isoSectors;
        if (at >= m_map.size()) break;
        // Packs that follow one another in their file are read at once.
        const VcdSectorRecord& head = m_map[at];
        std::uint32_t run = 1;
        std::size_t bytes = head.length;
        if (head.source) {
            while (done + run < count && at + run < m_map.size() && run < kReadRun) {
                const VcdSectorRecord& prev = m_map[at + run - 1];
                const VcdSectorRecord& next = m_map[at + run];
                if (next.source != head.source || next.offset != prev.offset + prev.length) break;
                bytes += next.length;
                ++run;
            }
            if (head.source > sources.size()) break;
            m_runBuffer.resize(std::max(m_runBuffer.size(), bytes));
            if (sources[head.source - 1]->ReadHostBytes(head.offset, m_runBuffer.data(), bytes) != bytes) {
                m_lastError = sources[head.source - 1]->name + ": the file ends before pack data it held when it was added";
                break;
            }
        }
        std::size_t from = 0;
        for (std::uint32_t i = 0; i < run; ++i, ++done) {
            const VcdSectorRecord& r = m_map[at + i];
            std::uint8_t* o = out + std::size_t{done} * stride;
            std::memcpy(o, r.subheader, 4);
            std::memcpy(o + 4, r.subheader, 4);
            const std::uint32_t length = std::min(r.length, kPackSectorPayload);
            if (r.source) std::memcpy(o + kSubheaderSize, m_runBuffer.data() + from, length);
            std::memset(o + kSubheaderSize + length, 0, kPackSectorPayload - length);
            from += r.length;
            if (edc) {
                const std::uint32_t e = containers::ComputeEdc(o, kSubheaderSize + kPackSectorPayload);
                for (int k = 0; k < 4; ++k) o[kSubheaderSize + kPackSectorPayload + k] = static_cast<std::uint8_t>(e >> (8 * k));
            }
        }
    }
    return done;
}

std::uint32_t TVeltoVCDControl::readSectors(std::uint32_t sector, std::uint8_t* buffer, std::uint32_t count,
                                            std::size_t stride, bool edc) {
    if (!isoTemp) return 0;
    std::uint32_t done = 0;
    while (done < count && sector + done < isoSectors) {
        const std::uint32_t n = std::min({count - done, isoSectors - (sector + done), kReadRun});
        m_runBuffer.resize(std::max(m_runBuffer.size(), std::size_t{n} * kRawSectorSize));
        const std::size_t got =
            isoTemp->readAt(std::uint64_t{sector + done} * kRawSectorSize, m_runBuffer.data(), std::size_t{n} * kRawSectorSize);
        const auto whole = static_cast<std::uint32_t>(got / kRawSectorSize);
        for (std::uint32_t i = 0; i < whole; ++i)
            std::memcpy(buffer + std::size_t{done + i} * stride, m_runBuffer.data() + std::size_t{i} * kRawSectorSize + 16,
                        stride);
        done += whole;
        if (whole < n) return done;
    }
    if (done < count && sector + done < imageSectors) {
        const std::uint32_t n = std::min(count - done, imageSectors - (sector + done));
        done += readTrackSectors(sector + done, buffer + std::size_t{done} * stride, n, stride, edc);
    }
    return done;
}

std::uint32_t TVeltoVCDControl::ReadSectorsForImage(std::uint32_t sector, std::uint8_t* buffer, std::uint32_t count) {
    return readSectors(sector, buffer, count, kRawSectorSize - 16, true);  // 2,336 bytes
}

std::uint32_t TVeltoVCDControl::ReadSectorsForBurn(std::uint32_t sector, std::uint8_t* buffer, std::uint32_t count) {
    return readSectors(sector, buffer, count, kSubheaderSize + kPackSectorPayload, false);  // 2,332 bytes
}

void TVeltoVCDControl::ReleaseTemp() {
    isoTemp.reset();
    if (!m_isoTempPath.empty()) platform::HostRemoveFile(m_isoTempPath);
    m_isoTempPath.clear();
    m_map.clear();
    m_map.shrink_to_fit();
}

}  // namespace orv::vcd
