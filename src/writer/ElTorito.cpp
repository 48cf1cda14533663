#include "writer/ElTorito.h"

#include <algorithm>
#include <cstring>

#include "isodoc/ResultCodes.h"
#include "isodoc/VeltoISOControl.h"
#include "platform/HostFile.h"
#include "writer/VeltoOuputControl.h"

namespace orv::writer {
namespace {

constexpr char kBootSystemId[] = "EL TORITO SPECIFICATION";
constexpr char kCatalogId[] = "Orvanta Boot Record";

Bytes bootRecord(std::uint32_t catalogSector) {
    Bytes d(2048, 0);
    d[0] = 0;
    std::memcpy(&d[1], "CD001", 5);
    d[6] = 1;
    std::memcpy(&d[7], kBootSystemId, sizeof kBootSystemId - 1);
    PutLe32(&d[71], catalogSector);
    return d;
}

// Where the file of the tree that is the boot image (same extent in the
// opened image) was written, if there is one.
bool bootFileInTree(VeltoOuputControl& out, std::uint32_t sector, std::uint32_t& newSector) {
    for (const auto& [node, place] : out.files) {
        if (!(node->sourceFlags & isodoc::kSourceNew) && node->extentLba == sector && place.length) {
            newSector = place.extent;
            return true;
        }
    }
    return false;
}

// The length a valid boot information table of the carried-over default
// image records (0 when it has none): the image's sector, the primary
// descriptor's, and the sum of the words after the table, as they stand in
// the opened image. Boot loaders that check it (ISOLINUX) stop when the
// image moves and the table does not follow.
std::uint32_t carriedBootInfoTable(isodoc::VeltoISOControl& doc, const isodoc::BootState& b, std::uint32_t& length) {
    length = 0;
    if (b.defaultSize < 64) return 0;
    std::vector<std::uint8_t> image(2048);
    if (std::uint32_t rc = doc.ReadSectorsInto(b.defaultSector, 1, image.data())) return rc;
    auto le32 = [&](std::size_t at) {
        return image[at] | image[at + 1] << 8 | image[at + 2] << 16 | std::uint32_t(image[at + 3]) << 24;
    };
    const std::uint32_t stated = le32(16);
    const std::uint32_t pvd = doc.primaryDescriptorSector ? doc.primaryDescriptorSector : 16;
    if (le32(8) != pvd || le32(12) != b.defaultSector || stated <= 64 || stated > b.defaultSize) return 0;
    const std::uint32_t checksum = le32(20);
    image.resize(std::size_t(SectorsFor(stated)) * 2048);
    if (std::uint32_t rc = doc.ReadSectorsInto(b.defaultSector, SectorsFor(stated), image.data())) return rc;
    image.resize(stated);
    PatchBootInfoTable(image, b.defaultSector);
    if (le32(20) == checksum) length = stated;
    return 0;
}

// A carried-over image keeps its old sectors when the system area points
// at it (held before the layout), else gets new ones.
std::uint32_t placeImage(VeltoOuputControl& out, std::uint32_t oldSector, std::uint32_t sectors, std::uint32_t& start) {
    if (auto pin = out.pinned.find(oldSector); pin != out.pinned.end() && sectors <= pin->second) {
        start = oldSector;
        return 0;
    }
    return out.Allocate(sectors, start, nullptr);
}

// Save As of an image whose boot catalog came with it: catalog and images
// move to new sectors, the validation entry is rebuilt. A boot image that
// is also a file of the tree stays one extent with that file.
std::uint32_t carryOver(VeltoOuputControl& out, const isodoc::BootState& b, std::uint32_t& catalogSector,
                        std::vector<std::uint8_t>& catalog) {
    catalog.assign(2048, 0);
    if (std::uint32_t rc = out.document.ReadSectorsInto(b.catalogSector, 1, catalog.data())) return rc;
    if (std::uint32_t rc = out.Allocate(1, catalogSector, nullptr)) return rc;
    // The platform of the validation entry stays: a UEFI-only catalog says so there.
    WriteValidationEntry(catalog.data(), catalog[1]);
    std::uint32_t start = 0;
    const bool shared = bootFileInTree(out, b.defaultSector, start);
    if (!shared) {
        if (std::uint32_t rc = placeImage(out, b.defaultSector, SectorsFor(b.defaultSize), start)) return rc;
    }
    out.bootMoves[b.defaultSector] = start;
    PutLe32(&catalog[40], start);
    std::uint32_t tableLength = 0;
    if (b.emulation == isodoc::BootEmulation::None) {
        if (std::uint32_t rc = carriedBootInfoTable(out.document, b, tableLength)) return rc;
    }
    if (tableLength || (b.bootInfoTable && b.emulation == isodoc::BootEmulation::None)) {
        // The table records where the image lies, which has just changed.
        std::vector<std::uint8_t> image(std::size_t(SectorsFor(b.defaultSize)) * 2048);
        if (std::uint32_t rc = out.document.ReadSectorsInto(b.defaultSector, SectorsFor(b.defaultSize), image.data()))
            return rc;
        // The table's own length when the image carries one, else all of it.
        std::vector<std::uint8_t> covered(image.begin(), image.begin() + (tableLength ? tableLength : b.defaultSize));
        PatchBootInfoTable(covered, start);
        std::copy(covered.begin() + 8, covered.begin() + 64, image.begin() + 8);
        if (out.WriteBytes(std::uint64_t(start) * 2048, image.data(), image.size())) return code(Result::Failed);
    } else if (!shared) {
        if (std::uint32_t rc = out.CopyImageSectors(b.defaultSector, start, SectorsFor(b.defaultSize))) return rc;
    }
    for (const isodoc::BootSection& s : b.sections) {
        // An image that is also a file of the tree (efi.img) stays one extent with it.
        if (auto moved = out.bootMoves.find(s.sector); moved != out.bootMoves.end()) {
            start = moved->second;
        } else if (!bootFileInTree(out, s.sector, start)) {
            if (std::uint32_t rc = placeImage(out, s.sector, SectorsFor(s.size), start)) return rc;
            if (std::uint32_t rc = out.CopyImageSectors(s.sector, start, SectorsFor(s.size))) return rc;
        }
        out.bootMoves[s.sector] = start;
        PutLe32(&catalog[s.fieldOffset], start);
    }
    return 0;
}

// Saved in place with a UEFI image added: the images stay, a new catalog
// lists them and the added one.
std::uint32_t keepInPlace(VeltoOuputControl& out, const isodoc::BootState& b, std::uint32_t& catalogSector,
                          std::vector<std::uint8_t>& catalog) {
    catalog.assign(2048, 0);
    if (std::uint32_t rc = out.document.ReadSectorsInto(b.catalogSector, 1, catalog.data())) return rc;
    return out.Allocate(1, catalogSector, nullptr);
}

// Copies a local file into `sectors` sectors from `start`, the rest zero.
std::uint32_t streamFile(VeltoOuputControl& out, platform::HostFile& file, std::uint64_t size, std::uint32_t start,
                         std::uint32_t sectors) {
    for (std::uint64_t done = 0; done < std::uint64_t(sectors) * 2048;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.buffer.size(), std::uint64_t(sectors) * 2048 - done));
        std::fill(out.buffer.begin(), out.buffer.begin() + n, 0);
        std::size_t want = done < size ? static_cast<std::size_t>(std::min<std::uint64_t>(n, size - done)) : 0;
        if (file.readAt(done, out.buffer.data(), want) != want) return code(Result::ReadFailed);
        if (out.WriteBytes(std::uint64_t(start) * 2048 + done, out.buffer.data(), n)) return code(Result::Failed);
        done += n;
        out.AddProgress(SectorsFor(n));
    }
    return 0;
}

// A no-emulation entry for a UEFI image: its 512-byte blocks as the count,
// as mastering tools write it (firmware reads the FAT's own size).
void efiEntry(std::uint8_t* e, std::uint64_t size, std::uint32_t start) {
    std::memset(e, 0, 32);
    e[0] = 0x88;
    const std::uint64_t blocks = std::min<std::uint64_t>((size + 511) / 512, 0xFFFF);
    e[6] = static_cast<std::uint8_t>(blocks);
    e[7] = static_cast<std::uint8_t>(blocks >> 8);
    PutLe32(e + 8, start);
}

// The added UEFI image: written, and its entry put in a last section of
// platform EFh after the catalog's own sections; or, in a catalog of its
// own, as the initial entry under a UEFI validation entry.
std::uint32_t addEfiImage(VeltoOuputControl& out, const isodoc::BootState& b, std::vector<std::uint8_t>& catalog,
                          bool alone) {
    auto file = platform::OpenHostFile(b.efiImageFile, "rb");
    const std::uint64_t size = file ? file->length() : UINT64_MAX;
    if (!file || size == UINT64_MAX || size >= (1ull << 32)) return code(Result::NotImage);
    const std::uint32_t sectors = std::max<std::uint32_t>(1, SectorsFor(size));
    std::uint32_t start = 0;
    if (std::uint32_t rc = out.Allocate(sectors, start, nullptr)) return rc;
    if (std::uint32_t rc = streamFile(out, *file, size, start, sectors)) return rc;
    if (alone) {
        catalog.assign(2048, 0);
        WriteValidationEntry(catalog.data(), static_cast<std::uint8_t>(isodoc::BootPlatform::Efi));
        efiEntry(&catalog[32], size, start);
        return 0;
    }
    std::size_t at = 64, lastHeader = 0;
    while (at + 32 <= 2048 && (catalog[at] == 0x90 || catalog[at] == 0x91)) {
        lastHeader = at;
        const unsigned entries = catalog[at + 2] | catalog[at + 3] << 8;
        at += 32;
        for (unsigned e = 0; e < entries && at + 32 <= 2048; ++e) {
            at += 32;
            while (at + 32 <= 2048 && catalog[at] == 0x44) at += 32;  // its extensions
        }
    }
    if (at + 64 > 2048) return code(Result::InvalidBootImage);  // the catalog sector is full
    if (lastHeader) catalog[lastHeader] = 0x90;
    std::memset(&catalog[at], 0, 32);
    catalog[at] = 0x91;
    catalog[at + 1] = static_cast<std::uint8_t>(isodoc::BootPlatform::Efi);
    catalog[at + 2] = 1;
    efiEntry(&catalog[at + 32], size, start);
    return 0;
}

// A boot image file loaded by the user: a new catalog and the file's bytes.
std::uint32_t fromFile(VeltoOuputControl& out, const isodoc::BootState& b, std::uint32_t& catalogSector,
                       std::vector<std::uint8_t>& catalog) {
    auto file = platform::OpenHostFile(b.imageFile, "rb");
    const std::uint64_t size = file ? file->length() : UINT64_MAX;
    if (!file || size == UINT64_MAX || size >= (1ull << 32)) return code(Result::NotImage);
    if (std::uint32_t rc = out.Allocate(1, catalogSector, nullptr)) return rc;
    std::uint32_t start = 0;
    const std::uint32_t sectors = std::max<std::uint32_t>(1, SectorsFor(size));
    if (std::uint32_t rc = out.Allocate(sectors, start, nullptr)) return rc;
    catalog.assign(2048, 0);
    WriteValidationEntry(catalog.data());
    catalog[32] = 0x88;
    catalog[33] = static_cast<std::uint8_t>(b.emulation);
    catalog[34] = static_cast<std::uint8_t>(b.loadSegment);
    catalog[35] = static_cast<std::uint8_t>(b.loadSegment >> 8);
    catalog[36] = b.systemType;
    catalog[38] = static_cast<std::uint8_t>(b.sectorCount);
    catalog[39] = static_cast<std::uint8_t>(b.sectorCount >> 8);
    PutLe32(&catalog[40], start);
    // The image in one piece when its table is patched (it covers all of it),
    // else streamed.
    if (b.bootInfoTable && b.emulation == isodoc::BootEmulation::None) {
        std::vector<std::uint8_t> image(std::size_t(sectors) * 2048, 0);
        if (file->readAt(0, image.data(), size) != size) return code(Result::ReadFailed);
        image.resize(size);
        PatchBootInfoTable(image, start);
        image.resize(std::size_t(sectors) * 2048, 0);
        if (out.WriteBytes(std::uint64_t(start) * 2048, image.data(), image.size())) return code(Result::Failed);
        out.AddProgress(sectors);
        return 0;
    }
    return streamFile(out, *file, size, start, sectors);
}

}  // namespace

void WriteValidationEntry(std::uint8_t* c, std::uint8_t platform) {
    std::memset(c, 0, 32);
    c[0] = 1;
    c[1] = platform;
    std::memcpy(c + 4, kCatalogId, sizeof kCatalogId - 1);
    c[30] = 0x55;
    c[31] = 0xAA;
    std::uint16_t sum = 0;
    for (int i = 0; i < 32; i += 2) sum = static_cast<std::uint16_t>(sum + (c[i] | c[i + 1] << 8));
    std::uint16_t check = static_cast<std::uint16_t>(0x10000 - sum);
    c[28] = static_cast<std::uint8_t>(check);
    c[29] = static_cast<std::uint8_t>(check >> 8);
}

void PatchBootInfoTable(std::vector<std::uint8_t>& image, std::uint32_t imageSector) {
    if (image.size() < 64) image.resize(64, 0);
    std::uint32_t sum = 0;
    for (std::size_t i = 64; i + 3 < image.size(); i += 4)
        sum += image[i] | image[i + 1] << 8 | image[i + 2] << 16 | std::uint32_t(image[i + 3]) << 24;
    // A tail shorter than a word counts with zero padding.
    if (std::size_t tail = (image.size() - 64) % 4) {
        std::uint32_t w = 0;
        for (std::size_t k = 0; k < tail; ++k) w |= std::uint32_t(image[image.size() - tail + k]) << (8 * k);
        sum += w;
    }
    std::memset(&image[8], 0, 56);
    PutLe32(&image[8], 16);
    PutLe32(&image[12], imageSector);
    PutLe32(&image[16], static_cast<std::uint32_t>(image.size()));
    PutLe32(&image[20], sum);
}

bool DocumentBootLayout::IsBootable() const { return m_doc.IsBootable(); }

std::uint32_t DocumentBootLayout::LayOut(VeltoOuputControl& out, Bytes& descriptor) {
    isodoc::BootState& b = m_doc.boot;
    const bool inPlace = out.allocator == &m_doc.allocator;
    std::uint32_t catalogSector = 0;
    std::vector<std::uint8_t> catalog;
    const bool fromCatalog = b.catalogBlock && b.defaultBlock;
    if (b.imageFile.empty() && !fromCatalog) {
        // Only a UEFI image: it is the initial entry.
        if (std::uint32_t rc = out.Allocate(1, catalogSector, nullptr)) return rc;
    } else if (b.imageFile.empty()) {
        if (inPlace && b.efiImageFile.empty()) {
            // Catalog and images stay where they are; so does the boot record.
            descriptor.assign(2048, 0);
            return m_doc.ReadSectorsInto(m_doc.bootRecordSector ? m_doc.bootRecordSector : 17, 1, descriptor.data());
        }
        std::uint32_t rc = inPlace ? keepInPlace(out, b, catalogSector, catalog) : carryOver(out, b, catalogSector, catalog);
        if (rc) return rc;
    } else {
        if (inPlace) {
            auto release = [&](isodoc::AllocBlock*& blk) {
                if (blk) m_doc.allocator.Free(blk);
                blk = nullptr;
            };
            release(b.catalogBlock);
            release(b.defaultBlock);
            for (isodoc::BootSection& s : b.sections) release(s.block);
        }
        if (std::uint32_t rc = fromFile(out, b, catalogSector, catalog)) return rc;
    }
    if (!b.efiImageFile.empty()) {
        if (std::uint32_t rc = addEfiImage(out, b, catalog, catalog.empty())) return rc;
    }
    if (out.WriteBytes(std::uint64_t(catalogSector) * 2048, catalog.data(), catalog.size())) return code(Result::Failed);
    descriptor = bootRecord(catalogSector);
    return 0;
}

}  // namespace orv::writer
