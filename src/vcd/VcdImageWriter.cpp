/*
 * Builds a Video CD image on disk: a BIN of raw sectors and a cue sheet naming it. SaveAs checks
 * the names and routes the document's progress callback through saveAdapter into the caller's
 * notify function. PrepareImage lays out the data in a temporary folder. Each sector is then
 * assembled from ReadSectorsForImage plus a WriteVcdSectorHeader header and written in chunks to a
 * temporary file beside the target. The sheet from VcdCueSheet goes to a second temporary file,
 * both are renamed into place only once everything worked, and the document's own callback is put
 * back on every path.
 */
#include "vcd/VcdImageWriter.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "containers/RawSector.h"
#include "isodoc/ResultCodes.h"
#include "platform/HostDir.h"
#include "platform/HostFile.h"
#include "platform/HostSystem.h"

namespace orv::vcd {

// The extension is cut at the last dot only when that dot comes after the last slash: "disc.cue"
// gives "disc.bin", "my.dir/disc" gives "my.dir/disc.bin", and a name with no dot gets ".bin"
// appended.
std::string VcdBinNameFor(const std::string& cueName) {
    const std::size_t slash = cueName.find_last_of('/');
    const std::size_t dot = cueName.find_last_of('.');
    // A dot in a folder's name is no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return cueName + ".bin";
    return cueName.substr(0, dot) + ".bin";
}

namespace {

// Turns an absolute sector number into the cue sheet's mm:ss:ff text at 75 sectors a second and
// 4,500 a minute; for example 750 gives 750/4500 = 0, 750/75 % 60 = 10 and 750 % 75 = 0, so
// "00:10:00".
std::string msfText(std::uint32_t sector) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", sector / 4500, sector / 75 % 60, sector % 75);
    return text;
}

// Carries the caller's notify function and user pointer into saveAdapter, which finds it through
// the document's callbackOwner; started and firstTotal hold the total of the first layout report
// so later layout reports keep that scale.
struct SaveContext {
    writer::NotifyCallback notify = nullptr;
    void* user = nullptr;
    std::uint64_t firstTotal = 0;
    bool started = false;
    void send(int code, std::uintptr_t first, std::uintptr_t second) {
        if (notify) notify(nullptr, user, code, first, second);
    }
    // The pointer is to the string's own buffer, so it is valid only for the length of the notify
    // call.
    void text(const std::string& t) { send(writer::kNotifyText, reinterpret_cast<std::uintptr_t>(t.c_str()), 0); }
};

// The document's callback while it is saved: its kinds become the save
// window's progress and text lines.
int saveAdapter(TVeltoVCDObject* object, int kind, std::uint64_t total, std::uint64_t done) {
    auto* doc = static_cast<TVeltoVCDControl*>(object);
    auto* c = static_cast<SaveContext*>(doc->callbackOwner);
    switch (kind) {
        case kVcdProgressIsoLayout:
            // The first layout report fixes the scale; later layout reports may carry other
            // totals, but their progress is still shown against the first one.
            if (!c->started) {
                c->started = true;
                c->firstTotal = total;
                c->send(writer::kNotifyProgress, 0, total);
            }
            c->text("Preparing data");
            c->send(writer::kNotifyProgress, done, c->firstTotal);
            break;
        case kVcdProgressIsoWrite:
        case kVcdProgressMap: c->send(writer::kNotifyProgress, done, total); break;
        // For text reports the done argument is passed on unchanged as the text argument of the
        // notify call.
        case kVcdProgressText: c->send(writer::kNotifyText, static_cast<std::uintptr_t>(done), 0); break;
        case kVcdProgressTrack:
            // Here done is a source index; the track is named by the part of its file name after
            // the last '/' or '\', and an index with no source sends nothing.
            if (const TVeltoMPEGSource* s = doc->Source(done)) {
                const std::size_t slash = s->name.find_last_of("/\\");
                c->text("Writing '" + (slash == std::string::npos ? s->name : s->name.substr(slash + 1)) + "' track");
            }
            break;
        default: break;
    }
    return 0;
}

}  // namespace

// Bytes 0 and 11 are zero with ten 0xFF bytes between them as the sync pattern, bytes 12 to 14
// take the BCD address and byte 15 the mode; the buffer must hold at least 16 bytes, and the rest
// is left untouched.
void WriteVcdSectorHeader(std::uint8_t* sector, std::uint32_t sectorIndex) {
    std::memset(sector, 0xFF, 12);
    sector[0] = sector[11] = 0;
    containers::SectorToBcdMsf(sectorIndex, sector + 12);
    sector[15] = 2;
}

// Track 1 always starts at 00:00:00. Source i becomes track i+2, starting at its startSector
// shifted by isoSectors, with INDEX 00 pregapSectors earlier: with isoSectors 600, startSector 150
// and a pregap of 150, INDEX 01 is 00:10:00 and INDEX 00 is 00:08:00.
std::string VcdCueSheet(const TVeltoVCDControl& doc, const std::string& binFileName) {
    std::string cue = "FILE \"" + binFileName + "\" BINARY\n";
    cue += "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    for (std::size_t i = 0; i < doc.SourceCount(); ++i) {
        const std::uint32_t start = doc.Source(i)->startSector + doc.isoSectors;
        char track[32];
        std::snprintf(track, sizeof track, "  TRACK %02u MODE2/2352\n", static_cast<unsigned>(i + 2));
        cue += track;
        cue += "    INDEX 00 " + msfText(start - doc.pregapSectors) + "\n";
        cue += "    INDEX 01 " + msfText(start) + "\n";
    }
    return cue;
}

// Returns 0 or the code from fail. Every step below runs only while rc is still 0, and there is no
// return between swapping the callback and restoring it, so the cleanup at the end always runs.
std::uint32_t TVeltoVCDControl::SaveAs(const std::string& cueName, writer::NotifyCallback notify, void* user,
                                       const std::atomic<bool>* cancel) {
    if (sources.empty()) return fail(code(Result::Failed), "There is no track in the video image file!");
    if (cueName.empty()) return fail(code(Result::NoFileOpen), "no file name given");
    const std::string binName = VcdBinNameFor(cueName);
    const std::string binBase = platform::HostBaseName(binName);
    // The cue sheet writes the BIN name between double quotes, so a name containing one could not
    // be read back.
    if (binBase.find('"') != std::string::npos)
        return fail(code(Result::NoFileOpen), binName + ": a cue sheet cannot name a file with '\"'");
    std::string folder = platform::HostDirName(cueName);
    if (folder.empty()) folder = ".";
    auto cancelled = [&] { return cancel && cancel->load(std::memory_order_relaxed); };

    SaveContext context {notify, user};
    // The previous callback and its owner are saved here and restored at the end whatever the
    // outcome.
    const VcdCallback oldCallback = callback;
    void* const oldOwner = callbackOwner;
    callback = &saveAdapter;
    callbackOwner = &context;

    std::string binTemp, cueTemp;
    const std::string tempFolder = platform::MakeHostTempFolder("orvanta-vcd-");
    std::uint32_t rc = 0;
    if (tempFolder.empty()) rc = fail(code(Result::NoFileOpen), "no temporary folder could be made");
    if (rc == 0) {
        // Both temporary files are made in the target folder, so the final renames stay within one
        // folder; the cue's file is made only if the BIN's was.
        binTemp = platform::MakeHostTempFileIn(folder, ".orvanta-vcd-");
        if (!binTemp.empty()) cueTemp = platform::MakeHostTempFileIn(folder, ".orvanta-vcd-");
        if (binTemp.empty() || cueTemp.empty())
            rc = fail(code(Result::NoFileOpen), folder + ": no new file can be written there");
    }
    if (rc == 0) {
        rc = PrepareImage(tempFolder, cancel);
        // A result of 5 from PrepareImage is reported as a cancel; any other nonzero result passes
        // through as it is.
        if (rc == 5) rc = fail(code(Result::Failed), "cancelled");
    }
    // The product is taken in 64 bits so large images cannot overflow it; only the BIN's size is
    // checked.
    if (rc == 0 && platform::HostFreeSpace(folder) < std::uint64_t{imageSectors} * kRawSectorSize)
        rc = fail(code(Result::NoDiskSpace), folder + ": " + ErrorText(Result::NoDiskSpace));
    std::unique_ptr<platform::HostFile> bin;
    if (rc == 0) {
        bin = platform::OpenHostFile(binTemp, "wb");
        if (!bin) rc = fail(code(Result::NoFileOpen), binName + ": cannot be created");
    }
    if (rc == 0) {
        context.text("Saving VCD image file ...");
        context.send(writer::kNotifyProgress, 0, imageSectors);
        constexpr std::uint32_t kChunk = 64;
        // raw holds 64 whole sectors for one write, while body holds just their parts after the
        // 16-byte header, which ReadSectorsForImage fills.
        std::vector<std::uint8_t> raw(std::size_t{kChunk} * kRawSectorSize);
        std::vector<std::uint8_t> body(std::size_t{kChunk} * (kRawSectorSize - 16));
        for (std::uint32_t s = 0; rc == 0 && s < imageSectors;) {
            if (cancelled()) {
                rc = fail(code(Result::Failed), "cancelled");
                break;
            }
            const std::uint32_t n = std::min(kChunk, imageSectors - s);
            if (ReadSectorsForImage(s, body.data(), n) != n) {
                // A message already set while reading sectors is kept; the generic text is only a
                // fallback.
                if (m_lastError.empty()) m_lastError = "sector " + std::to_string(s) + " could not be assembled";
                rc = code(Result::ReadFailed);
                break;
            }
            for (std::uint32_t i = 0; i < n; ++i) {
                std::uint8_t* sector = raw.data() + std::size_t{i} * kRawSectorSize;
                WriteVcdSectorHeader(sector, s + i);
                std::memcpy(sector + 16, body.data() + std::size_t{i} * (kRawSectorSize - 16), kRawSectorSize - 16);
            }
            const std::size_t bytes = std::size_t{n} * kRawSectorSize;
            // Each chunk goes to its absolute offset, s times the raw sector size, so the file is
            // laid out in sector order.
            if (bin->writeAt(std::uint64_t{s} * kRawSectorSize, raw.data(), bytes) != bytes) {
                rc = fail(code(Result::CantWriteImage), binName + ": " + ErrorText(Result::CantWriteImage));
                break;
            }
            s += n;
            context.send(writer::kNotifyProgress, s, imageSectors);
        }
        // The close is always tried, but its failure sets rc only if no earlier error was
        // recorded.
        if (!bin->close() && rc == 0)
            rc = fail(code(Result::CantWriteImage), binName + ": " + ErrorText(Result::CantWriteImage));
    }
    if (rc == 0) {
        // The sheet names the BIN by its base name alone, so it points at the file beside it.
        const std::string sheet = VcdCueSheet(*this, binBase);
        auto cue = platform::OpenHostFile(cueTemp, "wb");
        if (!cue || cue->write(sheet.data(), sheet.size()) != sheet.size() || !cue->close())
            rc = fail(code(Result::CantWriteImage), cueName + ": " + ErrorText(Result::CantWriteImage));
    }
    if (rc == 0) {
        // The BIN is moved first, and the sheet follows only if that worked.
        if (!platform::HostRenameFile(binTemp, binName)) {
            rc = fail(code(Result::CantWriteImage), binName + ": cannot be written");
        } else if (!platform::HostRenameFile(cueTemp, cueName)) {
            // A BIN without its sheet is no image: it goes too.
            platform::HostRemoveFile(binName);
            rc = fail(code(Result::CantWriteImage), cueName + ": cannot be written");
        }
    }
    if (rc) {
        if (!binTemp.empty()) platform::HostRemoveFile(binTemp);
        if (!cueTemp.empty()) platform::HostRemoveFile(cueTemp);
    }
    // ReleaseTemp runs before the temporary folder that PrepareImage used is deleted.
    ReleaseTemp();
    if (!tempFolder.empty()) platform::RemoveHostTree(tempFolder);
    callback = oldCallback;
    callbackOwner = oldOwner;
    // A successful save leaves no stale error text behind.
    if (rc == 0) m_lastError.clear();
    return rc;
}

}  // namespace orv::vcd
