/*
 * Reads, sets, clears and saves a document's El Torito boot state. ReadBootCatalog parses the boot
 * record at sector 17 and its catalog into a BootState, claims the catalog sector and each image's
 * extent in the document's allocator, and counts them as used. It walks the loaded tree, because
 * the tree's file sizes and extent starts bound how far a no-emulation image reaches. SetBootImage
 * and SetEfiBootImage record user-chosen files and change the used byte count by the difference in
 * size, and releaseCatalogState gives catalog-claimed blocks back. SaveBootImage writes either the
 * loaded file or the image's own sectors through a part file that is then renamed into place.
 */
#include "isodoc/BootState.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <set>
#include <unordered_map>

#include "isodoc/Iso9660.h"
#include "isodoc/ResultCodes.h"
#include "isodoc/VeltoISOControl.h"
#include "platform/HostCleanup.h"
#include "platform/HostDir.h"
#include "platform/HostFile.h"
#include "platform/HostSystem.h"

namespace orv::isodoc {

// Only the low nibble of the media type counts. For no emulation the size is the entry's 512-byte
// sector count, so a count of 4 gives 2048 and a count of 0 falls back to 2048. Types 1 to 3 are
// the fixed 1.2, 1.44 and 2.88 MB floppy sizes. Hard disk (4) and any other type give 0, which
// callers treat as invalid.
std::uint32_t BootImageSizeForMedia(std::uint8_t mediaType, std::uint16_t sectorCount) {
    switch (mediaType & 0x0F) {
        case 0: return sectorCount ? std::uint32_t(sectorCount) * 512 : 2048;
        case 1: return 1228800;
        case 2: return 1474560;
        case 3: return 2949120;
        default: return 0;
    }
}

// Only a size that exactly matches a floppy picks floppy emulation, with a count of 1. Any other
// size gets no emulation and a count of 512-byte sectors rounded up and kept in 1..0xFFFF: 1000
// bytes gives 2, 0 bytes gives 1, and 40 MiB (81920 sectors) is clamped to 65535.
void AutomaticBootOptions(std::uint64_t size, BootEmulation& emulation, std::uint16_t& sectorCount) {
    sectorCount = 1;
    if (size == 1474560) emulation = BootEmulation::Floppy144;
    else if (size == 2949120) emulation = BootEmulation::Floppy288;
    else if (size == 1228800) emulation = BootEmulation::Floppy12;
    else {
        emulation = BootEmulation::None;
        // The field holds 16 bits: larger images load their first 32 MiB.
        std::uint64_t count = (size + 511) / 512;
        sectorCount = static_cast<std::uint16_t>(count > 0xFFFF ? 0xFFFF : count == 0 ? 1 : count);
    }
}

// Expert input is checked before the file. The load segment must be 1 to 4 hex digits (message
// 51), and the sector count must be 1 to 3 decimal digits worth 1..128 (message 52). Only then is
// the file checked for existence (53) and for a size under 4 GiB (54). Without expert mode the
// emulation and count come from the file size, and the load segment stays 0.
BootOptionDecision DecideBootOptions(const BootOptionInput& in) {
    BootOptionDecision d;
    if (in.expert) {
        const std::string& ls = in.loadSegmentText;
        bool hexOk = !ls.empty() && ls.size() <= 4;
        for (char c : ls) hexOk = hexOk && std::isxdigit(static_cast<unsigned char>(c));
        // A refusal carries only the message number; emulation (value 0, None), segment and count
        // are zero.
        if (!hexOk) return {51, {}, 0, 0};
        const std::string& sc = in.sectorCountText;
        bool digits = !sc.empty() && sc.size() <= 3;
        for (char c : sc) digits = digits && c >= '0' && c <= '9';
        // The digit check comes before stoi, so stoi never sees an empty or non-numeric string.
        int count = digits ? std::stoi(sc) : 0;
        if (count < 1 || count > 128) return {52, {}, 0, 0};
        // The text has already passed the hex check, so "7C0" parses to 0x7C0.
        d.loadSegment = static_cast<std::uint16_t>(std::stoul(ls, nullptr, 16));
        d.sectorCount = static_cast<std::uint16_t>(count);
        // An index outside 0..4 falls back to 2, which is Floppy144.
        d.emulation = static_cast<BootEmulation>(in.emulationIndex < 0 || in.emulationIndex > 4 ? 2 : in.emulationIndex);
    }
    if (!platform::HostFileExists(in.file)) return {53, {}, 0, 0};
    std::uint64_t size = platform::HostFileSize(in.file);
    // 1ull << 32 is 4 GiB. Image sizes are kept in 32-bit fields elsewhere, so anything this large
    // is refused.
    if (size >= (1ull << 32)) return {54, {}, 0, 0};
    if (!in.expert) AutomaticBootOptions(size, d.emulation, d.sectorCount);
    return d;
}

namespace {
// The largest 16-bit sector count in bytes: 65535 × 512 = 33553920. A no-emulation entry showing
// exactly this count may stand for a longer image.
constexpr std::uint32_t kFullCountBytes = 0xFFFF * 512;
}

// Where the structures the tree does not show begin: descriptors, path
// tables, the Joliet root and the catalog, and the volume's end.
std::set<std::uint32_t> VeltoISOControl::layoutStarts(std::uint32_t catalogSector) {
    // Starts with the catalog sector and every descriptor sector from 16 through the terminator.
    std::set<std::uint32_t> starts {catalogSector};
    for (std::uint32_t s = 16; s <= terminatorSector; ++s) starts.insert(s);
    for (std::uint32_t d : {primaryDescriptorSector, supplementaryDescriptorSector}) {
        std::vector<std::uint8_t> desc;
        // A zero sector number means there is no such descriptor. An unreadable one adds nothing.
        if (!d || ReadSectors(d, 1, desc)) continue;
        iso::ByteView v(desc);
        // ISO 9660 keeps the little-endian path table locations at 140 and 144 and the big-endian
        // ones at 148 and 152. The root directory record starts at 156, and its extent field sits
        // 2 bytes into it.
        for (std::size_t at : {140u, 144u}) starts.insert(v.le32(at));
        for (std::size_t at : {148u, 152u}) starts.insert(v.be32(at));
        starts.insert(v.le32(156 + 2));
    }
    // Zero stands for an absent optional path table, so it is taken out rather than listed as a
    // start.
    starts.erase(0);
    return starts;
}

std::uint64_t VeltoISOControl::volumeEnd() const {
    // A recorded volume space size of 0 means no limit from the descriptor, and the image size
    // alone is the end.
    return volumeSpaceSize ? std::min<std::uint64_t>(volumeSpaceSize, imageSectors()) : imageSectors();
}

// Returns 0 and replaces `boot` only when the whole catalog parses. It returns 18 when the boot
// record is not at sector 17, and 19 for an unreadable or malformed record or catalog, or when the
// catalog or default image cannot be claimed. Sections that fail to claim are dropped without
// failing the read.
std::uint32_t VeltoISOControl::ReadBootCatalog() {
    if (!root) return code(Result::NoFileOpen);
    if (!bootRecordSector) return code(Result::NoBootVolume);
    if (bootRecordSector != 17) return 18;
    std::vector<std::uint8_t> record, catalog;
    if (ReadSectors(17, 1, record)) return 19;
    // The identifier at byte 7 of the boot record is compared over 23 characters without regard to
    // case.
    if (::strncasecmp(reinterpret_cast<const char*>(record.data() + 7), "EL TORITO SPECIFICATION", 23) != 0) return 19;
    // Byte 71 of the boot record holds the catalog's sector. It must lie inside the image before
    // it is read.
    const std::uint32_t catalogSector = iso::ByteView(record).le32(71);
    if (catalogSector >= imageSectors() || ReadSectors(catalogSector, 1, catalog)) return 19;
    iso::ByteView c(catalog);
    // Byte 0 must be the validation entry's header id 1. Byte 32 is the default entry's indicator:
    // 0x88 (bootable) or 0 (not bootable).
    if (c.u8(0) != 1 || (c.u8(32) != 0x88 && c.u8(32) != 0)) return 19;

    // Claims an image's extent if it lies inside the image.
    auto claim = [&](std::uint32_t sector, std::uint32_t size, AllocBlock** block) {
        // Sizes are rounded up to whole 2048-byte sectors: 1474560 bytes gives 720 sectors.
        std::uint32_t sectors = (size + 2047) / 2048;
        // The sum is taken in 64 bits, so an extent near the 32-bit limit cannot wrap around and
        // pass the check.
        if (std::uint64_t(sector) + sectors > imageSectors()) return false;
        // Any nonzero result from AllocateAt counts as not claimed, and the used count is left
        // alone.
        if (allocator.AllocateAt(block, sector, sectors, false)) return false;
        AddUsedSectors(sectors);
        return true;
    };
    // A no-emulation entry counts only what the BIOS loads; the boot file in
    // the tree at the same sector tells the whole image, which must move
    // with it when the image is saved anew.
    std::unordered_map<std::uint32_t, std::uint32_t> fileSizes;
    // Holds every known structure start plus every extent in the tree. wholeSize uses the next
    // start above an image's sector as the farthest the image can reach.
    std::set<std::uint32_t> extentStarts = layoutStarts(catalogSector);
    // An explicit stack walks the tree depth-first without recursion.
    std::vector<const VeltoISONodeObject*> stack {root.get()};
    while (!stack.empty()) {
        const VeltoISONodeObject* n = stack.back();
        stack.pop_back();
        // Zero-length files are left out, because their extent field marks no data. Directories
        // always count.
        if (n->size || n->IsDirectory()) extentStarts.insert(n->extentLba);
        if (n->IsDirectory()) {
            for (const auto& ch : static_cast<const VeltoISONodeTree*>(n)->Children()) stack.push_back(ch.get());
        } else if (n->size) {
            // When several files share an extent, the largest size wins. A new map entry starts at
            // 0, so max keeps the first size.
            std::uint32_t& s = fileSizes[n->extentLba];
            s = static_cast<std::uint32_t>(std::max<std::uint64_t>(s, n->size));
        }
    }
    // Emulated media return their size as given. For no emulation, a tree file at the same sector
    // wins if it is larger. Otherwise the boot information table in the image's first sector is
    // checked. Failing that, a full count is stretched up to the next known start.
    auto wholeSize = [&](std::uint8_t media, std::uint32_t sector, std::uint32_t size) {
        if ((media & 0x0F) != 0) return size;
        if (auto it = fileSizes.find(sector); it != fileSizes.end()) return std::max(size, it->second);
        // A boot information table records the image's own length.
        std::vector<std::uint8_t> first;
        if (sector < imageSectors() && ReadSectors(sector, 1, first) == 0) {
            iso::ByteView v(first);
            std::uint32_t length = v.le32(16);
            // The boot information table holds the primary descriptor's sector at 8, the image's
            // own sector at 12 and its length at 16. The length is used only when both sector
            // fields match, it exceeds the entry's size, and it fits inside the image.
            if (v.le32(8) == primaryDescriptorSector && v.le32(12) == sector && length > size &&
                std::uint64_t(sector) + (length + 2047) / 2048 <= imageSectors())
                return length;
        }
        // A full count (the field's 32 MiB) may stand for a larger image,
        // as this program writes one loaded from a file: it reaches up to
        // whatever the volume holds next.
        if (size == kFullCountBytes) {
            // The next start above the image, or the volume's end when there is none. This is
            // clamped to the volume's end either way.
            auto next = extentStarts.upper_bound(sector);
            std::uint64_t end = std::min<std::uint64_t>(next == extentStarts.end() ? volumeEnd() : *next,
                                                        volumeEnd());
            // Example: an image at sector 1000 with the next start at 30000 reaches 29000 × 2048 =
            // 59392000 bytes, more than the 33553920 the count shows. 0xFFFFF800 is the largest
            // multiple of 2048 below 4 GiB.
            if (end > sector && (end - sector) * 2048 > size)
                return static_cast<std::uint32_t>(std::min<std::uint64_t>((end - sector) * 2048, 0xFFFFF800u));
        }
        return size;
    };
    // A hard-disk image is as large as its first partition reaches, in
    // 512-byte sectors from the image's start (the entry's count is what
    // the BIOS loads: the master boot record).
    auto hardDiskSize = [&](std::uint32_t sector) -> std::uint32_t {
        std::vector<std::uint8_t> mbr;
        if (sector >= imageSectors() || ReadSectors(sector, 1, mbr)) return 0;
        iso::ByteView v(mbr);
        if (v.u8(510) != 0x55 || v.u8(511) != 0xAA) return 0;
        std::uint64_t end = std::uint64_t(v.le32(446 + 8)) + v.le32(446 + 12);
        if (v.le32(446 + 12) == 0 || end * 512 > (imageSectors() - sector) * 2048) return 0;
        return static_cast<std::uint32_t>(end * 512);
    };
    auto entrySize = [&](std::uint8_t media, std::uint16_t count, std::uint32_t sector) {
        // Hard-disk sizes come from the image's MBR; every other media type comes from the entry's
        // fields.
        if ((media & 0x0F) == static_cast<std::uint8_t>(BootEmulation::HardDisk)) return hardDiskSize(sector);
        return BootImageSizeForMedia(media, count);
    };
    BootState state;
    // The default entry's fields: media at 33, load segment at 34, system type at 36, sector count
    // at 38 and load sector at 40. The platform id is byte 1 of the validation entry.
    state.emulation = static_cast<BootEmulation>(c.u8(33) & 0x0F);
    state.loadSegment = c.le16(34);
    state.systemType = c.u8(36);
    state.sectorCount = c.le16(38);
    state.platform = c.u8(1);
    state.defaultSize = entrySize(c.u8(33), state.sectorCount, c.le32(40));
    state.defaultSector = c.le32(40);
    // A zero size marks the default entry invalid, so it is not widened.
    if (state.defaultSize) state.defaultSize = wholeSize(c.u8(33), state.defaultSector, state.defaultSize);
    // The catalog sector is claimed before the default image. A zero default size rejects the
    // whole catalog before anything is claimed.
    if (!state.defaultSize || !claim(catalogSector, 2048, &state.catalogBlock)) return 19;
    state.catalogSector = catalogSector;
    // If the default image cannot be claimed, the catalog claim is undone (its block freed and its
    // one sector uncounted), so a failed read leaves the allocator as it found it.
    if (!claim(state.defaultSector, state.defaultSize, &state.defaultBlock)) {
        allocator.Free(state.catalogBlock);
        AddUsedSectors(-1);
        return 19;
    }
    // Section headers and their entries.
    for (std::size_t at = 64; at + 32 <= 2048;) {
        std::uint8_t header = c.u8(at);
        if (header != 0x90 && header != 0x91) break;
        // The entry count is at +2 and the platform id at +1. Entries are 32 bytes each and never
        // read past the catalog sector, whatever the count says.
        std::uint16_t entries = c.le16(at + 2);
        const std::uint8_t platform = c.u8(at + 1);
        at += 32;
        bool stop = false;
        for (std::uint16_t e = 0; e < entries && !stop && at + 32 <= 2048; ++e, at += 32) {
            std::uint8_t indicator = c.u8(at);
            std::uint32_t size = entrySize(c.u8(at + 1), c.le16(at + 6), c.le32(at + 8));
            // An entry whose indicator is not 0x88 or 0, or whose size is invalid, ends parsing of
            // this and every later section.
            if ((indicator != 0x88 && indicator != 0) || !size) {
                stop = true;
                break;
            }
            // fieldOffset records the byte offset of the entry's load-sector field (at +8) inside
            // the catalog sector. The load segment is at +2 and the sector count at +6.
            BootSection s {nullptr, c.le32(at + 8), wholeSize(c.u8(at + 1), c.le32(at + 8), size),
                           static_cast<std::uint32_t>(at + 8), platform,
                           static_cast<BootEmulation>(c.u8(at + 1) & 0x0F), c.le16(at + 2), c.le16(at + 6)};
            // A section whose extent cannot be claimed is left out, but parsing goes on with the
            // next entry.
            if (claim(s.sector, s.size, &s.block)) state.sections.push_back(s);
            // Entry extensions follow while their "more follow" bit is set.
            while (at + 64 <= 2048 && c.u8(at + 32) == 0x44) {
                at += 32;
                if (!(c.u8(at + 1) & 0x20)) break;
            }
        }
        if (stop || header == 0x91) break;
    }
    boot = std::move(state);
    return 0;
}

// Unknown ids are shown as two uppercase hex digits followed by "h": 0x42 gives "42h".
std::string BootPlatformText(std::uint8_t platform) {
    switch (platform) {
        case 0: return "x86";
        case 1: return "PowerPC";
        case 2: return "Mac";
        case 0xEF: return "UEFI";
        default: {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%02Xh", platform);
            return hex;
        }
    }
}

// The used byte count changes by the difference from any EFI image loaded before: replacing 1 MiB
// with 3 MiB adds 2 MiB. A nonzero result from AddUsedBytes returns before the state changes.
// Catalog-derived state is left as it is.
std::uint32_t SetEfiBootImage(VeltoISOControl& doc, const std::string& file) {
    if (!platform::HostFileExists(file)) return code(Result::CantLoadFile);
    std::uint64_t size = platform::HostFileSize(file);
    if (size >= (1ull << 32)) return code(Result::InvalidBootImage);
    if (std::uint32_t rc = doc.AddUsedBytes(static_cast<std::int64_t>(size) - static_cast<std::int64_t>(doc.boot.efiImageFileSize)))
        return rc;
    doc.boot.efiImageFile = file;
    doc.boot.efiImageFileSize = size;
    doc.SetModified(true);
    return 0;
}

std::uint32_t VeltoISOControl::SetBootImage(const std::string& file, BootEmulation emulation,
                                            std::uint16_t loadSegment, std::uint16_t sectorCount) {
    if (!platform::HostFileExists(file)) return code(Result::CantLoadFile);
    std::uint64_t size = platform::HostFileSize(file);
    if (size >= (1ull << 32)) return code(Result::InvalidBootImage);
    // Counting the size comes first, so a refusal leaves the boot state untouched.
    if (std::uint32_t rc = AddUsedBytes(static_cast<std::int64_t>(size) - static_cast<std::int64_t>(boot.imageFileSize)))
        return rc;
    // releaseCatalogState resets bootInfoTable to its default, so the setting is saved here and
    // put back below.
    bool infoTable = boot.bootInfoTable;
    releaseCatalogState();
    boot.imageFile = file;
    boot.imageFileSize = size;
    boot.emulation = emulation;
    boot.loadSegment = loadSegment;
    boot.sectorCount = sectorCount;
    boot.bootInfoTable = infoTable;
    modified = true;
    return 0;
}

void VeltoISOControl::releaseCatalogState() {
    // Bytes are subtracted only when Free succeeds. The pointer is cleared either way, so a second
    // release does nothing.
    auto release = [&](AllocBlock*& b, std::uint32_t size) {
        if (b && allocator.Free(b) == 0) AddUsedBytes(-static_cast<std::int64_t>(size));
        b = nullptr;
    };
    release(boot.catalogBlock, 2048);
    release(boot.defaultBlock, boot.defaultSize);
    for (BootSection& s : boot.sections) release(s.block, s.size);
    // Everything except the user-loaded image files and their sizes goes back to its default,
    // including emulation, platform and bootInfoTable.
    BootState kept;
    kept.imageFile = boot.imageFile;
    kept.imageFileSize = boot.imageFileSize;
    kept.efiImageFile = boot.efiImageFile;
    kept.efiImageFileSize = boot.efiImageFileSize;
    boot = std::move(kept);
}

std::uint32_t VeltoISOControl::ClearBoot() {
    if (!IsBootable()) return 0;
    releaseCatalogState();
    // Both loaded files' sizes leave the used count. The catalog blocks were already subtracted by
    // releaseCatalogState.
    AddUsedBytes(-static_cast<std::int64_t>(boot.imageFileSize + boot.efiImageFileSize));
    boot = BootState {};
    modified = true;
    return 0;
}

namespace {

// Copies the boot image into `out`; 0 or a result code.
std::uint32_t writeBootImage(VeltoISOControl& doc, platform::HostFile& out) {
    const BootState& boot = doc.boot;
    // A loaded file, or the UEFI image when it is the only one.
    const std::string& loaded = !boot.imageFile.empty() || boot.defaultBlock ? boot.imageFile : boot.efiImageFile;
    if (!loaded.empty()) {
        auto in = platform::OpenHostFile(loaded, "rb");
        if (!in) return code(Result::CantLoadFile);
        std::vector<std::uint8_t> buf(1 << 20);
        for (std::uint64_t at = 0;;) {
            // Copies in 1 MiB pieces until a read returns 0 bytes. A short write fails with 21.
            std::size_t n = in->readAt(at, buf.data(), buf.size());
            if (n == 0) break;
            if (out.writeAt(at, buf.data(), n) != n) return 21;
            at += n;
        }
        return out.close() ? 0 : 21;
    }
    // Without a file, the default entry's sectors are copied 64 at a time (128 KiB). The output is
    // rounded up to whole sectors: 1474560 bytes is 720 sectors, read as eleven runs of 64 and one
    // of 16.
    std::uint32_t sectors = (boot.defaultSize + 2047) / 2048;
    std::vector<std::uint8_t> buf(64 * 2048);
    for (std::uint32_t done = 0; done < sectors;) {
        std::uint32_t n = std::min<std::uint32_t>(64, sectors - done);
        if (std::uint32_t rc = doc.ReadSectorsInto(boot.defaultSector + done, n, buf.data())) return rc;
        if (out.writeAt(std::uint64_t(done) * 2048, buf.data(), std::size_t(n) * 2048) != std::size_t(n) * 2048) return 21;
        done += n;
    }
    return out.close() ? 0 : 21;
}

}  // namespace

// Written beside the target under a part name and renamed once whole, so a
// full disk never leaves a truncated boot image, and saving onto the loaded
// boot image file reads it whole before it is replaced.
std::uint32_t VeltoISOControl::SaveBootImage(const std::string& file) {
    if (!IsBootable()) return code(Result::NoBootVolume);
    std::string folder = platform::HostDirName(file);
    // The part file sits in the target's own folder (or "." when the path has none), so the rename
    // below stays within one directory.
    const std::string part = platform::MakeHostTempFileIn(folder.empty() ? "." : folder, ".orvanta-part-");
    if (part.empty()) return 21;
    // The part path is listed for host cleanup while it exists and taken off the list once it has
    // been renamed or removed.
    platform::RegisterCleanupPath(part);
    // Starts at 21, so a part file that cannot be opened counts as a failure.
    std::uint32_t rc = 21;
    if (auto out = platform::OpenHostFile(part, "wb")) rc = writeBootImage(*this, *out);
    if (rc == 0 && !platform::HostRenameFile(part, file)) rc = 21;
    // Any failure, including a failed rename, removes the part file, and the target is left as it
    // was.
    if (rc) platform::HostRemoveFile(part);
    platform::ForgetCleanupPath(part);
    return rc;
}

}  // namespace orv::isodoc
